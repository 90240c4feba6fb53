/*
 * Takes one request from the raw command tail to a finished reply. runRequest makes the Run and
 * calls startRun, which parses the tail, deletes the old reply, reads the setup file and passes on
 * to dispatchRequest, where the database is started and the answer chosen. The steps end by
 * throwing: RunEnd for a regular end, other exceptions for a failure, which runRequest turns into
 * a number for trapError. The Run carries request, setup, saved cursor and last file between them.
 */
#include "front/dispatcher.h"

#include <new>

#include "errors/channel_cause.h"
#include "errors/error_trap.h"
#include "front/reply_file.h"
#include "front/request_line.h"
#include "front/setup_file.h"
#include "lookup/lookup_call.h"
#include "namesearch/name_search.h"
#include "samapi/sam_api.h"
#include "zipsearch/zip_search.h"

namespace zelvano {

namespace {

constexpr uint64_t kMinimumFreeMemory = 10000;

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The order decides overlaps: ZIP1 has a digit and is a callsign, ZIPFIND meets the ZIP rule
// before the FIND rule.
Answer chooseAnswer(const RequestLine& r) {
  if (r.hasDigit) return Answer::kCallsign;
  if (r.word1 == "?" || r.word1 == "H") return Answer::kInformation;
  if (r.word1 == "I") return Answer::kAbout;
  if (r.word1.size() >= 3 && r.word1.compare(0, 3, "ZIP") == 0) return Answer::kZip;
  if (endsWith(r.word1, "FIND") || endsWith(r.word1, "MORE")) return Answer::kNameSearch;
  return Answer::kHelp;
}

// If closeAll throws, RunEnd is never reached and the failure goes to the trap instead.
void endRun(Run& run) {
  run.platform.closeAll();
  // A reply made while the server did not answer reads as "not found": the sysop is told.
  if (std::optional<std::string> cause = channelCause(run.platform)) run.platform.consoleLine(*cause);
  run.platform.setCursor(run.savedRow, run.savedColumn);
  throw RunEnd{};
}

void dispatchRequest(Run& run) {
  Platform& p = run.platform;
  // Thrown without endRun, so neither a reply is written nor the cursor moved. Exactly 10000 still
  // passes.
  if (p.freeMemory() < kMinimumFreeMemory) {
    p.bell();
    p.consoleLine(" Insufficient memory available, aborting ");
    p.closeAll();
    throw RunEnd{};
  }
  RequestLine& r = run.request;
  if (r.word1.empty()) {
    writeHelpReply(run);
    endRun(run);
  }

  detectSamApi(run);
  readDatabaseInfo(run);
  readFeatureFlags(run);

  switch (chooseAnswer(r)) {
    case Answer::kCallsign: {
      std::string callsign = r.word1;
      lookupCall(run, callsign, " ");
      break;
    }
    case Answer::kInformation: {
      // The check for an empty line keeps size() - 1 from wrapping, on which substr would throw.
      std::string unused =
          r.commandLine.empty() ? std::string(" ") : r.commandLine.substr(r.commandLine.size() - 1);
      lookupCall(run, unused, "?");
      break;
    }
    // endRun throws, so control neither falls into the next case nor reaches finishReply.
    case Answer::kAbout: writeAboutText(run); endRun(run);
    case Answer::kZip: searchZip(run, r.word2); break;
    case Answer::kNameSearch: searchNames(run, r.word2, r.word3, r.word4, r.word1); break;
    case Answer::kHelp: writeHelpReply(run); endRun(run);
  }
  finishReply(run);
  endRun(run);
}

void startRun(Run& run, std::string_view commandTail) {
  Platform& p = run.platform;
  Cursor at = p.cursor();
  run.savedColumn = at.column;
  run.savedRow = at.row == 24 ? 25 : at.row;

  std::string commandLine = normalizeCommandTail(commandTail);
  run.request = parseRequestLine(commandLine);
  if (p.fileExists(run.request.replyFileName)) p.deleteFile(run.request.replyFileName);
  if (commandLine.find('*') == std::string::npos || commandLine.find('@') == std::string::npos) {
    // Without both markers the request words are not taken.
    RequestLine bare;
    bare.commandLine = run.request.commandLine;
    bare.replyBase = run.request.replyBase;
    bare.replyFileName = run.request.replyFileName;
    run.request = bare;
    writeHelpReply(run);
    endRun(run);
  }
  run.bannerLine = bannerLine();
  readSetupFile(run);
  dispatchRequest(run);
}

std::optional<int> runRequest(Platform& platform, std::string_view commandTail, bool consoleNamesFile) {
  Run run(platform);
  run.consoleNamesFile = consoleNamesFile;
  std::optional<int> failure;
  // bad_alloc is itself a std::exception, so its handler must come first or error 7 would be
  // reported as 51.
  try {
    startRun(run, commandTail);
  } catch (const RunEnd&) {
  } catch (const RunError& e) {
    failure = e.number;
  } catch (const std::bad_alloc&) {
    failure = 7;
  } catch (const std::exception&) {
    failure = 51;
  }
  if (failure) trapError(run, *failure);
  try {
    platform.closeAll();
  } catch (const std::exception&) {
  }
  return failure;
}

void runZelvano(Platform& platform) { runRequest(platform, platform.commandTail()); }

}  // namespace zelvano
