/*
 * Runs the resident server on a Unix socket: the constructor opens a first Store, takes the lock
 * and the socket and writes the pid file, and run() then waits on the socket and on a wake pipe.
 * Signals, stop() and the loop meet in that pipe, where 'T' ends the loop and 'H' opens the
 * database again. An accepted connection gets a detached thread that decodes frames, has them
 * answered from its own Store and sends the answers back. The mutex guards the open sockets, the
 * spare Stores and the generation number that tells a current Store from an outdated one. Shutdown
 * closes the traffic on the sockets and waits until the last thread has taken itself off the list.
 */
#include "samdb/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"
#include "samdb/answer.h"

namespace samdb {

namespace fs = std::filesystem;

namespace {

// Upper limit of idle Stores kept for later connections; one given back beyond it is closed.
constexpr std::size_t kSpareStores = 16;

// Reads errno, so it must come before any call that may change it.
std::runtime_error osError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_un socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  // The terminating NUL must fit too: where sun_path has 108 bytes, a path of 107 is the longest
  // accepted. Cutting a longer one would address another file.
  if (name.size() >= sizeof address.sun_path)
    throw std::runtime_error(name + ": socket path too long");
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  return address;
}

// True when a server accepts connections on the socket at `path`.
bool someoneAnswers(const fs::path& path) {
  sockaddr_un address = socketAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw osError("socket");
  int rc;
  // A refused connection, as on a socket file whose server died, counts as no answer; an
  // interrupted attempt is repeated.
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

// Sends all the bytes or returns false. send() may take part of them, so the rest goes round
// again, and MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A variable that is set but empty gives an empty string, which callers can tell from one that is
// not set.
std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Write end of the wake pipe of the server that last called handleSignals(), or -1. A signal
// handler gets no argument for its server, so the descriptor has to be global.
std::atomic<int> signalWakeFd{-1};

// Does no more than write one byte, since locks, memory and logging are off limits in a signal
// handler; run() does the work. errno is put back because the interrupted code may be about to
// read it.
extern "C" void onSignal(int number) {
  int saved = errno;
  char why = number == SIGHUP ? 'H' : 'T';
  int fd = signalWakeFd.load();
  if (fd >= 0 && ::write(fd, &why, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  errno = saved;
}

}  // namespace

// "99h" loses its h and is read in base 16: 9 * 16 + 9 = 153. "0x99" gives the same, while "12a"
// has no hexadecimal mark, so its 'a' is no digit and it is refused. Without an option, the choice
// is left to multiplexNumber().
uint8_t muxNumber(const std::optional<std::string>& option, const std::optional<std::string>& samapi) {
  if (!option) return zelvano::mux::multiplexNumber(samapi);
  const std::string& s = *option;
  std::string digits = s;
  int base = 10;
  if (digits.size() > 2 && (digits.starts_with("0x") || digits.starts_with("0X"))) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
    digits.pop_back();
    base = 16;
  }
  // Three digits at most keep the sum small (FFF is 4095), so it cannot wrap round into the valid
  // range.
  bool ok = !digits.empty() && digits.size() <= 3;
  unsigned value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
            : -1;
    if (d < 0) ok = false;
    else value = value * base + static_cast<unsigned>(d);
  }
  if (!ok || value < 1 || value > 255)
    throw std::runtime_error("--mux \"" + s + "\": not a multiplex number (1 to 255, or 01h to FFh)");
  return static_cast<uint8_t>(value);
}

// mkdir() comes first and EEXIST is accepted, so there is no gap between asking and creating. What
// is then found there is judged whether it is new or old.
fs::path privateDirectory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw osError(dir.string());
  struct stat st {};
  // lstat() looks at a symbolic link itself, so a link to a directory is not taken for a
  // directory.
  if (::lstat(dir.c_str(), &st) != 0) throw osError(dir.string());
  zelvano::mux::PathFacts facts{true, S_ISDIR(st.st_mode), S_ISSOCK(st.st_mode), st.st_uid,
                                static_cast<uint32_t>(st.st_mode & 07777)};
  if (zelvano::mux::directoryRefusal(facts, ::geteuid()))
    throw std::runtime_error(dir.string() +
                             ": not a directory of this user closed to others; refusing to use it");
  return dir;
}

fs::path interfaceDirectory(const std::optional<std::string>& samapiDir) {
  zelvano::mux::InterfaceDirectory dir = zelvano::mux::interfaceDirectory(samapiDir, ::geteuid());
  // The default path goes through the checks on owner and mode. A directory that arrives with
  // `trusted` set is created when missing and otherwise taken as it is.
  if (!dir.trusted) return privateDirectory(dir.path);
  if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) throw osError(dir.path);
  return dir.path;
}

