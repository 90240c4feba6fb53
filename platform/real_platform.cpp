#include "platform/real_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <limits>
#include <fstream>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"

namespace zelvano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCursorAnswerTime{200};

std::string joinArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }
  return tail;
}

std::filesystem::path currentDirectory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

// Milliseconds left until `deadline`, at least 0, for poll().
int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                        : static_cast<int>(left.count());
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads a whole small file with one read; empty when it cannot be read.
std::string readSmallFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[8192];
  ssize_t got;
  do got = ::read(fd, buf, sizeof buf - 1);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  return got > 0 ? std::string(buf, static_cast<std::size_t>(got)) : std::string();
}

uint64_t roomUnder(int resource, uint64_t used) {
  rlimit lim;
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<uint64_t>::max();
  uint64_t cap = static_cast<uint64_t>(lim.rlim_cur);
  return used >= cap ? 0 : cap - used;
}

// What lstat tells of `path`; a path that cannot be examined does not exist.
mux::PathFacts pathFacts(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode), S_ISSOCK(st.st_mode), st.st_uid,
          static_cast<uint32_t>(st.st_mode & 07777)};
}

// The directory that holds the interface sockets (`fallback` in place of the default
// one when given); nothing when it is refused, and then there is no interface.
std::optional<mux::InterfaceDirectory> usableInterfaceDirectory(const std::string& fallback) {
  const char* samapiDir = std::getenv("SAMAPI_DIR");
  mux::InterfaceDirectory dir = mux::interfaceDirectory(
      samapiDir ? std::optional<std::string>(samapiDir) : std::nullopt, ::geteuid());
  if (dir.trusted) return dir;
  if (!fallback.empty()) dir.path = fallback;
  if (mux::directoryRefusal(pathFacts(dir.path), ::geteuid())) return std::nullopt;
  return dir;
}

}  // namespace

RealPlatform::RealPlatform(int argc, char** argv, RealPlatformOptions options)
    : commandTail_(joinArguments(argc, argv)),
      options_(options),
      files_(currentDirectory(), "/"),
      terminal_(::isatty(STDERR_FILENO) == 1) {
  // A host that starts the program with a standard descriptor closed would otherwise
  // hand that number to the first file or socket, and console lines would land there.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDWR);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  ::tzset();
}

RealPlatform::~RealPlatform() { dropMux(); }

// --- console ---

void RealPlatform::writeConsole(std::string_view bytes) {
  // The console is best effort: a failed write loses the message, never the run.
  while (!bytes.empty()) {
    ssize_t put = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void RealPlatform::consoleLine(std::string_view text) {
  std::string line(text);
  if (consoleToLog_) {
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    return;
  }
  line.push_back('\n');
  writeConsole(line);
}

void RealPlatform::bell() {
  if (console_ == ConsoleUse::kRun) writeConsole("\a");
}

void RealPlatform::clearScreen() {
  if (terminal_ && console_ == ConsoleUse::kRun) writeConsole("\x1b[2J");
}

void RealPlatform::setConsole(ConsoleUse use) {
  console_ = use;
  struct stat err, out;
  consoleToLog_ = use == ConsoleUse::kSessionLog && ::fstat(STDERR_FILENO, &err) == 0 &&
                  ::fstat(STDOUT_FILENO, &out) == 0 && err.st_dev == out.st_dev &&
                  err.st_ino == out.st_ino;
  if (consoleToLog_) ::openlog("zelvano", LOG_PID, LOG_DAEMON);
}

void RealPlatform::setCursor(int row, int column) {
  if (!terminal_ || console_ != ConsoleUse::kRun) return;
  char seq[48];
  std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
  writeConsole(seq);
}

Cursor RealPlatform::cursor() {
  Cursor where;  // row 1, column 1 unless the terminal says otherwise
  if (!terminal_ || console_ != ConsoleUse::kRun) return where;
  int fd = STDERR_FILENO;
  int own = -1;
  if ((::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR) {
    own = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return where;
    fd = own;
  }
  // A background job that changes or reads its controlling terminal is stopped, so
  // only the foreground asks (a terminal that is not the controlling one has no group).
  pid_t foreground = ::tcgetpgrp(fd);
  termios saved;
  if ((foreground == -1 || foreground == ::getpgrp()) && ::tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &raw) == 0) {
      writeConsole("\x1b[6n");
      std::string answer;
      Clock::time_point deadline = Clock::now() + kCursorAnswerTime;
      while (answer.size() < 64 && answer.find('R') == std::string::npos &&
             waitFor(fd, POLLIN, deadline)) {
        char buf[32];
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buf, static_cast<std::size_t>(got));
      }
      ::tcsetattr(fd, TCSANOW, &saved);
      std::size_t at = answer.rfind("\x1b[");
      int row = 0, column = 0;
      char end = 0;
      if (at != std::string::npos &&
          std::sscanf(answer.c_str() + at + 2, "%d;%d%c", &row, &column, &end) == 3 &&
          end == 'R' && row > 0 && column > 0)
        where = Cursor{row, column};
    }
  }
  if (own >= 0) ::close(own);
  return where;
}

// --- standard output and input ---

