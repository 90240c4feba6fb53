#include "samdb/http/connection_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

#include <cerrno>
#include <optional>
#include <string>

#include "samdb/http/answer_cache.h"
#include "samdb/http/wire.h"

namespace samdb::http {

namespace asio = boost::asio;
namespace bi = boost::intrusive;
using Clock = std::chrono::steady_clock;

namespace {

// A read takes at most this much; a head in hand is never more than kMaxRequestHead,
// so a connection holds at most the two together.
constexpr std::size_t kReadChunk = 16384;
// After its last answer a connection that closes reads on (and drops what it reads) for
// a while, so that the client gets the answer before the close, not a reset that may
// overtake it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 65536;
// Requests of one connection answered in a row before the others of the loop have a turn.
constexpr int kRequestsPerTurn = 32;

enum List { kIdle, kHead, kLinger, kLists };

enum class Io { kDone, kWait, kFailed };

using Hook = bi::list_member_hook<bi::link_mode<bi::auto_unlink>>;

// "2026-11-02T10:15:30Z"
std::string utcText(std::chrono::system_clock::time_point at) {
  time_t t = std::chrono::system_clock::to_time_t(at);
  tm parts{};
  ::gmtime_r(&t, &parts);
  char text[40];
  if (::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0) return "-";
  return text;
}

// A path as one word of the log: blanks, control bytes, '%' and bytes past ASCII escaped.
std::string logWord(const std::string& s) {
  if (s.empty()) return "-";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '%') {
      static const char hex[] = "0123456789ABCDEF";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string peerText(int fd) {
  sockaddr_storage a{};
  socklen_t size = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return "-";
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (a.ss_family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  return "-";
}

}  // namespace

std::string refusalBytes(const std::string& text) {
  return answerBytes(errorResponse(503, text), AnswerForm{.withBody = true, .closes = true});
}

// One connection. Its pending Asio wait holds it (a shared pointer); the loop's lists
// hold it only as a link.
struct Connection : std::enable_shared_from_this<Connection> {
  enum class State { kReading, kWriting, kLingering, kClosed };

  Connection(ConnectionLoop::Impl& l, int fd);
  ~Connection() { close(); }

  int fd() { return socket.native_handle(); }

  // Runs the connection until it must wait for its socket.
  void proceed();
  Io receive();
  Io send();
  Io discard();
  void take(RequestReader::Step step, std::size_t used);
  void answered();
  void waitFor(bool writing);
  void close();
  void logAnswer(std::size_t bodySent);

  Hook hook;
  ConnectionLoop::Impl& loop;
  asio::posix::stream_descriptor socket;
  State state = State::kReading;
  Clock::time_point deadline;
  std::string pending;  // bytes received and not yet used: a head begun, requests pipelined
  std::unique_ptr<RequestReader> reader;
  std::string out;  // the answer being sent
  std::size_t sent = 0, bodyBytes = 0;
  bool closesAfter = false, holdsRequest = false;
  bool writeListed = false;  // placed for the answer it waits to send
  bool headListed = false;   // placed for the head it waits to read whole
  // The last read found the socket empty and the loop has not waited since without a
  // read pending (an event it saw then would be lost): no need to read before waiting.
  bool drained = false;
  std::size_t lingered = 0;
  // For the access log.
  std::string peer, method, path;
  int status = 0;
  std::chrono::system_clock::time_point askedAt;
  Clock::time_point headAt;
};

using ConnectionList =
    bi::list<Connection, bi::member_hook<Connection, Hook, &Connection::hook>, bi::constant_time_size<false>>;

struct ConnectionLoop::Impl {
  Impl(const Handler& h, const ListenerOptions& o, LoopCounters& c)
      : handler(h), options(o), counters(c), chunk(new char[kReadChunk]) {
    if (o.edition) cache = std::make_unique<AnswerCache>(o.cacheEntries, o.cacheBytes);
    durations[kIdle] = o.idleTimeout;
    durations[kHead] = o.headTimeout;
    durations[kLinger] = kLingerTime;
  }

  void start(int fd, Mode mode);
  // The handler's answer to `request`, or the one kept for it; valid until the next call.
  const Response& answer(const Request& request, Response& fresh);
  // `c` goes to the end of `list` with its deadline now plus that list's duration.
  void place(Connection& c, List list);
  void arm(Clock::time_point when);
  void sweep();
  void closeAll();
  void logLine(const std::string& line) {
    if (options.log) options.log(line);
  }

  const Handler& handler;
  const ListenerOptions& options;
  LoopCounters& counters;
  // One thread runs the loop and does all its I/O: Asio need not lock its descriptors.
  asio::io_context context{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  asio::steady_timer timer{context};
  bool armed = false;
  Clock::time_point armedFor;
  uint64_t generation = 0;
  Clock::duration durations[kLists];
  // Each in deadline order, as every deadline of a list is the time it was placed plus
  // the same duration.
  ConnectionList lists[kLists];
  std::unique_ptr<char[]> chunk;       // what each read reads into, on this loop's thread
  std::unique_ptr<AnswerCache> cache;  // none without options.edition
  bool stopping = false;
};

Connection::Connection(ConnectionLoop::Impl& l, int fd) : loop(l), socket(l.context) {
  boost::system::error_code ec;
  socket.assign(fd, ec);
  if (ec) {
    ::close(fd);
    throw boost::system::system_error(ec);
  }
}

void Connection::proceed() {
  int turns = 0;
  for (;;) {
    switch (state) {
      case State::kClosed: return;
      case State::kWriting: {
        Io r = send();
        if (r == Io::kWait) return waitFor(true);
        if (r == Io::kFailed) return close();
        answered();
        if (++turns >= kRequestsPerTurn && state == State::kReading) {
          drained = false;
          asio::post(loop.context, [self = shared_from_this()] { self->proceed(); });
          return;
        }
        break;
      }
      case State::kLingering: {
        if (discard() == Io::kWait) return waitFor(false);
        return close();
      }
      case State::kReading: {
        if (!pending.empty()) {
          if (!reader) reader = std::make_unique<RequestReader>();
          std::size_t used = 0;
          RequestReader::Step step = reader->read(pending, used);
          if (step != RequestReader::Step::kNeedMore) {
            take(step, used);
            break;
          }
          // A head begun and not whole: its deadline runs from here (most heads come
          // whole in one read and never wait on it).
          if (!headListed) loop.place(*this, kHead);
          headListed = true;
        }
        Io r = receive();
        if (r == Io::kWait) return waitFor(false);
        if (r == Io::kFailed) return close();
        break;
      }
    }
  }
}

Io Connection::receive() {
  if (drained) return Io::kWait;
  for (;;) {
    ssize_t n = ::recv(fd(), loop.chunk.get(), kReadChunk, 0);
    if (n > 0) {
      drained = static_cast<std::size_t>(n) < kReadChunk;
      pending.append(loop.chunk.get(), static_cast<std::size_t>(n));
      return Io::kDone;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      drained = true;
      return Io::kWait;
    }
    return Io::kFailed;  // the client closed (a head begun is dropped), or a fault
  }
}

Io Connection::send() {
  while (sent < out.size()) {
    ssize_t n = ::send(fd(), out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Io::kWait;
    } else {
      return Io::kFailed;  // reset by the client
    }
  }
  return Io::kDone;
}

// Reads and drops what the client still sends after the last answer: kWait while it
// may send more, kDone once it closed, sent too much, or failed.
Io Connection::discard() {
  while (!drained) {
    ssize_t n = ::recv(fd(), loop.chunk.get(), kReadChunk, 0);
    if (n > 0) {
      lingered += static_cast<std::size_t>(n);
      drained = static_cast<std::size_t>(n) < kReadChunk;
      if (lingered > kLingerBytes) return Io::kDone;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      drained = true;
    } else {
      return Io::kDone;
    }
  }
  return Io::kWait;
}

// Answers the request (or refuses the head) just read from `pending`.
void Connection::take(RequestReader::Step step, std::size_t used) {
  LoopCounters& counters = loop.counters;
  Request& request = reader->request();
  Response response;
  const Response* answer = &response;
  AnswerForm form;
  form.withBody = request.method != "HEAD";
  headAt = Clock::now();
  if (step == RequestReader::Step::kRefused) {
    const Refusal& refusal = reader->refusal();
    response = errorResponse(refusal.status, refusal.text);
    form.closes = refusal.closes || !reader->keepAlive();
    form.keepAlive10 = !form.closes && reader->http10();
  } else if (counters.inFlight.fetch_add(1, std::memory_order_relaxed) >= loop.options.maxRequests) {
    counters.inFlight.fetch_sub(1, std::memory_order_relaxed);
    counters.refused.fetch_add(1, std::memory_order_relaxed);
    response = errorResponse(503, "too many requests at once; try again later");
    form.closes = true;
  } else {
    holdsRequest = true;
    try {
      answer = &loop.answer(request, response);
    } catch (const std::exception& e) {
      response = errorResponse(500, e.what());
    }
    form.closes = !reader->keepAlive();
    form.keepAlive10 = !form.closes && reader->http10();
  }
  if (used >= pending.size()) pending.clear();
  else pending.erase(0, used);
  if (loop.options.accessLog) {
    askedAt = std::chrono::system_clock::now();
    method = request.method;
    path = request.path;
  }
  status = answer->status;
  bodyBytes = form.withBody ? answer->body.size() : 0;
  out = answerBytes(*answer, form);
  request = Request{};
  sent = 0;
  closesAfter = form.closes;
  writeListed = false;
  state = State::kWriting;
}

// The answer is out: the next request, or the close.
void Connection::answered() {
  if (holdsRequest) {
    holdsRequest = false;
    loop.counters.inFlight.fetch_sub(1, std::memory_order_relaxed);
  }
  if (loop.options.accessLog) logAnswer(bodyBytes);
  std::string().swap(out);
  sent = 0;
  if (closesAfter) {
    ::shutdown(fd(), SHUT_WR);
    std::string().swap(pending);
    state = State::kLingering;
    lingered = 0;
    loop.place(*this, kLinger);
    return;
  }
  state = State::kReading;
  if (pending.empty() && pending.capacity() > kReadChunk) std::string().swap(pending);
  headListed = false;
  loop.place(*this, kIdle);
}

void Connection::waitFor(bool writing) {
  if (writing) {
    drained = false;                             // the loop waits now without a read pending
    if (!writeListed) loop.place(*this, kIdle);  // a client that takes no answer is idle
    writeListed = true;
  }
  socket.async_wait(writing ? asio::posix::stream_descriptor::wait_write
                            : asio::posix::stream_descriptor::wait_read,
                    [self = shared_from_this()](const boost::system::error_code& ec) {
                      if (ec) {
                        if (ec != asio::error::operation_aborted) self->close();
                        return;
                      }
                      self->drained = false;  // the socket has something to read (or write)
                      self->proceed();
                    });
}

void Connection::logAnswer(std::size_t bodySent) {
  loop.logLine(
      utcText(askedAt) + " " + (peer.empty() ? "-" : peer) + " " + logWord(method) + " " + logWord(path) + " " +
      std::to_string(status) + " " + std::to_string(bodySent) + " " +
      std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - headAt).count()));
}

void Connection::close() {
  if (state == State::kClosed) return;
  if (state == State::kWriting && loop.options.accessLog) {
    std::size_t head = out.size() - bodyBytes;
    logAnswer(sent > head ? sent - head : 0);
  }
  if (holdsRequest) {
    holdsRequest = false;
    loop.counters.inFlight.fetch_sub(1, std::memory_order_relaxed);
  }
  state = State::kClosed;
  hook.unlink();
  boost::system::error_code ignored;
  socket.close(ignored);
  loop.counters.open.fetch_sub(1, std::memory_order_relaxed);
  std::string().swap(pending);
  std::string().swap(out);
  reader.reset();
}

const Response& ConnectionLoop::Impl::answer(const Request& request, Response& fresh) {
  std::optional<std::string_view> key;
  if (cache) key = answerKey(request);
  if (!key) return fresh = handler(request);
  uint64_t edition = options.edition();
  if (const Response* kept = cache->find(edition, *key)) return *kept;
  fresh = handler(request);
  // An answer made while the build or the year changed may be of either: not kept.
  if (fresh.status < 500 && options.edition() == edition) cache->put(edition, *key, fresh);
  return fresh;
}

void ConnectionLoop::Impl::start(int fd, Mode mode) {
  if (stopping) {
    ::close(fd);
    counters.open.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  std::shared_ptr<Connection> c;
  try {
    c = std::make_shared<Connection>(*this, fd);
  } catch (const std::exception&) {
    counters.open.fetch_sub(1, std::memory_order_relaxed);  // the descriptor is closed
    return;
  }
  if (options.accessLog) c->peer = peerText(fd);
  if (mode == Mode::kRefuse) {
    counters.refused.fetch_add(1, std::memory_order_relaxed);
    c->out = refusalBytes("too many connections; try again later");
    c->status = 503;
    c->bodyBytes = c->out.size() - c->out.find("\r\n\r\n") - 4;
    c->closesAfter = true;
    c->headAt = Clock::now();
    c->askedAt = std::chrono::system_clock::now();
    c->state = Connection::State::kWriting;
  }
  place(*c, kIdle);
  c->proceed();
}

void ConnectionLoop::Impl::place(Connection& c, List list) {
  c.deadline = Clock::now() + durations[list];
  c.hook.unlink();
  lists[list].push_back(c);
  if (!armed || c.deadline < armedFor) arm(c.deadline);
}

void ConnectionLoop::Impl::arm(Clock::time_point when) {
  armed = true;
  armedFor = when;
  uint64_t mine = ++generation;
  timer.expires_at(when);
  timer.async_wait([this, mine](const boost::system::error_code&) {
    if (mine != generation) return;  // armed again since
    armed = false;
    sweep();
  });
}

void ConnectionLoop::Impl::sweep() {
  if (stopping) return;
  Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> next;
  for (int k = 0; k < kLists; ++k) {
    ConnectionList& list = lists[k];
    while (!list.empty() && list.front().deadline <= now) {
      Connection& c = list.front();
      if (k != kLinger) counters.timedOut.fetch_add(1, std::memory_order_relaxed);
      std::shared_ptr<Connection> keep = c.shared_from_this();  // until close() returns
      c.close();
    }
    if (!list.empty() && (!next || list.front().deadline < *next)) next = list.front().deadline;
  }
  if (next) arm(*next);
}

void ConnectionLoop::Impl::closeAll() {
  for (ConnectionList& list : lists)
    while (!list.empty()) {
      std::shared_ptr<Connection> keep = list.front().shared_from_this();
      keep->close();
    }
}

ConnectionLoop::ConnectionLoop(const Handler& handler, const ListenerOptions& options, LoopCounters& counters)
    : impl_(std::make_unique<Impl>(handler, options, counters)) {}

ConnectionLoop::~ConnectionLoop() {
  // What was posted after the loop ended (connections adopted meanwhile) runs now, and
  // closes them.
  impl_->stopping = true;
  impl_->context.restart();
  impl_->context.poll();
}

void ConnectionLoop::adopt(int fd, Mode mode) {
  asio::post(impl_->context, [impl = impl_.get(), fd, mode] { impl->start(fd, mode); });
}

void ConnectionLoop::run() { impl_->context.run(); }

void ConnectionLoop::stop() {
  asio::post(impl_->context, [impl = impl_.get()] {
    impl->stopping = true;
    impl->closeAll();
    impl->timer.cancel();
    impl->guard.reset();
  });
}

}  // namespace samdb::http
