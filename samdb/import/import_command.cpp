#include "samdb/import/import_command.h"

#include <stdexcept>

#include "samdb/folder/data_folder.h"
#include "samdb/import/daily_update.h"
#include "samdb/import/full_import.h"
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
    FolderLock lock(files, o.out, o.command.empty() ? "samdb import-uls --out " + o.out.string() : o.command, o.wait);
    if (o.update) runUpdate(o, out, err, terminal, files);
    else runFullImport(o, out, err, terminal, files);
  } catch (const CommandStopped& e) {
    throw CommandStopped(std::string(e.what()) + ": the import was stopped; " + o.out.string() +
                         " is as it was, its new files removed");
  }
}

}  // namespace samdb
