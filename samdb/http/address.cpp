#include "samdb/http/address.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace samdb::http {

namespace {

std::runtime_error badAddress(const std::string& text, const std::string& why) {
  return std::runtime_error("--http \"" + text + "\": " + why);
}

}  // namespace

ListenAddress parseListenAddress(const std::string& text, bool allowRemote) {
  // The last colon, because an IPv6 address has its own: "[::1]:80" splits into "[::1]" and "80".
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw badAddress(text, "not ADDR:PORT");
  std::string host = text.substr(0, colon), port = text.substr(colon + 1);
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";

  ListenAddress out;
  bool loopback = false;
  // At most five digits reach stoi, so it cannot overflow.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535)
    throw badAddress(text, "the port is not a number from 0 to 65535");
  out.port = std::stoi(port);

  in_addr v4{};
  in6_addr v6{};
  if (!bracketed && ::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (bracketed && ::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    loopback = std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  } else {
    throw badAddress(text, "not a numeric address (127.0.0.1:PORT, [::1]:PORT or localhost:PORT)");
  }
  out.host = host;
  if (!loopback && !allowRemote)
    throw badAddress(text, "not a loopback address; give --http-allow-remote as well to answer other hosts");
  return out;
}

std::string addressText(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace samdb::http
