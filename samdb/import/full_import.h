#pragma once
// A full import into a data folder: the FCC weekly dump (and daily files after it), the
// Canadian list and counties read, the local edits of the folder applied, and the whole
// folder written anew, its licences kept for later daily updates.

#include <ostream>

#include "samdb/folder/file_system.h"
#include "samdb/import/fcc_files.h"
#include "samdb/import/import_command.h"

namespace samdb {

// runImport without `update`, under the folder lock runImport holds; `record` is what the
// new build records of the files imported.
void runFullImport(const ImportOptions& o, const ImportedFiles& record, std::ostream& out, std::ostream& err,
                   bool terminal, FileSystem& files);

}  // namespace samdb
