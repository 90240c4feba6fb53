#pragma once
// The address `samdb serve --http` listens on.

#include <string>

namespace samdb::http {

struct ListenAddress {
  std::string host;  // numeric: "127.0.0.1", "::1"
  int port = 0;      // 0: any free port
};

// "ADDR:PORT" with a numeric IPv4 address, "[ADDR]:PORT" with a numeric IPv6 address, or
// "localhost:PORT" (127.0.0.1); PORT 0 to 65535. Throws std::runtime_error for anything
// else, and for an address that is not loopback unless `allowRemote`.
ListenAddress parseListenAddress(const std::string& text, bool allowRemote);

// "127.0.0.1:8080", "[::1]:8080".
std::string addressText(const std::string& host, int port);

}  // namespace samdb::http
