#include "platform/real_platform.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"

namespace zelvano {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCursorAnswerTime{200};
// An answer is late, a sign of a busy machine, when it takes this many polling times:
// one that came soon after the polling ran out only found the server asleep.
constexpr int kLateAfterBounds = 4;
// With this few CPUs a polling client and the server may well share one: polling then
// gives way to other threads, and a yield that takes longer than kBusyYield let another
// thread run. With more, the scheduler keeps them apart and a yield only hands the CPU to
// whatever else runs.
constexpr int kFewCpus = 2;
constexpr std::chrono::microseconds kBusyYield{50};

std::string joinArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail.append(argv[i]);
  }
  return tail;
}

std::string currentDirectory() {
  char cwd[4096];  // the kernel's limit for the current directory's path
  return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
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

// Yields the CPU to any other thread that wants it; true when one ran meanwhile.
bool gaveWay() {
  Clock::time_point before = Clock::now();
  ::sched_yield();
  return Clock::now() - before > kBusyYield;
}

// CPUs this process may run on.
int availableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Reads a whole file; empty when it cannot be read.
std::string readSmallFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char buf[8192];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

uint64_t roomUnder(int resource, uint64_t used) {
  rlimit lim;
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
    return std::numeric_limits<uint64_t>::max();
  uint64_t cap = static_cast<uint64_t>(lim.rlim_cur);
  return used >= cap ? 0 : cap - used;
}

// Bytes sent on a socket that its peer has not taken yet; 0 when that cannot be told.
int unsentBytes(int fd) {
  int queued = 0;
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// From /etc/passwd and /etc/group: the program is linked statically, without the name
// services (and without file streams, whose locale set-up every run would pay). Both
// files hold name:password:id:... lines.
std::optional<std::string> nameById(const char* file, uint32_t id) {
  const std::string lines = readSmallFile(file);
  const std::string number = std::to_string(id);
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    std::string_view line = std::string_view(lines).substr(at, end - at);
    at = end + 1;
    std::size_t first = line.find(':');
    std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string::npos ? second : line.find(':', second + 1);
    if (third != std::string::npos && line.substr(second + 1, third - second - 1) == number)
      return std::string(line.substr(0, first));
  }
  return std::nullopt;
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

RealPlatform::~RealPlatform() { resetChannel(); }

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
                  ::fstat(STDOUT_FILENO, &out) == 0 && err.st_dev == out.st_dev && err.st_ino == out.st_ino;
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
      while (answer.size() < 64 && answer.find('R') == std::string::npos && waitFor(fd, POLLIN, deadline)) {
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
      if (at != std::string::npos && std::sscanf(answer.c_str() + at + 2, "%d;%d%c", &row, &column, &end) == 3 &&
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

void RealPlatform::endOutput(std::size_t maxBytes, std::chrono::milliseconds wait) {
  struct stat out, in;
  if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISSOCK(out.st_mode)) return;
  ::shutdown(STDOUT_FILENO, SHUT_WR);
  if (::fstat(STDIN_FILENO, &in) != 0 || !S_ISSOCK(in.st_mode)) return;
  constexpr int kLook = 20;  // ms between looks at what the peer has taken
  Clock::time_point deadline = Clock::now() + wait;
  std::size_t dropped = 0;
  char buf[4096];
  while (dropped < maxBytes && Clock::now() < deadline) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int n = ::poll(&p, 1, std::min(kLook, msLeft(deadline)));
    if (n < 0 && errno != EINTR) return;
    if (n > 0) {
      ssize_t got = ::recv(STDIN_FILENO, buf, std::min(sizeof buf, maxBytes - dropped), MSG_DONTWAIT);
      if (got == 0) return;  // the peer closed: it has everything
      if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
      if (got > 0) dropped += static_cast<std::size_t>(got);
    } else if (n == 0 && unsentBytes(STDOUT_FILENO) == 0) {
      return;  // all was taken and nothing is left to read: closing loses nothing
    }
  }
}

// --- the host, for the setup check ---

uint32_t RealPlatform::userId() { return ::geteuid(); }

std::optional<std::string> RealPlatform::userName(uint32_t uid) { return nameById("/etc/passwd", uid); }

std::optional<std::string> RealPlatform::groupName(uint32_t gid) { return nameById("/etc/group", gid); }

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
  if (std::sscanf(statm.c_str(), "%llu %llu %llu %llu %llu %llu", &total, &resident, &shared, &text, &lib,
                  &data) == 6) {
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

void RealPlatform::resetChannel() {
  if (mux_.fd >= 0) ::close(mux_.fd);
  mux_ = MuxChannel{};
}

bool RealPlatform::connectMux(int number, Clock::time_point deadline) {
  mux::InterfaceDirectory dir = interfaceDirectory();
  if (!dir.trusted) {
    if (std::optional<std::string> why = mux::directoryRefusal(examineHostPath(dir.path, false), ::geteuid()))
      return giveUp({ChannelFault::kFolderRefused, dir.path, *why});
  }
  std::string path = dir.path + "/" + mux::socketName(static_cast<uint8_t>(number));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return giveUp({ChannelFault::kCannotConnect, path, "the path is longer than a socket's path may be"});
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  if (!dir.trusted) {
    mux::PathFacts facts = examineHostPath(path, false);
    if (!facts.exists) return giveUp({ChannelFault::kNoSocket, path, {}});
    if (std::optional<std::string> why = mux::socketRefusal(facts, ::geteuid()))
      return giveUp({ChannelFault::kSocketRefused, path, *why});
  }

  // A blocking connect waits for room in a full backlog, but only as long as the send
  // time-out allows; after it the socket works without blocking, under the deadline.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return giveUp({ChannelFault::kCannotConnect, path, std::strerror(errno)});
  int ms = std::max(msLeft(deadline), 1);
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  int rc = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (rc == 0) {
    do rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    while (rc != 0 && errno == EINTR && msLeft(deadline) > 0);
  }
  if (rc == 0) rc = ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (rc != 0) {
    int error = errno;
    ::close(fd);
    return giveUp(connectFault(error, dir.path, path));
  }
  mux_.fd = fd;
  mux_.number = number;
  int cpus = availableCpus();
  mux_.canPoll = options_.spin.count() > 0 || (options_.spin.count() < 0 && cpus > 1);
  mux_.givesWay = cpus <= kFewCpus;
  mux_.poll = mux_.canPoll;
  return true;
}

ChannelFault RealPlatform::connectFault(int error, const std::string& folder, const std::string& socket) {
  switch (error) {
    case ENOENT: return {ChannelFault::kNoSocket, socket, {}};
    case EACCES:
    case EPERM:
      // Entering the folder, or writing to the socket (which connecting takes), was refused.
      if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
        return {ChannelFault::kFolderClosed, folder, {}};
      return {ChannelFault::kSocketClosed, socket, {}};
    case ECONNREFUSED: return {ChannelFault::kNoServer, socket, {}};
    case EAGAIN:
    case EINPROGRESS:
    case ETIMEDOUT: return lateFault();
    default: return {ChannelFault::kCannotConnect, socket, std::strerror(error)};
  }
}

bool RealPlatform::giveUp(ChannelFault fault) {
  if (!mux_.fault) mux_.fault = std::move(fault);
  return false;
}

bool RealPlatform::exchange(const std::string& call, std::size_t replyLength, MuxRegisters& regs,
                            std::string& reply, Clock::time_point deadline) {
  std::string_view out = call;
  while (!out.empty()) {
    ssize_t put = ::send(mux_.fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (put > 0) {
      out.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(mux_.fd, POLLOUT, deadline)) return giveUp(lateFault());
    } else {
      return giveUp({ChannelFault::kClosed, {}, std::strerror(errno)});
    }
  }
  // The server usually answers within microseconds: asking again for a short while costs
  // less than sleeping in poll() and being woken, on both ends.
  Clock::time_point sent = Clock::now();
  Clock::duration spin = options_.spin.count() >= 0 ? options_.spin : RealPlatformOptions::kSpinDefault;
  Clock::time_point pollUntil = mux_.poll ? std::min(deadline, sent + spin) : sent;
  std::string in;
  char buf[8192];
  while (true) {
    std::size_t consumed = 0;
    switch (mux::decodeAnswer(in, replyLength, regs, reply, consumed)) {
      case mux::Decode::kComplete: {
        bool inTime = !mux_.answered || Clock::now() - sent <= spin * kLateAfterBounds;
        mux_.answered = true;
        mux_.late = inTime ? 0 : mux_.late + 1;
        mux_.poll = mux_.canPoll && (inTime || (mux_.poll && mux_.late < 2));
        if (consumed == in.size()) return true;
        return giveUp({ChannelFault::kClosed, {}, "its answer was broken"});  // more than one
      }
      case mux::Decode::kBroken: return giveUp({ChannelFault::kClosed, {}, "its answer was broken"});
      case mux::Decode::kNeedMore: break;
    }
    ssize_t got = ::recv(mux_.fd, buf, sizeof buf, 0);
    if (got > 0) {
      in.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() < pollUntil) {
        // Another thread that wants this CPU runs first; when one did, the CPU is busy and
        // polling only delays the server: the run waits for its answers from now on.
        if (mux_.givesWay && gaveWay()) {
          pollUntil = Clock::now();
          mux_.canPoll = mux_.poll = false;
        }
        continue;
      }
      if (!waitFor(mux_.fd, POLLIN, deadline)) return giveUp(lateFault());
    } else {
      return giveUp({ChannelFault::kClosed, {}, got == 0 ? "it closed the connection" : std::strerror(errno)});
    }
  }
}

mux::InterfaceDirectory RealPlatform::interfaceDirectory() {
  const char* samapiDir = std::getenv("SAMAPI_DIR");
  mux::InterfaceDirectory dir =
      mux::interfaceDirectory(samapiDir ? std::optional<std::string>(samapiDir) : std::nullopt, ::geteuid());
  if (!dir.trusted && !options_.defaultInterfaceDir.empty()) dir.path = options_.defaultInterfaceDir;
  return dir;
}

ChannelFault RealPlatform::lateFault() const {
  // The call's limit is the shorter of its own and what is left of the budget.
  bool spent = mux_.waited + mux_.callLimit >= options_.runBudget;
  return {spent ? ChannelFault::kBudgetSpent : ChannelFault::kNoAnswer,
          {},
          {},
          std::chrono::duration_cast<std::chrono::milliseconds>(spent ? options_.runBudget : mux_.callLimit)};
}

std::optional<ChannelFault> RealPlatform::channelFault() { return mux_.gaveUp ? mux_.fault : std::nullopt; }

void RealPlatform::multiplex(MuxRegisters& regs, std::string_view request, std::string& reply) {
  if (mux_.gaveUp) return;
  int number = regs.ax >> 8;
  Clock::time_point start = Clock::now();
  Clock::duration left = options_.runBudget - mux_.waited;
  mux_.callLimit = std::min<Clock::duration>(options_.muxTimeout, left);
  Clock::time_point deadline = start + mux_.callLimit;
  MuxRegisters outRegs;
  std::string outReply;
  bool carried =
      (mux_.fd < 0 || number == mux_.number) && request.size() <= mux::kMaxBlock && reply.size() <= mux::kMaxBlock;
  bool answered = (left > Clock::duration::zero() ||
                   giveUp({ChannelFault::kBudgetSpent,
                           {},
                           {},
                           std::chrono::duration_cast<std::chrono::milliseconds>(options_.runBudget)})) &&
                  (carried || giveUp({ChannelFault::kNotCarried, {}, {}})) &&
                  (mux_.fd >= 0 || connectMux(number, deadline)) &&
                  exchange(mux::encodeCall(regs, request, reply), reply.size(), outRegs, outReply, deadline);
  mux_.waited += Clock::now() - start;
  if (!answered) {
    giveUp({ChannelFault::kCannotConnect, {}, {}});  // every way here has said why already
    if (mux_.fd >= 0) ::close(mux_.fd);
    mux_.fd = -1;
    mux_.gaveUp = true;
    return;
  }
  regs = outRegs;
  reply = std::move(outReply);
}

}  // namespace zelvano
