#pragma once
// The import commands of samdb: `import-uls` (FCC ULS dump and daily files, the Canadian
// list, counties, into a data folder) and `local` (edits kept at this BBS).

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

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

// The files of the data folder that keep every licence of the last full FCC import, and
// those that daily updates changed since, so that daily files can be applied without the
// weekly dump.
inline constexpr const char* kLicencesFile = "uls-licences.bin";
inline constexpr const char* kChangedLicencesFile = "uls-licences-daily.bin";

// `samdb import-uls`: reads every source, applies the local edits of the data folder and
// builds it beside the live files, renaming them into place only when complete. Prints
// the summary to `out`, bad lines and progress (when `terminal`) to `err`. Throws
// std::runtime_error, leaving the live data folder as it was.
// With `update`, applies the daily files to the data folder built by an earlier import
// (refused when there is none), changing only the records they touch.
void runImport(const ImportOptions& options, std::ostream& out, std::ostream& err, bool terminal);

enum class LocalAction { kSet, kAdd, kRemove, kList };

// `samdb local ...` on the data folder `dir`: changes the edits, rebuilds the served files
// from the current build at once and prints what it did. Throws std::runtime_error,
// leaving the data folder and its edits as they were.
void runLocal(LocalAction action, const std::filesystem::path& dir, const std::string& callsign,
              const std::vector<std::string>& assignments, bool reload, std::ostream& out);

}  // namespace samdb
