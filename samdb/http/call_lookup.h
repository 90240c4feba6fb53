#pragma once
// One callsign looked up as the BBS reply shows it: a call that is no longer held is
// followed through its call changes to the call that replaced it, and the record keeps
// only the values the reply would show. Every HTTP layout answers from such a Lookup; for
// kNotFound its record holds only the callsign last looked for (the asked one, or the
// last call it changed to).

#include <string>
#include <string_view>

#include "samdb/dropin/dropin.h"
#include "samdb/folder/record.h"
#include "samdb/folder/store.h"

namespace samdb::http {

using Lookup = dropin::Lookup;

// Looks `callsign` (1 to 6 letters and digits, any case) up in the US data, else the VE
// data; a call starting with V is read as a Canadian record. Call changes are followed
// (at most 8) when the build has them. The record is cleared of what the BBS reply leaves
// out: for a Canadian record or one added at this BBS the birth year, dates and previous
// callsign; without a known county (a zip the database has no county for) the birth day,
// the licence and expiry dates and the previous callsign; for a club, military or RACES
// station the birth year; any date the build's feature bits say it does not hold.
Lookup lookUp(Store& store, std::string_view callsign, int todayYear);

// The stored record `callRecord` of `db` as the reply shows it (status kFound), as a
// listing shows each record it holds, with its location.
Lookup shownRecord(Store& store, Record record, int todayYear);

// This year by the local clock (read at most once a minute).
int currentYear();

}  // namespace samdb::http
