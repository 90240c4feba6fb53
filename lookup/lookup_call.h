#pragma once
// The answer to a callsign request and to the information request ("?" or "H").

#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

// mode "?": the sysop's information file (samDataPath + "ZELVANO.REP"), or two lines
// saying it is missing. Any other mode: callsign is looked up, upper-cased in place and,
// where the database has call changes, replaced by the new callsign it leads to (at most
// 8 changes are followed); the reply is the record report, or the not-found line followed
// by the white-pages entry. Writes the whole body of the reply file, ending with the
// information-source line and an empty line. File failures throw RunError.
void lookupCall(Run& run, std::string& callsign, std::string_view mode);

}  // namespace zelvano
