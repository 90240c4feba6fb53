#include "samdb/http/listener.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace samdb::http {

namespace {

// Threads that answer connections over the limit with 503, so that a burst of them
// waits for no served connection to end.
constexpr int kRefusingThreads = 4;
// A keep-alive connection is closed after this many requests (the client opens another).
constexpr std::size_t kRequestsPerConnection = 1000000;

thread_local bool tRefusing = false;

}  // namespace

// The connection threads: as many as there are connections, up to the limit, started as
// needed and kept for the next ones. A connection taken while the limit is reached is
// answered by one of the refusing threads.
class Listener::Connections : public httplib::TaskQueue {
 public:
  Connections(int max, std::atomic<uint64_t>& refused) : max_(max), refused_(refused) {}
  ~Connections() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    // More connections waiting than idle threads to take them: one thread more.
    if (queue_.size() > static_cast<std::size_t>(idle_) && static_cast<int>(threads_.size()) < max_ + kRefusingThreads)
      threads_.emplace_back([this] { work(); });
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      bool serving = serving_ < max_;
      if (serving) ++serving_;
      else ++refused_;
      lock.unlock();
      tRefusing = !serving;
      fn();
      lock.lock();
      if (serving) --serving_;
    }
  }

  const int max_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_ = 0, serving_ = 0;
  bool stopping_ = false;
  std::atomic<uint64_t>& refused_;
};

namespace {

Request requestOf(const httplib::Request& in) {
  Request out;
  out.method = in.method;
  out.path = in.path;
  out.target = in.target.size();
  for (const auto& [name, value] : in.params) out.query.emplace(name, value);
  for (const auto& [name, value] : in.headers) out.headers.emplace(name, value);
  return out;
}

void put(httplib::Response& res, const Response& answer) {
  res.status = answer.status;
  res.set_content(answer.body, answer.contentType.c_str());
  if (answer.status == 405) res.set_header("Allow", "GET, HEAD");
}

}  // namespace

Listener::Listener(const ListenAddress& address, Handler handler, ListenerOptions options)
    : handler_(std::move(handler)), options_(options), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  s.new_task_queue = [this] {
    return new Connections(options_.maxConnections, refused_);
  };
  // Not the library's SO_REUSEPORT: a second server must not share the port. The
  // connections inherit TCP_NODELAY: the library sends an answer's head and body apart,
  // and the body must not wait for the client's delayed acknowledgement of the head.
  s.set_socket_options([this](int fd) {
    listenFd_ = fd;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  time_t idle = static_cast<time_t>(options_.idleTimeout.count());
  s.set_keep_alive_timeout(idle);
  s.set_read_timeout(idle, 0);
  s.set_write_timeout(idle, 0);
  s.set_keep_alive_max_count(kRequestsPerConnection);
  auto answer = [this](const httplib::Request& req, httplib::Response& res) {
    if (tRefusing) {
      put(res, errorResponse(503, "too many connections; try again later"));
      return;
    }
    try {
      put(res, handler_(requestOf(req)));
    } catch (const std::exception& e) {
      put(res, errorResponse(500, e.what()));
    }
  };
  // GET and HEAD are answered before the library routes them. Other methods may carry
  // a body: the library reads it (at most kMaxRequestHead bytes, else 413), so that the
  // next request on the connection is read from its start, and then they are refused.
  s.set_pre_routing_handler([answer](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD" && !tRefusing) return httplib::Server::HandlerResponse::Unhandled;
    answer(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_payload_max_length(kMaxRequestHead);
  s.Post(".*", answer).Put(".*", answer).Patch(".*", answer).Delete(".*", answer).Options(".*", answer);
  // What the library refuses itself (a request line too long, a header line too long,
  // a malformed request) gets a JSON body too.
  s.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) -> httplib::Server::HandlerResponse {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string text = res.status == 414 ? "the request line is over 8 KiB"
                           : res.status == 413 ? "the request body is over 8 KiB"
                           : res.status == 400 ? "not a request this server can read (a header line over 8 KiB, or malformed)"
                                               : "not a request this server answers";
        put(res, errorResponse(res.status, text));
        return httplib::Server::HandlerResponse::Handled;
      }));
  if (address.port == 0) {
    port_ = s.bind_to_any_port(address.host);
    if (port_ < 0) port_ = 0;
  } else if (s.bind_to_port(address.host, address.port)) {
    port_ = address.port;
  }
  if (port_ == 0)
    throw std::runtime_error("cannot listen on " + addressText(address.host, address.port) + ": " +
                             std::strerror(errno));
  // The library listens with a backlog of 5: connections arriving together would wait
  // for the client to send its SYN again (a second or more). Listening again sets it.
  if (::listen(listenFd_, SOMAXCONN) != 0)
    throw std::runtime_error("cannot listen on " + addressText(address.host, port_) + ": " + std::strerror(errno));
}

Listener::~Listener() { stop(); }

void Listener::start() {
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // Until then a stop() would be missed.
  while (!server_->is_running() && !listenEnded_) std::this_thread::yield();
}

void Listener::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}


}  // namespace samdb::http
