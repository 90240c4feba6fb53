#include "platform/posix_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/dos_names.h"
#include "platform/folder_trust.h"
#include "platform/os_error.h"
#include "platform/run_error.h"
#include "protocol/run_errors.h"

namespace zelvano {
namespace {

using run_error::kBadFileName;
using run_error::kBadFileNameOrNumber;
using run_error::kDiskFull;
using run_error::kFileAlreadyOpen;
using run_error::kFileNotFound;
using run_error::kInputPastEnd;
using run_error::kPathNotFound;
using run_error::kTooManyFiles;
constexpr std::size_t kDirectReadPiece = 1 << 20;
constexpr char kCtrlZ = '\x1a';

// Callers take 0 as the end of the file; a read interrupted by a signal is repeated, not reported.
ssize_t readSome(int fd, char* into, std::size_t n) {
  ssize_t got;
  do got = ::read(fd, into, n);
  while (got < 0 && errno == EINTR);
  if (got < 0) throw RunError{runErrorNumber(errno)};
  return got;
}

// The bytes of a regular file, for an appending kept in memory; a link is not followed,
// as an appending on the disk would not follow it.
std::string readWholeFile(const std::string& p) {
  int fd;
  do fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) throw RunError{pathErrorNumber(errno, p)};
  std::string bytes;
  char piece[16384];
  try {
    while (ssize_t got = readSome(fd, piece, sizeof piece)) bytes.append(piece, static_cast<std::size_t>(got));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return bytes;
}

// Opening flags of every file: no wait on a FIFO nobody serves, no controlling terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// Tries of a create or append whose name another process keeps taking between the steps.
constexpr int kRaceTries = 4;

mux::PathFacts factsOf(const struct stat& st) {
  return {
      true,      S_ISDIR(st.st_mode), S_ISSOCK(st.st_mode), st.st_uid, static_cast<uint32_t>(st.st_mode & 07777),
      st.st_gid, S_ISLNK(st.st_mode)};
}

// The folder that holds a host path, held open while the entry is looked up in it, so
// that the entry is judged by the folder it is in (folder_trust.h). Files are created
// and appended to without following a link, and a new file is created only where no
// entry of its name is.
class HostFolder {
 public:
  // Throws 76 when the folder is missing or not a folder, else as the failure maps.
  explicit HostFolder(const std::string& path) {
    std::string dir = parentOf(path);
    entry_ = dir.empty() ? path : path.substr(dir.size() == 1 ? 1 : dir.size() + 1);
    if (entry_.empty()) entry_ = ".";
    do fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw RunError{errno == ENOENT ? kPathNotFound : runErrorNumber(errno)};
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      int failure = errno;
      ::close(fd_);
      throw RunError{runErrorNumber(failure)};
    }
    facts_ = factsOf(st);
    uid_ = ::geteuid();
  }
  ~HostFolder() { ::close(fd_); }
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  // For reading; links followed as readLinkRule says. Where only links that stay inside
  // are taken, a link also leads only where its owner could read (linkMayLeadTo), and an
  // entry that changed since it was judged is refused.
  int openToRead() {
    const int flags = O_RDONLY | kOpenFlags;
    struct stat judged {};
    mux::PathFacts entry;
    if (othersMayWrite(facts_, uid_) && ::fstatat(fd_, entry_.c_str(), &judged, AT_SYMLINK_NOFOLLOW) == 0)
      entry = factsOf(judged);
    if (readLinkRule(facts_, entry, uid_) == LinkRule::kFollow) return checked(openAt(flags, 0));
    int fd = checked(openInside(flags));
    struct stat file;
    bool fits = ::fstat(fd, &file) == 0 &&
                (entry.isLink ? linkMayLeadTo(entry.owner, factsOf(file))
                              : entry.exists && file.st_dev == judged.st_dev && file.st_ino == judged.st_ino);
    if (!fits) {
      ::close(fd);
      throw RunError{runErrorNumber(ELOOP)};
    }
    return fd;
  }

