/*
 * Runs the program's modes against a fake platform and a fake database of one record, and judges
 * them by exit status, printed output, console lines and the files left behind. The fixture's
 * constructor lays down a setup file and the record, and the failure tests then remove or break
 * one thing. Output and recorded file operations pile up in the fake from run to run, so tests
 * with several runs measure from where the previous one stopped.
 */
#include "modes/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "front/reply_file.h"
#include "platform/fake_platform.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

namespace fs = std::filesystem;

class ModesTest : public ::testing::Test {
 protected:
  // Without ZELVANO.CFG a run ends in the setup-file error, which later tests provoke by removing
  // the file again.
  ModesTest() {
    testdb::TestRecord r;
    r.callsign = "N0CALL";
    r.last = "DOE";
    r.first = "JANE";
    db_.records = {r};
    db_.install(p_);
    p_.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nNO\r\nS\r\n");
    p_.putFile("SAM/ZI.80", "");
  }
  int run(const std::vector<std::string>& args) { return runZelvanoMode(p_, args); }
  // Every file below the fake's folder, with its bytes.
  std::map<std::string, std::string> files() const {
    // Two such maps compare equal only when no file was added, removed or changed, so one
    // comparison covers the whole folder.
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(p_.dir()))
      if (e.is_regular_file()) all[e.path().string()] = *p_.fileBytes(fs::relative(e.path(), p_.dir()));
    return all;
  }

  FakePlatform p_;
  testdb::FakeDatabase db_;
};

TEST_F(ModesTest, AHostsRequestIsARunThatEndsWithZero) {
  p_.setCommandTail("@U1 *N0CALL");
  EXPECT_EQ(run({"@U1", "*N0CALL"}), 0);
  std::string reply = p_.fileBytes("U1.OUT").value_or("");
  EXPECT_EQ(reply.rfind("Call     = N0CALL\r\n", 0), 0u) << reply;
  // A tail without "@BASE *" still gets an answer, which goes to LO.OUT because no reply name was
  // given.
  p_.setCommandTail("N0CALL");
  EXPECT_EQ(run({"N0CALL"}), 0);
  EXPECT_EQ(p_.fileBytes("LO.OUT"), "*** What?\r\nQTH ? for help\r\n");
  EXPECT_EQ(p_.output(), "");
}

TEST_F(ModesTest, VersionAndHelpGoToStandardOutput) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(p_.output(), bannerLine() + "\n");
  EXPECT_EQ(run({"--help"}), 0);
  EXPECT_NE(p_.output().find("zelvano --node [--no-call]\n"), std::string::npos);
  EXPECT_FALSE(p_.fileBytes("LO.OUT"));
}

TEST_F(ModesTest, AnOptionNotUnderstoodIsRefusedWithStatusTwo) {
  // The last case is a bare "--": it too counts as an option, and the missing LO.OUT shows that
  // none of these fell through to a host's request.
  for (std::vector<std::string> args : {std::vector<std::string>{"--frob"},
                                        {"--version", "x"},
                                        {"--node", "--nocall"},
                                        {"--check", "now"},
                                        {"--"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(run(args), 2);
    // rfind from position 0 can match only at the start, so this tests the head of the line and
    // leaves its tail open.
    EXPECT_EQ(p_.consoleLines().back().rfind("zelvano: not understood: " + args[0], 0), 0u);
  }
  EXPECT_EQ(p_.output(), "");
  EXPECT_FALSE(p_.fileBytes("LO.OUT"));
}

TEST_F(ModesTest, AskPrintsTheRepliesOfTheWordsAndWritesNothing) {
  // Taken before the first ask and compared before the host runs below, since those write U1.OUT.
  const std::map<std::string, std::string> before = files();
  static const struct {
    std::vector<std::string> words;
    const char* run;
  } kCases[] = {
      {{"N0CALL"}, "@U1 *N0CALL"},
      {{"qth", "find", "jane", "doe"}, "@U1 *find jane doe"},
      {{"FIND JANE DOE"}, "@U1 *FIND JANE DOE"},
      {{"ZIP", "80901"}, "@U1 *ZIP 80901"},
      {{"ZIP", "../../x"}, "@U1 *ZIP ../../x"},
      {{"I"}, "@U1 *I"},
      {{}, "@U1 *"},
  };
  std::vector<std::string> asked;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.run);
    // The output so far; its length cuts this ask's reply out of the accumulated text.
    std::string printed = p_.output();
    EXPECT_EQ(askMode(p_, c.words), 0);
    asked.push_back(p_.output().substr(printed.size()));
  }
  EXPECT_EQ(files(), before);
  EXPECT_EQ(p_.consoleUse(), ConsoleUse::kLines);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].run);
    // The words reach a host's run through the command tail: the argument list below holds just
    // "@U1", yet the replies must match. Equal bytes also show that a leading "qth" is dropped by
    // ask and that its lines end in CR LF off a terminal.
    p_.setCommandTail(kCases[i].run);
    runZelvanoMode(p_, {"@U1"});
    EXPECT_EQ(asked[i], p_.fileBytes("U1.OUT"));
  }
}

