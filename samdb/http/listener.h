#pragma once
// HTTP/1.1 on a TCP address, each request handed to a Handler (see api.h). One thread per
// open connection, at most maxConnections of them; a connection over that is answered
// 503 and closed. A connection that sends nothing, or no whole request, for idleTimeout
// is closed.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "samdb/http/address.h"
#include "samdb/http/api.h"

namespace httplib {
class Server;
}

namespace samdb::http {

struct ListenerOptions {
  int maxConnections = 256;
  std::chrono::seconds idleTimeout{30};
};

class Listener {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Binds the address (port 0: any free port); throws std::runtime_error when it cannot.
  Listener(const ListenAddress& address, Handler handler, ListenerOptions options = {});
  // Stops.
  ~Listener();

  // Answers on a thread of its own until stop().
  void start();
  void stop();

  int port() const { return port_; }
  // Connections answered 503 since the start.
  uint64_t refused() const { return refused_.load(); }

 private:
  class Connections;

  Handler handler_;
  ListenerOptions options_;
  std::atomic<uint64_t> refused_{0};
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::atomic<bool> listenEnded_{false};
  int port_ = 0;
  int listenFd_ = -1;  // the library's
};

}  // namespace samdb::http
