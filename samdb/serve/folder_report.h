#pragma once
// What `samdb status` tells of a data folder beyond its sam.db: the FCC files its build
// was imported from (samdb/folder/imported_files.h) and the builds left in samdb-builds/
// by a writer that was killed or could not remove them.

#include <filesystem>
#include <ostream>

#include "samdb/folder/file_system.h"

namespace samdb {

// Lines "  weekly dump: ..." and "  daily files: ...", one more for each daily file.
void reportImportedFiles(FileSystem& files, const std::filesystem::path& dir, std::ostream& out);

// A line "  left over:   ..." for each build folder other than the served one whose
// writer is gone, naming its owner when another user's, and what removes it.
void reportLeftovers(const std::filesystem::path& dir, std::ostream& out);

}  // namespace samdb
