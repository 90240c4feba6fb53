/*
 * Answers HTTP requests for callsign, name and zip lookups and for the status of the data.
 * handle() checks the limits, picks a route by path and gives back a Response; a route reads the
 * store and the loaded zip entries through Source and throws BadRequest for input it cannot use.
 * answerKey() tells which requests have an answer that may be kept and found again by path.
 * readBuildData() must have filled the build data before a zip request, as the listing searches
 * the entries it loads.
 */
#include "samdb/http/api.h"

#include <sys/stat.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "protocol/ascii.h"
#include "protocol/record_fields.h"
#include "samdb/dropin/dropin.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/grid_square.h"
#include "samdb/http/call_lookup.h"

namespace samdb::http {

namespace fields = zelvano::fields;
using Json = nlohmann::ordered_json;

namespace {

// Thrown by a route for a request it cannot answer; handle() turns it into the answer.
struct BadRequest {
  int status;
  std::string text;
};

// An empty field becomes JSON null, so a client can tell that there is no value.
Json textOrNull(const std::string& s) { return s.empty() ? Json() : Json(s); }

std::string isoDate(int year, const fields::MonthDay& md) {
  char text[40];  // room for any int, so that no date is ever cut
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, md.month, md.day);
  return text;
}

// YYYY-MM-DD, or the year alone when the day is not a day of that year.
std::string dateOrYear(int day, int year) {
  std::optional<fields::MonthDay> md = fields::monthAndDay(day, year);
  return md ? isoDate(year, *md) : std::to_string(year);
}

Json born(const Record& r, int todayYear) {
  // The stored year is read against today's year; when that gives no year, the answer is null.
  std::optional<int> year = fields::birthYear(r.birthYear, todayYear);
  if (!year) return Json();
  return dateOrYear(r.birthDay, *year);
}

// A licence granted before 1981 has no known date or year.
Json licensed(const Record& r) {
  if (!fields::hasLicenceDate(r.licenseDay, r.licenseYear) || fields::isBefore1981(r.licenseDay, r.licenseYear))
    return Json();
  return dateOrYear(r.licenseDay, fields::licenceYear(r.licenseYear));
}

// An expiry without a day of its year is not shown.
Json expires(const Record& r) {
  int year = fields::expiryYear(r.expiryYear);
  std::optional<fields::MonthDay> md = fields::monthAndDay(r.expiryDay, year);
  return md ? Json(isoDate(year, *md)) : Json();
}

std::string stationType(char cls) {
  switch (cls) {
    case 'C': return "club";
    case 'M': return "military";
    case 'R': return "races";
    // Every other letter, a blank included, counts as a person.
    default: return "person";
  }
}

// The names of the class letters the importers write that the BBS reply's table lacks,
// or that mean another class in the Canadian list.
struct ClassName {
  Database db;
  char letter;
  const char* name;
};
constexpr ClassName kClassNames[] = {
    {Database::kUS, 'P', "Technician Plus"},
    {Database::kVE, 'A', "Advanced"},
    {Database::kVE, 'B', "Basic"},
    {Database::kVE, 'C', "Club"},
    {Database::kVE, 'H', "Basic with Honours"},
};

Json licenceClass(Database db, char letter) {
  if (letter == ' ' || letter == '\0') return Json();
  std::string text(1, letter);
  // Looked up by database and letter before the shared table, so 'A' of VE gets its name here. A
  // letter that neither knows is shown as its own name.
  for (const ClassName& c : kClassNames)
    if (c.db == db && c.letter == letter) return Json{{"letter", text}, {"name", c.name}};
  const fields::LicenceClass* cls = fields::licenceClass(text);
  return Json{{"letter", text}, {"name", cls ? std::string(cls->name) : text}};
}

Json locationJson(const std::optional<Location>& l) {
  if (!l) return Json();
  return Json{{"latitude", degrees(l->point.latitude)},
              {"longitude", degrees(l->point.longitude)},
              {"grid", gridSquare(l->point)},
              {"from", l->from == Location::From::kZip ? "zip" : "record"}};
}

std::string localChange(int value) {
  return value == fields::kEditedHere ? "edited" : value == fields::kAddedHere ? "added" : "none";
}

// One holder as the BBS reply shows it.
Json holderJson(const Lookup& l) {
  const Record& r = l.record;
  Json j;
  j["callsign"] = r.callsign;
  j["database"] = databaseName(r.db);
  j["class"] = licenceClass(r.db, r.licenseClass);
  j["type"] = stationType(r.licenseClass);
  j["name"] = {{"first", textOrNull(r.first)}, {"middle", textOrNull(r.middle)}, {"last", textOrNull(r.last)}};
  j["address"] = {{"street", textOrNull(r.address)},
                  {"city", textOrNull(r.city)},
                  {"state", textOrNull(r.state)},
                  {"zip", textOrNull(r.zip)},
                  {"county", textOrNull(l.county)}};
  j["location"] = locationJson(l.location);
  j["born"] = born(r, l.todayYear);
  j["licensed"] = licensed(r);
  j["expires"] = expires(r);
  j["previous_callsign"] = textOrNull(r.previousCallsign);
  j["local_change"] = localChange(r.localChange);
  return j;
}

Json callJson(const Lookup& l) {
  Json j;
  // An unknown callsign gives just these fields. The record can still name a different callsign,
  // which then goes out as the new one.
  if (l.status == Lookup::Status::kNotFound) {
    j["status"] = "not_found";
    j["callsign"] = l.asked;
    j["new_callsign"] = l.record.callsign == l.asked ? Json() : Json(l.record.callsign);
    return j;
  }
  j["status"] = l.status == Lookup::Status::kChanged ? "changed" : "found";
  Json holder = holderJson(l);
  j["callsign"] = l.asked;
  // The holder's own callsign is left out, so that "callsign" stays the one asked for; a changed
  // one follows in "new_callsign".
  for (auto& [key, value] : holder.items())
    if (key != "callsign") j[key] = value;
  j["new_callsign"] = l.status == Lookup::Status::kChanged ? Json(l.record.callsign) : Json();
  return j;
}

Response jsonResponse(int status, const Json& j) {
  // Bytes that are not valid UTF-8 are replaced; by default dump() would throw on them.
  return Response{status, kJsonType, j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"};
}

// --- request values ---

std::optional<std::string> queryValue(const Request& r, const std::string& name) {
  auto it = r.query.find(name);
  if (it == r.query.end()) return std::nullopt;
  return it->second;
}

int limitOf(const Request& r) {
  std::optional<std::string> text = queryValue(r, "limit");
  if (!text) return kDefaultLimit;
  int value = 0;
  // The whole text must be a number: "25x" stops early, an empty text or a number too big for int
  // sets ec, and 0 is below the range.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value < 1 || value > kMaxLimit)
    throw BadRequest{400, "limit: a number from 1 to " + std::to_string(kMaxLimit)};
  return value;
}

std::string callsignOf(std::string_view text, const char* what) {
  // Upper-cased before the check, so "w1aw" is taken as "W1AW".
  std::string call = zelvano::ascii::upper(text);
  if (!isCallsign(call)) throw BadRequest{400, std::string(what) + ": not a callsign (1 to 6 letters and digits)"};
  return call;
}

// The one path segment after `prefix`, or nothing when the path is not prefix + segment.
std::optional<std::string_view> segmentAfter(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  // A further slash means some other path, which ends as 404 and not as a bad callsign or zip.
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return rest;
}

// --- routes ---

Response callRoute(std::string_view call, Source& s) {
  // A callsign that is not found is also answered with 200; the "status" field tells the cases
  // apart.
  return jsonResponse(200, callJson(lookUp(s.store, callsignOf(call, "callsign"), s.todayYear)));
}

// /callook/{callsign}/json|xml and /hamdb/{callsign}/json|xml[/{app}]: the layouts of
// two public services; nothing when the path is neither.
std::optional<Response> dropinRoute(std::string_view path, Source& s) {
  bool callook = path.starts_with("/callook/"), hamdb = path.starts_with("/hamdb/");
  if (!callook && !hamdb) return std::nullopt;
  // 9 and 7 are the lengths of the two prefixes.
  std::string_view rest = path.substr(callook ? 9 : 7);
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // For /hamdb/w1aw/json/myapp the call is "w1aw" and the format "json/myapp", cut to "json"
  // below.
  std::string_view call = rest.substr(0, slash), format = rest.substr(slash + 1);
  if (hamdb) format = format.substr(0, format.find('/'));  // the {app} after it is any name
  else if (format.find('/') != std::string_view::npos) return std::nullopt;
  if (format != "json" && format != "xml") return std::nullopt;
  // The format is checked first, so an unknown one gives 404 whatever the callsign.
  Lookup l = lookUp(s.store, callsignOf(call, "callsign"), s.todayYear);
  bool json = format == "json";
  if (callook)
    return Response{200, json ? kJsonType : kXmlType, json ? dropin::callookJson(l) : dropin::callookXml(l)};
  return Response{200, json ? kJsonType : kXmlType, json ? dropin::hamdbJson(l) : dropin::hamdbXml(l)};
}

Response listing(const Json& holders, const std::optional<std::string>& next) {
  Json j;
  j["holders"] = holders;
  // A null here tells the client that the listing is complete.
  j["next"] = next ? Json(*next) : Json();
  return jsonResponse(200, j);
}

// Lists holders by last name, with the first name as a prefix, by walking the store's name order
// from a start position. Middle initial and class are checked record by record, so a rare class
// could make the walk long; kMaxScanned bounds it.
Response findRoute(const Request& r, Source& s) {
  // Names are compared byte by byte further down, so the request values are upper-cased first.
  std::string last = zelvano::ascii::upper(queryValue(r, "last").value_or(""));
  std::string first = zelvano::ascii::upper(queryValue(r, "first").value_or(""));
  std::string middle = zelvano::ascii::upper(queryValue(r, "middle").value_or(""));
  std::string cls = zelvano::ascii::upper(queryValue(r, "class").value_or(""));
  std::string database = zelvano::ascii::upper(queryValue(r, "database").value_or("US"));
  if (last.empty()) throw BadRequest{400, "last: the last name to find is missing"};
  if (cls.size() > 1) throw BadRequest{400, "class: one letter"};
  std::optional<Database> named = databaseNamed(database);
  if (!named) throw BadRequest{400, "database: US or VE"};
  Database db = *named;
  int limit = limitOf(r);
  // Only the initial counts: "ANN" finds the same holders as "A".
  middle = middle.substr(0, 1);

  int64_t position = 0;
  int scanned = 0;
  if (std::optional<std::string> after = queryValue(r, "after")) {
    // The listing goes on after that holder.
    std::string call = callsignOf(*after, "after");
    std::optional<std::string> data = s.store.recordByCallsign(call);
    if (!data) throw BadRequest{400, "after: no holder of that callsign"};
    Record held = decodeCallRecord(*data, db);
    // Several holders can share a name, so this position is only a starting point and the loop
    // walks on to the callsign.
    position = s.store.namePosition(db, held.last, held.first, held.middle);
    for (;; ++position, ++scanned) {
      std::optional<std::string> at = s.store.recordAtPosition(db, position);
      // Gives up at the end of the names or after kMaxScanned records, for instance when the
      // callsign is not in the chosen database.
      if (!at || scanned == kMaxScanned) throw BadRequest{400, "after: not a holder of this listing"};
      if (decodeCallRecord(*at, db).callsign == call) break;
    }
    // That holder was already on the page before.
    ++position;
  } else {
    position = s.store.namePosition(db, last, first, middle);
  }

  Json holders = Json::array();
  std::optional<std::string> next;
  std::string lastCall;  // of the record before this one
  // The count starts again, so finding the place does not use up the listing's own allowance.
  for (scanned = 0;; ++position, ++scanned) {
    std::optional<std::string> data = s.store.recordAtPosition(db, position);
    if (!data) break;
    Record rec = decodeCallRecord(*data, db);
    if (rec.last != last || !rec.first.starts_with(first)) break;  // past the name in name order
    // Checked before this record is used, so next is set only when a further record of the name
    // exists. With limit 2 and three holders, the third stops the loop and next is the second. The
    // filters have not been applied to the third yet, so the following page can turn out empty.
    if (static_cast<int>(holders.size()) == limit || scanned == kMaxScanned) {
      next = lastCall;
      break;
    }
    // Set before the filters, so a page cut short by kMaxScanned goes on after the last record
    // looked at, shown or not.
    lastCall = rec.callsign;
    if (!middle.empty() && rec.middle.substr(0, 1) != middle) continue;
    if (!cls.empty() && rec.licenseClass != cls[0]) continue;
    holders.push_back(holderJson(shownRecord(s.store, std::move(rec), s.todayYear)));
  }
  return listing(holders, next);
}

Response zipRoute(std::string_view zip, const Request& r, Source& s) {
  std::optional<ZipSlot> slot = zipSlot(zip);
  if (!slot) throw BadRequest{400, "zip: not a 5-digit zip code"};
  int limit = limitOf(r);
  // Below any number a client may give, so without "after" the search starts at the first entry of
  // the zip.
  int64_t after = -1;
  if (std::optional<std::string> text = queryValue(r, "after")) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), after);
    if (ec != std::errc() || end != text->data() + text->size() || after < 0)
      throw BadRequest{400, "after: a record number"};
  }
  Json holders = Json::array();
  std::optional<std::string> next;
  int64_t lastNumber = after;
  // A file's entries are in zip order (zipEntryOrder): the holders of the zip after
  // `after` stand together from the first entry past it.
  const std::vector<ZipEntry>& entries = s.build.zips.at(static_cast<std::size_t>(slot->file));
  // Entries hold 32-bit numbers, so a larger "after" is capped and does not wrap; the listing is
  // then empty.
  const ZipEntry from{slot->suffix, static_cast<int32_t>(std::min<int64_t>(after, INT32_MAX))};
  // upper_bound skips an entry equal to from, so the holder named by "after" is not listed twice.
  // For zip 62701 after 500 the walk starts at the first entry with suffix 701 and a number above
  // 500.
  for (auto e = std::upper_bound(entries.begin(), entries.end(), from, zipEntryOrder);
       e != entries.end() && e->suffix == slot->suffix; ++e) {
    // Only an entry beyond the limit sets next, so a zip with exactly limit entries ends with
    // null.
    if (static_cast<int>(holders.size()) == limit) {
      next = std::to_string(lastNumber);
      break;
    }
    // Moved on even when the store has no record for the number, so the next page does not return
    // to it.
    lastNumber = e->number;
    if (std::optional<std::string> data = s.store.recordByNumber(e->number))
      holders.push_back(holderJson(shownRecord(s.store, decodeCallRecord(*data, Database::kUS), s.todayYear)));
  }
  return listing(holders, next);
}

