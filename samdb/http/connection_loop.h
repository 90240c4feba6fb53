#pragma once
// One thread's event loop of HTTP connections (Boost.Asio), as the Listener runs one per
// CPU. A connection's request heads are read as its bytes come (wire.h), each request is
// answered by the handler on this thread (or from the loop's AnswerCache, with
// options.edition), one after another in the order they came, and
// the answers are written as the client takes them; the deadlines and bounds of
// ListenerOptions are kept (listener.h). The loop reads and writes the sockets itself
// and has Asio only wait for them: an idle connection holds no buffer.
//
// Thread-safety: adopt() and stop() may be called from any thread; run() on one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "samdb/http/listener.h"

namespace samdb::http {

// What all loops of a listener count together.
struct LoopCounters {
  std::atomic<int> open{0};           // connections open, counted by whoever adopts them
  std::atomic<int> inFlight{0};       // requests read and not yet answered
  std::atomic<uint64_t> refused{0};   // answers 503
  std::atomic<uint64_t> timedOut{0};  // connections closed by a deadline
};

class ConnectionLoop {
 public:
  using Handler = std::function<Response(const Request&)>;

  // `handler`, `options` and `counters` outlive the loop.
  ConnectionLoop(const Handler& handler, const ListenerOptions& options, LoopCounters& counters);
  ~ConnectionLoop();

  enum class Mode {
    kServe,   // read requests and answer them
    kRefuse,  // answer 503 at once, then close
  };
  // Takes over the connected, non-blocking stream socket `fd`, already counted in
  // counters.open (the loop takes it off when the connection closes).
  void adopt(int fd, Mode mode = Mode::kServe);

  // Runs the loop on the calling thread until stop().
  void run();
  // Closes every connection; run() returns once they are gone.
  void stop();

  struct Impl;  // what the connections of the loop share

 private:
  std::unique_ptr<Impl> impl_;
};

// An answer to a client that cannot be served: 503 with Connection: close.
std::string refusalBytes(const std::string& text);

}  // namespace samdb::http
