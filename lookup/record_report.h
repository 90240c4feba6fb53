#pragma once
// The labelled report of one callsign record, and its one-line summary.

#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

struct RecordReport {
  std::string report;       // the report lines, each ended by CR LF
  std::string summaryLine;  // callsign, name, address, city, state, zip, born; CR LF
  std::string zip;          // the zip code (US) or the 7-byte postal code (Canadian)
};

// Reports the record that starts at byte 40 of a function-4/5/7 reply. callsign is shown
// in the first line. Text fields come from record (upper-cased or not, as the caller
// hands it), binary fields from rawRecord, the reply as received. run.requestPrefix "VE"
// selects the Canadian layout. A US record not added at this BBS costs a county request,
// then, as the feature flags allow, an old-callsign request; with white pages set up the
// home BBS line is added. Throws only what the platform throws.
RecordReport reportRecord(Run& run, std::string_view callsign, std::string_view record,
                          std::string_view rawRecord);

}  // namespace zelvano
