#include "errors/error_trap.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/fake_platform.h"

namespace zelvano {
namespace {

TEST(ErrorTrapTest, ConsoleLineAndTable) {
  struct Case {
    int number;
    std::string file;
    std::string line;
  } cases[] = {{53, "", "Execution Error # 53  File NOT found"},
               {76, "", "Execution Error # 76  Path not found"},
               {88, "", "Execution Error # 88  Database needs repair"},
               {20, "", "Execution Error # 20  "},
               {255, "", "Execution Error # 255  "},
               // A file is named for the failures of a file operation only.
               {70, "/sam/ZELVANO.TRL", "Execution Error # 70  Permission denied: /sam/ZELVANO.TRL"},
               {61, "/b/U1.OUT", "Execution Error # 61  Disk full: /b/U1.OUT"},
               {68, "ZELVANO.CFG", "Execution Error # 68  Device unavailable"},
               {7, "/sam/ZI.80", "Execution Error # 7  Out of memory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(errorConsoleLine(c.number, c.file), c.line);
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

// The reply's writing fails: the trap removes the cut-off reply and still shows and logs
// the error. A failure of anything else leaves the reply as written.
TEST(ErrorTrapTest, ReplyWhoseWritingFailedIsRemoved) {
  struct Case {
    const char* name;
    int slot;
    std::function<void(FakePlatform&, int slot)> failing;  // runs into the failure
    bool removed;
  } cases[] = {
      {"a line of the reply", kReplySlot, [](FakePlatform& p, int slot) { p.writeLine(slot, "more"); }, true},
      {"the close of the reply", kReplySlot, [](FakePlatform& p, int slot) { p.close(slot); }, true},
      {"a line of the help reply", kHelpSlot, [](FakePlatform& p, int slot) { p.writeLine(slot, "more"); }, true},
      {"opening the trailer", kReplySlot,
       [](FakePlatform& p, int) { p.openInput(kTrailerSlot, "ZELVANO.TRL"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    zelvano::Run run(p);
    run.request.replyFileName = "U1.OUT";
    run.lastFileOpened = "U1.OUT";
    p.openOutput(c.slot, "U1.OUT");
    p.writeLine(c.slot, "partial");
    p.failFileOperation(1, 61);
    try {
      c.failing(p, c.slot);
    } catch (const RunError&) {
    }
    ASSERT_EQ(p.fileOperations().back().outcome, 61);
    trapError(run, 61);
    EXPECT_EQ(p.fileBytes("U1.OUT"), c.removed ? std::nullopt : std::optional<std::string>("partial\r\n"));
    EXPECT_EQ(p.consoleLines(), std::vector<std::string>{"Execution Error # 61  Disk full"});
    EXPECT_EQ(p.fileBytes("ERROR.LOG"), "*** Zelvano *** Execution error # 61\r\n\r\n\r\n"
                                        "Last file opened U1.OUT\r\n" +
                                            std::string(66, '-') + "\r\n");
  }
}

}  // namespace
}  // namespace zelvano
