#pragma once
// The import command of samdb, `import-uls`: the FCC ULS dump and daily files, the
// Canadian list and counties, into a data folder; a full import (samdb/import/full_import.h)
// or an update by daily files (samdb/import/daily_update.h).

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "samdb/folder/file_system.h"
#include "samdb/util/spill_sort.h"

namespace samdb {

struct ImportOptions {
  std::vector<std::filesystem::path> sources;  // the weekly dump, then daily files in order
  std::filesystem::path out;
  std::filesystem::path canada;     // empty: none
  std::filesystem::path counties;   // empty: none
  std::filesystem::path gazetteer;  // the zip areas' points; empty: none (an update keeps its folder's)
  std::string edition;
  bool reload = false;
  bool update = false;  // sources are daily files applied to the earlier import of `out`
  // The weekly dump only when it is not the one `out` holds, then only the daily files
  // not applied yet (samdb/import/fcc_files.h).
  bool newOnly = false;
  bool wait = false;                     // when another command writes `out`, wait for it instead of failing
  bool allowShrink = false;              // may serve fewer than half the records of the build it replaces
  unsigned threads = 0;                  // 0: one per CPU this process may use
  std::size_t sortMemory = kSortMemory;  // what each sort of a full import holds in memory at most
  std::string command;                   // as the sysop typed it, for the folder lock
};

// `samdb import-uls`: reads every source, applies the local edits of the data folder and
// builds it as new files of the folder (samdb/folder/data_folder.h), keeping every licence read
// (uls-licences.bin) so that daily files can later be applied without the weekly dump;
// the files of the folder are read and written through `files`. Prints the summary to
// `out`, bad lines and progress (when `terminal`) to `err`. Throws std::runtime_error,
// leaving the live data folder as it was when the failure comes before the switch.
// With `update`, applies the daily files to the data folder built by an earlier import
// (refused when there is none), changing only the records they touch, and the zip
// points when a Gazetteer file is given. Every FCC file is known by the date it was made:
// daily files go on in that order, each once, those not newer than the weekly dump and
// those applied before left out, and DIR/uls-imported.tsv records what was imported; a
// line on `out` tells each file left out or dated by its HD rows, and why. Holds the folder's
// lock meanwhile (FolderBusy when another command holds it, unless `wait`); SIGINT or
// SIGTERM stops it with CommandStopped, the folder as it was.
void runImport(const ImportOptions& options, std::ostream& out, std::ostream& err, bool terminal,
               FileSystem& files);

}  // namespace samdb
