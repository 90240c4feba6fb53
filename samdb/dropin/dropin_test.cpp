/*
 * Checks the four answer functions in two ways: their structure against sample files, and single
 * values against expected text. For structure, our answer and the sample are both reduced to lists
 * of paths in document order, so values may differ but order and nesting may not, nor may the
 * kinds of JSON values. For values, a table of cases picks a layout by its index in kLayouts,
 * builds a Lookup with lookupOf from a variation on usRecord, and reads one path through valueAt.
 * The samples are read from the directory SAMDB_DROPIN_TESTDATA.
 */
#include "samdb/dropin/dropin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace samdb::dropin {
namespace {

using Json = nlohmann::ordered_json;
using Status = Lookup::Status;

std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(SAMDB_DROPIN_TESTDATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A missing file reads as empty text, so this names the file that could not be read. The check
  // does not stop the test: a JSON comparison then fails again when it parses the empty text.
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// Every key path of a JSON tree in document order, with the kind of value it holds.
void jsonPaths(const Json& j, const std::string& at, std::vector<std::string>& out) {
  // Anything but an object is a leaf, arrays included. For {"current":{"callsign":"X"}} the list
  // is ":object", "/current:object", "/current/callsign:string".
  if (!j.is_object()) {
    out.push_back(at + (j.is_string() ? ":string" : ":" + std::string(j.type_name())));
    return;
  }
  out.push_back(at + ":object");
  for (const auto& [key, value] : j.items()) jsonPaths(value, at + "/" + key, out);
}

std::vector<std::string> jsonPaths(const std::string& text) {
  std::vector<std::string> out;
  // The root has the empty path. Text that is not JSON makes parse throw, which fails the test.
  jsonPaths(Json::parse(text), "", out);
  return out;
}

// Each element of an XML document as its path from the root, in document order, with its
// text as written (still escaped).
std::vector<std::pair<std::string, std::string>> xmlElements(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> open;
  // Tags are found by their angle brackets alone. That works because < and > within text are
  // escaped, so a bare one belongs to a tag.
  for (std::size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i)) {
    std::size_t end = text.find('>', i);
    if (end == std::string::npos) break;
    std::string tag = text.substr(i + 1, end - i - 1);
    // Moving past the tag before any `continue` is what lets the loop advance.
    i = end + 1;
    // The XML declaration is no element and has no closing tag, so it must not go on the stack.
    if (tag.starts_with('?')) continue;
    if (tag.starts_with('/')) {
      // Relies on well-formed input: a closing tag with no open element would pop an empty vector.
      open.pop_back();
      continue;
    }
    bool selfClosing = tag.ends_with('/');
    // Without the slash removed, <c/> would be listed as "c/" and not match <c></c>.
    if (selfClosing) tag.pop_back();
    // Cuts off attributes: `hamdb version="1.0"` becomes hamdb. With no space, find gives npos and
    // substr keeps the whole tag.
    std::string name = tag.substr(0, tag.find(' '));
    std::string path;
    for (const std::string& o : open) path += o + "/";
    path += name;
    std::size_t next = text.find('<', i);
    // The text runs to the next tag. For an element that holds others it is just the white space
    // before the first child.
    out.emplace_back(path, selfClosing ? "" : text.substr(i, next - i));
    if (!selfClosing) open.push_back(name);
  }
  return out;
}

std::vector<std::string> xmlPaths(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& [path, value] : xmlElements(text)) out.push_back(path);
  return out;
}

// A value of an answer: a JSON pointer, or an XML element path (its first match).
std::string valueAt(const std::string& answer, const std::string& path) {
  // The leading slash tells the two apart, as paths from xmlElements never start with one. A
  // missing key or a value that is not a string throws, which fails the test.
  if (path.starts_with('/')) return Json::parse(answer).at(Json::json_pointer(path)).get<std::string>();
  for (const auto& [at, value] : xmlElements(answer))
    if (at == path) return value;
  // Without this, a missing element would look the same as one with empty text, which many cases
  // expect.
  ADD_FAILURE() << "no element " << path;
  return {};
}

