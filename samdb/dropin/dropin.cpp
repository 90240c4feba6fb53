/*
 * Turns one Lookup into the body of an answer in either of two layouts, each as JSON or as XML.
 * Each layout has a struct of plain strings, Callook or Hamdb, that is filled once from the
 * record; the JSON and XML functions then only arrange those strings, so a rule changed in
 * callookOf or hamdbOf reaches both forms. Output order is part of the layout: ordered_json and
 * the initializer lists keep keys as they are written here. In a found answer a value that is not
 * known is written as empty text, and its key or element stays.
 */
#include "samdb/dropin/dropin.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "protocol/ascii.h"
#include "protocol/record_fields.h"
#include "samdb/dropin/xml_writer.h"
#include "samdb/folder/grid_square.h"

namespace samdb::dropin {

namespace {

namespace fields = zelvano::fields;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNotFound = "NOT_FOUND";
constexpr std::string_view kInvalid = "INVALID";

const fields::LicenceClass* classOf(const Record& r) {
  // The class is a single char in the record with no terminator, hence the explicit length of 1.
  // Callers must allow for a null result.
  return fields::licenceClass(std::string_view(&r.licenseClass, 1));
}

// Club, military and RACES stations hold no operator class of a person.
bool isStation(const Record& r) {
  const fields::LicenceClass* c = classOf(r);
  // A letter that licenceClass does not know counts as no station, so hamdbOf still shows that
  // letter.
  return c && c->clearsBorn;
}

// MM/DD/YYYY of day-of-year `day`, as both services write dates; empty when there is none.
std::string serviceDate(int day, int year) {
  std::optional<fields::MonthDay> md = fields::monthAndDay(day, year);
  if (!md) return {};
  // Even three ints of 11 characters each, two slashes and the terminator take 36 bytes, so the
  // text is not cut.
  char text[40];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", md->month, md->day, year);
  return text;
}

// A record added at this BBS shows no dates, as in the BBS reply.
bool hasDates(const Record& r) { return r.localChange != fields::kAddedHere; }

std::string grantDate(const Record& r) {
  if (!hasDates(r) || !fields::hasLicenceDate(r.licenseDay, r.licenseYear) ||
      fields::isBefore1981(r.licenseDay, r.licenseYear))
    return {};
  // The stored year is not the calendar year: day 74 of year 119 comes out as 03/15/2019.
  return serviceDate(r.licenseDay, fields::licenceYear(r.licenseYear));
}

std::string expiryDate(const Record& r) {
  if (!hasDates(r)) return {};
  // The stored year has two digits and expiryYear picks the century: 29 gives 2029 and 95 gives
  // 1995. A day that monthAndDay refuses leaves the date empty.
  return serviceDate(r.expiryDay, fields::expiryYear(r.expiryYear));
}

// Joins the parts that are not empty with `separator`.
std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    // The separator goes in only when a part is already there, so a missing first or middle name
    // leaves no stray space: JANE, empty, DOE gives "JANE DOE".
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// Named text fields, in the order a layout writes them.
using Fields = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The views in `fields` point at the caller's strings, so keys and values are copied into the
// object. A key given twice would overwrite the first value, not add a second.
Json toJson(Fields fields) {
  Json object = Json::object();
  for (const auto& [key, value] : fields) object[std::string(key)] = std::string(value);
  return object;
}

// An element holding one element for each field.
void group(XmlWriter& x, std::string_view name, Fields fields) {
  x.open(name);
  for (const auto& [key, value] : fields) x.element(key, value);
  x.close();
}

// nlohmann throws on a string that is not UTF-8 unless told to replace.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The fields of the US-only service's answer for a found call.
struct Callook {
  // Text before any JSON or XML escaping, which dumped and XmlWriter do later.
  std::string type, currentCall, currentClass, previousCall, name, line1, line2, latitude, longitude, grid,
      grantDate, expiryDate;
};

// Degrees as the two services write them: six decimals and seven.
constexpr int kCallookDecimals = 6, kHamdbDecimals = 7;

Callook callookOf(const Lookup& l) {
  const Record& r = l.record;
  const fields::LicenceClass* c = classOf(r);
  Callook out;
  // The type comes from the letter itself, so a blank or unknown letter also answers PERSON.
  switch (r.licenseClass) {
    case 'C': out.type = "CLUB"; break;
    case 'M': out.type = "MILITARY"; break;
    case 'R': out.type = "RACES"; break;
    default: out.type = "PERSON"; break;
  }
  // The class is written as a word in capitals, so 'E' becomes EXTRA. It stays empty for a station
  // and for a letter with no known class.
  if (c && !c->clearsBorn) out.currentClass = zelvano::ascii::upper(c->name);
  out.currentCall = r.callsign;
  out.previousCall = r.previousCallsign;
  out.name = joined({r.first, r.middle, r.last}, " ");
  out.line1 = r.address;
  // City and state are joined first, then the zip: "SPRINGFIELD, IL 62701". Without a state the
  // comma goes too, giving "SPRINGFIELD 62701".
  out.line2 = joined({joined({r.city, r.state}, ", "), r.zip}, " ");
  if (l.location) {
    out.latitude = degreesText(l.location->point.latitude, kCallookDecimals);
    out.longitude = degreesText(l.location->point.longitude, kCallookDecimals);
    out.grid = gridSquare(l.location->point);
  }
  out.grantDate = grantDate(r);
  out.expiryDate = expiryDate(r);
  return out;
}

// The fields of the callsign database's answer, in its XML order; every one NOT_FOUND
// for a call it does not hold.
struct Hamdb {
  std::string call, cls, expires, grid, lat, lon, status, fname, mi, name, suffix, addr1, addr2, state, zip,
      country, message;
};

Hamdb hamdbOf(const Lookup& l) {
  // A changed call takes this path as well, although its record is filled: that record belongs to
  // the call that replaced it and must not be shown as the one asked for.
  if (l.status != Lookup::Status::kFound) {
    std::string n(kNotFound);
    // One `n` for each member, in a plain aggregate. A member added to Hamdb needs another here,
    // or it is left empty in the not-found answer.
    return {n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n, n};
  }
  const Record& r = l.record;
  Hamdb out;
  out.call = r.callsign;
  if (r.db == Database::kUS) {
    // The Canadian list has no licence letters of the FCC's, no dates and no status.
    if (!isStation(r) && r.licenseClass != ' ') out.cls = std::string(1, r.licenseClass);
    out.expires = expiryDate(r);
    out.status = "A";
    out.country = "United States";
  } else {
    out.country = "Canada";
  }
  // The name parts stay separate here, unlike the single joined name of Callook. Nothing sets
  // suffix, so it is empty for a found call.
  out.fname = r.first;
  out.mi = r.middle;
  out.name = r.last;
  out.addr1 = r.address;
  out.addr2 = r.city;
  out.state = r.state;
  out.zip = r.zip;
  if (l.location) {
    out.grid = gridSquare(l.location->point);
    out.lat = degreesText(l.location->point.latitude, kHamdbDecimals);
    out.lon = degreesText(l.location->point.longitude, kHamdbDecimals);
  }
  out.message = "OK";
  return out;
}

}  // namespace

std::string callookJson(const Lookup& l) {
  // nlohmann reads a brace list holding one string-and-value pair as an object, so the body is
  // {"status":"INVALID"} with no other key.
  if (l.status != Lookup::Status::kFound) return dumped(Json{{"status", std::string(kInvalid)}});
  Callook c = callookOf(l);
  Json j;
  j["status"] = "VALID";
  j["type"] = c.type;
  j["current"] = toJson({{"callsign", c.currentCall}, {"operClass", c.currentClass}});
  // The literal empty strings here and below keep keys in the answer for which this layout fills
  // no value.
  j["previous"] = toJson({{"callsign", c.previousCall}, {"operClass", ""}});
  j["trustee"] = toJson({{"callsign", ""}, {"name", ""}});
  j["name"] = c.name;
  j["address"] = toJson({{"line1", c.line1}, {"line2", c.line2}, {"attn", ""}});
  j["location"] = toJson({{"latitude", c.latitude}, {"longitude", c.longitude}, {"gridsquare", c.grid}});
  j["otherInfo"] = toJson({{"grantDate", c.grantDate},
                           {"expiryDate", c.expiryDate},
                           {"lastActionDate", ""},
                           {"frn", ""},
                           {"ulsUrl", ""}});
  return dumped(j);
}

std::string callookXml(const Lookup& l) {
  // kPair writes an empty value as <attn></attn>, and each level is indented by one tab.
  XmlWriter x("\t", XmlWriter::Empty::kPair);
  x.open("callook");
  if (l.status != Lookup::Status::kFound) {
    x.element("status", kInvalid);
    // finish closes the callook element that is still open.
    return x.finish();
  }
  Callook c = callookOf(l);
  x.element("status", "VALID");
  x.element("type", c.type);
  // The XML names differ from the JSON ones: class for operClass, and lower-case otherinfo with
  // its fields.
  group(x, "current", {{"callsign", c.currentCall}, {"class", c.currentClass}});
  group(x, "previous", {{"callsign", c.previousCall}, {"class", ""}});
  group(x, "trustee", {{"callsign", ""}, {"name", ""}});
  x.element("name", c.name);
  group(x, "address", {{"line1", c.line1}, {"line2", c.line2}, {"attn", ""}});
  group(x, "location", {{"latitude", c.latitude}, {"longitude", c.longitude}, {"gridsquare", c.grid}});
  group(x, "otherinfo",
        {{"grantdate", c.grantDate},
         {"expirydate", c.expiryDate},
         {"lastactiondate", ""},
         {"frn", ""},
         {"ulsurl", ""}});
  return x.finish();
}

std::string hamdbJson(const Lookup& l) {
  // No status check is needed: hamdbOf has already filled the fields for a call that was not
  // found, so both answers have the same keys.
  Hamdb h = hamdbOf(l);
  // The JSON form puts status after expires, unlike the XML form.
  Json callsign = toJson({{"call", h.call},
                          {"class", h.cls},
                          {"expires", h.expires},
                          {"status", h.status},
                          {"grid", h.grid},
                          {"lat", h.lat},
                          {"lon", h.lon},
                          {"fname", h.fname},
                          {"mi", h.mi},
                          {"name", h.name},
                          {"suffix", h.suffix},
                          {"addr1", h.addr1},
                          {"addr2", h.addr2},
                          {"state", h.state},
                          {"zip", h.zip},
                          {"country", h.country}});
  Json j;
  // Indexing creates the missing objects, and the order of these statements is the order of the
  // keys.
  j["hamdb"]["version"] = "1";
  j["hamdb"]["callsign"] = std::move(callsign);
  j["hamdb"]["messages"] = toJson({{"status", h.message}});
  return dumped(j);
}

std::string hamdbXml(const Lookup& l) {
  Hamdb h = hamdbOf(l);
  // With an empty indent each line starts at the margin, and an empty value is written as
  // <suffix/>.
  XmlWriter x("", XmlWriter::Empty::kSelfClosing);
  x.open("hamdb", "version=\"1.0\"");
  group(x, "callsign",
        {{"call", h.call},
         {"class", h.cls},
         {"expires", h.expires},
         {"grid", h.grid},
         {"lat", h.lat},
         {"lon", h.lon},
         {"status", h.status},
         {"fname", h.fname},
         {"mi", h.mi},
         {"name", h.name},
         {"suffix", h.suffix},
         {"addr1", h.addr1},
         {"addr2", h.addr2},
         {"state", h.state},
         {"zip", h.zip},
         {"country", h.country}});
  group(x, "messages", {{"status", h.message}});
  return x.finish();
}

}  // namespace samdb::dropin
