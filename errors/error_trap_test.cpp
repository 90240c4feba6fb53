#include "errors/error_trap.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace zelvano {
namespace {

TEST(ErrorTrapTest, ConsoleLineAndTable) {
  struct Case {
    int number;
    std::string line;
  } cases[] = {{53, "Execution Error # 53  File NOT found"},
               {76, "Execution Error # 76  Path not found"},
               {88, "Execution Error # 88  Database needs repair"},
               {20, "Execution Error # 20  "},
               {255, "Execution Error # 255  "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(errorConsoleLine(c.number), c.line);
  }
}

TEST(ErrorTrapTest, EntryIsWrittenWhenClosingTheRunsFilesFails) {
  FakePlatform p;
  zelvano::Run run(p);
  run.savedRow = 25;
  run.savedColumn = 3;
  run.lastFileOpened = "U1.OUT";
  p.openAppend(kReplySlot, "U1.OUT");
  p.writeLine(kReplySlot, "partial");
  p.failFileOperation(1, 61);  // the trap's first close of all files
  trapError(run, 61);
  EXPECT_EQ(p.fileBytes("ERROR.LOG"), "*** Zelvano *** Execution error # 61\r\n\r\n\r\n"
                                      "Last file opened U1.OUT\r\n" +
                                          std::string(66, '-') + "\r\n");
  EXPECT_EQ(p.consoleEvents(),
            (std::vector<std::string>{"CLEAR", "CURSOR 12,12", "LINE Execution Error # 61  Disk full",
                                      "BELL", "CURSOR 25,3"}));
  EXPECT_EQ(p.fileBytes("U1.OUT"), "partial\r\n");
}

}  // namespace
}  // namespace zelvano
