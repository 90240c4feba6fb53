#pragma once
// The file operations of Platform on the host file system: numbered slots 1 to 15,
// DOS names resolved against a current directory and a drive root (dos_names.h).
//
// Links (folder_trust.h): a file opened for output or appending is never reached through
// a symbolic link, and a new one is created only where no entry of its name is (output
// removes the old entry first); in a folder another user may write, it must also be a
// regular file of one name. A file opened for reading follows its links, except in a
// folder another user may write, where only links that stay inside the folder are taken,
// and only to a file the link's owner could read itself. A link refused either way fails
// with 75.
//
// Failures throw RunError: 55 opening a slot that is open; 52 a slot out of range,
// not open, or open in another mode; 62 reading a line past the end; 67 no free slot;
// 64 an empty name or one holding a NUL byte; 76 a folder on the way missing;
// operating-system failures as runErrorNumber (os_error.h) maps them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zelvano {

// What lstat (or with followLinks stat) tells of a host path; a path that cannot be
// examined does not exist.
mux::PathFacts examineHostPath(const std::string& path, bool followLinks);
// Whether this process (its effective user) may read or write a host path; for a
// directory, also search it.
bool mayAccessHostPath(const std::string& path, Access access);

class PosixFiles {
 public:
  static constexpr int kSlots = 15;

  PosixFiles(std::string cwd, std::string root);
  ~PosixFiles();
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  // The host path a DOS name stands for.
  std::string resolve(std::string_view name) const;

  bool fileExists(const std::string& name);  // false for a directory
  void deleteFile(const std::string& name);
  void openInput(int slot, const std::string& name);
  void openOutput(int slot, const std::string& name);  // create or empty
  void openAppend(int slot, const std::string& name);  // create when missing
  // A text file read for input ends at its first Ctrl-Z (1Ah) byte, as DOS editors and
  // COPY CON end them: the Ctrl-Z and what follows it are never read.
  bool atEnd(int slot);                                // input or binary slot
  std::string readLine(int slot);                      // ends at CR LF, LF or a lone CR
  void writeLine(int slot, std::string_view text);     // text, CR LF; written at once
  bool openBinary(int slot, const std::string& name);  // false: no such file
  int64_t fileLength(int slot);
  std::string readBytes(int slot, std::size_t count);
  void close(int slot);  // not open: nothing
  void closeAll();
  int freeSlot();
  // The name of the file open for output or appending in `slot`; empty otherwise.
  std::string writtenFile(int slot) const;
  // The name of the last file whose writeLine or close threw; empty when none did.
  const std::string& failedWriteFile() const { return failedWrite_; }

  // Memory files. From keepInMemory on, the file `name` stands for lives in memory,
  // missing at first whatever the disk holds: it is created, written, read and deleted
  // there and never on the disk. With `allWrites`, so does every file that is then
  // opened for output or appending or deleted, once the disk shows the operation could
  // be done (else the disk operation runs and fails as it would); a file opened for
  // appending starts with its bytes from the disk.
  void keepInMemory(const std::string& name, bool allWrites);
  // The bytes of the memory file `name`; nothing when it is not one or does not exist.
  std::optional<std::string> memoryFile(const std::string& name) const;
  // Every file is on the disk again and the memory files are gone; slots open on one
  // are closed.
  void dropMemoryFiles();

 private:
  enum class Mode { kClosed, kInput, kOutput, kAppend, kBinary };
  struct Slot {
    int fd = -1;
    Mode mode = Mode::kClosed;
    std::string name;                // as opened
    std::unique_ptr<char[]> buffer;  // left unfilled: a read touches only what it gets
    std::size_t size = 0;            // bytes read ahead into buffer
    std::size_t at = 0;              // next unread byte of buffer
    bool ended = false;              // an input slot met its Ctrl-Z: nothing more to read
    std::string memory;              // the memory file the slot is open on, else empty
  };
  using MemoryFile = std::optional<std::string>;  // nothing: the file does not exist

  static constexpr std::size_t kBufferBytes = 16384;

  Slot& freshSlot(int slot);                                 // throws 52 out of range, 55 when open
  Slot& openSlot(int slot, Mode a, Mode b = Mode::kClosed);  // throws 52
  std::string checkedPath(const std::string& name) const;
  void openFile(int slot, const std::string& name, Mode mode);
  bool fill(Slot& s);  // false at the end of the file (for input, at its Ctrl-Z)
  static void writeAll(int fd, std::string_view bytes);
  static int closeSlot(Slot& s);  // the errno of a failed close, else 0
  // The memory file `p` stands for, for an opening in `mode` (kClosed: a deletion); made
  // one first when every write is kept in memory, `mode` writes and the disk would allow
  // it. Null when `p` is on the disk.
  MemoryFile* memoryEntry(const std::string& p, Mode mode);
  void openMemory(Slot& s, const std::string& p, MemoryFile& file, Mode mode);

  std::string cwd_;
  std::string root_;
  std::array<Slot, kSlots + 1> slots_;  // index 0 unused
  std::string failedWrite_;
  std::map<std::string, MemoryFile> memory_;
  bool allWritesInMemory_ = false;
};

}  // namespace zelvano
