#include "samdb/serve/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <span>
#include <stdexcept>
#include <thread>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/http/call_lookup.h"
#include "samdb/serve/answer.h"
#include "samdb/serve/call_stream.h"
#include "samdb/serve/interface_folder.h"
#include "samdb/serve/zip_index_files.h"
#include "samdb/util/fd.h"
#include "samdb/util/parallel.h"

namespace samdb {

namespace fs = std::filesystem;
namespace mux = zelvano::mux;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunk = 1 << 16;
constexpr int kEventsPerWait = 64;
constexpr auto kRefusalLogInterval = std::chrono::seconds(60);
// A connection's send buffer (the kernel doubles it): answers a client leaves unread
// hold little before the server stops reading its calls.
constexpr int kSendBuffer = 32768;
// Descriptors the server keeps for itself besides its connections: the Stores and the
// zip index files of the two builds open at most, its pipes and event loops.
constexpr int kOwnDescriptors = 2 * (kZipIndexFiles + ServerOptions::kMaxWorkers) + 64;
// With this few CPUs a polling worker and its client may well share one: polling then
// gives way to other threads, a yield that takes longer than kBusyYield let another thread
// run, and a worker that saw one does not poll for kBusyPause. With more, the scheduler
// keeps them apart and a yield only hands the CPU to whatever else runs.
constexpr int kFewCpus = 2;
constexpr std::chrono::microseconds kBusyYield{50};
constexpr std::chrono::milliseconds kBusyPause{100};

sockaddr_un socketAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& name = path.native();
  if (name.size() >= sizeof address.sun_path) throw std::runtime_error(name + ": socket path too long");
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  return address;
}

// True when a server accepts connections on the socket at `path`.
bool someoneAnswers(const fs::path& path) {
  sockaddr_un address = socketAddress(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw osError("socket");
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

std::optional<std::string> environmentValue(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The folder of the build that `file` (DIR/sam.db, a link into samdb-current) leads to
// now; DIR itself when the file does not resolve (its open then says why).
fs::path buildFolder(const fs::path& file) {
  char* resolved = ::realpath(file.c_str(), nullptr);
  if (resolved == nullptr) return file.parent_path();
  fs::path folder = fs::path(resolved).parent_path();
  std::free(resolved);
  return folder;
}

std::string secondsText(std::chrono::milliseconds time) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(time).count()) + " s";
}

// Yields the CPU to any other thread that wants it; true when one ran meanwhile.
bool gaveWay() {
  Clock::time_point before = Clock::now();
  ::sched_yield();
  return Clock::now() - before > kBusyYield;
}

// Milliseconds from `now` to `when`, rounded up, for epoll_wait.
int msUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<int64_t>(ms, 60 * 60 * 1000));
}

std::string durationText(int64_t seconds) {
  int64_t days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
  char text[64];
  if (days > 0)
    std::snprintf(text, sizeof text, "%lld d %lld h", static_cast<long long>(days), static_cast<long long>(hours));
  else if (hours > 0)
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(hours),
                  static_cast<long long>(minutes));
  else
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(minutes),
                  static_cast<long long>(seconds % 60));
  return text;
}

std::atomic<int> signalWakeFd{-1};