  // A new empty file in place of whatever entry has the name.
  int create() {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kRaceTries; ++tries) {
      if (::unlinkat(fd_, entry_.c_str(), 0) != 0 && errno != ENOENT) return checked(-1);
      fd = openAt(O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    return checked(fd);
  }

  // The file for appending, created when there is none.
  int openToAppend() {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kRaceTries; ++tries) {
      fd = openAt(O_WRONLY | O_APPEND | O_NOFOLLOW | kOpenFlags, 0);
      if (fd >= 0 || errno != ENOENT) break;
      fd = openAt(O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, 0666);
      if (fd < 0 && errno != EEXIST) break;
    }
    return checked(fd);
  }

  bool mayWrite(const struct stat& file) const {
    return mayWriteInto(facts_, S_ISREG(file.st_mode), file.st_nlink, uid_);
  }

 private:
  // Links followed only while they stay inside the folder (openat2 RESOLVE_BENEATH); with
  // a kernel before Linux 5.6, which lacks openat2, no link at all.
  int openInside(int flags) const {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    int tries = 0;
    do fd = ::syscall(SYS_openat2, fd_, entry_.c_str(), &how, sizeof how);
    // EAGAIN: a rename raced with the look-up of "..", which may be tried again.
    while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < kRaceTries)));
    if (fd < 0 && errno == ENOSYS) return openAt(flags | O_NOFOLLOW, 0);
    return static_cast<int>(fd);
  }
  int openAt(int flags, mode_t mode) const {
    int fd;
    do fd = ::openat(fd_, entry_.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
  }
  static int checked(int fd) {
    if (fd < 0) throw RunError{runErrorNumber(errno)};
    return fd;
  }

  int fd_ = -1;
  std::string entry_;
  mux::PathFacts facts_;
  uint32_t uid_ = 0;
};

}  // namespace

mux::PathFacts examineHostPath(const std::string& path, bool followLinks) {
  struct stat st;
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  return factsOf(st);
}

