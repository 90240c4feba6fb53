/*
 * Turns the fault a channel gave up with into a sentence for the sysop. channelCause asks the
 * platform for the fault, picks the opening words by its kind and lets channelFaultText add the
 * detail; where access was denied, that detail comes from looking up the path, user and group
 * again.
 */
#include "errors/channel_cause.h"

#include <cstdio>

#include "protocol/interface.h"

namespace zelvano {

namespace {

// Octal mode bits of the group: on a folder the execute bit is the right to enter it, on a socket
// the write bit is the right to connect.
constexpr uint32_t kGroupSearch = 0010;
constexpr uint32_t kGroupWrite = 0020;

std::string secondsText(std::chrono::milliseconds waited) {
  char text[32];
  long long ms = waited.count();
  if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%lld", ms / 1000);
  else std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000);
  return std::string(text) + (ms == 1000 ? " second" : " seconds");
}

}  // namespace

std::string channelFaultText(Platform& p, const ChannelFault& fault) {
  switch (fault.kind) {
    case ChannelFault::kFolderRefused:
      return "the interface folder " + fault.path + " is refused, " + fault.detail;
    case ChannelFault::kSocketRefused:
      return "the interface socket " + fault.path + " is refused, " + fault.detail;
    case ChannelFault::kNoSocket: return "no server has its socket at " + fault.path;
    case ChannelFault::kFolderClosed:
    case ChannelFault::kSocketClosed: {
      bool folder = fault.kind == ChannelFault::kFolderClosed;
      // Read now, not when the fault arose, so the advice fits the present group and mode.
      mux::PathFacts facts = p.examinePath(fault.path, false);
      std::optional<std::string> user = p.userName(p.userId());
      std::optional<std::string> group = p.groupName(facts.group);
      // Names fall back to numbers. The last argument says whether the group already has the
      // right: 0750 & 0010 is set for a folder, 0600 & 0020 is not for a socket.
      return mux::closedToUserText(user ? *user : std::to_string(p.userId()), fault.path, folder,
                                   group ? *group : std::to_string(facts.group),
                                   (facts.mode & (folder ? kGroupSearch : kGroupWrite)) != 0);
    }
    case ChannelFault::kNoServer: return "no server takes connections on " + fault.path;
    case ChannelFault::kCannotConnect:
      return "cannot connect to " + (fault.path.empty() ? std::string("it") : fault.path) +
             (fault.detail.empty() ? "" : " (" + fault.detail + ")");
    case ChannelFault::kNoAnswer: return "no answer within " + secondsText(fault.waited);
    case ChannelFault::kClosed: return fault.detail.empty() ? "it closed the connection" : fault.detail;
    case ChannelFault::kBudgetSpent: return "the run has waited " + secondsText(fault.waited) + " on it in all";
    case ChannelFault::kNotCarried: return "a call too large for the channel";
  }
  return {};
}

std::optional<std::string> channelCause(Platform& p) {
  std::optional<ChannelFault> fault = p.channelFault();
  if (!fault) return std::nullopt;
  // These kinds get "stopped answering"; every other kind gets "cannot be reached".
  bool stopped = fault->kind == ChannelFault::kNoAnswer || fault->kind == ChannelFault::kClosed ||
                 fault->kind == ChannelFault::kBudgetSpent;
  return std::string(stopped ? "The callsign server stopped answering: "
                             : "The callsign server cannot be reached: ") +
         channelFaultText(p, *fault);
}

}  // namespace zelvano