extern "C" void onSignal(int number) {
  int saved = errno;
  char why = number == SIGHUP ? 'H' : number == SIGINT ? 'I' : 'T';
  int fd = signalWakeFd.load();
  if (fd >= 0 && ::write(fd, &why, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
  errno = saved;
}

}  // namespace

// --- builds and connections ---

// With --http, the Stores of a build that HTTP requests borrow, one per request, and
// what the build holds besides them. A request that finds none free opens one more, up
// to the connection limit, from the file the build's first Store opened (not through the
// data folder's links, which may lead to a newer build by then); once that file is gone
// (a newer build replaced it), it waits for one to be given back.
struct Server::HttpStores {
  std::mutex mutex;
  std::condition_variable returned;
  std::vector<std::unique_ptr<Store>> free;
  int opened = 0;
  bool fileGone = false;
  fs::path file;
  http::BuildData data;
};

// One build as the workers answer from it: a Store of its sam.db for each worker and its
// zip index files, all opened from the build's own folder.
struct Server::Build {
  explicit Build(Server& s) : server(s) { ++server.builds_; }
  ~Build() {
    stores.clear();
    --server.builds_;
    server.wake('B');  // a reload may have waited for this build to close
  }
  // When its connections are closed: set once a newer build is open.
  Clock::time_point retireAt() const { return Clock::time_point(Clock::duration(retireAt_.load())); }
  void retireAt(Clock::time_point when) { retireAt_.store(when.time_since_epoch().count()); }

  Server& server;
  std::string id;  // the folder samdb-builds/ID it was opened from; empty for plain files
  std::vector<std::unique_ptr<Store>> stores;
  std::unique_ptr<ZipIndexFiles> zipIndex;
  std::unique_ptr<HttpStores> http;
  std::atomic<Clock::rep> retireAt_{Clock::time_point::max().time_since_epoch().count()};
};

struct Server::Connection {
  Connection(int socket, Worker& w) : fd(socket), stream(socket), worker(w) {}
  const int fd;
  CallStream stream;
  Worker& worker;
  uid_t uid = 0;                     // the user at the other end
  std::shared_ptr<Build> build;      // every call of the connection is answered from it
  Clock::time_point deadline;        // closed then unless a call completes before
  Clock::time_point callDeadline;    // closed then unless the call begun is whole
  bool counted = false;              // counted as a run
  bool arriving = false;             // part of a call is in: in the worker's arriving_
  std::atomic<bool> givenUp{false};  // its place went to a connection of another user
  std::list<Connection>::iterator self;
  std::list<Connection*>::iterator arrivingAt;
};

// A worker thread and its connections, which only it touches. Every worker waits on the
// listening socket too (one at a time is woken for a new connection, EPOLLEXCLUSIVE), so
// that a new run costs the server one wake-up.
class Server::Worker {
 public:
  Worker(Server& server, int index) : server_(server), index_(index), chunk_(new char[kChunk]) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw osError("epoll_create1");
    try {
      nudge_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
      if (nudge_.get() < 0) throw osError("eventfd");
      watchTag(server_.listenFd_.get(), &server_.listenFd_, EPOLLIN | EPOLLEXCLUSIVE);
      watchTag(server_.stopFd_.get(), &server_.stopFd_, EPOLLIN);
      watchTag(server_.handOverFd_.get(), &server_.handOverFd_, EPOLLIN);
      watchTag(nudge_.get(), &nudge_, EPOLLIN);
    } catch (...) {
      ::close(epoll_);
      throw;
    }
  }
  ~Worker() {
    join();
    ::close(epoll_);
  }

  void start() {
    thread_ = std::thread([this] {
      loop();
      server_.wake('W');
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Thread-safe: makes the worker look at its connections again (one given up, a build
  // retired).
  void nudge() {
    uint64_t one = 1;
    if (::write(nudge_.get(), &one, sizeof one) < 0) {
      // The counter is already set.
    }
  }

  uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }
  uint64_t runs() const { return runs_.load(std::memory_order_relaxed); }
  uint64_t timedOut() const { return timedOut_.load(std::memory_order_relaxed); }
  uint64_t retired() const { return retired_.load(std::memory_order_relaxed); }

 private:
  void watchTag(int fd, void* tag, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = tag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) throw osError("epoll_ctl");
  }

  void loop() {
    epoll_event events[kEventsPerWait];
    Clock::time_point spinUntil{}, busyUntil{};
    for (;;) {
      Clock::time_point now = Clock::now();
      // Polling gives way to any other thread that wants this CPU (perhaps the client);
      // when one ran, the CPU is busy, and the worker sleeps between calls for a while.
      if (now < spinUntil && server_.givesWay_ && (now < busyUntil || gaveWay())) {
        if (now >= busyUntil) busyUntil = now + kBusyPause;
        spinUntil = now;
      }
      Clock::time_point due = nextRetire_;
      if (!connections_.empty()) due = std::min(due, connections_.front().deadline);
      if (!arriving_.empty()) due = std::min(due, arriving_.front()->callDeadline);
      int timeout = now < spinUntil ? 0 : due == Clock::time_point::max() ? -1 : msUntil(due, now);
      int n = ::epoll_wait(epoll_, events, kEventsPerWait, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        server_.say(std::string("samdb serve: a worker stopped: epoll_wait: ") + std::strerror(errno));
        break;
      }
      bool nudged = false;
      for (int i = 0; i < n; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &server_.stopFd_) {
          closeAll();
          return;
        }
        if (tag == &server_.handOverFd_) {
          if (!handingOver_) stopAccepting();
        } else if (tag == &server_.listenFd_) {
          if (!handingOver_) take();
        } else if (tag == &nudge_) {
          uint64_t count;
          if (::read(nudge_.get(), &count, sizeof count) < 0) {
            // Another read took it.
          }
          nudged = true;
        } else {
          serve(*static_cast<Connection*>(tag), events[i].events);
        }
      }
      now = Clock::now();
      if (n > 0 && server_.spin_.count() > 0) spinUntil = now + server_.spin_;
      while (!connections_.empty() && connections_.front().deadline <= now) {
        ++timedOut_;
        close(connections_.front());
      }
      while (!arriving_.empty() && arriving_.front()->callDeadline <= now) {
        ++timedOut_;
        close(*arriving_.front());
      }
      if (nudged || now >= nextRetire_) sweep(now);
      if (handingOver_ && connections_.empty()) return;
    }
    closeAll();
  }

  // The socket is gone: the connections still waiting to be accepted are taken, then
  // only the open ones are served, until the last has ended.
  void stopAccepting() {
    while (take()) {
    }
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, server_.listenFd_.get(), nullptr);
    handingOver_ = true;
  }

  // One new connection, answered from the newest build, when its user's share lets it
  // in. False when none was waiting.
  bool take() {
    int fd = server_.acceptOne();
    if (fd < 0) return false;
    Connection& c = connections_.emplace_back(fd, *this);
    c.self = std::prev(connections_.end());
    if (!server_.admit(c)) {
      connections_.erase(c.self);
      ::close(fd);
      return true;
    }
    c.build = server_.currentBuild();
    c.deadline = Clock::now() + server_.options_.idleTimeout;
    if (c.build->retireAt() != Clock::time_point::max()) nextRetire_ = std::min(nextRetire_, c.build->retireAt());
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) close(c);
    return true;
  }

  void serve(Connection& c, uint32_t events) {
    bool waited = c.stream.waitingForRoom();
    CallStream::Progress progress;
    try {
      progress =
          c.stream.serve(events & (EPOLLIN | EPOLLHUP | EPOLLERR), events & EPOLLOUT,
                         std::span<char>(chunk_.get(), kChunk), [&](mux::CallFrame& frame) { answer(c, frame); });
      if (progress.open && c.stream.waitingForRoom() != waited) rewatch(c, waited ? EPOLLIN : EPOLLOUT);
    } catch (const std::exception& e) {
      server_.say(std::string("samdb serve: connection closed: ") + e.what());
      return close(c);
    }
    if (!progress.open) return close(c);
    if (progress.answered > 0) touch(c);
    watchArrival(c, progress.answered > 0);
  }

  void answer(Connection& c, mux::CallFrame& frame) {
    bool ours = zelvano::sam::callKind(frame.regs, server_.mux_) == zelvano::sam::CallKind::kDatabaseCall;
    std::optional<uint8_t> function = zelvano::sam::requestFunction(frame.request);
    if (ours && function == kStatusFunction) {
      ServerStatus status = server_.status();
      if (status.connections > 0) --status.connections;  // not the one that asks
      writeStatusReply(frame.reply, status);
      return;
    }
    if (ours && function == zelvano::sam::kFnZipIndexBytes)
      answerZipIndexBytes(*c.build->zipIndex, frame.request, frame.reply);
    else
      answerCall(*c.build->stores[static_cast<std::size_t>(index_)], server_.mux_, frame.regs, frame.request,
                 frame.reply);
    calls_.fetch_add(1, std::memory_order_relaxed);
    if (!c.counted) {
      c.counted = true;
      runs_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  void rewatch(Connection& c, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = &c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &event) != 0) throw osError("epoll_ctl");
  }

  // A call completed: the connection's deadline moves, and it goes to the end of the
  // list, which stays in deadline order because every deadline is now + the same time.
  void touch(Connection& c) {
    c.deadline = Clock::now() + server_.options_.idleTimeout;
    connections_.splice(connections_.end(), connections_, c.self);
  }

  // A call must arrive whole within the call time of its first byte: a connection with
  // part of one in is listed in arriving_, in the same deadline order. A call that just
  // completed makes the part after it a new call.
  void watchArrival(Connection& c, bool callCompleted) {
    bool part = c.stream.partCall();
    if (c.arriving && (!part || callCompleted)) {
      arriving_.erase(c.arrivingAt);
      c.arriving = false;
    }
    if (part && !c.arriving) {
      c.callDeadline = Clock::now() + server_.options_.callTimeout;
      c.arrivingAt = arriving_.insert(arriving_.end(), &c);
      c.arriving = true;
    }
  }

  // Closes the connections given up for other users' and those on a build retired by
  // now; notes when the next build of the others is retired.
  void sweep(Clock::time_point now) {
    nextRetire_ = Clock::time_point::max();
    std::vector<Connection*> closing;
    std::size_t retired = 0;
    for (Connection& c : connections_) {
      Clock::time_point retireAt = c.build->retireAt();
      if (c.givenUp.load()) {
        closing.push_back(&c);
      } else if (retireAt <= now) {
        closing.push_back(&c);
        ++retired;
      } else {
        nextRetire_ = std::min(nextRetire_, retireAt);
      }
    }
    // Said first: closing the last of them may make a waiting reload at once.
    if (retired > 0) {
      retired_.fetch_add(retired, std::memory_order_relaxed);
      server_.say("samdb serve: closing " + std::to_string(retired) + " connections still on an earlier build, " +
                  secondsText(server_.options_.oldBuildTime) + " after the newer one opened");
    }
    for (Connection* c : closing) close(*c);
  }

  void close(Connection& c) {
    // Left first, so that no other worker hands it on after it is gone.
    server_.share_.leave(&c);
    if (c.arriving) arriving_.erase(c.arrivingAt);
    ::close(c.fd);
    --server_.open_;
    connections_.erase(c.self);  // the build goes with its last connection
  }

  void closeAll() {
    while (!connections_.empty()) close(connections_.front());
  }

  Server& server_;
  const int index_;
  int epoll_ = -1;
  Fd nudge_{-1};  // an eventfd: written to make the worker sweep its connections
  std::thread thread_;
  std::unique_ptr<char[]> chunk_;
  std::list<Connection> connections_;  // earliest deadline first
  std::list<Connection*> arriving_;    // those with part of a call in, earliest call deadline first
  Clock::time_point nextRetire_ = Clock::time_point::max();  // a connection's build is retired then
  bool handingOver_ = false;                                 // accepts no more; ends with its last connection
  std::atomic<uint64_t> calls_{0}, runs_{0}, timedOut_{0}, retired_{0};
};

