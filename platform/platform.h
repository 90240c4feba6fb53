#pragma once
// Everything zelvano needs of the operating system, behind one interface.
// RealPlatform is the Linux implementation; FakePlatform (test library) the fake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"

namespace zelvano {

struct Date {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
};

struct Cursor {
  int row = 1;  // counted from 1
  int column = 1;
};

// How the console is written.
enum class ConsoleUse {
  kRun,    // a run's console: cursor, screen and bell on a terminal, lines on standard error
  kLines,  // lines only, on standard error
  // Lines only, on standard error, or in the system log when standard error is the
  // same file as standard output (a connection that inetd hands on as all three).
  kSessionLog,
};

// What one read of standard input gave.
struct InputRead {
  enum Status { kData, kEnd, kTimeout } status = kEnd;
  std::string bytes;  // kData: at least one byte
};

enum class Access { kRead, kWrite };

// Why the channel to the resident interface answers no more calls in this run.
struct ChannelFault {
  enum Kind {
    kFolderRefused,  // the interface folder `path` fails the ownership rule (detail: why)
    kSocketRefused,  // so does its socket `path`
    kNoSocket,       // no socket at `path`
    kFolderClosed,   // this user may not enter the interface folder `path`
    kSocketClosed,   // this user may not connect to the socket `path`
    kNoServer,       // the socket `path` is there, but no server takes connections on it
    kCannotConnect,  // another failure to connect to `path` (detail: the system's words)
    kNoAnswer,       // no whole answer within `waited`
    kClosed,         // the server closed the connection, or its answer was broken
    kBudgetSpent,    // the run has waited `waited` in all on the server
    kNotCarried,     // a call the channel cannot carry (another number, a block too long)
  };
  Kind kind = kCannotConnect;
  std::string path;  // the folder or socket
  std::string detail;
  std::chrono::milliseconds waited{0};
  bool operator==(const ChannelFault&) const = default;
};

// File names are DOS names (see platform/dos_names.h). File operations work on
// numbered slots and throw RunError with the number that names the failure.
class Platform {
 public:
  virtual ~Platform() = default;

  // The command tail: the arguments after the program name, joined with one blank.
  virtual std::string commandTail() = 0;

  // Console. Cursor, screen and bell do nothing without a terminal.
  virtual Cursor cursor() = 0;
  virtual void setCursor(int row, int column) = 0;
  virtual void clearScreen() = 0;
  virtual void consoleLine(std::string_view text) = 0;  // the text and a line feed
  virtual void bell() = 0;
  virtual void setConsole(ConsoleUse use) = 0;  // kRun at the start

  // Standard output and input, for the ways zelvano runs besides a host's request.
  // writeOutput writes every byte, false when they cannot all be written within `wait`
  // (the reader is gone or takes nothing).
  virtual bool writeOutput(std::string_view bytes, std::chrono::milliseconds wait) = 0;
  virtual bool outputIsTerminal() = 0;
  // Up to `max` bytes that are there or arrive within `wait`.
  virtual InputRead readInput(std::size_t max, std::chrono::milliseconds wait) = 0;
  // The end of a session on standard input and output. When standard output is a socket,
  // its sending side is shut down, so the peer reads all that was sent and then its end;
  // and until what was sent is taken, standard input (when a socket) is read and dropped,
  // at most `maxBytes` and `wait`, so that closing the connection with input unread
  // does not reset it and lose the last output. Otherwise nothing.
  virtual void endOutput(std::size_t maxBytes, std::chrono::milliseconds wait) = 0;
  // A clock that only goes forward, for limits.
  virtual std::chrono::steady_clock::time_point steadyNow() = 0;

  virtual bool fileExists(const std::string& name) = 0;
  virtual void deleteFile(const std::string& name) = 0;
  // Text files. Opening a slot that is open throws 55.
  virtual void openInput(int slot, const std::string& name) = 0;
  virtual void openOutput(int slot, const std::string& name) = 0;  // create or empty
  virtual void openAppend(int slot, const std::string& name) = 0;  // create when missing
  virtual bool atEnd(int slot) = 0;
  // One line without its break; a line ends at CR LF, LF or a lone CR. A text file
  // read for input ends at its first Ctrl-Z (1Ah) byte.
  virtual std::string readLine(int slot) = 0;
  // Writes the text as given, then CR LF.
  virtual void writeLine(int slot, std::string_view text) = 0;
  // Binary reading; never creates. False when the file does not exist in a
  // directory that does; any other failure throws.
  virtual bool openBinary(int slot, const std::string& name) = 0;
  virtual int64_t fileLength(int slot) = 0;
  // Up to count bytes from the current position; fewer at the end of the file.
  virtual std::string readBytes(int slot, std::size_t count) = 0;
  virtual void close(int slot) = 0;  // a slot that is not open: nothing
  virtual void closeAll() = 0;
  virtual int freeSlot() = 0;  // the lowest slot not open
  // The name, as opened, of the last file whose writing failed: a writeLine that threw,
  // or a close that threw for a file open for writing. Empty when none did.
  virtual std::string failedWriteFile() = 0;
  // Memory files, as PosixFiles keeps them: `name` (and with allWrites every file the run
  // writes) lives in memory and never reaches the disk, until dropMemoryFiles.
  virtual void keepInMemory(const std::string& name, bool allWrites) = 0;
  virtual std::optional<std::string> memoryFile(const std::string& name) = 0;
  virtual void dropMemoryFiles() = 0;

  // What the setup check needs to know of the host: the host path a DOS name stands for,
  // what lstat (or with followLinks stat) tells of a host path, whether this process may
  // read or write it, the effective user id and a user's name.
  virtual std::string hostPath(const std::string& name) = 0;
  virtual mux::PathFacts examinePath(const std::string& hostPath, bool followLinks) = 0;
  virtual bool mayAccess(const std::string& hostPath, Access access) = 0;
  virtual uint32_t userId() = 0;
  virtual std::optional<std::string> userName(uint32_t uid) = 0;
  virtual std::optional<std::string> groupName(uint32_t gid) = 0;

  // Bytes of memory still free for data.
  virtual uint64_t freeMemory() = 0;
  virtual std::optional<std::string> environment(const std::string& name) = 0;
  virtual Date today() = 0;
  virtual std::string timeOfDay() = 0;  // "hh:mm:ss", 24-hour local time

  // The multiplex call: regs in, regs out. A call that is not answered leaves regs and
  // reply as they were. An empty request and reply carry no blocks (install check).
  virtual void multiplex(MuxRegisters& regs, std::string_view request, std::string& reply) = 0;
  // The directory the channel looks for the interface socket in (see protocol/interface.h).
  virtual mux::InterfaceDirectory interfaceDirectory() = 0;
  // The next call starts a new channel: no connection, nothing given up, a new budget.
  virtual void resetChannel() = 0;
  // Why the channel gave up, once a call was not answered; nothing before that.
  virtual std::optional<ChannelFault> channelFault() = 0;
};

}  // namespace zelvano
