/*
 * Runs whole node sessions against a FakePlatform with scripted input, and compares the text sent
 * to the user, the waits asked for and the log line that closes the session. The fixture installs
 * a small FakeDatabase and writes the setup and trailer files, so that a session can answer
 * requests. Expected answers mostly come from runReply, which makes a single run on the same
 * platform, so a session has to match such a run byte for byte. The time limit tests build
 * platforms of their own, and nodeCallsign is checked by a table.
 */
#include "node/node_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "front/dispatcher.h"
#include "front/memory_reply.h"
#include "platform/fake_platform.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

using testdb::FakeDatabase;
using testdb::TestRecord;

TestRecord record(std::string callsign, std::string first, std::string last, bool canadian = false) {
  TestRecord r;
  r.callsign = std::move(callsign);
  r.licenseClass = 'E';
  r.first = std::move(first);
  r.last = std::move(last);
  r.address = "1 ELM ST";
  r.city = "DENVER";
  r.state = "CO";
  r.zip = canadian ? "K1A 0B1" : "80202";
  r.canadian = canadian;
  // Read from r.callsign, as the parameter has been moved from by now; N0CALL gives 6.
  r.number = static_cast<int32_t>(r.callsign.size());
  return r;
}

// Ends with the first prompt, so the expected outputs add kPrompt only for what follows the
// greeting.
const std::string kGreeting = "Send a callsign, FIND FIRST LAST, ZIP CODE, ? for help, or B to end\rQTH>\r";
const std::string kPrompt = "QTH>\r";
const std::string kDatabaseAway = "The callsign database is not available right now, please try again later\r";

class NodeSessionTest : public ::testing::Test {
 protected:
  NodeSessionTest() {
    // Two records share the last name DOE and the zip 80202, so a FIND has to heed the first name,
    // and the third is Canadian.
    db_.records = {record("N0CALL", "JANE", "DOE"), record("K0DOE", "JOHN", "DOE"),
                   record("VE3ABC", "ANNE", "ROY", true)};
    db_.install(p_);
    p_.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nNO\r\nS\r\n");
    p_.putFile("SAM/ZELVANO.TRL", "73 from the sysop\r\n");
  }

  // The reply file of a run of `@U1 *WORDS`, with CR line ends.
  std::string runReply(const std::string& words) {
    p_.setCommandTail("@U1 *" + words);
    runZelvano(p_);
    std::string reply = p_.fileBytes("U1.OUT").value_or("(no reply)");
    // Removed so that a later run that writes nothing gives "(no reply)" and not the answer of
    // this one.
    std::filesystem::remove(p_.dir() / "U1.OUT");
    return withLineEnds(reply, "\r");
  }
  void session(const std::string& input, NodeOptions options = {}) {
    // An empty string is not queued, since readInput would hand it out as a data read of no bytes
    // instead of reaching the end of the input.
    if (!input.empty()) p_.pushInput(input);
    runNodeSession(p_, options);
  }
  std::string logLine() { return p_.consoleLines().empty() ? "" : p_.consoleLines().back(); }

  FakePlatform p_;
  FakeDatabase db_;
};

TEST_F(NodeSessionTest, EachLineIsAnsweredAsTheRunOfItsWords) {
  // With or without QTH, in any letter case; a VE lookup before a name search leaves
  // nothing behind for it.
  const std::vector<std::string> words{"N0CALL", "VE3ABC", "FIND JANE DOE", "FIND ANNE ROY", "ZIP 80202",
                                       "?",      "I",      "HELP",          "NOCALL9"};
  std::string expected = "Zelvano callsign server, hello W1AW-7\r" + kGreeting;
  for (const std::string& w : words) expected += runReply(w) + kPrompt;
  expected += "73, goodbye\r";
  p_.pushInput("w1aw-7\r\n");
  // CR, CR LF and LF each end one line. The LF after VE3ABC must not pass for an empty line, which
  // would add a prompt to the output.
  session(
      "N0CALL\rQTH VE3ABC\r\nqth find jane doe\nFIND ANNE ROY\rZIP 80202\r?\rI\rHELP\r"
      "nocall9\rBYE\r");
  EXPECT_EQ(p_.output(), expected);
  // Nine lines of words make nine requests; the callsign line and BYE are not counted.
  EXPECT_EQ(logLine(), "Node session of W1AW-7: 9 requests, ended by the user");
  EXPECT_EQ(p_.channelResets(), 9);
  EXPECT_EQ(p_.consoleUse(), ConsoleUse::kSessionLog);
  EXPECT_FALSE(p_.fileBytes("NODE.OUT"));
}