// The lock file takes the two hexadecimal digits after "samapi-" in the socket's name:
// samapi-99.sock goes with samapi-99.lock.
Server::Server(fs::path dataDir, fs::path interfaceDir, uint8_t mux, Log log)
    : dbFile_(dataDir / "sam.db"),
      pidFile_(dataDir / "samdb-serve.pid"),
      socketPath_(interfaceDir / zelvano::mux::socketName(mux)),
      lockPath_(interfaceDir / ("samapi-" + zelvano::mux::socketName(mux).substr(7, 2) + ".lock")),
      mux_(mux),
      log_(std::move(log)) {
  // Opened before the socket is claimed, so that a missing or unusable database fails before
  // anything in the interface directory is touched. The first connection gets this Store.
  spare_.push_back(std::make_unique<Store>(dbFile_));
  int pipeFds[2];
  // Non-blocking at both ends: the signal handler must not hang on a full pipe, and run() reads
  // until the pipe is empty.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw osError("pipe");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  try {
    claimSocket();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the descriptors are
    // closed here. A listenFd_ still open means the socket file is this server's, so it is removed
    // too.
    if (listenFd_ >= 0) {
      ::close(listenFd_);
      ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    throw;
  }
  // Comes after the claim, so a second server that is refused leaves the first one's pid file
  // alone.
  writePidFile();
  log_("samdb serve: answering on " + socketPath_.string() + " from " + dbFile_.string());
}

void Server::writePidFile() {
  // Without it the server still answers; only a reload by pid file cannot find it.
  std::string temp = pidFile_.string() + ".new";
  {
    // Written under another name and renamed, so a reader finds the old file or the complete new
    // one, never half a number.
    std::ofstream out(temp, std::ios::trunc);
    out << ::getpid() << '\n';
    if (out.flush()) {
      std::error_code error;
      fs::rename(temp, pidFile_, error);
      if (!error) return;
    }
  }
  std::error_code ignored;
  fs::remove(temp, ignored);
  log_("samdb serve: cannot write " + pidFile_.string() + "; a reload must signal this process (" +
       std::to_string(::getpid()) + ")");
}

void Server::claimSocket() {
  // The lock keeps two servers starting at once from taking each other's socket.
  lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) throw osError(lockPath_.string());
  // LOCK_NB makes a second server fail at once instead of waiting for the first to end. The lock
  // is held until lockFd_ is closed, so a killed server leaves none behind.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw std::runtime_error("another server is answering on " + socketPath_.string());
    throw osError(lockPath_.string());
  }
  struct stat st {};
  if (::lstat(socketPath_.c_str(), &st) == 0) {
    // A file of another kind at this path is left alone, not deleted to make room.
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(socketPath_.string() + ": exists and is not a socket");
    if (someoneAnswers(socketPath_))
      throw std::runtime_error("another server is answering on " + socketPath_.string());
    // Left behind by a server that died.
    if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) throw osError(socketPath_.string());
  }
  sockaddr_un address = socketAddress(socketPath_);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw osError("socket");
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int saved = errno;
    ::close(listenFd_);
    // Tells the constructor's clean-up that the socket file is not this server's, so that it does
    // not unlink it.
    listenFd_ = -1;
    errno = saved;
    throw osError(socketPath_.string());
  }
  if (::listen(listenFd_, SOMAXCONN) != 0) throw osError(socketPath_.string());
}

