#include "lookup/call_changes.h"

#include "samapi/sam_api.h"
#include "samapi/sam_layout.h"

namespace zelvano {

namespace {

constexpr std::size_t kNewCallAt = sam::kShortResult;  // bytes 4 to 9
constexpr std::size_t kOldCallAt = sam::kRecordNumber;  // bytes 8 to 13
constexpr std::size_t kCallLength = 6;

// The six callsign bytes at offset `at` of a reply whose status is 0, blanks trimmed at
// both ends; empty for any other reply.
std::string callFromReply(const std::string& reply, std::size_t at) {
  if (reply.empty() || reply[sam::kStatus] != '\0' || reply.size() <= at) return {};
  std::string_view call = std::string_view(reply).substr(at, kCallLength);
  std::size_t first = call.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = call.find_last_not_of(' ');
  return std::string(call.substr(first, last - first + 1));
}

}  // namespace

std::string findNewCall(Run& run, std::string_view callsign) {
  std::string reply =
      samCall(run, newCallRequest(callsign), std::string(sam::kShortReply, ' '));
  std::string newCall = callFromReply(reply, kNewCallAt);
  run.isNewCall = !newCall.empty();
  return newCall;
}

std::string findOldCall(Run& run, std::string_view callsign) {
  std::string reply =
      samCall(run, oldCallRequest(callsign), std::string(sam::kShortReply, ' '));
  return callFromReply(reply, kOldCallAt);
}

}  // namespace zelvano
