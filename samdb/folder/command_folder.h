#pragma once
// The data folder a samdb command works on, and who works on it.
//
// A command given no --data (--out for build and import-uls) takes $SAMDB_DATA when set,
// else /var/lib/samdb when that is a data folder, and a failure then names the folder and
// where it came from. Run as root on a folder of another user (the service's, owned by
// samdb), a command that writes it does its work as that user, so that root leaves
// nothing of its own there: what root's own earlier runs left is handed over or removed
// first, then the process takes that user's groups, group and id, before the command
// opens anything.

#include <filesystem>
#include <optional>
#include <string>

namespace samdb {

inline constexpr const char* kDefaultDataFolder = "/var/lib/samdb";

struct CommandFolder {
  std::filesystem::path dir;
  std::string origin;  // empty when given by its option; else where it came from
  // "; the data folder /var/lib/samdb came from SAMDB_DATA (no --data given)" for the end
  // of a failure line; empty when the folder was given.
  std::string note() const;
};

// What the command needs of the default folder: to exist (a command that makes a data
// folder, or tells what one holds) or to hold sam.db.
enum class FolderNeed { kFolder, kDatabase };

// The folder given (`given` not empty), else `samdbData` (the variable SAMDB_DATA) when
// not empty, else `fallback` when it meets `need`. Throws std::runtime_error naming
// `option` and what was looked at when there is none.
CommandFolder chooseFolder(const std::filesystem::path& given, const char* option, FolderNeed need,
                           const std::optional<std::string>& samdbData,
                           const std::filesystem::path& fallback = kDefaultDataFolder);
// chooseFolder with the SAMDB_DATA of this process.
CommandFolder chooseFolder(const std::filesystem::path& given, const char* option, FolderNeed need);

// When this process runs as root and `dir` (where missing, the nearest folder above it)
// belongs to another user: hands to that user what root's earlier runs left of their own
// in `dir` (its lock and pid file, the build being served), removes the builds of killed
// root runs, then takes that user's groups, group and id for good. Returns the line for
// the sysop ("samdb: working as user samdb, the owner of /var/lib/samdb"); empty when
// nothing changed. Throws std::runtime_error when the user cannot be taken, naming the
// owner and the command to use instead.
std::string becomeFolderOwner(const std::filesystem::path& dir, const std::string& command);

}  // namespace samdb
