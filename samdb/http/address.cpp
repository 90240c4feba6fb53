#include "samdb/http/address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace samdb::http {

namespace {

std::runtime_error badAddress(const std::string& text, const std::string& why) {
  return std::runtime_error("--http \"" + text + "\": " + why);
}

constexpr int kFirstPassedFd = 3;  // SD_LISTEN_FDS_START

bool isLoopback(const in_addr& v4) { return (ntohl(v4.s_addr) >> 24) == 127; }
bool isLoopback(const in6_addr& v6) { return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0; }

}  // namespace

ListenAddress parseListenAddress(const std::string& text, bool allowRemote) {
  // The last colon, as an IPv6 address has colons of its own: "[::1]:80" splits into "[::1]" and
  // "80".
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw badAddress(text, "not ADDR:PORT");
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";

  ListenAddress out;
  bool loopback = false;
  // At most 5 digits reach std::stoi, so it cannot overflow or throw; 65536 to 99999 are then
  // refused by value.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    throw badAddress(text, "the port is not a number from 0 to 65535");
  out.port = std::stoi(port);

  in_addr v4{};
  in6_addr v6{};
  // The brackets choose the family, so "::1:80" is tried as IPv4 and refused. inet_pton takes
  // numeric addresses only, so no name is looked up.
  if (!bracketed && ::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    loopback = isLoopback(v4);
  } else if (bracketed && ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    loopback = isLoopback(v6);
  } else {
    throw badAddress(text, "not a numeric address (127.0.0.1:PORT, [::1]:PORT or localhost:PORT)");
  }
  out.host = host;
  if (!loopback && !allowRemote)
    throw badAddress(text, "not a loopback address; give --http-allow-remote as well to answer other hosts");
  return out;
}

std::optional<ListenAddress> passedListenAddress(bool allowRemote) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  bool ours = pid != nullptr && fds != nullptr && std::strtol(pid, nullptr, 10) == ::getpid();
  // Copied before unsetenv(), after which the pointer from getenv() may no longer be valid.
  std::string count = ours ? fds : "";
  // Cleared even when the variables are meant for another process, so no child inherits them.
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
  if (!ours || count == "0") return std::nullopt;
  if (count != "1")
    throw std::runtime_error("systemd passed " + count + " sockets (LISTEN_FDS); the HTTP address takes one");
  int fd = kFirstPassedFd;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  int type = 0, listening = 0;
  socklen_t typeSize = sizeof type, listeningSize = sizeof listening;
  sockaddr_storage a{};
  socklen_t aSize = sizeof a;
  // SO_ACCEPTCONN tells a listening socket from one that is only bound. A Unix or datagram socket
  // is refused here too.
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningSize) != 0 || !listening ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &aSize) != 0 ||
      (a.ss_family != AF_INET && a.ss_family != AF_INET6))
    throw std::runtime_error("the socket systemd passed (LISTEN_FDS) is not a listening TCP socket");
  ListenAddress out;
  out.fd = fd;
  char text[INET6_ADDRSTRLEN] = "";
  bool loopback;
  if (a.ss_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    out.port = ntohs(v4.sin_port);
    loopback = isLoopback(v4.sin_addr);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    out.port = ntohs(v6.sin6_port);
    loopback = isLoopback(v6.sin6_addr);
  }
  out.host = text;
  if (!loopback && !allowRemote)
    throw std::runtime_error("the socket systemd passed listens on " + addressText(out.host, out.port) +
                             ", not a loopback address; give --http-allow-remote as well to answer other hosts");
  return out;
}

std::string addressText(const std::string& host, int port) {
  // A colon in the host marks IPv6, which needs brackets to set the port apart.
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace samdb::http
