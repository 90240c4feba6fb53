/*
 * Drives the error trap on a fake platform that keeps files and records console events and file
 * operations. The tests of trapError set up a Run by hand, bring about the failure or the silent
 * channel first, then call the trap and compare the exact bytes of ERROR.LOG and the console
 * output. failFileOperation counts from the moment it is called, so where it stands among the
 * calls decides which operation fails. The first and last tests check texts alone: the console
 * line for a number, and the advice for an interface folder the user may not enter.
 */
#include "errors/error_trap.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "errors/channel_cause.h"
#include "platform/fake_platform.h"

namespace zelvano {
namespace {

// Numbers 20 and 255 are not in the table, so errorText returns an empty view and the line ends in
// the two blanks that follow the number. 68 and 7 are in the table but not among the file
// failures, so the file passed with them is dropped.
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
  // The blank second line is the place of the cause, empty because no channel fault was set; the
  // third line is blank in an entry with or without a cause.
  EXPECT_EQ(p.fileBytes("ERROR.LOG"),
            "*** Zelvano *** Execution error # 61\r\n\r\n\r\n"
            "Last file opened U1.OUT\r\n" +
                std::string(66, '-') + "\r\n");
  // 61 is a file failure and a last file is set, yet the console line names none, because the run
  // does not have consoleNamesFile set. The closing CURSOR event carries the saved row and column.
  EXPECT_EQ(p.consoleEvents(),
            (std::vector<std::string>{"CLEAR", "CURSOR 12,12", "LINE Execution Error # 61  Disk full", "BELL",
                                      "CURSOR 25,3"}));
  EXPECT_EQ(p.fileBytes("U1.OUT"), "partial\r\n");
}

// The reply's writing fails: the trap removes the cut-off reply and still shows and logs
// the error. A failure of anything else leaves the reply as written.
TEST(ErrorTrapTest, ReplyWhoseWritingFailedIsRemoved) {
  // Removal goes by file name and not by slot: the trap compares the platform's failed write file
  // with the reply's name, so a line lost through the help slot counts as well. In the last case
  // the failure belongs to another file, and the reply stays.
  struct Case {
    const char* name;
    int slot;
    std::function<void(FakePlatform&, int slot)> failing;  // runs into the failure
    bool removed;
  } cases[] = {
      {"a line of the reply", kReplySlot, [](FakePlatform& p, int slot) { p.writeLine(slot, "more"); }, true},
      {"the close of the reply", kReplySlot, [](FakePlatform& p, int slot) { p.close(slot); }, true},
      {"a line of the help reply", kHelpSlot, [](FakePlatform& p, int slot) { p.writeLine(slot, "more"); }, true},
      {"opening the trailer", kReplySlot, [](FakePlatform& p, int) { p.openInput(kTrailerSlot, "ZELVANO.TRL"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    zelvano::Run run(p);
    run.request.replyFileName = "U1.OUT";
    run.lastFileOpened = "U1.OUT";
    p.openOutput(c.slot, "U1.OUT");
    p.writeLine(c.slot, "partial");
    // Armed only after the reply is open and holds one line, so the operation that fails is the
    // one the case runs next; the trap's own operations then succeed.
    p.failFileOperation(1, 61);
    try {
      c.failing(p, c.slot);
    } catch (const RunError&) {
    }
    // Confirms that the case's operation was the one that took the failure. Without that, the
    // checks below would say nothing about a cut-off reply.
    ASSERT_EQ(p.fileOperations().back().outcome, 61);
    trapError(run, 61);
    // nullopt means the file is gone, which differs from a file that exists and is empty.
    EXPECT_EQ(p.fileBytes("U1.OUT"), c.removed ? std::nullopt : std::optional<std::string>("partial\r\n"));
    EXPECT_EQ(p.consoleLines(), std::vector<std::string>{"Execution Error # 61  Disk full"});
    EXPECT_EQ(p.fileBytes("ERROR.LOG"),
              "*** Zelvano *** Execution error # 61\r\n\r\n\r\n"
              "Last file opened U1.OUT\r\n" +
                  std::string(66, '-') + "\r\n");
  }
}

// A run whose channel gave up: the trap's line is followed by the cause, which is also
// the entry's second line; the entry names the last file as ever.
TEST(ErrorTrapTest, AChannelThatGaveUpIsNamedAsTheCause) {
  using F = ChannelFault;
  using std::chrono::milliseconds;
  // The second field holds the path a text names, the third the reason, the fourth the wait. 5000
  // ms prints as "5 seconds" without decimals, 250 ms as "0.2 seconds" with one. The first four
  // cases tell of a server that stopped answering, the others of one that could not be reached.
  const struct {
    ChannelFault fault;
    const char* cause;
  } kCases[] = {
      {{F::kNoAnswer, {}, {}, milliseconds(5000)},
       "The callsign server stopped answering: no answer within 5 seconds"},
      {{F::kNoAnswer, {}, {}, milliseconds(250)},
       "The callsign server stopped answering: no answer within 0.2 seconds"},
      {{F::kClosed, {}, "it closed the connection"},
       "The callsign server stopped answering: it closed the connection"},
      {{F::kBudgetSpent, {}, {}, milliseconds(35000)},
       "The callsign server stopped answering: the run has waited 35 seconds on it in all"},
      {{F::kNoSocket, "/run/samapi/samapi-99.sock", {}},
       "The callsign server cannot be reached: no server has its socket at /run/samapi/samapi-99.sock"},
      {{F::kNoServer, "/run/samapi/samapi-99.sock", {}},
       "The callsign server cannot be reached: no server takes connections on /run/samapi/samapi-99.sock"},
      {{F::kFolderRefused, "/tmp/samapi-0", "does not exist"},
       "The callsign server cannot be reached: the interface folder /tmp/samapi-0 is refused, does not exist"},
      {{F::kSocketRefused, "/tmp/samapi-0/samapi-99.sock", "not a socket"},
       "The callsign server cannot be reached: the interface socket /tmp/samapi-0/samapi-99.sock is "
       "refused, not a socket"},
      {{F::kCannotConnect, "/x.sock", "Too many open files"},
       "The callsign server cannot be reached: cannot connect to /x.sock (Too many open files)"},
      {{F::kNotCarried, {}, {}}, "The callsign server cannot be reached: a call too large for the channel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cause);
    FakePlatform p;
    p.setChannelFault(c.fault);
    zelvano::Run run(p);
    run.lastFileOpened = "ZELVANO.CFG";
    EXPECT_EQ(channelCause(p), std::nullopt);  // nothing went unanswered yet
    MuxRegisters regs{};
    std::string reply;
    // This call goes unanswered, and from here on channelCause returns a text. The fault set above
    // is not enough by itself, as the check before this shows.
    p.multiplex(regs, {}, reply);
    trapError(run, 5);
    EXPECT_EQ(p.consoleLines(), (std::vector<std::string>{"Execution Error # 5  Illegal function call", c.cause}));
    EXPECT_EQ(p.fileBytes("ERROR.LOG"), "*** Zelvano *** Execution error # 5\r\n" + std::string(c.cause) +
                                            "\r\n\r\nLast file opened ZELVANO.CFG\r\n" + std::string(66, '-') +
                                            "\r\n");
  }
}

// The advice depends on the folder's mode bits. With 0750 the group may already enter, so joining
// the group is enough; with 0700 the group lacks the execute bit, and the chmod has to come first.
TEST(ErrorTrapTest, AFolderClosedToTheUserNamesItsGroupAndTheFix) {
  FakePlatform p;
  p.setUserName(p.userId(), "bbs");
  // The folder created below is expected to carry the process's effective group, so that number
  // gets the name the text must show.
  p.setGroupName(::getegid(), "samdb");
  std::filesystem::create_directory(p.dir() / "samapi");
  const std::string folder = (p.dir() / "samapi").string();
  std::filesystem::permissions(folder, std::filesystem::perms(0750));
  EXPECT_EQ(channelFaultText(p, {ChannelFault::kFolderClosed, folder, {}}),
            "user bbs may not enter the interface folder " + folder +
                ", of group samdb: add user bbs to "
                "group samdb (usermod -a -G samdb bbs), then start the BBS or the session again");
  std::filesystem::permissions(folder, std::filesystem::perms(0700));
  EXPECT_EQ(channelFaultText(p, {ChannelFault::kFolderClosed, folder, {}}),
            "user bbs may not enter the interface folder " + folder +
                ", of group samdb: give group samdb "
                "the right to enter it (chmod g+x " +
                folder +
                ") and add user bbs to group samdb (usermod -a "
                "-G samdb bbs), then start the BBS or the session again");
}

}  // namespace
}  // namespace zelvano