// --- the server ---

Server::Server(fs::path dataDir, fs::path interfaceDir, uint8_t mux, Log log, ServerOptions options)
    : dataDir_(std::move(dataDir)),
      dbFile_(dataDir_ / kDatabaseFile),
      socketPath_(interfaceDir / mux::socketName(mux)),
      lockPath_(interfaceDir / mux::lockName(mux)),
      mux_(mux),
      log_(std::move(log)),
      options_(options),
      started_(Clock::now()),
      share_(options.maxConnections) {
  // Memory statistics make every allocation of every Store take one process-wide lock;
  // the server reads none of them. (Too late once SQLite is in use, and then harmless.)
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  int cpus = static_cast<int>(availableCpus());
  givesWay_ = cpus <= kFewCpus;
  workerCount_ = options_.workers > 0 ? options_.workers : std::min(cpus, ServerOptions::kMaxWorkers);
  spin_ = options_.spin.count() >= 0 ? options_.spin
          : cpus > 1                 ? ServerOptions::kSpinDefault
                                     : std::chrono::microseconds(0);
  bool pidWritten = false;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw osError("pipe");
  wakeRead_ = Fd(pipeFds[0]);
  wakeWrite_ = Fd(pipeFds[1]);
  try {
    stopFd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stopFd_.get() < 0) throw osError("eventfd");
    handOverFd_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (handOverFd_.get() < 0) throw osError("eventfd");
    current_ = openBuild();
    pidFile_ = std::make_unique<PidFile>(dataDir_);
    // Written before the socket listens, so that whoever reaches the server finds it.
    pidWritten = pidFile_->write(socketPath_);
    claimSocket();
    for (int i = 0; i < workerCount_; ++i) workers_.push_back(std::make_unique<Worker>(*this, i));
    if (options_.http) {
      http::ListenerOptions limits = options_.httpLimits;
      // The socket's connections and the builds' files keep descriptors of their own.
      limits.reservedDescriptors = options_.maxConnections + kOwnDescriptors;
      limits.log = [this](const std::string& line) { say(line); };
      limits.edition = [this] {
        return buildSerial_.load(std::memory_order_acquire) << 16 | static_cast<uint64_t>(http::currentYear());
      };
      http_ = std::make_unique<http::Listener>(
          *options_.http, [this](const http::Request& r) { return answerHttp(r); }, limits);
    }
  } catch (...) {
    http_.reset();
    workers_.clear();
    if (listenFd_.get() >= 0) {
      listenFd_ = Fd(-1);
      ::unlink(socketPath_.c_str());
    }
    lockFd_ = Fd(-1);
    pidFile_.reset();
    current_.reset();
    throw;
  }
  if (!pidWritten)
    say("samdb serve: cannot write " + pidFile_->path().string() +
        (pidFile_->problem().empty() ? "" : ": " + pidFile_->problem()) + "; a reload must signal this process (" +
        std::to_string(::getpid()) + ")");
  say("samdb serve: answering on " + socketPath_.string() + " from " + dbFile_.string() + ": " +
      countsText(*current_));
  if (http_)
    say("samdb serve: answering HTTP on " + http::addressText(options_.http->host, http_->port()) +
        (options_.http->fd >= 0 ? " (the socket systemd passed)" : ""));
}