// The base record that the cases vary. It has no previous callsign and no local change, so a case
// that needs either sets it itself.
Record usRecord() {
  Record r;
  r.db = Database::kUS;
  r.callsign = "K1ABC";
  r.licenseClass = 'E';
  r.first = "JANE";
  r.middle = "Q";
  r.last = "DOE";
  r.address = "12 ELM ST";
  r.city = "SPRINGFIELD";
  r.state = "IL";
  r.zip = "62701";
  r.birthYear = "61";
  // Day 74 of a common year is 31 + 28 + 15. The licence year is stored as 119 for 2019, while the
  // expiry year below has two digits.
  r.licenseDay = 74, r.licenseYear = 119;  // March 15, 2019
  r.expiryDay = 74, r.expiryYear = 29;     // March 15, 2029
  return r;
}

Lookup lookupOf(Status status, Record r, std::optional<Location> location = std::nullopt) {
  Lookup l;
  l.location = location;
  l.status = status;
  // For a changed call the record is the one that replaced it, so the call asked for has to differ
  // from the record's. This must come before the move below, which may empty r.callsign.
  l.asked = status == Status::kChanged ? "N1OLD" : r.callsign;
  l.record = std::move(r);
  l.county = "SANGAMON";
  l.todayYear = 2026;
  return l;
}

// One answer function with its two samples; isJson chooses how their structures are compared.
struct Layout {
  const char* name;
  std::function<std::string(const Lookup&)> answer;
  bool isJson;
  const char* foundFixture;
  const char* notFoundFixture;
};

// FieldValues refers to these by position, 0 to 3, so a new layout belongs at the end.
const Layout kLayouts[] = {
    {"callook json", callookJson, true, "callook_valid.json", "callook_invalid.json"},
    {"callook xml", callookXml, false, "callook_valid.xml", "callook_invalid.xml"},
    {"hamdb json", hamdbJson, true, "hamdb_found.json", "hamdb_not_found.json"},
    {"hamdb xml", hamdbXml, false, "hamdb_found.xml", "hamdb_not_found.xml"},
};

TEST(DropinTest, AnswersHaveTheStructureOfThePublishedSamples) {
  struct Case {
    Status status;
    bool found;  // compared with the found sample, else the not-found one
  };
  static const Case kCases[] = {{Status::kFound, true}, {Status::kChanged, false}, {Status::kNotFound, false}};
  for (const Layout& layout : kLayouts) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(layout.name) + " status " + std::to_string(int(c.status)));
      // A changed call keeps the full record, so an answer that wrongly showed it as found would
      // not match the structure of the callook samples.
      Record r = usRecord();
      if (c.status == Status::kNotFound) r = Record{};
      std::string ours = layout.answer(lookupOf(c.status, r));
      std::string sample = readFixture(c.found ? layout.foundFixture : layout.notFoundFixture);
      if (layout.isJson) EXPECT_EQ(jsonPaths(ours), jsonPaths(sample));
      else EXPECT_EQ(xmlPaths(ours), xmlPaths(sample));
    }
  }
}

