/*
 * Runs whole requests through runZelvano on a fake platform and checks what is left behind: the
 * reply file, ERROR.LOG, the console events and the database calls. Two table tests call
 * readSetupFile and chooseAnswer directly, without a run. The largest test lists the file
 * operations of one callsign request in order and repeats the request with a different one failing
 * each time, so a change in the order of file operations in the program has to be carried into its
 * table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "front/dispatcher.h"
#include "front/reply_file.h"
#include "front/request_line.h"
#include "front/setup_file.h"
#include "platform/fake_platform.h"

namespace zelvano {
namespace {

using namespace std::string_literals;

const std::string kBanner = bannerLine();

// A test starts with a fresh platform that has neither a database nor a setup file. One that
// leaves out installDatabase or putSetup does so to reach the matching failure, or to show that
// the run does not need it.
class FrontTest : public ::testing::Test {
 protected:
  // A database that answers the install check and names its edition.
  void installDatabase() {
    // An empty request is the install check, answered by raising ax by one. Returning true tells
    // the platform that the call was answered; a handler that returns false plays a server that
    // has gone silent.
    p_.setMuxHandler([](MuxRegisters& regs, std::string_view request, std::string& reply) {
      if (request.empty()) {
        regs.ax = static_cast<uint16_t>(regs.ax + 1);
        return true;
      }
      // Four zero bytes and the nine characters of "DEC 2026 " make up the 13 replaced. The s
      // suffix is needed because a plain literal would end at its first zero byte.
      if (request[0] == 3) reply.replace(0, 13, "\0\0\0\0DEC 2026 "s);
      return true;
    });
  }
  void putFile(const std::string& path, const std::string& bytes) { p_.putFile(path, bytes); }
  void putSetup(const std::string& text = "C:\\SAM\\\r\nNO\r\nS\r\n") { putFile("ZELVANO.CFG", text); }
  void run(const std::string& tail) {
    p_.setCommandTail(tail);
    runZelvano(p_);
  }
  std::optional<std::string> file(const std::string& path) { return p_.fileBytes(path); }
  std::vector<std::string> console() { return p_.consoleEvents(); }

  FakePlatform p_;
};

// Without the markers startRun never gets as far as the setup file or the database, so neither is
// set up here. The old LO.OUT is deleted before the help is written, so nothing of it remains.
TEST_F(FrontTest, TailWithoutMarkersGetsHelpInLoOut) {
  putFile("LO.OUT", "old answer");
  run("N0CALL");
  EXPECT_EQ(file("LO.OUT"), "*** What?\r\nQTH ? for help\r\n");
  EXPECT_TRUE(p_.muxFunctions().empty());
}

// HELP is a word like others to the dispatcher, so the database start-up runs before the choice is
// made, and its four calls show in the list. Only an empty first word skips them.
TEST_F(FrontTest, HelpWordAfterTheDatabaseStartUp) {
  installDatabase();
  putSetup();
  run("@U123 *HELP");
  EXPECT_EQ(file("U123.OUT"), "*** What?\r\nQTH ? for help\r\n");
  EXPECT_EQ(p_.muxFunctions(), (std::vector<int>{-1, 3, 2, 22}));
}

// The setup file is still required, because startRun reads it before dispatchRequest looks at the
// words.
TEST_F(FrontTest, EmptyWordOneNeedsNoDatabase) {
  putSetup();
  run("@U123 *");
  EXPECT_EQ(file("U123.OUT"), "*** What?\r\nQTH ? for help\r\n");
  EXPECT_TRUE(p_.muxFunctions().empty());
}

// The run ends with its own message and not in the trap: there is no CLEAR, and no CURSOR event
// puts back the start position. The old reply is gone because startRun deletes it before it reads
// the setup.
TEST_F(FrontTest, MissingSetupFile) {
  putFile("U123.OUT", "old answer");
  p_.setStartCursor({5, 7});
  run("@U123 *N0CALL");
  EXPECT_FALSE(file("U123.OUT"));
  EXPECT_EQ(console(),
            (std::vector<std::string>{"BELL",
                                      "LINE *** Zelvano ERROR *** Bad or missing setup file, have you edited "
                                      "ZELVANO.CFG ? "}));
}

// Empty lines do not count as values, so only two of the three are found. The two console events
// are the bell and the message of a missing setup file.
TEST_F(FrontTest, SetupWithTwoValuesFails) {
  putSetup("\r\nC:\\SAM\\\r\n\r\nNO\r\n\r\n");
  run("@U123 *N0CALL");
  EXPECT_EQ(console().size(), 2u);
  EXPECT_FALSE(file("U123.OUT"));
}

// CRLF, LF and CR alone all end a line, empty lines are skipped and text after the third value is
// ignored. The layout is the last character of the third value: "NO" gives "O" and "S " gives a
// blank. A line of blanks does count as a value, but an empty one. White pages are off only when
// the second value is NO, so an empty path leaves them on.
TEST_F(FrontTest, SetupValues) {
  struct Case {
    std::string text, data, wp, layout;
    bool enabled;
  } cases[] = {
      {"C:\\SAM\\\r\nC:\\BBS\\WP\\\r\nS\r\n", "C:\\SAM\\", "C:\\BBS\\WP\\", "S", true},
      {"\r\n\r\nC:\\SAM\\\r\n\r\nC:\\WP\\\r\n\r\nS\r\n\r\nmore\r\n", "C:\\SAM\\", "C:\\WP\\", "S", true},
      {"SAM\\\nNO\nS", "", "NO", "S", false},
      {"  c:\\sam\\  \n  no \nx\n", "C:\\SAM\\", "NO", "X", false},
      {"/srv/sam/\nC:\\WP\\\nNO\n", "/SRV/SAM/", "C:\\WP\\", "O", true},
      {"C:\\\rC:\\WP\\\rS \r", "C:\\", "C:\\WP\\", " ", true},
      {"C:\\\n   \n   \n", "C:\\", "", "", true},
      {"C:\\SAM\\\r\nC:\\WP\\\r\nS\x1a", "C:\\SAM\\", "C:\\WP\\", "S", true},  // as COPY CON ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakePlatform p;
    p.putFile("ZELVANO.CFG", c.text);
    zelvano::Run r(p);
    readSetupFile(r);
    EXPECT_EQ(r.setup.samDataPath, c.data);
    EXPECT_EQ(r.setup.whitePagesPath, c.wp);
    EXPECT_EQ(r.setup.whitePagesLayout, c.layout);
    EXPECT_EQ(r.setup.whitePagesEnabled, c.enabled);
  }
}

// Without a line break the 100000 bytes can make up one value at most, so the file is refused like
// a short one, and the zero byte in it changes nothing.
TEST_F(FrontTest, BinarySetupFileWithoutLineBreaksFails) {
  std::string junk(100000, '\x01');
  junk[5000] = '\0';
  putSetup(junk);
  run("@U123 *N0CALL");
  EXPECT_EQ(console().size(), 2u);
}

// A digit between the reply name and the star counts, so "@U 7 *HELP" is a callsign request, but
// the digits of a later word do not, or "ZIP 12345" would be one too. ZI, IND and ORE are each one
// letter short of a rule and fall through to the help.
TEST_F(FrontTest, DispatcherRules) {
  struct Case {
    std::string tail;
    Answer answer;
  } cases[] = {
      {"@U *N0CALL", Answer::kCallsign},
      {"@U *ZIP1", Answer::kCallsign},
      {"@U 7 *HELP", Answer::kCallsign},
      {"@U *?", Answer::kInformation},
      {"@U *H", Answer::kInformation},
      {"@U *I", Answer::kAbout},
      {"@U *ZIP 12345", Answer::kZip},
      {"@U *ZIPCODE 12345", Answer::kZip},
      {"@U *ZIPFIND DOE", Answer::kZip},
      {"@U *ZI 12345", Answer::kHelp},
      {"@U *FIND DOE", Answer::kNameSearch},
      {"@U *?FIND DOE", Answer::kNameSearch},
      {"@U *VEFIND DOE", Answer::kNameSearch},
      {"@U *MORE DOE", Answer::kNameSearch},
      {"@U *XMORE DOE", Answer::kNameSearch},
      {"@U *IND DOE", Answer::kHelp},
      {"@U *HELP", Answer::kHelp},
      {"@U *ORE", Answer::kHelp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(chooseAnswer(parseRequestLine(normalizeCommandTail(c.tail))), c.answer);
  }
}

// The trailer file exists, yet its line must not appear: the dispatcher ends the run right after
// the about text, without finishReply.
TEST_F(FrontTest, AboutTextHasThirteenLinesAndNoTrailer) {
  installDatabase();
  putSetup();
  putFile("SAM/ZELVANO.TRL", "trailer line\r\n");
  run("@U1 *I");
  std::string expected;
  // A second Run, given by hand what start-up would have put into it. The 13 bytes must match
  // those of the handler in installDatabase, or the expected edition differs from the one in the
  // reply.
  zelvano::Run r(p_);
  r.bannerLine = kBanner;
  r.databaseInfo.replace(0, 13, "\0\0\0\0DEC 2026 "s);
  std::vector<std::string> lines = aboutLines(r);
  ASSERT_EQ(lines.size(), 13u);
  for (const std::string& l : lines) expected += l + "\r\n";
  EXPECT_EQ(file("U1.OUT"), expected);
  // Two blanks follow the year: one ends the edition field, the other belongs to the sentence.
  EXPECT_EQ(lines[11], "Information source is the DEC 2026  SAM CallSign database");
  EXPECT_EQ(lines[12], kBanner);
}

TEST_F(FrontTest, LowMemoryStopsWithoutReply) {
  putSetup();
  // One below the limit of 10000.
  p_.setFreeMemory(9999);
  run("@U1 *N0CALL");
  EXPECT_EQ(console(), (std::vector<std::string>{"BELL", "LINE  Insufficient memory available, aborting "}));
  EXPECT_FALSE(file("U1.OUT"));
}

// The install check fails with its own bell and line before error 68 reaches the trap. The start
// row 24 comes back as 25, as startRun saves it.
TEST_F(FrontTest, NotInstalledGoesToTheTrap) {
  putSetup();
  p_.setStartCursor({24, 3});
  run("@U1 *N0CALL");
  EXPECT_EQ(console(),
            (std::vector<std::string>{"BELL", "LINE *** Samapi not installed", "CLEAR", "CURSOR 12,12",
                                      "LINE Execution Error # 68  Device unavailable", "BELL", "CURSOR 25,3"}));
  EXPECT_EQ(file("ERROR.LOG"), "*** Zelvano *** Execution error # 68\r\n\r\n\r\nLast file opened ZELVANO.CFG\r\n" +
                                   std::string(66, '-') + "\r\n");
  EXPECT_FALSE(file("U1.OUT"));
}

// The server answers the start-up calls and then no more: the lookup reads the blank
// reply as no record, and the sysop is told why.
TEST_F(FrontTest, ARunWhoseServerStoppedAnsweringEndsWithTheCause) {
  putSetup();
  putFile("SAM/ZELVANO.TRL", "");
  int calls = 0;
  p_.setMuxHandler([&calls](MuxRegisters& regs, std::string_view request, std::string&) {
    if (request.empty()) regs.ax = static_cast<uint16_t>(regs.ax + 1);
    // The four start-up calls are answered; the fifth, made by the lookup, is the first to get
    // nothing.
    return ++calls <= 4;
  });
  p_.setChannelFault(ChannelFault{ChannelFault::kClosed, {}, "it closed the connection"});
  run("@U1 *N0CALL");
  EXPECT_EQ(console(),
            (std::vector<std::string>{"LINE The callsign server stopped answering: it closed the connection",
                                      "CURSOR 1,1"}));
  EXPECT_TRUE(file("U1.OUT").value_or("").starts_with("Call     = N0CALL Not in the SAM CallSign database"));
  // No exception was thrown, so the trap did not run: endRun alone writes the cause, and only to
  // the console.
  EXPECT_FALSE(file("ERROR.LOG"));
}

// The setup is accepted although its directory does not exist; the error comes only when the
// trailer is reached. The earlier entry must survive, since the trap appends to the log.
TEST_F(FrontTest, TrailerUnderMissingDirectoryIsError76) {
  installDatabase();
  putSetup("C:\\NOPE\\\r\nNO\r\nS\r\n");
  putFile("ERROR.LOG", "earlier entry\r\n");
  run("@U1 *?");
  std::string log = *file("ERROR.LOG");
  EXPECT_EQ(log.substr(0, 15), "earlier entry\r\n");
  EXPECT_NE(log.find("*** Zelvano *** Execution error # 76\r\n\r\n\r\nLast file opened C:\\NOPE\\ZELVANO.TRL\r\n"),
            std::string::npos)
      << log;
}

// The trailer is only read when it is there, so one the run may not write serves as well;
// a missing one is created empty.
TEST_F(FrontTest, AnExistingTrailerIsOnlyReadAndAMissingOneIsCreated) {
  installDatabase();
  putSetup();
  putFile("SAM/ZELVANO.TRL", "trailer line\r\n");
  std::filesystem::permissions(p_.dir() / "SAM" / "ZELVANO.TRL", std::filesystem::perms::owner_read);
  run("@U1 *N0CALL");
  EXPECT_TRUE(file("U1.OUT").value_or("").ends_with("\r\ntrailer line\r\n" + kBanner + "\r\n"));
  // The list of operations is checked as well as the mode bits, because a test run as root could
  // write the file in spite of them.
  for (const FileOperation& op : p_.fileOperations())
    EXPECT_FALSE(op.name == "C:\\SAM\\ZELVANO.TRL" && op.operation != "fileExists" && op.operation != "openInput")
        << op;
  EXPECT_FALSE(file("ERROR.LOG"));

  std::filesystem::remove(p_.dir() / "SAM" / "ZELVANO.TRL");
  run("@U1 *N0CALL");
  // An empty string means the file was created with nothing in it; a missing file would give
  // nullopt.
  EXPECT_EQ(file("SAM/ZELVANO.TRL"), "");
  EXPECT_TRUE(file("U1.OUT").value_or("").ends_with("database\r\n\r\n" + kBanner + "\r\n"));
}

// startRun deletes the old reply before it opens anything, so lastFileOpened is still empty and
// the entry leaves out its "Last file opened" line.
TEST_F(FrontTest, FailedDeleteLogsNoLastFile) {
  putFile("U1.OUT", "old");
  p_.failFileOperation(2, 70);  // fileExists, then the delete
  run("@U1 *N0CALL");
  EXPECT_EQ(file("ERROR.LOG"), "*** Zelvano *** Execution error # 70\r\n\r\n\r\n" + std::string(66, '-') + "\r\n");
}

// Fails each file operation of a whole callsign request in turn (a callsign the database
// does not hold, with a white-pages entry): the operations up to the failed one are those
// of the run without a failure, and the run ends in the trap with an entry that names the
// file it last set out to open, and without a reply when writing the reply failed; a
// failure in the white-pages lookup or in the last close after the run's end is absorbed
// and the reply is completed.
TEST_F(FrontTest, EachFailingFileOperationEndsInTheTrapOrIsAbsorbed) {
  const std::string cfg = "ZELVANO.CFG", out = "U1.OUT", wp = "C:\\WP\\5L.WP", trl = "C:\\SAM\\ZELVANO.TRL";
  const std::optional<std::string> absorbed;
  // One expected file operation. lastFile has three states: a name, an empty string for an entry
  // without the last-file line, and nullopt for a failure that never reaches the trap.
  struct Step {
    const char* operation;
    int slot;
    std::string name;
    std::optional<std::string> lastFile;  // the trap's "Last file opened"; none: absorbed
  };
  // lastFile is the name the run set most recently, which need not be the file that failed: the
  // close of the reply in slot 2 after the white-pages lookup still expects the white-pages file.
  const std::vector<Step> steps = {
      // The old reply goes; the setup file is read.
      {"fileExists", 0, out, ""},
      {"deleteFile", 0, out, ""},
      {"fileExists", 0, cfg, cfg},
      {"openInput", 1, cfg, cfg},
      {"atEnd", 1, "", cfg},
      {"readLine", 1, "", cfg},
      {"atEnd", 1, "", cfg},
      {"readLine", 1, "", cfg},
      {"atEnd", 1, "", cfg},
      {"readLine", 1, "", cfg},
      {"closeAll", 0, "", cfg},
      // The lookup: the reply, the white-pages file, the not-found answer.
      {"openOutput", 2, out, cfg},
      {"close", 7, "", absorbed},
      {"openBinary", 7, wp, absorbed},
      {"fileLength", 7, "", absorbed},
      {"readBytes", 7, "", absorbed},
      {"close", 7, "", absorbed},
      {"close", 2, "", wp},
      {"openAppend", 2, out, out},
      {"writeLine", 2, "", out},
      {"writeLine", 2, "", out},
      {"writeLine", 2, "", out},
      {"close", 3, "", out},
      {"close", 2, "", out},
      // The trailer and the banner.
      {"openAppend", 2, out, out},
      {"close", 4, "", out},
      {"fileExists", 0, trl, trl},
      {"openInput", 4, trl, trl},
      {"atEnd", 4, "", trl},
      {"readLine", 4, "", trl},
      {"writeLine", 2, "", trl},
      {"atEnd", 4, "", trl},
      {"writeLine", 2, "", trl},
      {"close", 2, "", trl},
      {"close", 3, "", trl},
      {"close", 4, "", trl},
      {"closeAll", 0, "", trl},
      // The end of the run, and the last close after it, which nothing reports.
      {"closeAll", 0, "", trl},
      {"closeAll", 0, "", absorbed},
  };
  const std::string rule = std::string(66, '-') + "\r\n";
  const std::vector<std::string> trapConsole = {"CLEAR", "CURSOR 12,12", "LINE Execution Error # 61  Disk full",
                                                "BELL", "CURSOR 1,1"};
  // Goes one past the table. In that last round nothing fails, and the count of operations then
  // proves that the table is complete.
  for (std::size_t n = 1; n <= steps.size() + 1; ++n) {
    SCOPED_TRACE(n);
    FakePlatform p;
    p.setMuxHandler([](MuxRegisters& regs, std::string_view request, std::string&) {
      if (request.empty()) regs.ax = static_cast<uint16_t>(regs.ax + 1);
      return true;
    });
    p.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nC:\\WP\\\r\nX\r\n");
    p.putFile("SAM/ZELVANO.TRL", "trailer\r\n");
    p.putFile("WP/5L.WP", "C~N0CALL Q~W0BBS N~JANE\r\n");
    p.putFile("U1.OUT", "old");
    p.setCommandTail("@U1 *N0CALL");
    p.failFileOperation(static_cast<int>(n), 61);
    runZelvano(p);

    const std::vector<FileOperation>& done = p.fileOperations();
    // After a failure the trap adds operations of its own, so only the first n are compared with
    // the table.
    std::size_t ran = std::min(n, steps.size());
    ASSERT_GE(done.size(), ran);
    if (n > steps.size()) {
      EXPECT_EQ(done.size(), steps.size());
    }
    for (std::size_t i = 0; i < ran; ++i) {
      FileOperation expected{steps[i].operation, steps[i].slot, steps[i].name, i + 1 == n ? 61 : 0};
      EXPECT_EQ(done[i], expected) << "operation " << i + 1;
    }
    std::optional<std::string> log = p.fileBytes("ERROR.LOG");
    // The bound is tested first because n - 1 lies outside the table in the last round, which then
    // shares the checks of the absorbed failures.
    if (n <= steps.size() && steps[n - 1].lastFile) {
      const std::string& last = *steps[n - 1].lastFile;
      EXPECT_EQ(log, "*** Zelvano *** Execution error # 61\r\n\r\n\r\n" +
                         (last.empty() ? "" : "Last file opened " + last + "\r\n") + rule);
      EXPECT_EQ(p.consoleEvents(), trapConsole);
      const Step& failed = steps[n - 1];
      // Only a failed line or close of the reply's slot removes it. A failed openAppend on the
      // same slot cuts nothing off, and the reply written so far stays.
      bool replyWriteFailed =
          failed.slot == kReplySlot && (failed.operation == "writeLine"s || failed.operation == "close"s);
      // The range stops before step n, so a failing openOutput does not count as having made the
      // reply. Before that point the test makes no claim, as U1.OUT may still hold the old text.
      bool replyMade = std::any_of(steps.begin(), steps.begin() + static_cast<long>(n - 1),
                                   [](const Step& s) { return s.operation == "openOutput"s; });
      if (replyWriteFailed) {
        EXPECT_FALSE(p.fileBytes(out));
      } else if (replyMade) {
        EXPECT_TRUE(p.fileBytes(out));
      }
    } else {
      EXPECT_FALSE(log) << *log;
      EXPECT_EQ(p.consoleEvents(), std::vector<std::string>{"CURSOR 1,1"});
      // Ending in the trailer and the banner shows that the run went on to its last line after the
      // absorbed failure.
      EXPECT_TRUE(p.fileBytes("U1.OUT").value_or("").ends_with("trailer\r\n" + kBanner + "\r\n"));
    }
  }
}

// Opening the log for appending fails on a directory, and the trap must not trap again. No
// database is installed, so event 4 follows the bell, the "not installed" line, CLEAR and CURSOR
// 12,12. The cursor still goes back at the end.
TEST_F(FrontTest, UnwritableLogEndsAfterTheConsoleLine) {
  putSetup();
  std::filesystem::create_directory(p_.dir() / "ERROR.LOG");  // a directory in its place
  run("@U1 *N0CALL");
  std::vector<std::string> events = console();
  EXPECT_EQ(events[4], "LINE Execution Error # 68  Device unavailable");
  EXPECT_EQ(events.back(), "CURSOR 1,1");
}

}  // namespace
}  // namespace zelvano