Response statusRoute(Source& s) {
  Json j;
  j["edition"] = std::string(zelvano::ascii::trimTrailingBlanks(s.store.edition()));
  j["records"] = {{"US", s.store.count(Database::kUS)}, {"VE", s.store.count(Database::kVE)}};
  // A time of 0 becomes an empty text in timeText() and null in the answer; the same holds for the
  // times below.
  j["built"] = textOrNull(timeText(s.build.builtAt));
  j["imported"] = textOrNull(timeText(s.build.importedAt));
  j["updated"] = textOrNull(timeText(s.build.updatedAt));
  j["opened"] = textOrNull(timeText(s.build.openedAt));
  return jsonResponse(200, j);
}

void checkLimits(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") throw BadRequest{405, "only GET and HEAD are answered"};
  std::size_t head = 0;
  // The extra 4 bytes match the ": " and the CRLF that go with each header on the wire.
  for (const auto& [name, value] : r.headers) head += name.size() + value.size() + 4;
  if (head > kMaxRequestHead) throw BadRequest{431, "the request headers are over 8 KiB"};
  if (r.target > kMaxRequestHead) throw BadRequest{414, "the request line is over 8 KiB"};
  for (const auto& [name, value] : r.query) {
    if (name.size() > kMaxQueryValue) throw BadRequest{400, "a query parameter name is over 64 bytes"};
    if (value.size() > kMaxQueryValue) throw BadRequest{400, name + ": over 64 bytes"};
  }
}