TEST_F(NodeSessionTest, EmptyLinesPromptAndRefusedLinesLeaveTheSessionGoing) {
  // The literal is split after \x01 because the C and A of CALL would otherwise be read as further
  // hex digits of the escape. The last line has no line end: the input closes after it, and it
  // must still be answered.
  session(
      "--no-call-line-here--\r\r   \rN0\x01"
      "CALL\r" +
      std::string(300, 'x') + "\rK0DOE");
  // The first line is no callsign, so it gets the greeting without a hello and is not taken as a
  // request. The empty line and the blank one give a bare prompt each, and the two refused lines a
  // message and a prompt. Only K0DOE counts in the log.
  EXPECT_EQ(p_.output(), "Zelvano callsign server\r" + kGreeting + kPrompt + kPrompt +
                             "That line holds control characters and was not read\r" + kPrompt +
                             "That line is longer than 255 characters and was not read\r" + kPrompt +
                             runReply("K0DOE") + kPrompt);
  EXPECT_EQ(logLine(), "Node session of (no valid callsign): 1 request, ended by the connection closing");
}

TEST_F(NodeSessionTest, WithoutACallsignLineTheFirstLineIsARequest) {
  // K0DOE has the form of a callsign, so this shows that the option decides how the first line is
  // taken, not its look.
  NodeOptions options;
  options.callsignLine = false;
  session("K0DOE\rQ\r", options);
  EXPECT_EQ(p_.output(), "Zelvano callsign server\r" + kGreeting + runReply("K0DOE") + kPrompt + "73, goodbye\r");
  EXPECT_EQ(logLine(), "Node session of (no callsign): 1 request, ended by the user");
}

