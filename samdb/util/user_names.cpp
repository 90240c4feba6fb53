/*
 * Asks the system's user and group databases through the reentrant calls, and puts the decimal id
 * where a name is wanted and none is found.
 */
#include "samdb/util/user_names.h"

#include <grp.h>
#include <pwd.h>

#include <vector>

namespace samdb {

std::optional<UserEntry> userEntry(uid_t uid) {
  passwd entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown uid can return 0 with `found` null, so both are tested.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return UserEntry{found->pw_name, found->pw_gid};
}

std::string userName(uid_t uid) {
  std::optional<UserEntry> user = userEntry(uid);
  return user ? user->name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  group entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->gr_name;
  return std::to_string(gid);
}

}  // namespace samdb