int64_t metaSeconds(const std::filesystem::path& dbFile, const char* key) {
  std::string text = storedText(dbFile, key);
  int64_t value = 0;
  // On a text without a leading number from_chars leaves value at 0, which is then shown as no
  // time.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::string timeText(int64_t seconds) {
  if (seconds <= 0) return {};
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds(seconds)};
  // Splits the time at midnight UTC: 90061 is one day and 3661 seconds, so 1970-01-02T01:01:01Z.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss time{t - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

Response errorResponse(int status, const std::string& text) { return jsonResponse(status, Json{{"error", text}}); }

// Only BadRequest is turned into an answer here; an exception of another type goes on to the
// caller.
Response handle(const Request& request, Source& source) {
  try {
    // Runs before the routing, so a wrong method or an oversized request is refused whatever its
    // path.
    checkLimits(request);
    const std::string& path = request.path;
    if (auto call = segmentAfter(path, "/v1/call/")) return callRoute(*call, source);
    if (path == "/v1/find") return findRoute(request, source);
    if (auto zip = segmentAfter(path, "/v1/zip/")) return zipRoute(*zip, request, source);
    if (path == "/v1/status") return statusRoute(source);
    if (std::optional<Response> answer = dropinRoute(path, source)) return *answer;
    return errorResponse(404, "no such path");
  } catch (const BadRequest& bad) {
    return errorResponse(bad.status, bad.text);
  }
}

