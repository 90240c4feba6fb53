#pragma once
// What a running `samdb serve` tells about itself, and `samdb status`.
//
// The status is asked over the server's own socket: a call with AX = mux01h whose request
// byte 0 is kStatusFunction, a number no SAM call uses (zelvano never sends it). The
// answer is status 0 at reply byte 0 and, from byte 4, lines "key value" ended by a line
// feed, then one NUL. A status call is not counted among the calls and runs answered, nor
// its connection among those open.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace samdb {

inline constexpr uint8_t kStatusFunction = 0xF5;
inline constexpr std::size_t kStatusReplySize = 16384;

struct ServerStatus {
  int64_t pid = 0;
  std::string socket, dataDir;
  // The build new connections get.
  std::string edition;
  int64_t usRecords = 0, veRecords = 0;
  int64_t uptimeSeconds = 0;
  uint64_t calls = 0, runs = 0;  // answered since the start, status calls left out
  uint64_t connections = 0;      // open now
  uint64_t refused = 0;          // closed at once: the connection limit was reached
  uint64_t timedOut = 0;         // closed after the idle time without a whole call
  int builds = 0;                // builds open: the newest and one that connections still use
  bool reloadWaiting = false;    // a reload waits for the older build's last connection
  int workers = 0, maxConnections = 0;
  std::string build;  // the ID of the build new connections get (samdb-builds/ID); empty for plain files
};

// "1 call", "2 calls".
std::string countText(uint64_t n, const char* one, const char* many);

// The request block of a status call.
std::string statusRequest();
// Writes the status into a reply buffer as the caller prepared it; text that does not fit
// is cut at a line end.
void writeStatusReply(std::string& reply, const ServerStatus& status);
// The status in an answer; nothing when the reply holds none (status byte not 0, no NUL).
std::optional<ServerStatus> readStatusReply(std::string_view reply);

// `samdb status --data DIR`: whether a server answers for DIR (found through its pid
// file), what it serves and has answered, and what DIR holds on disk. Returns 0 when a
// server answered within `timeout`, else 1.
int runStatus(const std::filesystem::path& dir, std::ostream& out,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace samdb
