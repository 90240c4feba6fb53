/*
 * Drives FakePlatform through its scripted inputs and checks what it hands back: files put in
 * beforehand, queued input, preset times and one chosen failure go in, while file operations,
 * console events, multiplex functions and output are recorded for comparison. Each test builds its
 * own instance, so no state passes from one to the next. Within a test the order of calls matters,
 * because reads, times and the count of file operations move on with the calls.
 */
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include "platform/run_error.h"

namespace zelvano {
namespace {

// Turns a thrown RunError into its number so one expectation can compare it. 0 means nothing was
// thrown; an exception of another type passes through and fails the test.
int runErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

TEST(FakePlatform, DriveNamesLandInTheTempDirIgnoringCase) {
  FakePlatform p;
  p.putFile("sam/zelvano.trl", "one\r\ntwo\r\n");
  p.openInput(4, "C:\\SAM\\ZELVANO.TRL");
  EXPECT_EQ(p.readLine(4), "one");
  EXPECT_EQ(p.readLine(4), "two");
  EXPECT_TRUE(p.atEnd(4));
  p.openAppend(2, "U123.OUT");
  p.writeLine(2, "answer");
  p.closeAll();
  EXPECT_EQ(p.fileBytes("U123.OUT"), "answer\r\n");
  // fileBytes wants the name exactly as it was written, unlike the opening above, which ignores
  // case.
  EXPECT_EQ(p.fileBytes("u123.out"), std::nullopt);
}

TEST(FakePlatform, TextFilesEndAtACtrlZAndBinaryReadsKeepIt) {
  FakePlatform p;
  p.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nNO\r\nS\x1a\r\njunk\r\n");
  p.openInput(1, "ZELVANO.CFG");
  std::vector<std::string> lines;
  while (!p.atEnd(1)) lines.push_back(p.readLine(1));
  // The S before the Ctrl-Z still counts as a last line although no line break follows it.
  EXPECT_EQ(lines, (std::vector<std::string>{"C:\\SAM\\", "NO", "S"}));
  EXPECT_EQ(runErrorOf([&] { p.readLine(1); }), 62);
  ASSERT_TRUE(p.openBinary(2, "ZELVANO.CFG"));
  EXPECT_EQ(p.readBytes(2, 100), "C:\\SAM\\\r\nNO\r\nS\x1a\r\njunk\r\n");
}

TEST(FakePlatform, LogsEachFileOperationAndFailsTheNthOnce) {
  FakePlatform p;
  p.putFile("ZELVANO.CFG", "x\r\n");
  // Operations count from 1 and include the harmless ones: fileExists is 1, openInput is 2, so the
  // first readLine is the third and gets 61.
  p.failFileOperation(3, 61);
  EXPECT_TRUE(p.fileExists("ZELVANO.CFG"));
  p.openInput(1, "ZELVANO.CFG");
  EXPECT_EQ(runErrorOf([&] { p.readLine(1); }), 61);
  EXPECT_EQ(p.readLine(1), "x");  // the failed operation did nothing
  // Nothing was put under SAM here, so its directory is missing and the number is 76 rather than
  // 53.
  EXPECT_EQ(runErrorOf([&] { p.openInput(2, "C:\\SAM\\ZELVANO.TRL"); }), 76);
  p.closeAll();
  EXPECT_EQ(p.fileOperations(), (std::vector<FileOperation>{
                                    {"fileExists", 0, "ZELVANO.CFG", 0},
                                    {"openInput", 1, "ZELVANO.CFG", 0},
                                    {"readLine", 1, "", 61},
                                    {"readLine", 1, "", 0},
                                    {"openInput", 2, "C:\\SAM\\ZELVANO.TRL", 76},
                                    {"closeAll", 0, "", 0},
                                }));
}

TEST(FakePlatform, MultiplexAnswersOnlyThroughAHandlerThatKeepsTheReplySize) {
  static const struct {
    const char* name;
    bool handler;
    bool answers;
    std::size_t replySize;
    bool changed;
  } kCases[] = {
      {"no handler", false, false, 100, false},
      {"handler declines", true, false, 100, false},
      {"handler answers", true, true, 100, true},
      {"handler resizes the reply", true, true, 50, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    if (c.handler)
      p.setMuxHandler([&](MuxRegisters& regs, std::string_view, std::string& reply) {
        // Registers and reply are changed before the handler gives its verdict, so the cases show
        // that a declined call or a resized reply leaves both of the caller's values as they were.
        regs.ax = 0x9901;
        reply.assign(c.replySize, 'R');
        return c.answers;
      });
    MuxRegisters regs{0x9900};
    std::string reply(100, ' ');
    // The request is seven bytes, a 4 and six characters. That first byte is what muxFunctions
    // records, whether or not the call is answered.
    p.multiplex(regs, std::string("\x04N0CALL", 7), reply);
    EXPECT_EQ(regs.ax, c.changed ? 0x9901 : 0x9900);
    EXPECT_EQ(reply, std::string(100, c.changed ? 'R' : ' '));
    EXPECT_EQ(p.muxFunctions(), std::vector<int>{4});
  }
}

TEST(FakePlatform, RecordsConsoleAndInstallCheck) {
  FakePlatform p;
  p.bell();
  p.consoleLine("*** Samapi not installed");
  p.clearScreen();
  p.setCursor(12, 12);
  MuxRegisters regs{0x9900};
  std::string none;
  p.multiplex(regs, "", none);
  EXPECT_EQ(p.consoleEvents(),
            (std::vector<std::string>{"BELL", "LINE *** Samapi not installed", "CLEAR", "CURSOR 12,12"}));
  EXPECT_EQ(p.consoleLines(), std::vector<std::string>{"*** Samapi not installed"});
  // An empty request has no first byte to record, so the install check shows up as -1.
  EXPECT_EQ(p.muxFunctions(), std::vector<int>{-1});
}

TEST(FakePlatform, ALinesOnlyConsoleKeepsNoCursorScreenOrBell) {
  FakePlatform p;
  p.setStartCursor({5, 7});
  p.setConsole(ConsoleUse::kLines);
  p.bell();
  p.clearScreen();
  p.setCursor(12, 12);
  p.consoleLine("line");
  // Neither the start cursor's row 5 nor the later row 12 shows; the row stays at 1.
  EXPECT_EQ(p.cursor().row, 1);
  EXPECT_EQ(p.consoleEvents(), std::vector<std::string>{"LINE line"});
}

TEST(FakePlatform, ScriptedInputAndOutputWithRoomForSoMuch) {
  FakePlatform p;
  p.pushInput("abcde");
  p.pushInputTimeout();
  using std::chrono::milliseconds;
  InputRead first = p.readInput(3, milliseconds(7));
  // Only "de" is left of the five queued bytes, so a read with room for 9 returns short instead of
  // running into the queued timeout.
  InputRead rest = p.readInput(9, milliseconds(8));
  EXPECT_EQ(first.bytes, "abc");
  EXPECT_EQ(rest.bytes, "de");
  EXPECT_EQ(p.readInput(9, milliseconds(9)).status, InputRead::kTimeout);
  EXPECT_EQ(p.readInput(9, milliseconds(9)).status, InputRead::kEnd);
  EXPECT_EQ(p.inputWaits(),
            (std::vector<milliseconds>{milliseconds(7), milliseconds(8), milliseconds(9), milliseconds(9)}));
  p.setOutputRoom(5);
  EXPECT_TRUE(p.writeOutput("abc", milliseconds(1)));
  // Of the five bytes of room "abc" took three, so "de" still goes out and the call reports false.
  // The partial write stays visible in the output.
  EXPECT_FALSE(p.writeOutput("def", milliseconds(1)));
  EXPECT_FALSE(p.writeOutput("g", milliseconds(1)));
  EXPECT_EQ(p.output(), "abcde");
}

TEST(FakePlatform, TimesAdvanceAndTheLastRepeats) {
  FakePlatform p;
  EXPECT_EQ(p.timeOfDay(), "12:00:00");
  p.setTimes({"10:00:00", "10:00:31"});
  EXPECT_EQ(p.timeOfDay(), "10:00:00");
  EXPECT_EQ(p.timeOfDay(), "10:00:31");
  EXPECT_EQ(p.timeOfDay(), "10:00:31");
}

}  // namespace
}  // namespace zelvano
