#pragma once
// Building a data folder: DIR/sam.db and the zip index files DIR/ZI.00 to DIR/ZI.99.

#include <filesystem>
#include <string>

#include "samdb/record.h"

namespace samdb {

// Builds everything beside the live files and renames each into place only when the
// whole build is complete; a failure leaves an earlier build untouched. Records are
// stored upper case and cut to their record fields. Throws std::runtime_error.
void buildDataFolder(const BuildInput& input, const std::filesystem::path& outDir);

}  // namespace samdb
