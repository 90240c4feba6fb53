#pragma once
// The setup file ZELVANO.CFG: the SAM data path, the white-pages path and layout letter.

#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace zelvano {

// The three value normalisations.
std::string samDataPathValue(std::string_view line);
std::string whitePagesPathValue(std::string_view line);
std::string whitePagesLayoutValue(std::string_view line);

inline constexpr char kSetupFileName[] = "ZELVANO.CFG";

// Opens ZELVANO.CFG in slot kSetupSlot and reads its value lines as written: the first
// three lines that are not empty, fewer when the file ends first. Leaves the slot
// open. Throws RunError when the file cannot be opened or read.
std::vector<std::string> readSetupLines(Platform& platform);

// Fills run.setup from ZELVANO.CFG in the current directory, or ends the run through
// setupFailure (missing file, fewer than three non-empty lines). A file that exists but
// cannot be read throws RunError.
void readSetupFile(Run& run);

// Bell and "*** Zelvano ERROR *** Bad or missing setup file, have you edited
// ZELVANO.CFG ? "; ends the run without putting the cursor back. Throws RunEnd.
[[noreturn]] void setupFailure(Run& run);

}  // namespace zelvano