void Server::claimSocket() {
  // The lock keeps two servers starting at once from taking each other's socket.
  lockFd_ = Fd(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lockFd_.get() < 0) throw osError(lockPath_.string());
  if (::flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw std::runtime_error("another server is answering on " + socketPath_.string());
    throw osError(lockPath_.string());
  }
  struct stat st {};
  if (::lstat(socketPath_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(socketPath_.string() + ": exists and is not a socket");
    if (someoneAnswers(socketPath_))
      throw std::runtime_error("another server is answering on " + socketPath_.string());
    // Left behind by a server that died.
    if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) throw osError(socketPath_.string());
  }
  sockaddr_un address = socketAddress(socketPath_);
  listenFd_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listenFd_.get() < 0) throw osError("socket");
  if (::bind(listenFd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int saved = errno;
    listenFd_ = Fd(-1);
    errno = saved;
    throw osError(socketPath_.string());
  }
  if (::listen(listenFd_.get(), SOMAXCONN) != 0) throw osError(socketPath_.string());
}

Server::~Server() {
  stop();
  http_.reset();
  for (auto& w : workers_) w->join();
  workers_.clear();
  {
    std::lock_guard lock(mutex_);
    current_.reset();
  }
  if (signalWakeFd.load() == wakeWrite_.get()) signalWakeFd.store(-1);
  listenFd_ = Fd(-1);
  releaseClaims();
}

