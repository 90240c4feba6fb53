/*
 * Carries out file operations with POSIX calls and std::filesystem, and reports failures as
 * exceptions. A missing file is an answer, not an error, for read (nullopt) and remove (false).
 * write does not wait for the disk: to replace a file durably, a caller writes a new one, syncs
 * it, renames it into place and syncs the directory.
 */
#include "samdb/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace samdb {

namespace fs = std::filesystem;

// `error` is taken by value, so calls made while the message is built cannot change the errno it
// reports.
void throwFileError(const fs::path& file, const char* what, int error) {
  throw std::runtime_error(file.string() + ": " + what + ": " + std::strerror(error));
}

namespace {

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Closes now; a failure is a failed write of `path`.
  void close(const fs::path& path) {
    int fd = fd_;
    // Cleared before closing, so that the destructor does not close the number again when this
    // throws.
    fd_ = -1;
    if (::close(fd) != 0) throwFileError(path, "cannot write", errno);
  }

 private:
  int fd_;
};

// The mode matters just when O_CREAT makes a file, and the umask is taken off it.
int openRaw(const fs::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0644); }

Fd openFd(const fs::path& path, int flags, const char* what) {
  int fd = openRaw(path, flags);
  if (fd < 0) throwFileError(path, what, errno);
  return Fd(fd);
}

}  // namespace

void PosixFileSystem::write(const fs::path& file, std::string_view bytes) {
  Fd fd = openFd(file, O_WRONLY | O_CREAT | O_TRUNC, "cannot create");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError(file, "cannot write", errno);
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Closed by hand because some write errors show up only here, and the destructor ignores them.
  fd.close(file);
}

std::optional<std::string> PosixFileSystem::read(const fs::path& file) {
  // openRaw, not openFd, so that ENOENT can be told apart before anything throws.
  int raw = openRaw(file, O_RDONLY);
  if (raw < 0 && errno == ENOENT) return std::nullopt;
  if (raw < 0) throwFileError(file, "cannot open", errno);
  Fd fd(raw);
  std::string out;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwFileError(file, "cannot read", errno);
    // Zero is the end of the file, so an empty file gives an empty string, not nullopt.
    if (n == 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

void PosixFileSystem::copy(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void PosixFileSystem::syncFileSystem(const fs::path& dir) {
  // The directory only serves to name the file system; syncfs flushes all of it.
  Fd fd = openFd(dir, O_RDONLY | O_DIRECTORY, "cannot open");
  if (::syncfs(fd.get()) != 0) throwFileError(dir, "cannot sync", errno);
}

void PosixFileSystem::syncDirectory(const fs::path& dir) {
  Fd fd = openFd(dir, O_RDONLY | O_DIRECTORY, "cannot open");
  // Makes the directory's entries durable, such as a name just put there by rename.
  if (::fsync(fd.get()) != 0) throwFileError(dir, "cannot sync", errno);
}

void PosixFileSystem::rename(const fs::path& from, const fs::path& to) {
  // An existing `to` is replaced in one step, but both paths must be on the same file system.
  if (::rename(from.c_str(), to.c_str()) != 0) throwFileError(to, "cannot rename into place", errno);
}

bool PosixFileSystem::remove(const fs::path& file) {
  if (::unlink(file.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  throwFileError(file, "cannot remove", errno);
}

std::vector<std::string> PosixFileSystem::list(const fs::path& dir) {
  std::error_code error;
  std::vector<std::string> names;
  // A failed increment also ends the loop, so the error is checked after it and a partial list is
  // not returned. The names include subdirectories and come in no set order.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  if (error) throwFileError(dir, "cannot open", error.value());
  return names;
}

void PosixFileSystem::createDirectories(const fs::path& dir) { fs::create_directories(dir); }

bool PosixFileSystem::isFile(const fs::path& path) {
  std::error_code ignored;
  // A path that cannot be examined counts as no file.
  return fs::is_regular_file(path, ignored);
}

}  // namespace samdb
