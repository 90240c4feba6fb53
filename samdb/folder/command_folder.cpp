#include "samdb/folder/command_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/pid_file.h"
#include "samdb/util/fd.h"
#include "samdb/util/user_names.h"

namespace samdb {

namespace fs = std::filesystem;

std::string CommandFolder::note() const {
  if (origin.empty()) return "";
  return "; the data folder " + dir.string() + " came from " + origin;
}

CommandFolder chooseFolder(const fs::path& given, const char* option, FolderNeed need,
                           const std::optional<std::string>& samdbData, const fs::path& fallback) {
  if (!given.empty()) return {given, ""};
  std::string none = std::string("no ") + option + " given";
  if (samdbData && !samdbData->empty()) return {*samdbData, "SAMDB_DATA (" + none + ")"};
  std::error_code ec;
  bool folder = fs::is_directory(fallback, ec);
  bool database = fs::is_regular_file(fallback / kDatabaseFile, ec);
  if (need == FolderNeed::kFolder ? folder : database)
    return {fallback, "the default (" + none + ", SAMDB_DATA not set)"};
  throw std::runtime_error("which data folder? " + none + " and SAMDB_DATA is not set, and " + fallback.string() +
                           (folder ? " holds no " + std::string(kDatabaseFile) : " does not exist") + ": give " +
                           option + " DIR");
}

CommandFolder chooseFolder(const fs::path& given, const char* option, FolderNeed need) {
  const char* value = std::getenv("SAMDB_DATA");
  return chooseFolder(given, option, need, value ? std::optional<std::string>(value) : std::nullopt);
}

namespace {

// Root's own files in a folder another user writes are handed over only when they cannot
// be a hard link that user made to a file of root's elsewhere: one name, and regular.
bool rootsOwnFile(const struct stat& st) { return st.st_uid == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1; }

// The names in the folder open as `fd` (which stays open).
std::vector<std::string> namesIn(int fd) {
  std::vector<std::string> names;
  int copy = ::dup(fd);
  if (copy < 0) return names;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return names;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// Hands the folder `name` of `parent` and what root made in it to uid:gid. Only a folder
// of root's, closed to others' writing, is entered: what lies in it is root's making.
void handOverTree(int parent, const std::string& name, uid_t uid, gid_t gid) {
  Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return;
  for (const std::string& entry : namesIn(fd.get())) {
    struct stat e {};
    if (::fstatat(fd.get(), entry.c_str(), &e, AT_SYMLINK_NOFOLLOW) != 0 || e.st_uid != 0) continue;
    if (S_ISDIR(e.st_mode)) handOverTree(fd.get(), entry, uid, gid);
    else if (S_ISREG(e.st_mode) || S_ISLNK(e.st_mode))
      ::fchownat(fd.get(), entry.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
  }
  // The folder last: until then its owner could not have put anything in it.
  if (::fchown(fd.get(), uid, gid) != 0) {
    // What stays root's is shown by samdb status.
  }
}

// Removes the folder `name` of `parent` and all in it, never following a link.
void removeTree(int parent, const std::string& name) {
  {
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return;
    for (const std::string& entry : namesIn(fd.get())) {
      struct stat e {};
      if (::fstatat(fd.get(), entry.c_str(), &e, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(e.st_mode)) removeTree(fd.get(), entry);
      else ::unlinkat(fd.get(), entry.c_str(), 0);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// What root's earlier runs left of their own in the data folder `dir` of uid:gid.
void handOver(const fs::path& dir, uid_t uid, gid_t gid) {
  Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return;
  for (const std::string& name : namesIn(top.get())) {
    bool samdbs = isDataFolderFile(name) || name == kLockFile || name == kPidFile || name == kCurrentLink;
    struct stat st {};
    if (!samdbs || ::fstatat(top.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode) && st.st_uid == 0) {
      ::fchownat(top.get(), name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
    } else if (rootsOwnFile(st)) {
      Fd file(::openat(top.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat again {};
      if (file.get() >= 0 && ::fstat(file.get(), &again) == 0 && rootsOwnFile(again) &&
          ::fchown(file.get(), uid, gid) != 0) {
        // Left to samdb status to show.
      }
    }
  }
  Fd builds(::openat(top.get(), kBuildsFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (builds.get() < 0 || ::fstat(builds.get(), &st) != 0) return;
  PosixFileSystem files;
  std::set<std::string> abandoned;
  try {
    for (const std::string& id : abandonedBuilds(files, dir)) abandoned.insert(id);
  } catch (const std::exception&) {
  }
  for (const std::string& id : namesIn(builds.get())) {
    struct stat b {};
    if (::fstatat(builds.get(), id.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(b.st_mode) || b.st_uid != 0)
      continue;
    if (abandoned.count(id)) removeTree(builds.get(), id);
    else handOverTree(builds.get(), id, uid, gid);  // served, or being written by root now
  }
  if (st.st_uid == 0) handOverTree(top.get(), kBuildsFolder, uid, gid);
}

}  // namespace

std::string becomeFolderOwner(const fs::path& dir, const std::string& command) {
  if (::geteuid() != 0) return "";
  std::error_code ec;
  fs::path at = fs::absolute(dir, ec);
  if (ec) return "";
  while (!fs::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0 || st.st_uid == 0) return "";
  const std::string whose = (at == fs::absolute(dir, ec) ? dir : at).string();
  std::optional<UserEntry> owner = userEntry(st.st_uid);
  if (!owner)
    throw std::runtime_error(whose + " belongs to uid " + std::to_string(st.st_uid) +
                             ", which no user has: root leaves nothing of its own in it; run `" + command +
                             "` as its owner, or give the folder to a user first");
  const std::string user = owner->name;
  const gid_t gid = owner->gid;
  if (at == fs::absolute(dir, ec)) handOver(at, st.st_uid, gid);
  if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(st.st_uid) != 0 ||
      ::geteuid() != st.st_uid || ::setuid(0) == 0) {
    int error = errno;
    throw std::runtime_error(whose + " belongs to user " + user + ", and samdb cannot work as " + user + " (" +
                             std::strerror(error) + "): run it as that user: runuser -u " + user + " -- " +
                             command);
  }
  return "samdb: working as user " + user + ", the owner of " + whose;
}

}  // namespace samdb
