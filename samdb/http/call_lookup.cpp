/*
 * Answers a callsign query with a record cut down to what the reply may show. lookUp tries the
 * asked call and then each call that replaced it, and hands the first stored record to
 * shownRecord. That one blanks fields through keepShown and then adds the location, which rests on
 * callsign and zip, two fields the blanking leaves alone. The year is passed in by the caller, and
 * currentYear can supply it from a value shared by all threads.
 */
#include "samdb/http/call_lookup.h"

#include <time.h>

#include <atomic>
#include <optional>

#include "protocol/ascii.h"
#include "protocol/record_fields.h"
#include "protocol/sam_layout.h"
#include "samdb/folder/call_record_codec.h"

namespace samdb::http {

namespace fields = zelvano::fields;
namespace sam = zelvano::sam;

namespace {

// A chain of call changes longer than this is taken for a loop.
constexpr int kMaxCallChanges = 8;

std::string trimmed(std::string_view s) { return std::string(zelvano::ascii::trimBlanks(s)); }

void clearDates(Record& r) {
  r.birthDay = 0;
  r.licenseDay = r.licenseYear = 0;
  r.expiryDay = r.expiryYear = 0;
  r.previousCallsign.clear();
}

// Keeps what the reply shows of the record of `asked`.
void keepShown(Store& store, bool canadian, Lookup& out) {
  Record& r = out.record;
  uint8_t features = store.features();
  // Returning here leaves out.county unset and skips the licence class step, whose birth fields
  // are already cleared.
  if (canadian || r.localChange == fields::kAddedHere) {
    clearDates(r);
    r.birthYear.clear();
    if (canadian) r.localChange = 0;
    return;
  }
  // substr(0, 5) accepts a shorter or empty zip, as position 0 is never past the end.
  std::optional<std::string> county = store.county(std::string_view(r.zip).substr(0, 5));
  if (!county) {
    clearDates(r);
  } else {
    out.county = trimmed(*county);
    if (!(features & sam::kBirthDayBit)) r.birthDay = 0;
    if (!(features & sam::kLicenseDateBit)) r.licenseDay = r.licenseYear = 0;
    if (!(features & sam::kExpiryDateBit)) r.expiryDay = r.expiryYear = 0;
    if (features & sam::kCallChangesBit) r.previousCallsign = trimmed(store.oldCallsign(r.callsign).value_or(""));
  }
  const fields::LicenceClass* cls = fields::licenceClass(std::string_view(&r.licenseClass, 1));
  if (cls && cls->clearsBorn) {
    r.birthYear.clear();
    r.birthDay = 0;
  }
}

}  // namespace

Lookup lookUp(Store& store, std::string_view callsign, int todayYear) {
  Lookup out;
  out.asked = zelvano::ascii::upper(std::string(callsign));
  out.todayYear = todayYear;
  // Decided once from the asked call, so a call reached through changes is still decoded as the
  // same database.
  bool canadian = !out.asked.empty() && out.asked[0] == 'V';
  std::string call = out.asked;
  // changes counts the replacements followed: 0 is the asked call itself, and with a limit of 8 at
  // most 9 calls are tried.
  for (int changes = 0;; ++changes) {
    if (std::optional<std::string> data = store.recordByCallsign(call)) {
      Lookup found =
          shownRecord(store, decodeCallRecord(*data, canadian ? Database::kVE : Database::kUS), todayYear);
      found.status = changes == 0 ? Lookup::Status::kFound : Lookup::Status::kChanged;
      // shownRecord set asked to the record's own callsign; after a change the two differ, so the
      // caller's call is put back.
      found.asked = std::move(out.asked);
      return found;
    }
    if (!(store.features() & sam::kCallChangesBit) || changes == kMaxCallChanges) break;
    std::string next = trimmed(store.newCallsign(call).value_or(""));
    if (next.empty()) break;
    call = zelvano::ascii::upper(next);
  }
  out.record.callsign = call;
  return out;
}

Lookup shownRecord(Store& store, Record record, int todayYear) {
  Lookup out;
  out.status = Lookup::Status::kFound;
  out.todayYear = todayYear;
  out.record = std::move(record);
  out.asked = out.record.callsign;
  keepShown(store, out.record.db == Database::kVE, out);
  out.location = store.location(out.record.db, out.record.callsign, out.record.zip);
  return out;
}

int currentYear() {
  // Read from the clock once a minute: localtime_r takes a process-wide lock.
  static std::atomic<int64_t> known{0};  // minute << 16 | year
  time_t now = ::time(nullptr);
  int64_t minute = now / 60;
  int64_t k = known.load(std::memory_order_relaxed);
  // Minute and year share one atomic, so a reader cannot pair a new minute with an old year.
  // Minute 29000000 with 2025 is stored as 1900544002025; shifting right by 16 gives the minute,
  // the low 16 bits the year.
  if (k >> 16 == minute) return static_cast<int>(k & 0xFFFF);
  tm local{};
  ::localtime_r(&now, &local);
  int year = local.tm_year + 1900;
  known.store(minute << 16 | year, std::memory_order_relaxed);
  return year;
}

}  // namespace samdb::http
