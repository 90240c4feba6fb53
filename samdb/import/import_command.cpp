/*
 * Turns the options into a full build, an update by daily files, or the finding that nothing is
 * new. The FCC files are examined first; then, under the folder's lock, the record of earlier
 * imports is read and planImport chooses the files and the kind of run. The summary and the reload
 * follow once that run has returned.
 */
#include "samdb/import/import_command.h"

#include <optional>
#include <stdexcept>

#include "samdb/folder/data_folder.h"
#include "samdb/import/daily_update.h"
#include "samdb/import/fcc_files.h"
#include "samdb/import/full_import.h"
#include "samdb/serve/server_control.h"
#include "samdb/util/heap.h"
#include "samdb/util/stop_signals.h"

namespace samdb {
void runImport(const ImportOptions& o, std::ostream& out, std::ostream& err, bool terminal, FileSystem& files) {
  if (o.update && o.sources.empty()) throw std::runtime_error("--update: give the daily files to apply");
  if (o.update && (!o.canada.empty() || !o.counties.empty()))
    throw std::runtime_error("--update applies FCC daily files only; --canada and --counties need a full import");
  if (!o.update && o.sources.empty() && o.canada.empty())
    throw std::runtime_error("nothing to import: give the FCC files, --canada FILE, or both");
  giveBackLargeBlocks();
  StopSignals signals;
  try {
    // Each FCC file is dated by what it holds, before the folder is locked.
    std::vector<FccFile> fcc;
    for (const std::filesystem::path& source : o.sources) {
      fcc.push_back(examineFccFile(source));
      StopSignals::check();
    }
    FolderLock lock(files, o.out, o.command.empty() ? "samdb import-uls --out " + o.out.string() : o.command,
                    o.wait);
    std::string problem;
    // The record is read under the lock, so no other command can change it between the plan and
    // the writing.
    std::optional<ImportedFiles> before = readImportedFiles(files, o.out, problem);
    // `update` wins when `newOnly` is set as well.
    ImportMode mode = o.update ? ImportMode::kUpdate : o.newOnly ? ImportMode::kNewOnly : ImportMode::kFull;
    // Without its record, an update cannot tell the daily files applied from the others.
    if (!problem.empty() && mode == ImportMode::kUpdate)
      throw std::runtime_error(problem + ": run a full samdb import-uls with the weekly dump first");
    if (!problem.empty()) out << "samdb import-uls: " << problem << ": taken as no record\n";
    ImportPlan plan;
    if (!fcc.empty()) plan = planImport(mode, before, std::move(fcc), localTimeText());
    else plan.full = true;
    for (const std::string& line : plan.lines) out << "samdb import-uls: " << line << "\n";
    // The run gets a copy of the options in which the plan's files, in the plan's order, replace
    // the ones given.
    ImportOptions taken = o;
    taken.sources.clear();
    for (const FccFile& f : plan.sources) taken.sources.push_back(f.path);
    if (!plan.full && mode == ImportMode::kNewOnly && (!o.canada.empty() || !o.counties.empty())) {
      out << "samdb import-uls: the Canadian list and the counties wait for the next full import\n";
      taken.canada.clear();
      taken.counties.clear();
    }
    if (plan.full) {
      runFullImport(taken, plan.record, out, err, terminal, files);
    } else if (!taken.sources.empty()) {
      runUpdate(taken, plan.record, out, err, terminal, files);
    } else {
      // Nothing is built on this path, and the return skips both the summary and the reload.
      removeAbandonedFiles(files, o.out);
      out << "samdb import-uls: nothing new for " << o.out.string() << "; it is as it was\n";
      return;
    }
    out << importedSummary(plan.record);
    if (o.reload) out << reloadServer(o.out) << "\n";
  } catch (const CommandStopped& e) {
    throw CommandStopped(std::string(e.what()) + ": the import was stopped; " + o.out.string() +
                         " is as it was, its new files removed");
  }
}

}  // namespace samdb
