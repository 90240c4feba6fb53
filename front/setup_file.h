#pragma once
// The setup file ZELVANO.CFG: the SAM data path, the white-pages path and layout letter.

#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

// The three value normalisations.
std::string samDataPathValue(std::string_view line);
std::string whitePagesPathValue(std::string_view line);
std::string whitePagesLayoutValue(std::string_view line);

// Fills run.setup from ZELVANO.CFG in the current directory, or ends the run through
// setupFailure (missing file, fewer than three non-empty lines). A file that exists but
// cannot be read throws RunError.
void readSetupFile(Run& run);

// Bell and "*** Zelvano ERROR *** Bad or missing setup file, have you edited
// ZELVANO.CFG ? "; ends the run without putting the cursor back. Throws RunEnd.
[[noreturn]] void setupFailure(Run& run);

}  // namespace zelvano
