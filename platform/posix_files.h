#pragma once
// The file operations of Platform on the host file system: numbered slots 1 to 15,
// DOS names resolved against a current directory and a drive root (dos_names.h).
//
// Failures throw RunError: 55 opening a slot that is open; 52 a slot out of range,
// not open, or open in another mode; 62 reading a line past the end; 67 no free slot;
// 64 an empty name or one holding a NUL byte; operating-system failures as
// pathErrorNumber (os_error.h) maps them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelvano {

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
  bool atEnd(int slot);            // input or binary slot
  std::string readLine(int slot);  // ends at CR LF, LF or a lone CR
  void writeLine(int slot, std::string_view text);  // text, CR LF; written at once
  bool openBinary(int slot, const std::string& name);  // false: no such file
  int64_t fileLength(int slot);
  std::string readBytes(int slot, std::size_t count);
  void close(int slot);  // not open: nothing
  void closeAll();
  int freeSlot();

 private:
  enum class Mode { kClosed, kInput, kOutput, kAppend, kBinary };
  struct Slot {
    int fd = -1;
    Mode mode = Mode::kClosed;
    std::unique_ptr<char[]> buffer;  // kBufferBytes, left unfilled: a read touches only what it gets
    std::size_t size = 0;            // bytes read ahead into buffer
    std::size_t at = 0;              // next unread byte of buffer
    bool ended = false;  // an input slot met its Ctrl-Z: nothing more to read
  };

  static constexpr std::size_t kBufferBytes = 16384;

  Slot& freshSlot(int slot);  // throws 52 out of range, 55 when open
  Slot& openSlot(int slot, Mode a, Mode b = Mode::kClosed);  // throws 52
  std::string checkedPath(const std::string& name) const;
  void openFile(int slot, const std::string& name, Mode mode);
  bool fill(Slot& s);  // false at the end of the file (for input, at its Ctrl-Z)
  static void writeAll(int fd, std::string_view bytes);
  static int closeSlot(Slot& s);  // the errno of a failed close, else 0

  std::string cwd_;
  std::string root_;
  std::array<Slot, kSlots + 1> slots_;  // index 0 unused
};

}  // namespace zelvano
