#pragma once
// One node session on standard input and output, as inetd or a systemd socket unit
// starts zelvano for each connection: an optional callsign line, then one request a
// line, each answered with its reply text and a prompt. Output lines end in CR.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zelvano {

struct NodeOptions {
  bool callsignLine = true;  // the node sends the user's callsign as the first line
  std::chrono::milliseconds idleLimit{std::chrono::minutes(10)};  // without input, or output taken
  // The first line must come whole within this time of the start, so that connections
  // that send nothing (or drip) do not hold the node's sessions for the idle limit.
  std::chrono::milliseconds firstLineLimit{std::chrono::seconds(30)};
  int maxRequests = 100;
  std::size_t maxLineBytes = 255;
  // At the end, what is still sent to the session is read and dropped for at most this
  // long and this much, until the peer has taken the last line (Platform::endOutput).
  std::chrono::milliseconds drainLimit{std::chrono::seconds(2)};
  std::size_t drainBytes = 64 * 1024;
};

// The callsign of a node's first line, upper case: letters and digits with at least one
// of each, 3 to 7 of them, and an optional SSID "-0" to "-15"; blanks around it are
// dropped. Nothing when the line is not one.
std::optional<std::string> nodeCallsign(std::string_view line);

// Runs the session to its end and writes its one log line on the console. Each request
// is answered as `@NODE *WORDS` would be, on its own channel, with its reply file kept in
// memory; a failure shows and logs as in a run, and the user gets one line instead. The
// session ends its output (Platform::endOutput), so its last line reaches the user even
// with input left unread.
void runNodeSession(Platform& platform, const NodeOptions& options);

}  // namespace zelvano