TEST(DropinTest, FieldValues) {
  Record club = usRecord();
  // A club has its whole name in `last`, so the joined name must come out without leading spaces.
  club.callsign = "W1CLB", club.licenseClass = 'C', club.first = "", club.middle = "";
  club.last = "SPRINGFIELD ARC";
  Record before1981 = usRecord();
  // The day and year are filled in, yet the grant date is expected to be empty.
  before1981.licenseDay = 58, before1981.licenseYear = 81;
  Record leap = usRecord();
  // Day 60 falls on February 29 in a leap year (31 + 29) and on March 1 in a common one (31 + 28 +
  // 1), so the two dates test both.
  leap.licenseDay = 60, leap.licenseYear = 124;  // February 29, 2024
  leap.expiryDay = 60, leap.expiryYear = 95;     // March 1, 1995
  Record added = usRecord();
  // The dates of usRecord stay set, so an empty expiry date shows that they are held back and not
  // merely absent.
  added.localChange = 3;
  Record renamed = usRecord();
  renamed.previousCallsign = "KB1ZZZ";
  Record canadian;
  canadian.db = Database::kVE;
  // The class letter is set on purpose: the "VE class" case expects it not to be shown.
  canadian.callsign = "VE3XYZ", canadian.licenseClass = 'A';
  canadian.first = "MARIE", canadian.last = "TREMBLAY";
  canadian.address = "5 RUE PRINCIPALE", canadian.city = "OTTAWA", canadian.state = "ON";
  canadian.zip = "K1A 0B1";
  Record marked = usRecord();
  marked.address = "1 <A&B> \"C\" ST";
  Record latin1 = usRecord();
  // 0xD1 would start a two-byte sequence, but the O after it cannot continue one. Just that byte
  // is replaced and the O is kept.
  latin1.last = "MU\xD1OZ";  // a Latin-1 byte, not UTF-8

  struct Case {
    const char* what;
    int layout;  // index into kLayouts
    Status status;
    Record record;
    const char* path;
    std::string expected;
    // Last and with a default, so that cases without a location can leave it out.
    std::optional<Location> location{};
  };
  // Millionths of a degree, so 39781700 is 39.781700. Its grid square is EM59es: longitude + 180
  // is 90.35, which gives E (4 × 20), 5 (5 × 2) and e (0.35 × 12 = 4.2); latitude + 90 is 129.78,
  // which gives M (12 × 10), 9 and s (0.78 × 24 = 18.8).
  const Location springfield{{39781700, -89650100}, Location::From::kZip};
  // The form of the path must suit the layout: 0 and 2 are JSON and take a pointer, 1 and 3 are
  // XML and take an element path. Expected XML values are written escaped, as xmlElements does not
  // decode them.
  const Case kCases[] = {
      {"status", 0, Status::kFound, usRecord(), "/status", "VALID"},
      {"changed is invalid", 0, Status::kChanged, usRecord(), "/status", "INVALID"},
      {"changed is invalid", 1, Status::kChanged, usRecord(), "callook/status", "INVALID"},
      {"type", 0, Status::kFound, usRecord(), "/type", "PERSON"},
      {"class word", 0, Status::kFound, usRecord(), "/current/operClass", "EXTRA"},
      {"class word", 1, Status::kFound, usRecord(), "callook/current/class", "EXTRA"},
      {"club type", 0, Status::kFound, club, "/type", "CLUB"},
      {"club class", 0, Status::kFound, club, "/current/operClass", ""},
      {"club name", 1, Status::kFound, club, "callook/name", "SPRINGFIELD ARC"},
      {"name", 0, Status::kFound, usRecord(), "/name", "JANE Q DOE"},
      {"address", 0, Status::kFound, usRecord(), "/address/line1", "12 ELM ST"},
      {"city line", 1, Status::kFound, usRecord(), "callook/address/line2", "SPRINGFIELD, IL 62701"},
      {"grant date", 0, Status::kFound, usRecord(), "/otherInfo/grantDate", "03/15/2019"},
      {"expiry date", 1, Status::kFound, usRecord(), "callook/otherinfo/expirydate", "03/15/2029"},
      {"leap day", 0, Status::kFound, leap, "/otherInfo/grantDate", "02/29/2024"},
      {"expiry in the 1900s", 0, Status::kFound, leap, "/otherInfo/expiryDate", "03/01/1995"},
      {"before 1981", 0, Status::kFound, before1981, "/otherInfo/grantDate", ""},
      {"added here: no dates", 0, Status::kFound, added, "/otherInfo/expiryDate", ""},
      {"previous call", 0, Status::kFound, renamed, "/previous/callsign", "KB1ZZZ"},
      {"previous call", 1, Status::kFound, renamed, "callook/previous/callsign", "KB1ZZZ"},
      {"no location", 0, Status::kFound, usRecord(), "/location/gridsquare", ""},
      {"no location", 2, Status::kFound, usRecord(), "/hamdb/callsign/lat", ""},
      {"latitude", 0, Status::kFound, usRecord(), "/location/latitude", "39.781700", springfield},
      {"longitude", 1, Status::kFound, usRecord(), "callook/location/longitude", "-89.650100", springfield},
      {"grid square", 0, Status::kFound, usRecord(), "/location/gridsquare", "EM59es", springfield},
      {"grid", 2, Status::kFound, usRecord(), "/hamdb/callsign/grid", "EM59es", springfield},
      {"lat", 3, Status::kFound, usRecord(), "hamdb/callsign/lat", "39.7817000", springfield},
      {"lon", 2, Status::kFound, usRecord(), "/hamdb/callsign/lon", "-89.6501000", springfield},
      {"escaped", 1, Status::kFound, marked, "callook/address/line1", "1 &lt;A&amp;B&gt; &quot;C&quot; ST"},
      {"not UTF-8", 0, Status::kFound, latin1, "/name", "JANE Q MU\xEF\xBF\xBDOZ"},
      {"not UTF-8", 1, Status::kFound, latin1, "callook/name", "JANE Q MU\xEF\xBF\xBDOZ"},

      {"message", 2, Status::kFound, usRecord(), "/hamdb/messages/status", "OK"},
      {"class letter", 2, Status::kFound, usRecord(), "/hamdb/callsign/class", "E"},
      {"expires", 2, Status::kFound, usRecord(), "/hamdb/callsign/expires", "03/15/2029"},
      {"status", 3, Status::kFound, usRecord(), "hamdb/callsign/status", "A"},
      {"first name", 2, Status::kFound, usRecord(), "/hamdb/callsign/fname", "JANE"},
      {"last name", 3, Status::kFound, usRecord(), "hamdb/callsign/name", "DOE"},
      {"city", 2, Status::kFound, usRecord(), "/hamdb/callsign/addr2", "SPRINGFIELD"},
      {"US country", 3, Status::kFound, usRecord(), "hamdb/callsign/country", "United States"},
      {"club class", 2, Status::kFound, club, "/hamdb/callsign/class", ""},
      {"VE country", 2, Status::kFound, canadian, "/hamdb/callsign/country", "Canada"},
      {"VE country", 3, Status::kFound, canadian, "hamdb/callsign/country", "Canada"},
      {"VE postal code", 2, Status::kFound, canadian, "/hamdb/callsign/zip", "K1A 0B1"},
      {"VE class", 2, Status::kFound, canadian, "/hamdb/callsign/class", ""},
      {"changed is not found", 2, Status::kChanged, usRecord(), "/hamdb/messages/status", "NOT_FOUND"},
      {"changed is not found", 3, Status::kChanged, usRecord(), "hamdb/callsign/call", "NOT_FOUND"},
      {"unknown", 2, Status::kNotFound, Record{}, "/hamdb/callsign/name", "NOT_FOUND"},
      {"escaped", 3, Status::kFound, marked, "hamdb/callsign/addr1", "1 &lt;A&amp;B&gt; &quot;C&quot; ST"},
      {"not UTF-8", 2, Status::kFound, latin1, "/hamdb/callsign/name", "MU\xEF\xBF\xBDOZ"},
      {"not UTF-8", 3, Status::kFound, latin1, "hamdb/callsign/name", "MU\xEF\xBF\xBDOZ"},
  };
  for (const Case& c : kCases) {
    const Layout& layout = kLayouts[c.layout];
    SCOPED_TRACE(std::string(layout.name) + ": " + c.what + " " + c.path);
    EXPECT_EQ(valueAt(layout.answer(lookupOf(c.status, c.record, c.location)), c.path), c.expected);
  }
}

}  // namespace
}  // namespace samdb::dropin
