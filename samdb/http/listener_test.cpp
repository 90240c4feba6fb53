/*
 * Runs a real Listener on a free loopback port and talks to it over plain sockets, so the exact
 * bytes, kept connections and closings can be checked. The fixture's handler echoes the decoded
 * path and query as JSON and counts its calls, which shows whether a request got past the
 * listener. Tests call start() first, since the port is not known before, and then open Clients on
 * it.
 */
#include "samdb/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace samdb::http {
namespace {

// A raw TCP client.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // ASSERT_EQ returns from the function on failure, so it needs one that returns void.
  // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a SIGPIPE
  // that ends the test program.
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // What arrives until the answer's body is whole (by Content-Length), the server
  // closes, or `ms` pass without a byte.
  std::string receive(int ms = 10000) {
    std::string in;
    for (;;) {
      std::size_t head = in.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t at = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and 4 that of the blank line's bytes. With the
        // head ending at 100 and a length of 20, the answer is whole at 124 bytes.
        if (at != std::string::npos && in.size() >= head + 4 + std::stoul(in.substr(at + 16))) return in;
      }
      pollfd p{fd_, POLLIN, 0};
      // The time applies to each wait, not to the whole answer, and starts anew whenever bytes
      // arrive.
      if (::poll(&p, 1, ms) <= 0) return in;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the server closed in order; an error such as a reset counts as closed too.
      if (n <= 0) {
        closed_ = true;
        return in;
      }
      in.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // True when the server closes the connection within `ms`.
  bool closedWithin(int ms) {
    // An answer arriving whole would end receive() before the closing is seen, so earlier answers
    // must have been read.
    receive(ms);
    return closed_;
  }
  std::string get(const std::string& path) {
    send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return receive();
  }

 private:
  int fd_ = -1;
  bool connected_ = false, closed_ = false;
};

class ListenerTest : public ::testing::Test {
 protected:
  void start(ListenerOptions options) {
    listener_ = std::make_unique<Listener>(
        parseListenAddress("127.0.0.1:0", false),
        [this](const Request& r) {
          ++requests_;
          std::string query;
          // The query is sorted by name, so "first" is echoed before "last" whatever order it was
          // sent in.
          for (const auto& [k, v] : r.query) query += k + "=" + v + ";";
          return Response{200, kJsonType, "{\"path\":\"" + r.path + "\",\"query\":\"" + query + "\"}"};
        },
        options);
    listener_->start();
  }
  // Atomic because the handler runs on the connection threads. It is declared before listener_, so
  // the listener is destroyed, and its threads joined, while the counter still exists.
  std::atomic<int> requests_{0};
  std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, ForwardsDecodedRequestsOnOneKeptConnection) {
  start({});
  ASSERT_GT(listener_->port(), 0);
  Client c(listener_->port());
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    std::string answer = c.get("/v1/find?last=O%27BRIEN&first=A+B");
    EXPECT_NE(answer.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(answer.find(R"({"path":"/v1/find","query":"first=A B;last=O'BRIEN;"})"), std::string::npos) << answer;
  }
  c.send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n");
  // No body follows a HEAD, so receive() can't see a whole answer and waits out its time; hence
  // the short one.
  std::string head = c.receive(500);
  EXPECT_NE(head.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_EQ(head.find("{"), std::string::npos) << "no body for HEAD";
}

TEST_F(ListenerTest, ABurstOfKeptConnectionsIsServedAtOnce) {
  start({});
  std::vector<std::unique_ptr<Client>> clients;
  // All connections are opened before the first request and stay open, so threads shared between
  // them would leave some waiting.
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<Client>(listener_->port()));
  for (auto& c : clients) c->send("GET /burst HTTP/1.1\r\nHost: x\r\n\r\n");
  // None of them waits for another (kept open) to go idle.
  for (auto& c : clients) EXPECT_NE(c->receive(5000).find("200 OK"), std::string::npos);
  EXPECT_EQ(requests_, 32);
}

TEST_F(ListenerTest, WhatTheLibraryRefusesGetsAJsonBody) {
  start({});
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"a request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "414"},
      {"a header line over 8 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(9000, 'a') + "\r\n\r\n", "400"},
      {"an unknown method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", "400"},
      {"a body over 8 KiB", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'a'), "413"},
      {"not HTTP", "hello\r\n\r\n", "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each case, since the server may close one after refusing its request.
    Client client(listener_->port());
    client.send(c.request);
    std::string answer = client.receive();
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << answer;
    EXPECT_NE(answer.find("\r\n\r\n{\"error\":\""), std::string::npos) << answer;
  }
  // The refusals came from the library's side: not one of the five requests reached the handler.
  EXPECT_EQ(requests_, 0);
  // A method with a body reaches the handler once the body is read; the connection
  // goes on with the next request.
  Client client(listener_->port());
  // If the five body bytes were left unread, "hello" would be taken for the start of the next
  // request.
  client.send("PUT /v1/status HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_NE(client.receive().find("\"path\":\"/v1/status\""), std::string::npos);
  EXPECT_NE(client.get("/next").find("\"path\":\"/next\""), std::string::npos);
}

TEST_F(ListenerTest, AConnectionOverTheLimitIsRefusedAndAnIdleOneClosed) {
  // The short timeout lets the test see idle connections close, but a, b and c must all have had
  // their turn within it, or c would find a free place.
  start({.maxConnections = 2, .idleTimeout = std::chrono::seconds(1)});
  Client a(listener_->port()), b(listener_->port());
  // Both are being served once each has had an answer.
  EXPECT_NE(a.get("/a").find("200 OK"), std::string::npos);
  // Waiting for the answers matters: connecting alone does not show that a thread has taken the
  // connection and counted it as served.
  EXPECT_NE(b.get("/b").find("200 OK"), std::string::npos);
  Client c(listener_->port());
  std::string refused = c.get("/c");
  EXPECT_NE(refused.find("HTTP/1.1 503"), std::string::npos) << refused;
  EXPECT_NE(refused.find("{\"error\":\"too many connections"), std::string::npos) << refused;
  EXPECT_EQ(listener_->refused(), 1u);
  // Idle for the timeout: closed, and a new connection is served again.
  EXPECT_TRUE(a.closedWithin(10000));
  EXPECT_TRUE(b.closedWithin(10000));
  Client d(listener_->port());
  EXPECT_NE(d.get("/d").find("200 OK"), std::string::npos);
  // These are a, b and d; the refused c never reached the handler.
  EXPECT_EQ(requests_, 3);
}

TEST_F(ListenerTest, AnAddressInUseIsAnError) {
  start({});
  // Binding is done in the constructor, so it throws without start() being called.
  EXPECT_THROW(Listener(parseListenAddress("127.0.0.1:" + std::to_string(listener_->port()), false),
                        [](const Request&) { return Response{}; }),
               std::runtime_error);
}

}  // namespace
}  // namespace samdb::http
