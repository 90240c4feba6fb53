/*
 * Each lookup sends its request through samCall with a blank-filled reply and parses what comes
 * back.
 */
#include "lookup/call_changes.h"

#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samapi/sam_api.h"

namespace zelvano {

std::string findNewCall(Run& run, std::string_view callsign) {
  std::string newCall =
      sam::readNewCallReply(samCall(run, sam::newCallRequest(callsign), std::string(sam::kShortReply, ' ')));
  // Assigned on a miss too, so an earlier hit does not linger.
  run.isNewCall = !newCall.empty();
  return newCall;
}

std::string findOldCall(Run& run, std::string_view callsign) {
  return sam::readOldCallReply(samCall(run, sam::oldCallRequest(callsign), std::string(sam::kShortReply, ' ')));
}

}  // namespace zelvano