std::shared_ptr<Server::Build> Server::openBuild() {
  // Every file from the build's own folder, which the links of the data folder lead to
  // now and may not later, so that sam.db and the zip index files are of one build.
  for (int attempt = 1;; ++attempt) {
    fs::path folder = buildFolder(dbFile_);
    try {
      auto build = std::make_shared<Build>(*this);
      if (folder.parent_path().filename() == kBuildsFolder) build->id = folder.filename().string();
      for (int i = 0; i < workerCount_; ++i)
        build->stores.push_back(std::make_unique<Store>(folder / kDatabaseFile));
      build->zipIndex = std::make_unique<ZipIndexFiles>(folder);
      if (options_.http) {
        build->http = std::make_unique<HttpStores>();
        build->http->file = folder / kDatabaseFile;
        build->http->free.push_back(std::make_unique<Store>(build->http->file));
        build->http->opened = 1;
        build->http->data = http::readBuildData(folder);
      }
      return build;
    } catch (const std::exception&) {
      // A switch that came between removed the folder: the newer build is opened.
      if (attempt < 3 && buildFolder(dbFile_) != folder) continue;
      throw;
    }
  }
}

http::Response Server::answerHttp(const http::Request& request) {
  std::shared_ptr<Build> build = currentBuild();  // one build for the whole request
  HttpStores& pool = *build->http;
  std::unique_ptr<Store> store;
  {
    std::unique_lock lock(pool.mutex);
    if (pool.free.empty() && !pool.fileGone && pool.opened < options_.httpLimits.maxRequests) {
      ++pool.opened;
      lock.unlock();
      try {
        store = std::make_unique<Store>(pool.file);
      } catch (const std::exception&) {
        // The build's file is gone: the Stores open now are all it has.
      }
      lock.lock();
      if (!store) {
        --pool.opened;
        pool.fileGone = true;
      }
    }
    if (!store) {
      pool.returned.wait(lock, [&] { return !pool.free.empty(); });
      store = std::move(pool.free.back());
      pool.free.pop_back();
    }
  }
  struct GiveBack {
    HttpStores& pool;
    std::unique_ptr<Store>& store;
    ~GiveBack() {
      {
        std::lock_guard lock(pool.mutex);
        pool.free.push_back(std::move(store));
      }
      pool.returned.notify_one();
    }
  } giveBack{pool, store};
  http::Source source{*store, pool.data, http::currentYear()};
  return http::handle(request, source);
}

