#pragma once
// The cause of a run error that lies with the resident interface, in words for the sysop:
// why the channel gave up (platform.h, ChannelFault).

#include <optional>
#include <string>

#include "platform/platform.h"

namespace zelvano {

// What went wrong with the channel: "no server has its socket at ...", "user bbs may not
// enter the interface folder ...", "no answer within 5 seconds", ...
std::string channelFaultText(Platform& platform, const ChannelFault& fault);

// "The callsign server cannot be reached: ..." or "The callsign server stopped
// answering: ..." once the channel has given up; nothing while it answers.
std::optional<std::string> channelCause(Platform& platform);

}  // namespace zelvano
