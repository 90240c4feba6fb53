#pragma once
// An open file descriptor that closes itself, and the failure texts of operating-system
// calls: "FILE: cannot WHAT: REASON" of a file operation (throwFileError), "WHAT: REASON"
// of any other (osError), REASON the text of errno (fileErrorReason).
//
// Every write refused for want of room (a full disk, a used-up quota, the file-size
// limit, under which samdb ignores SIGXFSZ) gives "the disk is full (...)" as REASON.

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace samdb {

[[noreturn]] void throwFileError(const std::filesystem::path& file, const char* what, int error);
std::runtime_error osError(const std::string& what);
// REASON for errno value `error`.
std::string fileErrorReason(int error);

// An open file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  // Closes the descriptor held, if any, and takes the other one.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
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