int Server::httpPort() const { return http_ ? http_->port() : 0; }

std::shared_ptr<Server::Build> Server::currentBuild() {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string Server::countsText(const Build& build) const {
  const Store& s = *build.stores.front();
  return "edition \"" + s.edition() + "\", " + std::to_string(s.count(Database::kUS)) + " US and " +
         std::to_string(s.count(Database::kVE)) + " VE records";
}

void Server::say(const std::string& line) {
  static std::mutex logMutex;
  std::lock_guard lock(logMutex);
  log_(line);
}

void Server::wake(char why) {
  if (wakeWrite_.get() >= 0 && ::write(wakeWrite_.get(), &why, 1) < 0) {
    // A full pipe already holds a wake-up.
  }
}

void Server::stop() { wake('S'); }

void Server::handOver() { wake('D'); }

void Server::releaseClaims() {
  if (lockFd_.get() < 0) return;
  // Still this server's socket: no other could bind the path while the lock is held.
  ::unlink(socketPath_.c_str());
  pidFile_.reset();
  lockFd_ = Fd(-1);
}

void Server::handleSignals() {
  signalWakeFd.store(wakeWrite_.get());
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGHUP, SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

Server::Reload Server::reopen() {
  std::lock_guard reloading(reloadMutex_);
  {
    std::lock_guard lock(mutex_);
    if (std::shared_ptr<Build> older = older_.lock()) {
      if (!reloadWaiting_) {
        auto left = std::chrono::ceil<std::chrono::seconds>(
            std::max(older->retireAt() - Clock::now(), Clock::duration(0)));
        say("samdb serve: the reload waits until the connections still on the earlier build have ended (within " +
            std::to_string(left.count()) + " s)");
      }
      reloadWaiting_ = true;
      return Reload::kWaiting;
    }
    reloadWaiting_ = false;
  }
  std::shared_ptr<Build> build;
  try {
    build = openBuild();
  } catch (const std::exception& e) {
    say(std::string("samdb serve: cannot reopen: ") + e.what() + "; still answering from the earlier build");
    return Reload::kFailed;
  }
  std::shared_ptr<Build> before;
  bool stillUsed;
  {
    std::lock_guard lock(mutex_);
    before = std::move(current_);
    current_ = build;
    older_ = before;
  }
  // Its connections may finish their runs on it, and are closed when no run can last.
  before->retireAt(Clock::now() + options_.oldBuildTime);
  for (auto& w : workers_) w->nudge();
  // After current_: an HTTP loop that sees the new serial answers from the new build.
  buildSerial_.fetch_add(1, std::memory_order_release);
  // Closed here, outside the lock, when no connection uses it.
  stillUsed = before.use_count() > 1;
  before.reset();
  say("samdb serve: reopened " + dbFile_.string() + ": " + countsText(*build) +
      (stillUsed ? "; the connections open now finish on the earlier build (within " +
                       secondsText(options_.oldBuildTime) + ")"
                 : ""));
  return Reload::kReopened;
}

ServerStatus Server::status() const {
  ServerStatus s;
  s.pid = ::getpid();
  s.socket = socketPath_.string();
  s.dataDir = dataDir_.string();
  {
    std::lock_guard lock(mutex_);
    if (current_) {
      const Store& store = *current_->stores.front();
      s.edition = store.edition();
      s.usRecords = store.count(Database::kUS);
      s.veRecords = store.count(Database::kVE);
      s.build = current_->id;
    }
    s.reloadWaiting = reloadWaiting_;
    if (std::shared_ptr<Build> older = older_.lock(); older && reloadWaiting_)
      s.reloadWithin =
          std::chrono::ceil<std::chrono::seconds>(std::max(older->retireAt() - Clock::now(), Clock::duration(0)))
              .count();
  }
  s.uptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started_).count();
  for (const auto& w : workers_) {
    s.calls += w->calls();
    s.runs += w->runs();
    s.timedOut += w->timedOut();
    s.retired += w->retired();
  }
  s.connections = static_cast<uint64_t>(std::max(0, open_.load()));
  s.refused = refused_.load();
  s.givenUp = givenUp_.load();
  s.builds = builds_.load();
  s.workers = workerCount_;
  s.maxConnections = options_.maxConnections;
  return s;
}

int Server::acceptOne() {
  int fd = ::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // Out of descriptors or memory: wait for connections to end instead of spinning.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) ::poll(nullptr, 0, 100);
    return -1;
  }
  // Answers unread stay in the socket only up to this; then the connection is not read.
  int sendBuffer = kSendBuffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  return fd;
}