Server::~Server() {
  // The members go away after this, so a run() in another thread must have returned before the
  // server is destroyed.
  stop();
  {
    // Needed also when run() was never called or ended with an exception; after a normal run the
    // list is already empty. Connection threads are detached and use the members, so the wait for
    // them cannot be left out.
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    idle_.wait(lock, [&] { return open_.empty(); });
  }
  if (signalWakeFd.load() == wakeWrite_) signalWakeFd.store(-1);
  ::close(listenFd_);
  ::unlink(socketPath_.c_str());
  std::ifstream pid(pidFile_);
  long written = 0;
  // Removed only while it still holds this process's number, so another server's entry survives.
  if (pid >> written && written == ::getpid()) fs::remove(pidFile_);
  ::close(lockFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void Server::wake(char why) {
  if (::write(wakeWrite_, &why, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
}

void Server::stop() { wake('T'); }

// The wake descriptor is stored before the handlers are installed, so that the first signal
// already finds it.
void Server::handleSignals() {
  signalWakeFd.store(wakeWrite_);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGHUP, SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool Server::reopen() {
  std::unique_ptr<Store> store;
  try {
    // Opened outside the lock, so calls go on while the file is read, and before anything is
    // changed, so a failure leaves the server as it was.
    store = std::make_unique<Store>(dbFile_);
  } catch (const std::exception& e) {
    log_(std::string("samdb serve: cannot reopen: ") + e.what() + "; still answering from the earlier build");
    return false;
  }
  std::lock_guard lock(mutex_);
  // Connections compare this number with their own before a call and drop a Store that is behind.
  // log_ runs under the lock here, so a Log must not call back into the server.
  ++generation_;
  spare_.clear();
  spare_.push_back(std::move(store));
  log_("samdb serve: reopened " + dbFile_.string());
  return true;
}

void Server::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw osError("poll");
    }
    bool stop = false;
    if (fds[1].revents & POLLIN) {
      char why[64];
      ssize_t n;
      // Empties the pipe, so several wake-ups cost one round. An 'H' read together with a 'T' is
      // still carried out before the loop ends.
      while ((n = ::read(wakeRead_, why, sizeof why)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
          if (why[i] == 'T') stop = true;
          else if (why[i] == 'H') reopen();
        }
    }
    if (stop) break;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors or memory: wait for connections to end instead of spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          ::poll(nullptr, 0, 100);
        continue;
      }
      std::optional<std::string> refused;
      {
        // Held over both steps: the new thread needs the same mutex to take its socket off the
        // list, so it cannot do that before the socket is on it.
        std::lock_guard lock(mutex_);
        try {
          open_.insert(fd);
          std::thread([this, fd] { serveConnection(fd); }).detach();
        } catch (const std::exception& e) {
          // No thread or memory to be had: only this connection is refused.
          open_.erase(fd);
          ::close(fd);
          // Kept for later so that the log is written after the lock is released.
          refused = e.what();
        }
      }
      if (refused) log_("samdb serve: connection refused: " + *refused);
    }
  }
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // shutdown() rather than close(): it wakes a thread blocked in recv() or send(), while the
  // descriptor stays owned by that thread, which closes it.
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  idle_.wait(lock, [&] { return open_.empty(); });
}

// Hands out a spare Store or opens a new one, with the generation noted first. The opening takes
// place outside the lock; a failure there throws and ends the connection that asked.
std::unique_ptr<Store> Server::takeStore(uint64_t& generation) {
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
    if (!spare_.empty()) {
      auto store = std::move(spare_.back());
      spare_.pop_back();
      return store;
    }
  }
  return std::make_unique<Store>(dbFile_);
}

void Server::giveBackStore(std::unique_ptr<Store> store, uint64_t generation) {
  std::lock_guard lock(mutex_);
  // `store` is null when the connection never got as far as a call. A Store not kept is destroyed
  // with the parameter, after the lock has been released.
  if (store && generation == generation_ && !stopping_ && spare_.size() < kSpareStores)
    spare_.push_back(std::move(store));
}

void Server::serveConnection(int fd) {
  std::unique_ptr<Store> store;
  uint64_t generation = 0;
  std::string buffer;
  constexpr std::size_t kChunk = 1 << 16;
  try {
    // Left unfilled: a new thread then touches only the pages a call needs.
    auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    // The buffer is decoded before more is read, because one recv() may bring several calls or a
    // part of one. What follows a complete frame stays for the next round.
    for (;;) {
      zelvano::mux::CallFrame frame;
      std::size_t consumed = 0;
      zelvano::mux::Decode d = zelvano::mux::decodeCall(buffer, frame, consumed);
      if (d == zelvano::mux::Decode::kBroken) break;
      if (d == zelvano::mux::Decode::kNeedMore) {
        ssize_t n = ::recv(fd, chunk.get(), kChunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk.get(), static_cast<std::size_t>(n));
        continue;
      }
      buffer.erase(0, consumed);
      {
        std::lock_guard lock(mutex_);
        // Compared before each call, so a reload reaches a connection that stays open; the call
        // under way keeps its Store to the end.
        if (store && generation != generation_) store.reset();
      }
      if (!store) store = takeStore(generation);
      answerCall(*store, mux_, frame.regs, frame.request, frame.reply);
      if (!sendAll(fd, zelvano::mux::encodeAnswer(frame.regs, frame.reply))) break;
    }
  } catch (const std::exception& e) {
    log_(std::string("samdb serve: connection closed: ") + e.what());
  }
  // Before the socket leaves the list: once the list is empty the server may be destroyed, and
  // this still uses its members.
  giveBackStore(std::move(store), generation);
  {
    // Off the list before the number can be handed out again by accept.
    std::lock_guard lock(mutex_);
    open_.erase(fd);
    if (open_.empty()) idle_.notify_all();
  }
  ::close(fd);
}

// Settings, start-up and the loop share one try block, so a wrong --mux and a socket in use both
// end as one line on standard error and status 1.
int runServe(const fs::path& dataDir, const std::optional<std::string>& muxOption) {
  try {
    uint8_t mux = muxNumber(muxOption, environmentValue("SAMAPI"));
    fs::path dir = interfaceDirectory(environmentValue("SAMAPI_DIR"));
    Server server(dataDir, dir, mux, [](const std::string& line) { std::cerr << line << std::endl; });
    server.handleSignals();
    server.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "samdb serve: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace samdb
