#include "samdb/folder/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace samdb {

namespace fs = std::filesystem;

namespace {

std::string readSmall(int fd) {
  char buffer[8192];
  ssize_t n;
  do n = ::pread(fd, buffer, sizeof buffer, 0);
  while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool sameFile(int fd, const fs::path& path) {
  struct stat open {
  }, named{};
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// The process id on the first line and the socket on the second; pid 0 when the first
// line holds no number.
std::pair<long, std::string> parsePidFile(const std::string& text) {
  std::size_t end = text.find('\n');
  std::string first = text.substr(0, end);
  char* stop = nullptr;
  errno = 0;
  long pid = std::strtol(first.c_str(), &stop, 10);
  // A number past pid_t (or long, which strtol cuts to its largest) would turn into
  // another one, -1 (every process) among them.
  if (pid <= 0 || errno == ERANGE || pid > std::numeric_limits<pid_t>::max() || stop == first.c_str()) pid = 0;
  std::string socket;
  if (end != std::string::npos) socket = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
  return {pid, socket};
}

std::string processName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

PidFile::PidFile(const fs::path& dir) : path_(dir / kPidFile) {
  // A server that is ending removes its file; one opened just before that is not the
  // live file, and the next attempt creates a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      problem_ = std::strerror(errno);
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      auto [pid, socket] = parsePidFile(readSmall(fd));
      ::close(fd);
      if (error != EWOULDBLOCK) {
        problem_ = std::strerror(error);
        return;
      }
      std::string who = pid > 0 ? " (process " + std::to_string(pid) + ")" : "";
      std::string where = socket.empty() ? "" : ", on " + socket;
      throw std::runtime_error("another samdb serve" + who + " serves " + dir.string() + where);
    }
    if (sameFile(fd, path_)) {
      fd_ = fd;
      return;
    }
    ::close(fd);
  }
  problem_ = "it is replaced again and again";
}

PidFile::~PidFile() {
  if (fd_ < 0) return;
  if (sameFile(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
}

bool PidFile::write(const fs::path& socket) {
  if (fd_ < 0) return false;
  std::string text = std::to_string(::getpid()) + "\n" + socket.string() + "\n";
  ssize_t n;
  do n = ::pwrite(fd_, text.data(), text.size(), 0);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(text.size()) && ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
}

ServerRecord findServer(const fs::path& dir) {
  fs::path file = dir / kPidFile;
  ServerRecord r;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.problem = errno == ENOENT ? file.string() + " is missing" : file.string() + ": " + std::strerror(errno);
    return r;
  }
  std::tie(r.pid, r.socket) = parsePidFile(readSmall(fd));
  bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (r.pid == 0) {
    r.problem = file.string() + " holds no process id";
    return r;
  }
  std::string process = "process " + std::to_string(r.pid) + " of " + file.string();
  if (locked) {
    r.running = true;
  } else if (::kill(static_cast<pid_t>(r.pid), 0) != 0 && errno == ESRCH) {
    r.problem = process + " is gone (a stale pid file)";
  } else if (!r.socket.empty()) {
    r.problem = process + " does not hold it (a stale pid file)";
  } else if (processName(r.pid) != "samdb") {
    r.problem = process + " is not samdb (a stale pid file)";
  } else {
    r.running = true;  // a server of an earlier version, which wrote no socket and took no lock
  }
  return r;
}

}  // namespace samdb