bool mayAccessHostPath(const std::string& path, Access access) {
  struct stat st;
  int how = access == Access::kRead ? R_OK : W_OK;
  // Reaching or changing the entries of a directory needs search permission too, so writing to one
  // asks for W_OK and X_OK together.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) how |= X_OK;
  // AT_EACCESS tests the effective user and group, the ones a real open goes by, instead of the
  // real ones.
  return ::faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

PosixFiles::PosixFiles(std::string cwd, std::string root) : cwd_(std::move(cwd)), root_(std::move(root)) {}

PosixFiles::~PosixFiles() {
  // closeSlot returns a failure instead of throwing, and here it is dropped; a caller who must
  // know of a failed close calls closeAll first.
  for (Slot& s : slots_) closeSlot(s);
}

std::string PosixFiles::resolve(std::string_view name) const { return resolveDosName(name, cwd_, root_); }

std::string PosixFiles::checkedPath(const std::string& name) const {
  // c_str() would end the path at an embedded NUL and so name a different file.
  if (name.empty() || name.find('\0') != std::string::npos) throw RunError{kBadFileName};
  return resolve(name);
}

PosixFiles::Slot& PosixFiles::freshSlot(int slot) {
  if (slot < 1 || slot > kSlots) throw RunError{kBadFileNameOrNumber};
  Slot& s = slots_[slot];
  if (s.mode != Mode::kClosed) throw RunError{kFileAlreadyOpen};
  return s;
}

PosixFiles::Slot& PosixFiles::openSlot(int slot, Mode a, Mode b) {
  if (slot < 1 || slot > kSlots) throw RunError{kBadFileNameOrNumber};
  Slot& s = slots_[slot];
  if (s.mode == Mode::kClosed || (s.mode != a && s.mode != b)) throw RunError{kBadFileNameOrNumber};
  return s;
}

bool PosixFiles::fileExists(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::string p = resolve(name);
  // An entry in memory_ decides alone. One without a value is a file absent in memory, whatever
  // the disk holds.
  if (auto kept = memory_.find(p); kept != memory_.end()) return kept->second.has_value();
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void PosixFiles::deleteFile(const std::string& name) {
  std::string p = checkedPath(name);
  if (MemoryFile* kept = memoryEntry(p, Mode::kClosed)) {
    if (!*kept) throw RunError{pathErrorNumber(ENOENT, p)};
    // The entry stays, without a value, so that it goes on hiding a file of that name on the disk,
    // which is not touched.
    kept->reset();
    return;
  }
  if (::unlink(p.c_str()) != 0) throw RunError{pathErrorNumber(errno, p)};
}

void PosixFiles::openFile(int slot, const std::string& name, Mode mode) {
  Slot& s = freshSlot(slot);
  std::string p = checkedPath(name);
  if (MemoryFile* kept = memoryEntry(p, mode)) {
    openMemory(s, p, *kept, mode);
    s.name = name;
    return;
  }
  HostFolder folder(p);
  int fd = mode == Mode::kOutput   ? folder.create()
           : mode == Mode::kAppend ? folder.openToAppend()
                                   : folder.openToRead();
  struct stat st;
  int failure = 0;
  bool writing = mode == Mode::kOutput || mode == Mode::kAppend;
  if (::fstat(fd, &st) != 0) failure = errno;
  else if (S_ISDIR(st.st_mode)) failure = EISDIR;
  else if (writing && !folder.mayWrite(st)) failure = ELOOP;  // a planted hard link
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) failure = errno;
  if (failure != 0) {
    ::close(fd);
    throw RunError{runErrorNumber(failure)};
  }
  s.fd = fd;
  s.mode = mode;
  s.name = name;
  s.size = 0;
  s.at = 0;
}

void PosixFiles::openMemory(Slot& s, const std::string& p, MemoryFile& file, Mode mode) {
  // Output starts empty and append creates an absent file; an absent file opened for reading fails
  // below, before the slot is changed.
  if (mode == Mode::kOutput || (mode == Mode::kAppend && !file)) file = std::string();
  if (!file) throw RunError{pathErrorNumber(ENOENT, p)};
  s.mode = mode;
  s.memory = p;
  s.at = 0;
  s.ended = true;  // nothing is read from a descriptor
  s.size = 0;
  // Readers get a copy made at opening, so lines written later through another slot do not appear
  // in it.
  if (mode == Mode::kInput || mode == Mode::kBinary) {
    std::string_view bytes = *file;
    // Without a Ctrl-Z, find gives npos and substr keeps the whole text.
    if (mode == Mode::kInput) bytes = bytes.substr(0, bytes.find(kCtrlZ));
    s.buffer = std::make_unique_for_overwrite<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), s.buffer.get());
    s.size = bytes.size();
  }
}

void PosixFiles::openInput(int slot, const std::string& name) { openFile(slot, name, Mode::kInput); }
void PosixFiles::openOutput(int slot, const std::string& name) { openFile(slot, name, Mode::kOutput); }
void PosixFiles::openAppend(int slot, const std::string& name) { openFile(slot, name, Mode::kAppend); }

bool PosixFiles::openBinary(int slot, const std::string& name) {
  try {
    openFile(slot, name, Mode::kBinary);
  } catch (const RunError& e) {
    // Only 53 becomes false. A missing directory (76) or a slot already open (55) is still thrown.
    if (e.number == kFileNotFound) return false;
    throw;
  }
  return true;
}

// Makes sure there is an unread byte at s.at, reading the next piece only when the buffer is used
// up; false means the end. A Ctrl-Z found in text cuts the piece there and sets ended, so nothing
// after it is read again.
bool PosixFiles::fill(Slot& s) {
  if (s.at < s.size) return true;
  if (s.ended) return false;
  if (!s.buffer) s.buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  // Emptied before the read, so that a throwing readSome leaves no old bytes to be taken for new
  // ones.
  s.at = 0;
  s.size = 0;
  s.size = static_cast<std::size_t>(readSome(s.fd, s.buffer.get(), kBufferBytes));
  if (s.mode == Mode::kInput) {
    const char* end = std::find(s.buffer.get(), s.buffer.get() + s.size, kCtrlZ);
    if (end != s.buffer.get() + s.size) {
      s.size = static_cast<std::size_t>(end - s.buffer.get());
      s.ended = true;
    }
  }
  return s.size > 0;
}

