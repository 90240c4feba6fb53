#include "samdb/http/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "samdb/http/connection_loop.h"
#include "samdb/util/parallel.h"

namespace samdb::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Connections taken from the listening socket in a row before a stop is looked at.
constexpr int kAcceptBatch = 64;
// Connections over the limit that are answered 503 and closed gently (the answer read
// before the close); past these the answer is sent once and the connection closed at once.
constexpr int kRefusalRoom = 64;
// How long accepting pauses when the process has no descriptor (or memory) free.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kNoticeInterval = std::chrono::seconds(60);
// The listener's threads run this much nicer than the rest of the process, and as batch
// work (which a waking thread of the process preempts): when HTTP and the BBS runs on the
// Unix socket want the same CPUs, the runs come first.
constexpr int kNicer = 10;

// Lowers the calling thread's priority (on Linux a thread's nice value is its own); a
// sandbox that forbids it leaves it as it was.
void lowerPriority() {
  sched_param none{};
  ::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
  id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kNicer, 19));
}

std::runtime_error listenError(const ListenAddress& address, int port) {
  return std::runtime_error("cannot listen on " + addressText(address.host, port) + ": " + std::strerror(errno));
}

int bindAddress(const ListenAddress& address) {
  bool v6 = address.host.find(':') != std::string::npos;
  sockaddr_storage storage{};
  socklen_t size;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(address.port));
    if (::inet_pton(AF_INET6, address.host.c_str(), &a.sin6_addr) != 1) errno = EINVAL;
    size = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(address.port));
    if (::inet_pton(AF_INET, address.host.c_str(), &a.sin_addr) != 1) errno = EINVAL;
    size = sizeof a;
  }
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw listenError(address, address.port);
  // Not SO_REUSEPORT: a second server must not share the port.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    throw listenError(address, address.port);
  }
  return fd;
}

int boundPort(int fd) {
  sockaddr_storage a{};
  socklen_t size = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// The connections the listener serves at once: what the descriptor limit leaves over
// the rest of the process and the room for refusals.
int connectionLimit(const ListenerOptions& options) {
  if (options.maxConnections > 0) return options.maxConnections;
  rlimit files{};
  long limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                   ? static_cast<long>(std::min<rlim_t>(files.rlim_cur, 1 << 24))
                   : 1024;
  long left = limit - options.reservedDescriptors - kRefusalRoom;
  return static_cast<int>(std::max(left, limit / 4));
}

}  // namespace

struct Listener::Impl {
  Impl(Handler h, ListenerOptions o) : handler(std::move(h)), options(std::move(o)) {}

  void acceptSome();
  void waitAccept();
  void notice(const std::string& line);

  Handler handler;
  ListenerOptions options;
  ListenerOptions loopOptions;  // what each loop keeps to
  LoopCounters counters;
  int listenFd = -1;
  int port = 0;
  int maxOpen = 0;
  std::vector<std::unique_ptr<ConnectionLoop>> loops;
  std::vector<std::thread> threads;
  // Connections are accepted on a thread of their own and dealt to the loops in turn, so
  // that a loop busy with an answer keeps no new connection waiting.
  asio::io_context acceptContext{1};
  std::thread acceptThread;
  std::unique_ptr<asio::posix::stream_descriptor> watch;  // the listening socket
  std::unique_ptr<asio::steady_timer> pause;
  std::size_t next = 0;
  bool stopped = false;
  Clock::time_point lastNotice = Clock::now() - kNoticeInterval;
  std::string refusal = refusalBytes("too many connections; try again later");
};

void Listener::Impl::notice(const std::string& line) {
  Clock::time_point now = Clock::now();
  if (now - lastNotice < kNoticeInterval) return;
  lastNotice = now;
  if (options.log) options.log(line);
}

void Listener::Impl::waitAccept() {
  watch->async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
    if (!ec) acceptSome();
  });
}

