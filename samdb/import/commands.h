#pragma once
// The import commands of samdb: `import-uls` (FCC ULS dump and daily files, the Canadian
// list, counties, into a data folder) and `local` (edits kept at this BBS).

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "samdb/file_system.h"

namespace CLI {
class App;
}

namespace samdb {

// Registers `import-uls` and `local` (set, add, remove, list) on samdb's command line.
// A failing command prints one line to standard error and ends samdb with status 1.
void addImportCommands(CLI::App& app);

struct ImportOptions {
  std::vector<std::filesystem::path> sources;  // the weekly dump, then daily files in order
  std::filesystem::path out;
  std::filesystem::path canada;    // empty: none
  std::filesystem::path counties;  // empty: none
  std::filesystem::path gazetteer;  // the zip areas' points; empty: none (an update keeps its folder's)
  std::string edition;
  bool reload = false;
  bool update = false;  // sources are daily files applied to the earlier import of `out`
  bool wait = false;    // when another command writes `out`, wait for it instead of failing
  bool allowShrink = false;  // may serve fewer than half the records of the build it replaces
  unsigned threads = 0; // 0: one per CPU this process may use
  std::string command;  // as the sysop typed it, for the folder lock
};

// `samdb import-uls`: reads every source, applies the local edits of the data folder and
// builds it as new files of the folder (samdb/data_folder.h), keeping every licence read
// (uls-licences.bin) so that daily files can later be applied without the weekly dump;
// the files of the folder are read and written through `files`. Prints the summary to
// `out`, bad lines and progress (when `terminal`) to `err`. Throws std::runtime_error,
// leaving the live data folder as it was when the failure comes before the switch.
// With `update`, applies the daily files to the data folder built by an earlier import
// (refused when there is none), changing only the records they touch, and the zip
// points when a Gazetteer file is given. Holds the folder's
// lock meanwhile (FolderBusy when another command holds it, unless `wait`); SIGINT or
// SIGTERM stops it with CommandStopped, the folder as it was.
void runImport(const ImportOptions& options, std::ostream& out, std::ostream& err, bool terminal,
               FileSystem& files);

enum class LocalAction { kSet, kAdd, kRemove, kList };

struct LocalOptions {
  bool reload = true;   // tell the samdb serve of the folder to reopen it
  bool reloadAsked = false;  // --reload given: no server to tell is then a failure
  bool cut = false;     // cut a value too long for its field (with a warning) instead of refusing it
  bool wait = false;    // when another command writes the folder, wait for it instead of failing
  bool allowShrink = false;  // may leave fewer than half the records served
  std::string command;  // as the sysop typed it, for the folder lock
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
