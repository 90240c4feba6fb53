#pragma once
// The local command of samdb, `local` (set, add, remove, list): edits kept at this BBS in
// the data folder (samdb/local/local_edits.h) and applied at once to the served files.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "samdb/folder/file_system.h"

namespace samdb {

enum class LocalAction { kSet, kAdd, kRemove, kList };

struct LocalOptions {
  bool reload = true;        // tell the samdb serve of the folder to reopen it
  bool reloadAsked = false;  // --reload given: no server to tell is then a failure
  bool cut = false;          // cut a value too long for its field (with a warning) instead of refusing it
  bool wait = false;         // when another command writes the folder, wait for it instead of failing
  bool allowShrink = false;  // may leave fewer than half the records served
  std::string command;       // as the sysop typed it, for the folder lock
};

// `samdb local ...` on the data folder `dir`: changes the edits and the records of that
// call sign in the served files, as an update does, and prints what it did (with the
// answer of the folder's samdb serve when told to reload). Throws std::runtime_error,
// leaving the data folder and its edits as they were when the failure comes before the
// switch; `list` of a folder without sam.db is an error too.
void runLocal(LocalAction action, const std::filesystem::path& dir, const std::string& callsign,
              const std::vector<std::string>& assignments, const LocalOptions& options, std::ostream& out,
              FileSystem& files);

}  // namespace samdb
