#pragma once
// HTTP/1.1 on a TCP address, each request handed to a Handler (see api.h). A fixed set of
// threads, one for each CPU the process may use, each runs an event loop (Boost.Asio)
// that serves its share of the connections: an open connection costs a descriptor and a
// little memory, never a thread. One more thread accepts the connections and deals them
// to the loops in turn. The handler is called on the loops' threads, for one request of
// a connection after the other, in the order they came (so from several threads at once
// for different connections). These threads run at a lower priority than the rest of
// the process (batch work, nice 10 more), so that HTTP yields the CPUs to the BBS runs.
//
// What a client can make the server hold is bounded: a request head of at most
// kMaxRequestHead bytes in all (more is answered 431 or 414, and the connection closed),
// complete within headTimeout of its first byte; an idle connection closed after
// idleTimeout; at most maxRequests requests read and not yet answered (the next is
// answered 503 at once and its connection closed); open connections at most as many as
// the descriptors the process may open, less reservedDescriptors for the rest of the
// process, a connection over that answered 503 at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "samdb/http/address.h"
#include "samdb/http/api.h"

namespace samdb::http {

struct ListenerOptions {
  int maxRequests = 256;
  std::chrono::milliseconds headTimeout{10000};
  std::chrono::milliseconds idleTimeout{30000};
  // Open connections at most; 0: the descriptor limit less reservedDescriptors (at
  // least a quarter of the limit).
  int maxConnections = 0;
  int reservedDescriptors = 256;
  // Event loops; 0: one for each CPU the process may run on.
  int threads = 0;
  // One line per request on `log`: time, client address, method, path, status, bytes
  // of the body, microseconds from the complete head to the last byte sent.
  bool accessLog = false;
  // What the answers of requests with an answerKey (api.h) depend on besides their key:
  // a value that changes whenever the build served or the year does. With it each loop
  // keeps such answers (below 500) in an AnswerCache (answer_cache.h), the loops together
  // at most cacheEntries answers and cacheBytes bytes, dropped whole when the value
  // changes; without it every request goes to the handler.
  // Called on the loops' threads, before and after the handler (an answer is kept only
  // when both agree): a change must be seen there once the handler answers from the new
  // build.
  std::function<uint64_t()> edition;
  std::size_t cacheEntries = 4096;
  std::size_t cacheBytes = 8u << 20;
  // Where the access log and the notices of refused connections go, one line per call,
  // from any of the loops' threads; empty: nowhere.
  std::function<void(const std::string& line)> log;
};

class Listener {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Listens on the address (port 0: any free port), or on address.fd when that is a
  // socket passed in; throws std::runtime_error when it cannot.
  Listener(const ListenAddress& address, Handler handler, ListenerOptions options = {});
  // Stops.
  ~Listener();

  // Answers on threads of its own until stop().
  void start();
  // Closes the listening socket and every connection; returns when the threads ended.
  void stop();

  int port() const;
  // Answers 503 since the start (connections over the limit, requests over maxRequests).
  uint64_t refused() const;
  // Connections open now.
  int open() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace samdb::http
