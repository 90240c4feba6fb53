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
  std::string edition;
  bool reload = false;
  bool update = false;  // sources are daily files applied to the earlier import of `out`
};

// `samdb import-uls`: reads every source, applies the local edits of the data folder and
// builds it as new files of the folder (samdb/data_folder.h), keeping every licence read
// (uls-licences.bin) so that daily files can later be applied without the weekly dump;
// the files of the folder are read and written through `files`. Prints the summary to
// `out`, bad lines and progress (when `terminal`) to `err`. Throws std::runtime_error,
// leaving the live data folder as it was when the failure comes before the renames.
// With `update`, applies the daily files to the data folder built by an earlier import
// (refused when there is none), changing only the records they touch.
void runImport(const ImportOptions& options, std::ostream& out, std::ostream& err, bool terminal,
               FileSystem& files);

enum class LocalAction { kSet, kAdd, kRemove, kList };

// `samdb local ...` on the data folder `dir`: changes the edits, rebuilds the served files
// from the current build at once (the edits with them) and prints what it did. Throws
// std::runtime_error, leaving the data folder and its edits as they were when the
// failure comes before the renames.
void runLocal(LocalAction action, const std::filesystem::path& dir, const std::string& callsign,
              const std::vector<std::string>& assignments, bool reload, std::ostream& out, FileSystem& files);

// Tells the `samdb serve` of `dir` (its process id in DIR/samdb-serve.pid) to reopen the
// database (SIGHUP). Returns what happened, as a line for the sysop; a missing or stale
// pid file is no error.
std::string reloadServer(const std::filesystem::path& dir);

}  // namespace samdb
