#pragma once
// The address `samdb serve --http` listens on.

#include <optional>
#include <string>

namespace samdb::http {

struct ListenAddress {
  std::string host;  // numeric: "127.0.0.1", "::1"
  int port = 0;      // 0: any free port
  int fd = -1;       // a listening socket bound to host:port, passed in; -1: bind one
};

// "ADDR:PORT" with a numeric IPv4 address, "[ADDR]:PORT" with a numeric IPv6 address, or
// "localhost:PORT" (127.0.0.1); PORT 0 to 65535. Throws std::runtime_error for anything
// else, and for an address that is not loopback unless `allowRemote`.
ListenAddress parseListenAddress(const std::string& text, bool allowRemote);

// The listening socket systemd passed for the HTTP address (a socket unit's
// ListenStream=), by the protocol of sd_listen_fds(3): LISTEN_PID is this process and
// LISTEN_FDS is 1, the socket descriptor 3. The variables are removed (a child started
// later sees none) and the descriptor is closed on exec. None passed: nullopt. Throws
// std::runtime_error for more than one socket, one that is not a listening TCP socket,
// or an address that is not loopback unless `allowRemote`.
std::optional<ListenAddress> passedListenAddress(bool allowRemote);

// "127.0.0.1:8080", "[::1]:8080".
std::string addressText(const std::string& host, int port);

}  // namespace samdb::http
