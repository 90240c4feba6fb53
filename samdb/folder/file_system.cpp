/*
 * Carries out the data folder's file operations with POSIX calls and std::filesystem, turning
 * failures into exceptions that name the file. Most operations open a descriptor, hand it to an Fd
 * that owns it, work on it and let it go; created files, mappings, locks and background copies
 * instead return an object that holds the resource until it is destroyed. Writing does not itself
 * reach the disk: a caller who needs that closes the file, syncs it, and syncs the directory after
 * creating or renaming names in it.
 */
#include "samdb/folder/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <stdexcept>

#include "samdb/util/parallel.h"

namespace samdb {

namespace fs = std::filesystem;

namespace {

// O_CLOEXEC keeps the descriptor from leaking into programs this process starts; the mode matters
// only with O_CREAT and is narrowed by the umask.
int openRaw(const fs::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0644); }

Fd openFd(const fs::path& path, int flags, const char* what) {
  int fd = openRaw(path, flags);
  if (fd < 0) throwFileError(path, what, errno);
  return Fd(fd);
}

void writeAll(int fd, const fs::path& file, std::string_view bytes) {
  // write() may take only part of the bytes, so the rest is offered again until none is left; a
  // signal before any byte was written just repeats the call.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError(file, "cannot write", errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Writes in pieces of 1 MiB.
class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(Fd fd, fs::path file) : fd_(std::move(fd)), file_(std::move(file)) { buffer_.reserve(kBuffer); }
  void append(std::string_view bytes) override {
    // Flushing first keeps the bytes in order: with 700 KiB buffered, a piece of 400 KiB sends out
    // the 700 and is then buffered itself. A piece of 1 MiB or more always finds the buffer empty
    // by the next line and skips it.
    if (buffer_.size() + bytes.size() > kBuffer) flush();
    if (bytes.size() >= kBuffer) writeAll(fd_.get(), file_, bytes);
    else buffer_.append(bytes);
  }
  // The only place that writes out the last buffered bytes; destroying the object without it loses
  // them.
  void close() override {
    flush();
    fd_.close(file_);
  }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  void flush() {
    writeAll(fd_.get(), file_, buffer_);
    buffer_.clear();
  }
  Fd fd_;
  fs::path file_;
  std::string buffer_;
};

class PosixMappedFile final : public MappedFile {
 public:
  PosixMappedFile(void* at, std::size_t size) : at_(at), size_(size) {}
  ~PosixMappedFile() override {
    // An empty file has no mapping behind it, and munmap refuses a length of zero.
    if (size_ > 0) ::munmap(at_, size_);
  }
  std::string_view bytes() const override { return {static_cast<const char*>(at_), size_}; }
  void forget(std::string_view part) const override {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so pages shared with neighbouring bytes stay. With
    // pages of 4096, a part from 5000 to 15000 drops only 8192 to 12288. A part within one page
    // can give an end below the start, which the test below catches before the subtraction wraps.
    auto from = (reinterpret_cast<uintptr_t>(part.data()) + page - 1) / page * page;
    auto to = (reinterpret_cast<uintptr_t>(part.data()) + part.size()) / page * page;
    // A private mapping of a file read only: the pages dropped are the file's.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }

 private:
  void* at_;
  std::size_t size_;
};

// The lock of a file: an flock on it, its holder's text emptied on release.
class PosixLock final : public HeldLock {
 public:
  explicit PosixLock(Fd fd) : fd_(std::move(fd)) {}
  // The body runs before fd_ is destroyed, so the text is emptied while the lock is still held and
  // cannot wipe out what the next holder writes.
  ~PosixLock() override {
    // Emptying the holder's text is a courtesy; the kernel releases the lock anyway.
    [[maybe_unused]] int ignored = ::ftruncate(fd_.get(), 0);
  }