TEST_F(ModesTest, AskOnATerminalEndsLinesWithALineFeed) {
  p_.setOutputTerminal(true);
  EXPECT_EQ(run({"--ask", "HELP"}), 0);
  EXPECT_EQ(p_.output(), "*** What?\nQTH ? for help\n");
}

TEST_F(ModesTest, AFailedAskShowsTheTrapsLineAndLeavesNoLog) {
  p_.setMuxHandler(nullptr);
  EXPECT_EQ(run({"--ask", "N0CALL"}), 1);
  EXPECT_EQ(p_.output(), "");
  EXPECT_EQ(p_.consoleEvents(), (std::vector<std::string>{"LINE *** Samapi not installed",
                                                          "LINE Execution Error # 68  Device unavailable"}));
  EXPECT_FALSE(p_.fileBytes("ERROR.LOG"));
  // The mux handler is still absent, so a last line about the setup file shows that its loss ends
  // the run first.
  fs::remove(p_.dir() / "ZELVANO.CFG");
  EXPECT_EQ(run({"--ask", "N0CALL"}), 1);
  EXPECT_EQ(p_.consoleLines().back(),
            "*** Zelvano ERROR *** Bad or missing setup file, have you edited ZELVANO.CFG ? ");
}

TEST_F(ModesTest, AFailedAskNamesTheFileOfAFileFailure) {
  p_.putFile("SAM/ZELVANO.REP", "about this BBS\r\n");
  ASSERT_EQ(run({"--ask", "?"}), 0);
  const std::vector<FileOperation>& ops = p_.fileOperations();
  const auto first = std::find_if(ops.begin(), ops.end(),
                                  [](const FileOperation& op) { return op.name == "C:\\SAM\\ZELVANO.REP"; });
  ASSERT_NE(first, ops.end());
  // Kept as an index, because the next run adds to the list and could invalidate the iterator.
  const std::size_t open = static_cast<std::size_t>(first - ops.begin());
  const std::size_t before = ops.size();
  // The fake counts operations from 1 and from this call on: an open at index 4 is the fifth
  // operation, and its failure is recorded at before + 4.
  p_.failFileOperation(static_cast<int>(open + 1), 70);  // the same open in the next run
  ASSERT_EQ(run({"--ask", "?"}), 1);
  // Proves that the failure hit the intended open, which holds only while both runs make the same
  // file operations up to it.
  ASSERT_EQ(p_.fileOperations()[before + open].outcome, 70);
  EXPECT_EQ(p_.consoleLines().back(),
            "Execution Error # 70  Permission denied: " + (p_.dir() / "SAM/ZELVANO.REP").string());
  EXPECT_FALSE(p_.fileBytes("ERROR.LOG"));
}

TEST_F(ModesTest, CheckAndNodeRunTheirModes) {
  fs::remove(p_.dir() / "ZELVANO.CFG");
  EXPECT_EQ(run({"--check"}), 1);
  EXPECT_EQ(p_.output().rfind("problem no setup file ", 0), 0u) << p_.output();
  EXPECT_NE(p_.output().find("\nA run here would fail: "), std::string::npos);

  // A separate platform, given neither setup file nor database, so the session must start without
  // them. BYE ends it and is not counted as a request.
  FakePlatform node;
  node.pushInput("N0CALL\rBYE\r");
  EXPECT_EQ(runZelvanoMode(node, {"--node", "--no-call"}), 0);
  EXPECT_EQ(node.output().rfind("Zelvano callsign server\r", 0), 0u);
  EXPECT_EQ(node.consoleLines().back(), "Node session of (no callsign): 1 request, ended by the user");
}

}  // namespace
}  // namespace zelvano
