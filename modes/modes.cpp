/*
 * Chooses what the program does from its arguments and turns the outcome into an exit status.
 * Arguments that do not start with "--" mean a request from the host BBS; otherwise the first word
 * selects a mode. Status 0 means done, 1 that a mode failed or its output was not taken, and 2
 * that the arguments were not understood.
 */
#include "modes/modes.h"

#include <chrono>

#include "check/setup_check.h"
#include "front/dispatcher.h"
#include "front/memory_reply.h"
#include "front/reply_file.h"
#include "node/node_session.h"

namespace zelvano {

namespace {

// A reader of standard output that takes nothing for this long is taken for gone.
constexpr std::chrono::milliseconds kOutputWait = std::chrono::minutes(10);
// Applies to --node --no-call, where a person types the first line.
constexpr std::chrono::milliseconds kUserFirstLineLimit = std::chrono::minutes(2);

// Kept in step by hand with the modes that runZelvanoMode accepts.
constexpr std::string_view kUsage =
    "Zelvano, the callsign server of a packet-radio BBS\n"
    "\n"
    "  zelvano @BASE *WORD1 [WORD2 WORD3 WORD4]\n"
    "      answers one request as the host BBS starts it: writes the reply file BASE.OUT\n"
    "      in the working folder, which holds ZELVANO.CFG\n"
    "  zelvano --ask WORDS...\n"
    "      prints the reply to QTH WORDS here (a callsign, FIND FIRST LAST, ZIP CODE, ?, I);\n"
    "      writes nothing\n"
    "  zelvano --check\n"
    "      checks the setup of the working folder and the database server; exit status 1\n"
    "      when a run would fail\n"
    "  zelvano --node [--no-call]\n"
    "      one node session on standard input and output, for inetd or a systemd socket\n"
    "      unit: the first line is the user's callsign (not with --no-call), then one\n"
    "      request a line; B ends it\n"
    "  zelvano --version\n"
    "  zelvano --help\n"
    "\n"
    "The database server is samdb serve; SAMAPI_DIR and SAMAPI say where zelvano finds it.\n";

bool printed(Platform& p, std::string_view text) { return p.writeOutput(text, kOutputWait); }

}  // namespace

int askMode(Platform& platform, const std::vector<std::string>& words) {
  platform.setConsole(ConsoleUse::kLines);
  std::string line;
  // Joins the words with single blanks, so FIND JOHN DOE is handled as one request line.
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  MemoryReply answer = answerInMemory(platform, "ASK", requestWordsOf(line), true);
  // Nothing is printed in this case; the exit status alone tells of the failure.
  if (answer.failure || !answer.reply) return 1;
  const std::string& reply = *answer.reply;
  // A terminal gets plain line feeds, while a pipe or file gets the reply's bytes unchanged.
  return printed(platform, platform.outputIsTerminal() ? withLineEnds(reply, "\n") : reply) ? 0 : 1;
}

int runZelvanoMode(Platform& platform, const std::vector<std::string>& args) {
  // rfind with position 0 can match at the start only, so this tests for the prefix.
  if (args.empty() || args[0].rfind("--", 0) != 0) {
    runZelvano(platform);
    return 0;
  }
  const std::string& mode = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (mode == "--ask") return askMode(platform, rest);
  // Any other word after --node falls through to the message at the end.
  if (mode == "--node" && (rest.empty() || rest == std::vector<std::string>{"--no-call"})) {
    NodeOptions options;
    options.callsignLine = rest.empty();
    // Without a callsign line the first line is the user's own, typed over the radio.
    if (!options.callsignLine) options.firstLineLimit = kUserFirstLineLimit;
    runNodeSession(platform, options);
    return 0;
  }
  if (rest.empty() && mode == "--check") {
    platform.setConsole(ConsoleUse::kLines);
    std::vector<CheckFinding> findings = checkSetup(platform);
    // The report is printed first, so the findings are seen even when they lead to status 1.
    return printed(platform, checkReport(findings)) && runWouldWork(findings) ? 0 : 1;
  }
  if (rest.empty() && mode == "--version") return printed(platform, bannerLine() + "\n") ? 0 : 1;
  if (rest.empty() && mode == "--help") return printed(platform, kUsage) ? 0 : 1;
  platform.setConsole(ConsoleUse::kLines);
  std::string given;
  // Every word brings its own blank, which is why the message has none after the colon.
  for (const std::string& arg : args) given += " " + arg;
  platform.consoleLine("zelvano: not understood:" + given + "; zelvano --help shows the ways to run it");
  return 2;
}

}  // namespace zelvano
