#pragma once
// Answers in the layouts of two public callsign web services, so that a logging program
// set to such a service's base URL can ask samdb instead: the US-only service answering
// /{callsign}/json and /{callsign}/xml, and the callsign database answering
// {"hamdb": {...}}. Each function returns the whole body; it never throws on stored text
// (bytes that are not UTF-8 come out as U+FFFD). Safe to call from any thread.

#include <optional>
#include <string>

#include "samdb/folder/record.h"

namespace samdb::dropin {

// One callsign as the database answers it.
struct Lookup {
  enum class Status { kFound, kChanged, kNotFound };
  Status status = Status::kNotFound;
  std::string asked;                 // the callsign asked for, upper case
  Record record;                     // kFound: its stored record (record.previousCallsign set when
                                     // known); kChanged: the record of the call that replaced it
  std::string county;                // the record's county, or empty
  std::optional<Location> location;  // where the station is, when known
  int todayYear = 0;                 // for the two-digit birth year
};

// A found call is VALID; a changed or unknown one is {"status": "INVALID"}, as that
// service answers a call that is no longer licensed.
std::string callookJson(const Lookup&);
std::string callookXml(const Lookup&);

// A found call has messages status OK; a changed or unknown one the service's not-found
// answer, every field "NOT_FOUND".
std::string hamdbJson(const Lookup&);
std::string hamdbXml(const Lookup&);

}  // namespace samdb::dropin
