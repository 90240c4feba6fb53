// What samdb serve --http reads from a client, over a socket pair: the input is sent to
// one connection of an HTTP event loop in pieces cut anywhere (their sizes drawn from the
// input's length), then the client's side shuts down. Whatever comes back is a sequence
// of whole answers (a status line of 200 to 599, Content-Length, a JSON object as body or
// none for a HEAD), nothing after one that says "Connection: close"; the server closes
// the connection once the client is done, and no connection stays open.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "samdb/http/connection_loop.h"

namespace {

using zelvano::fuzz::fail;
using zelvano::fuzz::require;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(5);

struct Server {
  Server() {
    options.maxRequests = 4;
    thread = std::thread([this] { loop.run(); });
  }
  ~Server() {
    loop.stop();
    thread.join();
  }
  samdb::http::ListenerOptions options;
  samdb::http::LoopCounters counters;
  samdb::http::ConnectionLoop::Handler handler = [](const samdb::http::Request& r) {
    if (r.path == "/throw") throw std::runtime_error("a handler fault");
    nlohmann::json body{{"path", r.path}, {"query", r.query.size()}, {"headers", r.headers.size()}};
    return samdb::http::Response{200, samdb::http::kJsonType, body.dump()};
  };
  samdb::http::ConnectionLoop loop{handler, options, counters};
  std::thread thread;
};

// Checks the answers in `out`, all of them whole.
void checkAnswers(std::string_view out) {
  while (!out.empty()) {
    require(out.starts_with("HTTP/1.1 ") && out.size() > 12, "an answer does not start with its status line");
    int status = std::stoi(std::string(out.substr(9, 3)));
    require(status >= 200 && status <= 599, "an answer's status is out of range");
    std::size_t headEnd = out.find("\r\n\r\n");
    require(headEnd != std::string_view::npos, "an answer's head is cut");
    std::string_view head = out.substr(0, headEnd + 2);
    std::size_t at = head.find("\r\nContent-Length: ");
    require(at != std::string_view::npos, "an answer has no Content-Length");
    std::size_t length = std::stoul(std::string(head.substr(at + 18)));
    out.remove_prefix(headEnd + 4);
    if (!out.empty() && out.front() == '{') {  // the answer to a HEAD has none
      require(out.size() >= length, "an answer's body is cut");
      require(nlohmann::json::parse(out.substr(0, length), nullptr, false).is_object(),
              "a body is not as long as it says, or not JSON");
      out.remove_prefix(length);
    }
    if (head.find("\r\nConnection: close\r\n") != std::string_view::npos)
      require(out.empty(), "an answer follows one that closes the connection");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Server server;
  std::string_view input = zelvano::fuzz::bytesOf(data, size);
  int ends[2];
  require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
  server.counters.open.fetch_add(1);
  server.loop.adopt(ends[1]);
  int client = ends[0];

  std::vector<std::string_view> pieces = zelvano::fuzz::pieces(input, static_cast<uint32_t>(size));
  std::size_t next = 0, sentOfPiece = 0;
  bool writing = true;
  std::string out;
  Clock::time_point giveUp = Clock::now() + kPatience;
  for (;;) {
    if (writing && next == pieces.size()) {
      ::shutdown(client, SHUT_WR);
      writing = false;
    }
    pollfd p{client, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 100) < 0) continue;
    if (p.revents & POLLIN) {
      char buffer[65536];
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the server closed
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      std::string_view piece = pieces[next].substr(sentOfPiece);
      ssize_t n = ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        writing = false;  // the server closed its side: what it answered is still to read
      } else if (n > 0 && static_cast<std::size_t>(n) < piece.size()) {
        sentOfPiece += static_cast<std::size_t>(n);
      } else if (n > 0) {
        ++next;
        sentOfPiece = 0;
      }
    }
    if (Clock::now() > giveUp) fail("the server does not close the connection once the client is done");
  }
  ::close(client);
  checkAnswers(out);
  while (server.counters.open.load() != 0) {
    if (Clock::now() > giveUp) fail("a connection stays open on the server");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  require(server.counters.inFlight.load() == 0, "a request stays counted in flight");
  return 0;
}