// On the accepting thread.
void Listener::Impl::acceptSome() {
  if (stopped) return;
  for (int i = 0; i < kAcceptBatch; ++i) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return waitAccept();
      // Out of descriptors or memory: the connections wait in the socket's queue
      // until some are free, instead of the loop spinning on them.
      notice(std::string("samdb serve: HTTP cannot take connections now: ") + std::strerror(errno));
      pause->expires_after(kAcceptPause);
      pause->async_wait([this](const boost::system::error_code& ec) {
        if (!ec) acceptSome();
      });
      return;
    }
    int open = counters.open.fetch_add(1, std::memory_order_relaxed) + 1;
    if (open > maxOpen) {
      notice("samdb serve: HTTP connections refused: " + std::to_string(maxOpen) +
             " are open, the most it serves");
      if (open > maxOpen + kRefusalRoom) {
        ssize_t ignored = ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        ::close(fd);
        counters.open.fetch_sub(1, std::memory_order_relaxed);
        counters.refused.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
    }
    loops[next++ % loops.size()]->adopt(fd, open > maxOpen ? ConnectionLoop::Mode::kRefuse
                                                           : ConnectionLoop::Mode::kServe);
  }
  asio::post(acceptContext, [this] { acceptSome(); });  // more may wait
}

Listener::Listener(const ListenAddress& address, Handler handler, ListenerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {
  Impl& s = *impl_;
  if (address.fd >= 0) {
    s.listenFd = address.fd;
    int flags = ::fcntl(s.listenFd, F_GETFL);
    if (flags < 0 || ::fcntl(s.listenFd, F_SETFL, flags | O_NONBLOCK) != 0)
      throw listenError(address, address.port);
  } else {
    s.listenFd = bindAddress(address);
  }
  // Accepted connections inherit it: an answer goes out whole in one segment at once,
  // and the next one does not wait for the client's acknowledgement of the last.
  int yes = 1;
  ::setsockopt(s.listenFd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  s.port = boundPort(s.listenFd);
  s.maxOpen = connectionLimit(s.options);
  int threads = s.options.threads > 0 ? s.options.threads : static_cast<int>(availableCpus());
  try {
    // The answers kept are bounded for all loops together.
    s.loopOptions = s.options;
    s.loopOptions.cacheEntries /= static_cast<std::size_t>(threads);
    s.loopOptions.cacheBytes /= static_cast<std::size_t>(threads);
    for (int i = 0; i < threads; ++i)
      s.loops.push_back(std::make_unique<ConnectionLoop>(s.handler, s.loopOptions, s.counters));
    s.watch = std::make_unique<asio::posix::stream_descriptor>(s.acceptContext, s.listenFd);
    s.pause = std::make_unique<asio::steady_timer>(s.acceptContext);
  } catch (...) {
    if (!s.watch) ::close(s.listenFd);
    throw;
  }
}

Listener::~Listener() {
  stop();
  Impl& s = *impl_;
  s.pause.reset();
  s.watch.reset();  // closes the listening socket, if stop() did not run the loops
  s.loops.clear();
}

void Listener::start() {
  Impl& s = *impl_;
  asio::post(s.acceptContext, [&s] { s.acceptSome(); });
  s.acceptThread = std::thread([&s] {
    lowerPriority();
    s.acceptContext.run();
  });
  for (auto& loop : s.loops)
    s.threads.emplace_back([&s, l = loop.get()] {
      lowerPriority();
      for (;;) {
        try {
          l->run();
          return;
        } catch (const std::exception& e) {
          if (s.options.log) s.options.log(std::string("samdb serve: HTTP: ") + e.what());
        }
      }
    });
}

void Listener::stop() {
  Impl& s = *impl_;
  if (s.threads.empty()) return;
  asio::post(s.acceptContext, [&s] {
    s.stopped = true;
    boost::system::error_code ignored;
    s.pause->cancel();
    s.watch->close(ignored);  // the port is free from here on
  });
  s.acceptThread.join();
  for (auto& loop : s.loops) loop->stop();
  for (std::thread& t : s.threads) t.join();
  s.threads.clear();
}

int Listener::port() const { return impl_->port; }

uint64_t Listener::refused() const { return impl_->counters.refused.load(); }

int Listener::open() const { return impl_->counters.open.load(); }

}  // namespace samdb::http