bool Server::admit(Connection& c) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // A peer that cannot be named shares one place with every other such peer.
  uid_t uid = ::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? peer.uid : static_cast<uid_t>(-1);
  c.uid = uid;
  std::optional<uid_t> gaveUp;
  bool taken = share_.admit(uid, &c, [&](ConnectionShare::Key key) {
    auto& other = *static_cast<Connection*>(const_cast<void*>(key));
    other.givenUp = true;
    other.worker.nudge();
    gaveUp = other.uid;
  });
  if (!taken) {
    ++refused_;
    if (logDue(lastRefusalLog_))
      say("samdb serve: connections refused: " + std::to_string(options_.maxConnections) +
          " are open, the most it takes, and user " + std::to_string(uid) + " holds its share of them");
    return false;
  }
  ++open_;
  if (gaveUp) {
    ++givenUp_;
    if (logDue(lastGiveUpLog_))
      say("samdb serve: " + std::to_string(options_.maxConnections) +
          " connections are open, the most it takes: one of user " + std::to_string(*gaveUp) +
          ", who holds the most, closed for one of user " + std::to_string(uid));
  }
  return true;
}

bool Server::logDue(std::atomic<int64_t>& last) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  int64_t before = last.load();
  return now - before >= kRefusalLogInterval.count() && last.compare_exchange_strong(before, now);
}

