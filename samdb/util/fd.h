#pragma once
// An open file descriptor that closes itself, and the failure text of a file operation:
// "FILE: cannot WHAT: REASON", thrown as std::runtime_error (throwFileError).

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace samdb {

[[noreturn]] void throwFileError(const std::filesystem::path& file, const char* what, int error);

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  // Closes now; a failure is a failed write of `path`.
  void close(const std::filesystem::path& path) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throwFileError(path, "cannot write", errno);
  }

 private:
  int fd_;
};

}  // namespace samdb