// Gives the path as the key for lookups by callsign; name, zip and status requests get none. The
// view points into the request, which must outlive it.
std::optional<std::string_view> answerKey(const Request& request) {
  const std::string& path = request.path;
  // The key is the path alone, so requests that differ in their query could not be told apart.
  if (!request.query.empty()) return std::nullopt;
  if (!path.starts_with("/v1/call/") && !path.starts_with("/callook/") && !path.starts_with("/hamdb/"))
    return std::nullopt;
  // Without this check a POST, or a request with oversized headers, could be given the kept answer
  // of a valid GET for the same path.
  try {
    checkLimits(request);
  } catch (const BadRequest&) {
    return std::nullopt;
  }
  return std::string_view(path);
}

BuildData readBuildData(const std::filesystem::path& dataDir) {
  BuildData data;
  std::filesystem::path dbFile = dataDir / kDatabaseFile;
  data.importedAt = metaSeconds(dbFile, kImportedAtKey);
  data.updatedAt = metaSeconds(dbFile, kUpdatedAtKey);
  struct stat st {};
  // When stat fails, builtAt keeps its initial value and the load goes on.
  if (::stat(dbFile.c_str(), &st) == 0) data.builtAt = st.st_mtime;
  data.openedAt = ::time(nullptr);
  data.zips.resize(kZipIndexFiles);
  for (int i = 0; i < kZipIndexFiles; ++i) {
    // A file that cannot be opened reads as empty, so its zips list no holders and the load does
    // not stop.
    std::ifstream in(dataDir / zipIndexName(i), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<ZipEntry>& entries = data.zips[static_cast<std::size_t>(i)] = parseZipIndex(bytes);
    // The zip listings search the entries in zip order, as samdb writes them.
    if (!std::is_sorted(entries.begin(), entries.end(), zipEntryOrder))
      std::sort(entries.begin(), entries.end(), zipEntryOrder);
  }
  return data;
}

}  // namespace samdb::http