bool RealPlatform::writeOutput(std::string_view bytes, std::chrono::milliseconds wait) {
  Clock::time_point deadline = Clock::now() + wait;
  struct stat st;
  bool socket = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
  while (!bytes.empty()) {
    ssize_t put = socket ? ::send(STDOUT_FILENO, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                         : ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(STDOUT_FILENO, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool RealPlatform::outputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

InputRead RealPlatform::readInput(std::size_t max, std::chrono::milliseconds wait) {
  Clock::time_point deadline = Clock::now() + wait;
  std::string bytes(std::max<std::size_t>(max, 1), '\0');
  while (true) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {InputRead::kTimeout, {}};
    if (n < 0) return {};
    ssize_t got = ::read(STDIN_FILENO, bytes.data(), bytes.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return {};  // the end, or a connection that failed
    bytes.resize(static_cast<std::size_t>(got));
    return {InputRead::kData, std::move(bytes)};
  }
}

// --- the host, for the setup check ---

uint32_t RealPlatform::userId() { return ::geteuid(); }

// From /etc/passwd: the program is linked statically, without the name services.
std::optional<std::string> RealPlatform::userName(uint32_t uid) {
  std::ifstream passwd("/etc/passwd");
  std::string line;
  const std::string id = std::to_string(uid);
  while (std::getline(passwd, line)) {
    // name:password:uid:...
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third != std::string::npos && line.compare(second + 1, third - second - 1, id) == 0)
      return line.substr(0, first);
  }
  return std::nullopt;
}

// --- memory, environment, clock ---

uint64_t RealPlatform::freeMemory() {
  uint64_t free = std::numeric_limits<uint64_t>::max();
  std::string meminfo = readSmallFile("/proc/meminfo");
  if (std::size_t at = meminfo.find("MemAvailable:"); at != std::string::npos) {
    free = std::strtoull(meminfo.c_str() + at + 13, nullptr, 10) * 1024;
  } else {
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) free = static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
  }
  // statm: total size, resident, shared, text, lib, data (+stack), dirty; in pages.
  std::string statm = readSmallFile("/proc/self/statm");
  unsigned long long total = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  if (std::sscanf(statm.c_str(), "%llu %llu %llu %llu %llu %llu", &total, &resident, &shared,
                  &text, &lib, &data) == 6) {
    uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    free = std::min(free, roomUnder(RLIMIT_AS, total * page));
    free = std::min(free, roomUnder(RLIMIT_DATA, data * page));
  }
  return free;
}

std::optional<std::string> RealPlatform::environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Date RealPlatform::today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return Date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string RealPlatform::timeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// --- multiplex channel ---

void RealPlatform::dropMux() {
  if (muxFd_ >= 0) ::close(muxFd_);
  muxFd_ = -1;
}

bool RealPlatform::connectMux(int number, Clock::time_point deadline) {
  std::optional<mux::InterfaceDirectory> dir = usableInterfaceDirectory(options_.defaultInterfaceDir);
  if (!dir) return false;
  std::string path = dir->path + "/" + mux::socketName(static_cast<uint8_t>(number));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  if (!dir->trusted && mux::socketRefusal(pathFacts(path), ::geteuid())) return false;

  // A blocking connect waits for room in a full backlog, but only as long as the send
  // time-out allows; after it the socket works without blocking, under the deadline.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int ms = std::max(msLeft(deadline), 1);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  int rc = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (rc == 0) {
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR && msLeft(deadline) > 0);
  }
  if (rc == 0) rc = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  muxFd_ = fd;
  muxNumber_ = number;
  return true;
}

bool RealPlatform::exchange(const std::string& call, std::size_t replyLength, MuxRegisters& regs,
                            std::string& reply, Clock::time_point deadline) {
  std::string_view out = call;
  while (!out.empty()) {
    ssize_t put = ::send(muxFd_, out.data(), out.size(), MSG_NOSIGNAL);
    if (put > 0) {
      out.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(muxFd_, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  std::string in;
  char buf[8192];
  while (true) {
    std::size_t consumed = 0;
    switch (mux::decodeAnswer(in, replyLength, regs, reply, consumed)) {
      case mux::Decode::kComplete: return consumed == in.size();  // more is a broken answer
      case mux::Decode::kBroken: return false;
      case mux::Decode::kNeedMore: break;
    }
    ssize_t got = ::recv(muxFd_, buf, sizeof buf, 0);
    if (got > 0) {
      in.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(muxFd_, POLLIN, deadline)) return false;
    } else {
      return false;  // closed or failed
    }
  }
}

mux::InterfaceDirectory RealPlatform::interfaceDirectory() {
  const char* samapiDir = std::getenv("SAMAPI_DIR");
  mux::InterfaceDirectory dir = mux::interfaceDirectory(
      samapiDir ? std::optional<std::string>(samapiDir) : std::nullopt, ::geteuid());
  if (!dir.trusted && !options_.defaultInterfaceDir.empty()) dir.path = options_.defaultInterfaceDir;
  return dir;
}

void RealPlatform::resetChannel() {
  dropMux();
  muxNumber_ = -1;
  muxGaveUp_ = false;
}

void RealPlatform::multiplex(MuxRegisters& regs, std::string_view request, std::string& reply) {
  if (muxGaveUp_) return;
  int number = regs.ax >> 8;
  Clock::time_point deadline = Clock::now() + options_.muxTimeout;
  MuxRegisters outRegs;
  std::string outReply;
  bool answered = (muxFd_ < 0 || number == muxNumber_) && request.size() <= mux::kMaxBlock &&
                  reply.size() <= mux::kMaxBlock &&
                  (muxFd_ >= 0 || connectMux(number, deadline)) &&
                  exchange(mux::encodeCall(regs, request, reply), reply.size(), outRegs,
                           outReply, deadline);
  if (!answered) {
    dropMux();
    muxGaveUp_ = true;
    return;
  }
  regs = outRegs;
  reply = std::move(outReply);
}

}  // namespace zelvano
