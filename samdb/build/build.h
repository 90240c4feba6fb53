#pragma once
// Building a data folder: DIR/sam.db and the zip index files DIR/ZI.00 to DIR/ZI.99.

#include <filesystem>

#include "samdb/builder.h"
#include "samdb/record.h"

namespace samdb {

// Builds everything as new files of the data folder (samdb/data_folder.h), the side files
// too, and puts them in place only when the whole build is complete; a failure before
// the switch leaves an earlier build untouched. Records are stored upper case and cut
// to their record fields. Throws std::runtime_error.
void buildDataFolder(const BuildInput& input, const std::filesystem::path& outDir, FileSystem& files,
                     const SideFiles& sideFiles = {});

}  // namespace samdb
