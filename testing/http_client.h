#pragma once
// Test-only: a raw HTTP client for the tests of samdb's HTTP answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zelvano::testing {

// A raw HTTP client on a TCP connection to 127.0.0.1, for tests that send what curl would
// not: pipelined requests, cut heads, endless heads, resets.
class HttpClient {
 public:
  explicit HttpClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~HttpClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // One whole answer (its body by Content-Length; none for the answer to a HEAD), or
  // what came before the server closed or `ms` passed without a byte.
  std::string answer(int ms = 10000, bool toHead = false) {
    for (;;) {
      std::size_t head = in_.find("\r\n\r\n");
      if (head != std::string::npos) {
        std::size_t end = head + 4, at = in_.find("\r\nContent-Length: ");
        if (!toHead && at < head) end += std::stoul(in_.substr(at + 18));
        if (in_.size() >= end) {
          std::string one = in_.substr(0, end);
          in_.erase(0, end);
          return one;
        }
      }
      if (!fill(ms)) {
        std::string rest;
        rest.swap(in_);
        return rest;
      }
    }
  }
  // True when the server closes the connection within `ms` (what it sends first is
  // dropped).
  bool closedWithin(int ms) {
    while (fill(ms)) in_.clear();
    return closed_;
  }
  std::string get(const std::string& path) {
    send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return answer();
  }
  // Sends `line` until the server stops taking it; the bytes it took.
  std::size_t sendUntilRefused(const std::string& line, std::size_t most) {
    std::size_t sent = 0;
    while (sent < most) {
      ssize_t n = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;  // the answer came
    }
    return sent;
  }
  // Closes with a reset instead of a FIN.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  bool fill(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    in_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false, closed_ = false;
  std::string in_;
};

}  // namespace zelvano::testing
