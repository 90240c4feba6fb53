#pragma once
// Changed callsigns: the new callsign of an old one (function 23) and the old callsign
// of a new one (function 24). Callers ask only when the database has call changes.

#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

// The new callsign for callsign, blanks trimmed; empty when the database has none.
// Sets run.isNewCall to whether one was found.
std::string findNewCall(Run& run, std::string_view callsign);

// The old callsign for callsign, blanks trimmed; empty when the database has none.
// Leaves run.isNewCall alone.
std::string findOldCall(Run& run, std::string_view callsign);

}  // namespace zelvano
