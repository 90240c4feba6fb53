#pragma once
// The names of users and groups, for messages that name who owns a file.

#include <sys/types.h>

#include <optional>
#include <string>

namespace samdb {

// The user of `uid`, with its group; none when no user has that id.
struct UserEntry {
  std::string name;
  gid_t gid = 0;
};
std::optional<UserEntry> userEntry(uid_t uid);

// The name of user `uid` (of group `gid`), or its number when it has none: "samdb", "1234".
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

}  // namespace samdb