 private:
  Fd fd_;
};

}  // namespace

void PosixFileSystem::write(const fs::path& file, std::string_view bytes) {
  // O_TRUNC discards the old contents before the new ones are written, so a failure midway leaves
  // a partial file.
  Fd fd = openFd(file, O_WRONLY | O_CREAT | O_TRUNC, "cannot create");
  writeAll(fd.get(), file, bytes);
  fd.close(file);
}

std::unique_ptr<OutputFile> PosixFileSystem::create(const fs::path& file) {
  return std::make_unique<PosixOutputFile>(openFd(file, O_WRONLY | O_CREAT | O_TRUNC, "cannot create"), file);
}

std::unique_ptr<HeldLock> PosixFileSystem::lock(const fs::path& file, std::string_view holder, bool wait,
                                                std::string& heldBy) {
  // Opened without O_TRUNC, since at this point the file may hold the text of another holder.
  Fd fd = openFd(file, O_RDWR | O_CREAT, "cannot lock");
  for (;;) {
    // An flock belongs to the open file, not the process, so a second lock() on the same file
    // conflicts even within one process.
    if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throwFileError(file, "cannot lock", errno);
    // Cleared first, so heldBy is empty when the holder has written nothing yet or the read fails;
    // at most 512 bytes are taken.
    heldBy.clear();
    char chunk[512];
    ssize_t n = ::pread(fd.get(), chunk, sizeof chunk, 0);
    if (n > 0) heldBy.assign(chunk, static_cast<std::size_t>(n));
    while (!heldBy.empty() && (heldBy.back() == '\n' || heldBy.back() == '\0')) heldBy.pop_back();
    return nullptr;
  }
  // A holder that died leaves its text behind; without emptying, a shorter new text would keep the
  // old one's tail.
  if (::ftruncate(fd.get(), 0) != 0) throwFileError(file, "cannot lock", errno);
  if (::pwrite(fd.get(), holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size()))
    throwFileError(file, "cannot lock", errno);
  return std::make_unique<PosixLock>(std::move(fd));
}

std::optional<std::string> PosixFileSystem::read(const fs::path& file) {
  int raw = openRaw(file, O_RDONLY);
  if (raw < 0 && errno == ENOENT) return std::nullopt;
  if (raw < 0) throwFileError(file, "cannot open", errno);
  Fd fd(raw);
  std::string out;
  // One allocation for a file of known size.
  if (struct stat st{}; ::fstat(fd.get(), &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[1 << 16];
  // The size above is only a hint for the allocation; the end is where read() returns 0, so a file
  // that grew is still read on.
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError(file, "cannot read", errno);
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

std::unique_ptr<MappedFile> PosixFileSystem::map(const fs::path& file) {
  int raw = openRaw(file, O_RDONLY);
  if (raw < 0 && errno == ENOENT) return nullptr;
  if (raw < 0) throwFileError(file, "cannot open", errno);
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwFileError(file, "cannot read", errno);
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gets an object with empty bytes, distinct from
  // the null pointer for a missing file.
  if (size == 0) return std::make_unique<PosixMappedFile>(nullptr, 0);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (at == MAP_FAILED) throwFileError(file, "cannot read", errno);
  // Read ahead into the page cache; the pages count in this process once it uses them.
  ::madvise(at, size, MADV_WILLNEED);
  // The mapping stays valid after fd closes on return.
  return std::make_unique<PosixMappedFile>(at, size);
}

// Not std::filesystem::copy_file, which reports a full disk as an input/output error.
void PosixFileSystem::copy(const fs::path& from, const fs::path& to) {
  constexpr const char* kWhat = "cannot copy file";
  // The source is opened before the target is emptied, so a missing source leaves the target
  // untouched.
  Fd in = openFd(from, O_RDONLY, kWhat);
  struct stat st;
  if (::fstat(in.get(), &st) != 0) throwFileError(from, kWhat, errno);
  Fd out = openFd(to, O_WRONLY | O_CREAT | O_TRUNC, kWhat);
  // The mode given to open is cut by the umask and ignored for an existing file, so the source's
  // permission bits are set explicitly.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) throwFileError(to, kWhat, errno);
  bool inKernel = true;
  std::string piece;
  while (true) {
    ssize_t n;
    if (inKernel) {
      // With null offsets both descriptors' own positions advance, so the fallback to read and
      // write goes on where the kernel stopped.
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, std::size_t{1} << 30, 0);
      // Where the kernel cannot copy between these files, the bytes come through here.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        inKernel = false;
        piece.resize(std::size_t{1} << 20);
        continue;
      }
    } else {
      n = ::read(in.get(), piece.data(), piece.size());
      if (n > 0) writeAll(out.get(), to, std::string_view(piece.data(), static_cast<std::size_t>(n)));
    }
    if (n == 0) break;
    // Write errors of the fallback are thrown by writeAll, so a failure seen here outside the
    // kernel copy is a read of the source.
    if (n < 0 && errno != EINTR) throwFileError(inKernel ? to : from, kWhat, errno);
  }
  out.close(to);
}

namespace {

class CopyDone final : public PendingCopy {
 public:
  void wait() override {}
};

class CopyOnThread final : public PendingCopy {
 public:
  explicit CopyOnThread(std::future<void> done) : done_(std::move(done)) {}
  ~CopyOnThread() override {
    // Waits without get(), so the error of a copy nobody waited for is dropped rather than thrown
    // from a destructor.
    if (done_.valid()) done_.wait();
  }
  void wait() override {
    // get() rethrows the copy's exception and empties the future, so a second wait() returns at
    // once without repeating it.
    if (done_.valid()) done_.get();
  }

 private:
  std::future<void> done_;
};

}  // namespace

std::unique_ptr<PendingCopy> FileSystem::startCopy(const fs::path& from, const fs::path& to) {
  // Here a failed copy throws from startCopy itself, not from wait().
  copy(from, to);
  return std::make_unique<CopyDone>();
}

std::unique_ptr<PendingCopy> PosixFileSystem::startCopy(const fs::path& from, const fs::path& to) {
  // The paths are captured by value because the caller's may go first; this object is captured by
  // pointer and must outlive the copy.
  return std::make_unique<CopyOnThread>(std::async(std::launch::async, [this, from, to] { copy(from, to); }));
}

// fsync works on the file, whichever descriptor wrote it, but bytes still buffered in an
// OutputFile are not in it yet.
void PosixFileSystem::syncFile(const fs::path& file) {
  Fd fd = openFd(file, O_RDONLY, "cannot open");
  if (::fsync(fd.get()) != 0) throwFileError(file, "cannot sync", errno);
}

void PosixFileSystem::syncFiles(const std::vector<fs::path>& files) {
  // The disk takes several flushes at once as one.
  parallelFor(files.size(), std::min<unsigned>(8, static_cast<unsigned>(files.size())),
              [&](std::size_t k) { syncFile(files[k]); });
}

void PosixFileSystem::syncDirectory(const fs::path& dir) {
  Fd fd = openFd(dir, O_RDONLY | O_DIRECTORY, "cannot open");
  if (::fsync(fd.get()) != 0) throwFileError(dir, "cannot sync", errno);
}

void PosixFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throwFileError(to, "cannot rename into place", errno);
}

bool PosixFileSystem::remove(const fs::path& file) {
  if (::unlink(file.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throwFileError(file, "cannot remove", errno);
}

bool PosixFileSystem::removeFolder(const fs::path& dir) {
  std::error_code error;
  // remove_all counts what it removed and reports a missing folder as 0 without an error.
  std::uintmax_t removed = fs::remove_all(dir, error);
  if (error) throwFileError(dir, "cannot remove", error.value());
  return removed > 0;
}

void PosixFileSystem::symlink(const fs::path& target, const fs::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throwFileError(link, "cannot create link", errno);
}

void PosixFileSystem::link(const fs::path& from, const fs::path& to) {
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  // EEXIST is not among the errors that lead to a copy, so a TO that already exists throws. After
  // a successful link both names share one content, and writing into either changes both.
  int error = errno;
  // A file system without second names, or a file this user may not link to, is copied.
  if (error != EXDEV && error != EPERM && error != EMLINK && error != EOPNOTSUPP && error != ENOTSUP)
    throwFileError(to, "cannot link", error);
  copy(from, to);
}

std::vector<std::string> PosixFileSystem::list(const fs::path& dir) {
  std::error_code error;
  std::vector<std::string> names;
  // A failed step also ends the loop, so the error is checked after it; the names come in no
  // particular order.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) throwFileError(dir, "cannot open", error.value());
  return names;
}

void PosixFileSystem::createDirectories(const fs::path& dir) { fs::create_directories(dir); }

bool PosixFileSystem::isFile(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

FileSystem::Kind PosixFileSystem::kindOf(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link is still kLink.
  if (::lstat(path.c_str(), &st) != 0) return Kind::kNone;
  if (S_ISREG(st.st_mode)) return Kind::kFile;
  if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
  if (S_ISLNK(st.st_mode)) return Kind::kLink;
  return Kind::kOther;
}

std::optional<fs::path> PosixFileSystem::readLink(const fs::path& link) {
  char target[4096];
  ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  // readlink cuts a long target silently and adds no terminator, so a result that fills the buffer
  // counts as unreadable.
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return fs::path(std::string(target, static_cast<std::size_t>(n)));
}

}  // namespace samdb