bool PosixFiles::atEnd(int slot) { return !fill(openSlot(slot, Mode::kInput, Mode::kBinary)); }

std::string PosixFiles::readLine(int slot) {
  Slot& s = openSlot(slot, Mode::kInput);
  if (!fill(s)) throw RunError{kInputPastEnd};
  std::string line;
  while (true) {
    const char* begin = s.buffer.get() + s.at;
    const char* end = s.buffer.get() + s.size;
    const char* brk = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    line.append(begin, brk);
    if (brk == end) {
      // The line goes on past the buffer: what was found is already in line, so the buffer is
      // marked used and refilled.
      s.at = s.size;
      if (!fill(s)) return line;  // last line without a break
      continue;
    }
    s.at = static_cast<std::size_t>(brk - s.buffer.get()) + 1;
    // A CR may be the last byte of the buffer with its LF in the next piece, so fill runs before
    // the LF test. The CR is tested first because fill can overwrite the byte brk points to.
    if (*brk == '\r' && fill(s) && s.buffer[s.at] == '\n') ++s.at;
    return line;
  }
}

// write may take only part of the bytes, so the rest is offered again until none is left. After a
// failure the part already taken stays in the file.
void PosixFiles::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      throw RunError{runErrorNumber(errno)};
    }
    if (put == 0) throw RunError{kDiskFull};
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void PosixFiles::writeLine(int slot, std::string_view text) {
  Slot& s = openSlot(slot, Mode::kOutput, Mode::kAppend);
  // Text and line break are joined first, so that they normally go out in a single write.
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  if (!s.memory.empty()) {
    // A memory file deleted while open takes its writes with it, as an unlinked file does.
    if (MemoryFile& file = memory_[s.memory]) file->append(line);
    return;
  }
  try {
    writeAll(s.fd, line);
  } catch (const RunError&) {
    failedWrite_ = s.name;
    throw;
  }
}

int64_t PosixFiles::fileLength(int slot) {
  if (slot < 1 || slot > kSlots || slots_[slot].mode == Mode::kClosed) throw RunError{kBadFileNameOrNumber};
  if (!slots_[slot].memory.empty()) {
    const MemoryFile& file = memory_[slots_[slot].memory];
    return file ? static_cast<int64_t>(file->size()) : 0;
  }
  struct stat st;
  if (::fstat(slots_[slot].fd, &st) != 0) throw RunError{runErrorNumber(errno)};
  return static_cast<int64_t>(st.st_size);
}

std::string PosixFiles::readBytes(int slot, std::size_t count) {
  Slot& s = openSlot(slot, Mode::kBinary);
  std::string out;
  while (out.size() < count) {
    std::size_t need = count - out.size();
    if (s.at < s.size) {
      std::size_t take = std::min(need, s.size - s.at);
      out.append(s.buffer.get() + s.at, take);
      s.at += take;
    } else if (s.ended) {
      break;
    } else if (need >= kBufferBytes) {
      std::size_t old = out.size();
      // Large requests are read straight into the result, at most 1 MiB at a time, so a huge count
      // on a small file does not reserve all of it at once. The resize after the read cuts off
      // what was not filled.
      out.resize(old + std::min(need, kDirectReadPiece));
      ssize_t got = readSome(s.fd, out.data() + old, out.size() - old);
      out.resize(old + static_cast<std::size_t>(got));
      if (got == 0) break;
    } else if (!fill(s)) {
      break;
    }
  }
  return out;
}