TEST_F(NodeSessionTest, IdleForTheLimitEndsTheSessionWithALine) {
  static const struct {
    std::chrono::milliseconds limit;
    const char* said;
  } kCases[] = {
      {std::chrono::minutes(10), "No input for 10 minutes, the session ends\r"},
      {std::chrono::seconds(90), "No input for 90 seconds, the session ends\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.said);
    // A new platform for each case, since output and waits pile up over sessions. It needs no
    // database, as no request is made.
    FakePlatform p;
    p.pushInput("N0CALL\r");
    p.pushInputTimeout();
    NodeOptions options;
    options.idleLimit = c.limit;
    runNodeSession(p, options);
    EXPECT_EQ(p.output(), "Zelvano callsign server, hello N0CALL\r" + kGreeting + c.said);
    EXPECT_EQ(p.inputWaits(), (std::vector<std::chrono::milliseconds>{options.firstLineLimit, c.limit}));
  }
}

// The first line must come whole within its limit of the start, however its bytes drip.
TEST_F(NodeSessionTest, TheFirstLineMustComeWithinItsShorterLimit) {
  using std::chrono::seconds;
  // The limit runs from the start, so each read may wait only for what is left: 30 s, then 30 - 20
  // = 10, then 10 - 9 = 1. The last bytes would take 5 s, so that read times out.
  static const struct {
    const char* name;
    std::vector<std::pair<std::string, seconds>> input;  // bytes, after
    std::vector<std::chrono::milliseconds> waits;
  } kCases[] = {
      {"nothing", {}, {seconds(30)}},
      {"a dripping callsign",
       {{"N0", seconds(20)}, {"CA", seconds(9)}, {"LL\r", seconds(5)}},
       {seconds(30), seconds(10), seconds(1)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    for (const auto& [bytes, after] : c.input) p.pushInput(bytes, after);
    // With nothing queued, readInput would report the end of the input, which is another way for a
    // session to end.
    if (c.input.empty()) p.pushInputTimeout();
    runNodeSession(p, NodeOptions{});
    EXPECT_EQ(p.output(), "No line within 30 seconds, the session ends\r");
    EXPECT_EQ(p.inputWaits(), c.waits);
    EXPECT_EQ(p.consoleLines(),
              std::vector<std::string>{"Node session of (no valid callsign): 0 requests, ended after 30 "
                                       "seconds without its first line"});
  }
  // Once it has come, the idle limit holds.
  FakePlatform p;
  // 29 s is just within the 30 s for the first line. The 500 s before the next one are far beyond
  // it, yet B is still read.
  p.pushInput("N0CALL\r", seconds(29));
  p.pushInput("B\r", seconds(500));
  runNodeSession(p, NodeOptions{});
  EXPECT_TRUE(p.output().ends_with("73, goodbye\r"));
}

TEST_F(NodeSessionTest, TheLimitOfRequestsEndsTheSession) {
  NodeOptions options;
  options.maxRequests = 2;
  // N0 is used up as the callsign line, so the first two lookups reach the limit and the last
  // K0DOE stays unread. No prompt follows the second answer, only the closing line.
  session("N0\rN0CALL\rK0DOE\rK0DOE\r", options);
  EXPECT_EQ(p_.output(), "Zelvano callsign server\r" + kGreeting + runReply("N0CALL") + kPrompt +
                             runReply("K0DOE") + "This session has answered 2 requests, please connect again\r");
  EXPECT_EQ(logLine(), "Node session of (no valid callsign): 2 requests, ended at its limit of 2 requests");
  // The request left unread must not cost the user the last line.
  EXPECT_EQ(p_.outputEnds(), (std::vector<std::pair<std::size_t, std::chrono::milliseconds>>{
                                 {64 * 1024, std::chrono::seconds(2)}}));
}

TEST_F(NodeSessionTest, WithoutAServerEachRequestGetsOneLineAndIsLoggedAsInARun) {
  // Without a handler each multiplex call goes unanswered and leaves its registers and reply as
  // they were.
  p_.setMuxHandler(nullptr);
  session("N0CALL\rK0DOE\rFIND JANE DOE\rB\r");
  EXPECT_EQ(p_.output(), "Zelvano callsign server, hello N0CALL\r" + kGreeting + kDatabaseAway + kPrompt +
                             kDatabaseAway + kPrompt + "73, goodbye\r");
  const std::string entry = "*** Zelvano *** Execution error # 68\r\n\r\n\r\nLast file opened ZELVANO.CFG\r\n" +
                            std::string(66, '-') + "\r\n";
  // Both requests append their own entry, so a failure in one does not keep the next from being
  // tried and logged.
  EXPECT_EQ(p_.fileBytes("ERROR.LOG"), entry + entry);
  EXPECT_EQ(p_.consoleLines(),
            (std::vector<std::string>{"*** Samapi not installed", "Execution Error # 68  Device unavailable",
                                      "*** Samapi not installed", "Execution Error # 68  Device unavailable",
                                      "Node session of N0CALL: 2 requests, ended by the user"}));
}

TEST_F(NodeSessionTest, AnyOtherFailureGetsItsOwnLine) {
  // Replaces the fixture's setup file with one that names a folder that does not exist.
  p_.putFile("ZELVANO.CFG", "C:\\NODIR\\\r\nNO\r\nS\r\n");  // no trailer can be opened
  session("N0CALL\rK0DOE\r");
  EXPECT_EQ(p_.output(), "Zelvano callsign server, hello N0CALL\r" + kGreeting +
                             "The callsign server could not answer this request, the sysop has "
                             "been told\r" +
                             kPrompt);
  // The error comes first on the console; the session's own log line follows at its end.
  EXPECT_EQ(p_.consoleLines().front(), "Execution Error # 76  Path not found");
}

TEST_F(NodeSessionTest, OutputThatCannotBeSentEndsTheSession) {
  // The hello line takes 38 of the 60 bytes, which leaves 22 after the greeting, too few for the
  // answer to K0DOE.
  p_.setOutputRoom(kGreeting.size() + 60);
  // Queued as separate reads, so that the count of waits shows how far the session read: the
  // callsign, K0DOE, and not the third.
  p_.pushInput("N0CALL\r");
  p_.pushInput("K0DOE\r");
  session("N0CALL\r");
  EXPECT_EQ(p_.inputWaits().size(), 2u);  // nothing read after the failed answer
  EXPECT_EQ(logLine(), "Node session of N0CALL: 1 request, ended as its output could not be sent");
}

TEST(NodeCallsign, LettersAndDigitsWithAnOptionalSsid) {
  // The edges are 3 characters (K1A) and 7 (KH6ABCD) before the dash, with at least one letter and
  // one digit, and an SSID from 0 to 15. Blanks around the line are dropped and letters become
  // capitals, while a blank inside refuses it.
  static const struct {
    const char* line;
    std::optional<std::string> call;
  } kCases[] = {
      {"W1AW", "W1AW"},        {" g8bpq-15 ", "G8BPQ-15"}, {"VE3ABC-0", "VE3ABC-0"}, {"KH6ABCD", "KH6ABCD"},
      {"K1A", "K1A"},          {"W1AW-16", std::nullopt},  {"W1AW-", std::nullopt},  {"W1AW-1X", std::nullopt},
      {"HELLO", std::nullopt}, {"12345", std::nullopt},    {"K1", std::nullopt},     {"KH6ABCDE", std::nullopt},
      {"W1 AW", std::nullopt}, {"W1AW/P", std::nullopt},   {"", std::nullopt},       {"W1AW-1-2", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(nodeCallsign(c.line), c.call);
  }
}

}  // namespace
}  // namespace zelvano
