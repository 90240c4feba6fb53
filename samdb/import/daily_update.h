#pragma once
// An update of a data folder by FCC daily files: the daily rows applied to the licences
// the folder keeps, the choice of each call sign's licence made anew, and only the
// records that change written.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "samdb/folder/file_system.h"
#include "samdb/folder/record.h"
#include "samdb/import/fcc_files.h"
#include "samdb/import/import_command.h"
#include "samdb/import/import_log.h"
#include "samdb/import/licence_state.h"

namespace samdb {

struct UlsUpdateResult {
  std::vector<int64_t> removed;  // record numbers of records that change or go
  std::vector<Record> records;   // records that change or join
  UlsCounts counts;              // of all the licences
  std::string changedState;      // ulsStateBytes of the licences changed since the base
};

// Applies daily files, in order, to the licences of an earlier import: what importUls of
// that import's sources followed by the same daily files gives, as changes. `base` holds
// the licences of the full import `ids.baseId`, `changed` those that earlier updates
// changed since (each by rising identifier). Only the licences that the daily files name
// are copied out of them; the choice of every call sign's licence is made anew, in passes
// over them all that hold none (LicenceChoice, within `sortMemory` a sort).
UlsUpdateResult updateUls(const UlsStateFile& base, const StoredLicences& changed,
                          const std::vector<std::filesystem::path>& dailies, ImportLog& log,
                          const UlsStateIds& ids, unsigned threads = 1, std::size_t sortMemory = kSortMemory);

// runImport with `update`, under the folder lock runImport holds: the daily files applied
// to the licences the folder keeps, and only the records they change written; `record`
// is what the new build records of the files imported.
void runUpdate(const ImportOptions& o, const ImportedFiles& record, std::ostream& out, std::ostream& err,
               bool terminal, FileSystem& files);

}  // namespace samdb