int PosixFiles::closeSlot(Slot& s) {
  int failure = 0;
  // Linux has released the descriptor even when close reports EINTR, so that is no failure, and a
  // second close could hit a descriptor opened since.
  if (s.mode != Mode::kClosed && s.fd >= 0 && ::close(s.fd) != 0 && errno != EINTR) failure = errno;
  s = Slot{};
  return failure;
}

void PosixFiles::close(int slot) {
  if (slot < 1 || slot > kSlots) return;
  Slot& s = slots_[slot];
  // Taken before closeSlot, which clears the name and mode. For a slot open for reading it is
  // empty, and a failed close is then ignored.
  std::string written = writtenFile(slot);
  int failure = closeSlot(s);
  if (!written.empty() && failure != 0) {
    failedWrite_ = std::move(written);
    throw RunError{runErrorNumber(failure)};
  }
}

// Closes every slot even after a failure and throws only then. If slots 2 and 5 both fail on
// writing, the number thrown is that of slot 2, while failedWrite_ names the file of slot 5.
void PosixFiles::closeAll() {
  int firstFailure = 0;
  for (int slot = 1; slot <= kSlots; ++slot) {
    try {
      close(slot);
    } catch (const RunError& e) {
      if (firstFailure == 0) firstFailure = e.number;
    }
  }
  if (firstFailure != 0) throw RunError{firstFailure};
}

std::string PosixFiles::writtenFile(int slot) const {
  if (slot < 1 || slot > kSlots) return {};
  const Slot& s = slots_[slot];
  return s.mode == Mode::kOutput || s.mode == Mode::kAppend ? s.name : std::string();
}

int PosixFiles::freeSlot() {
  for (int slot = 1; slot <= kSlots; ++slot)
    if (slots_[slot].mode == Mode::kClosed) return slot;
  throw RunError{kTooManyFiles};
}

// --- memory files ---

void PosixFiles::keepInMemory(const std::string& name, bool allWrites) {
  // A new entry has no value, so the name counts as absent even if the disk has such a file, until
  // it is opened for output or append. A name already kept keeps its bytes.
  memory_.try_emplace(checkedPath(name));
  allWritesInMemory_ = allWritesInMemory_ || allWrites;
}

// A name that is not kept and one kept but absent both give nullopt.
std::optional<std::string> PosixFiles::memoryFile(const std::string& name) const {
  auto kept = memory_.find(resolve(name));
  return kept == memory_.end() ? std::nullopt : kept->second;
}

void PosixFiles::dropMemoryFiles() {
  // Slots go first: a slot left open would look up its path in the cleared map, and that lookup
  // would create the entry anew.
  for (Slot& s : slots_)
    if (!s.memory.empty()) closeSlot(s);
  memory_.clear();
  allWritesInMemory_ = false;
}

// `mode` kClosed stands for a deletion.
PosixFiles::MemoryFile* PosixFiles::memoryEntry(const std::string& p, Mode mode) {
  if (auto kept = memory_.find(p); kept != memory_.end()) return &kept->second;
  bool writing = mode == Mode::kOutput || mode == Mode::kAppend || mode == Mode::kClosed;
  if (!allWritesInMemory_ || !writing) return nullptr;
  // Would the disk allow it? Only then does the change go to memory instead; otherwise
  // the disk operation fails with its own number and changes nothing.
  auto mayChange = [](const std::string& path) {
    std::string dir = parentOf(path);
    return mayAccessHostPath(dir.empty() ? "." : dir, Access::kWrite);  // create or remove an entry
  };
  struct stat st;
  bool exists = ::lstat(p.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return nullptr;  // a link, too: the disk refuses it
  bool allowed;
  if (mode == Mode::kClosed) allowed = exists && mayChange(p);
  else if (exists) allowed = mayAccessHostPath(p, Access::kWrite);
  else allowed = mayChange(p);
  if (!allowed) return nullptr;
  MemoryFile file;
  if (exists) file = mode == Mode::kAppend ? readWholeFile(p) : std::string();
  return &memory_.emplace(p, std::move(file)).first->second;
}

}  // namespace zelvano