void Server::run() {
  for (auto& w : workers_) w->start();
  if (http_) http_->start();
  std::string stoppedBy;
  bool handOver = false;
  while (stoppedBy.empty()) {
    pollfd fds[1] = {{wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 1, -1) < 0) {
      if (errno == EINTR) continue;
      stoppedBy = std::string("a failure (poll: ") + std::strerror(errno) + ")";
      break;
    }
    if (fds[0].revents & POLLIN) {
      char why[64];
      ssize_t n;
      bool reload = false, buildClosed = false;
      while ((n = ::read(wakeRead_.get(), why, sizeof why)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
          switch (why[i]) {
            case 'H': reload = true; break;
            case 'B': buildClosed = true; break;
            case 'T':
              stoppedBy = "SIGTERM";
              handOver = true;
              break;
            case 'I':
              stoppedBy = "SIGINT";
              handOver = true;
              break;
            case 'D':
              stoppedBy = "request";
              handOver = true;
              break;
            default: stoppedBy = "request"; break;
          }
        }
      if (!stoppedBy.empty()) break;
      bool waiting;
      {
        std::lock_guard lock(mutex_);
        waiting = reloadWaiting_;
      }
      if (reload || (buildClosed && waiting)) reopen();
    }
  }
  if (http_) http_->stop();
  uint64_t one = 1;
  if (handOver) {
    // The socket and the claims go first, so that a new server can start at once; the
    // connections already open (and those waiting to be accepted) finish here.
    int open = std::max(0, open_.load());
    releaseClaims();
    if (::write(handOverFd_.get(), &one, sizeof one) < 0) {
      // The counter is already set.
    }
    if (open > 0)
      say("samdb serve: stopping: the socket is closed; " +
          (open == 1 ? std::string("the connection open finishes")
                     : std::to_string(open) + " connections open finish") +
          " first (a second stop signal ends them)");
    waitForWorkers();
  }
  if (::write(stopFd_.get(), &one, sizeof one) < 0) {
    // The counter is already set.
  }
  for (auto& w : workers_) w->join();
  ServerStatus s = status();
  say("samdb serve: stopped by " + stoppedBy + " after " + durationText(s.uptimeSeconds) + ": " +
      std::to_string(s.calls) + " calls in " + std::to_string(s.runs) + " runs answered");
}

void Server::waitForWorkers() {
  int left = static_cast<int>(workers_.size());
  while (left > 0) {
    pollfd fds[1] = {{wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char why[64];
    ssize_t n;
    while ((n = ::read(wakeRead_.get(), why, sizeof why)) > 0)
      for (ssize_t i = 0; i < n; ++i) {
        if (why[i] == 'W') --left;
        if (why[i] == 'T' || why[i] == 'I' || why[i] == 'S') return;  // stop now
      }
  }
}

int runServe(const fs::path& dataDir, const std::optional<std::string>& muxOption, const ServerOptions& options) {
  try {
    // Every connection is a descriptor: take what the hard limit allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    uint8_t mux = muxNumber(muxOption, environmentValue("SAMAPI"));
    fs::path dir = interfaceDirectory(environmentValue("SAMAPI_DIR"));
    Server server(
        dataDir, dir, mux, [](const std::string& line) { std::cerr << line << std::endl; }, options);
    server.handleSignals();
    server.run();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "samdb serve: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace samdb
