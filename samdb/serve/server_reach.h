#pragma once
// Reaching a running `samdb serve` over its socket, as `samdb status` and every --reload
// do: the status call (samdb/serve/server_status.h), and when it gets no answer, why,
// said for the sysop; a socket or interface folder this user may not open is told as
// such, with its group and the fix.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "samdb/serve/server_status.h"

namespace samdb {

struct Reached {
  std::optional<ServerStatus> status;  // the answer; none when there was none
  std::string problem;                 // without an answer, why: "its socket ... is missing", ...
  bool denied = false;                 // the problem is this user's right to the socket or its folder
};

// One status call to the server on `socket`, waiting at most `timeout` for the answer.
Reached askServer(const std::filesystem::path& socket, std::chrono::milliseconds timeout);

// Why this user may not connect to `socket`: the first folder on its way that the user
// may not enter, or the socket itself that the user may not write, with owner, group,
// mode and what to do ("add user bbs to group samdb (adduser bbs samdb), then log in
// again"). Empty when nothing bars the way.
std::string accessProblem(const std::filesystem::path& socket);

}  // namespace samdb
