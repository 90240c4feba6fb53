/*
 * Parses tab-separated text into checked Record and CountyEntry values and stops at the first
 * fault with an InputError. For records, the header line becomes a map from column to field
 * position; each later non-empty line is split, checked field by field, checked again as a whole
 * and handed to the sink before the next line is read. Records ahead of a fault have therefore
 * already reached the sink when the exception leaves. Counties are gathered and returned together,
 * so a fault there yields none.
 */
#include "samdb/build/records_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "protocol/ascii.h"
#include "protocol/sam_layout.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/grid_square.h"
#include "samdb/util/text_lines.h"
#include "samdb/util/utf8.h"

namespace samdb {

namespace {

// Indexes both kColumnNames and index_, so a new column needs its name at the same place there.
// The order also decides which missing column is reported first.
enum Column {
  kDb,
  kCallsign,
  kClass,
  kLast,
  kFirst,
  kMiddle,
  kAddress,
  kCity,
  kState,
  kZip,
  kBirthYear,
  kBirthDay,
  kExpiryDay,
  kExpiryYear,
  kLicenseDay,
  kLicenseYear,
  kLocalChange,
  kPrevious,
  kLatitude,
  kLongitude,  // optional, both or neither
  kColumnCount
};

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "db",         "callsign",    "class",       "last",         "first",        "middle",
    "address",    "city",        "state",       "zip",          "birth_year",   "birth_day",
    "expiry_day", "expiry_year", "license_day", "license_year", "local_change", "previous_callsign",
    "latitude",   "longitude"};

// Reports faults of one file.
class Reporter {
 public:
  explicit Reporter(const std::string& fileName) : fileName_(fileName) {}
  [[noreturn]] void fail(long line, std::string_view column, const std::string& message) const {
    throw InputError(fileName_ + ":" + std::to_string(line) + ":" + std::string(column) + ": " + message);
  }
  [[noreturn]] void fail(long line, std::size_t columnIndex, const std::string& message) const {
    fail(line, std::to_string(columnIndex), message);
  }

 private:
  // A reference, so the string given must outlive the reporter; the temporary from file.string()
  // lasts until the call that reads the file is over.
  const std::string& fileName_;
};

// Reads lines ended by LF or CR LF, counting them; strips a byte-order mark.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : in_(in) {}
  bool next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++number_;
    // getline removes the LF alone, so the CR of a CR LF ending is still there. One CR goes;
    // another inside a text field is refused later as control character 0Dh.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Left in place, the mark would become part of the first column name and make it unknown.
    if (number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    return true;
  }
  long number() const { return number_; }

 private:
  std::istream& in_;
  long number_ = 0;
};

// A fault in text: bytes that are not UTF-8, or a control character.
std::optional<std::string> textFault(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", c);
      return std::string("control character ") + hex + "h";
    }
    // Stepping by the decoded length keeps i on the first byte of a character. "D\xE9" passes the
    // D, then fails at E9, which opens a longer sequence that the text cuts short.
    uint32_t cp = 0;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) return std::string("not UTF-8 text");
    i += n;
  }
  return std::nullopt;
}

// An empty field is 0; otherwise decimal digits up to `high`.
std::optional<int> numberField(std::string_view s, int high) {
  if (s.empty()) return 0;
  // Six digits keep v at 999999 or below, so the sum in the loop cannot overflow int. Leading
  // zeros count: "000097" is 97, "0000097" is refused.
  if (s.size() > 6) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > high) return std::nullopt;
  return v;
}

// Holds the state of one pass over a records file. fields_ views the text of the current line and
// is good only until run() reads the next one; index_ and width_ last from the header on.
// readHeader must come before readRecord, which relies on both.
class RecordsReader {
 public:
  RecordsReader(std::istream& in, const std::string& fileName) : lines_(in), report_(fileName) {}

  void run(const RecordSink& sink) {
    std::string line;
    if (!lines_.next(line)) report_.fail(1, 1, "no header line");
    readHeader(line);
    while (lines_.next(line)) {
      if (line.empty()) continue;
      sink(readRecord(line), lines_.number());
    }
  }

 private:
  void readHeader(const std::string& line) {
    splitFields(line, '\t', fields_);
    index_.fill(-1);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      std::string_view name = fields_[i];
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      std::size_t c = 0;
      while (c < kColumnCount && kColumnNames[c] != name) ++c;
      if (c == kColumnCount) report_.fail(1, i + 1, "unknown column \"" + std::string(name) + "\"");
      if (index_[c] >= 0) report_.fail(1, i + 1, "column \"" + std::string(name) + "\" named twice");
      index_[c] = static_cast<int>(i);
    }
    // The point's columns may be left out together.
    bool point = index_[kLatitude] >= 0 || index_[kLongitude] >= 0;
    // Goes in Column order, so a header of just db and callsign is faulted at class. With latitude
    // alone, point is true and longitude is faulted; with neither, both are passed over.
    for (std::size_t c = 0; c < kColumnCount; ++c)
      if (index_[c] < 0 && (point || (c != kLatitude && c != kLongitude)))
        report_.fail(1, kColumnNames[c], "missing column");
    width_ = fields_.size();
  }

  // Needs a column the header named: index_ is -1 for a latitude or longitude left out.
  std::string_view field(Column c) const { return fields_[index_[c]]; }

  std::string text(Column c) const {
    std::string_view s = field(c);
    if (auto fault = textFault(s)) report_.fail(lines_.number(), kColumnNames[c], *fault);
    return std::string(s);
  }

  int number(Column c, int high) const {
    std::optional<int> v = numberField(field(c), high);
    if (!v)
      report_.fail(lines_.number(), kColumnNames[c],
                   "bad number \"" + std::string(field(c)) + "\" (0 to " + std::to_string(high) + ")");
    return *v;
  }

  Record readRecord(const std::string& line) {
    long n = lines_.number();
    splitFields(line, '\t', fields_);
    if (fields_.size() != width_) {
      // Points at the first column missing or too many: with 18 expected, 2 found gives column 3
      // and 19 found gives column 19.
      std::size_t column = std::min(fields_.size(), width_) + 1;
      report_.fail(n, column,
                   "expected " + std::to_string(width_) + " columns, found " + std::to_string(fields_.size()));
    }
    Record r;
    std::string db = zelvano::ascii::upper(text(kDb));
    if (std::optional<Database> named = databaseNamed(db)) r.db = *named;
    else report_.fail(n, kColumnNames[kDb], "unknown database \"" + db + "\" (US or VE)");
    r.callsign = text(kCallsign);
    std::string cls = text(kClass);
    // Checks the length alone, in bytes; whether a single character is a letter is left to
    // checkRecord below.
    if (cls.size() > 1)
      report_.fail(n, kColumnNames[kClass], "unknown class \"" + cls + "\" (one letter A-Z or empty)");
    r.licenseClass = cls.empty() ? ' ' : cls[0];
    r.last = text(kLast);
    r.first = text(kFirst);
    r.middle = text(kMiddle);
    r.address = text(kAddress);
    r.city = text(kCity);
    r.state = text(kState);
    r.zip = text(kZip);
    r.birthYear = text(kBirthYear);
    r.birthDay = number(kBirthDay, INT16_MAX);
    r.expiryDay = number(kExpiryDay, INT16_MAX);
    r.expiryYear = number(kExpiryYear, UINT8_MAX);
    r.licenseDay = number(kLicenseDay, INT16_MAX);
    r.licenseYear = number(kLicenseYear, UINT8_MAX);
    // The bound of 3 lets 2 through, so 2 is refused by itself; an empty field counts as 0.
    std::optional<int> local = numberField(field(kLocalChange), 3);
    if (!local || *local == 2)
      report_.fail(n, kColumnNames[kLocalChange],
                   "bad local_change \"" + std::string(field(kLocalChange)) + "\" (0, 1 or 3)");
    r.localChange = *local;
    r.previousCallsign = text(kPrevious);
    if (index_[kLatitude] >= 0) r.point = point();
    // Runs last because its rules span fields: the zip limit, for one, depends on r.db, 5
    // characters for US and 7 for VE.
    if (auto fault = checkRecord(r)) report_.fail(n, fault->column, fault->message);
    return r;
  }

  // The record's own point: both columns filled, or neither.
  std::optional<GeoPoint> point() const {
    std::string_view lat = field(kLatitude), lon = field(kLongitude);
    // One filled and one empty is a fault, not a missing point: "42" with "" goes past this test
    // and fails as a bad longitude.
    if (lat.empty() && lon.empty()) return std::nullopt;
    std::optional<int32_t> latitude = parseDegrees(lat, kMaxLatitude);
    if (!latitude)
      report_.fail(lines_.number(), kColumnNames[kLatitude],
                   "bad latitude \"" + std::string(lat) + "\" (decimal degrees, -90 to 90)");
    std::optional<int32_t> longitude = parseDegrees(lon, kMaxLongitude);
    if (!longitude)
      report_.fail(lines_.number(), kColumnNames[kLongitude],
                   "bad longitude \"" + std::string(lon) + "\" (decimal degrees, -180 to 180)");
    return GeoPoint{*latitude, *longitude};
  }

  LineReader lines_;
  Reporter report_;
  std::vector<std::string_view> fields_;
  std::array<int, kColumnCount> index_{};
  std::size_t width_ = 0;
};

std::ifstream openInput(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InputError(file.string() + ": cannot open: " + std::strerror(errno));
  return in;
}

}  // namespace

void readRecords(std::istream& in, const std::string& fileName, const RecordSink& sink) {
  RecordsReader(in, fileName).run(sink);
}

void readRecordsFile(const std::filesystem::path& file, const RecordSink& sink) {
  std::ifstream in = openInput(file);
  readRecords(in, file.string(), sink);
  // The line loop ends alike at the end of the file and on a read error; without this test a file
  // read in part would pass as complete. Its records have reached the sink by then.
  if (in.bad()) throw InputError(file.string() + ": read error");
}

std::vector<CountyEntry> readCounties(std::istream& in, const std::string& fileName) {
  LineReader lines(in);
  Reporter report(fileName);
  std::vector<CountyEntry> counties;
  std::unordered_map<std::string, long> seen;
  std::vector<std::string_view> fields;
  std::string line;
  while (lines.next(line)) {
    long n = lines.number();
    if (line.empty()) continue;
    splitFields(line, '\t', fields);
    if (fields.size() != 2)
      report.fail(n, std::min<std::size_t>(fields.size(), 2) + 1,
                  "expected 2 columns, found " + std::to_string(fields.size()));
    if (n == 1 && zelvano::ascii::upper(fields[0]) == "ZIP" && zelvano::ascii::upper(fields[1]) == "COUNTY")
      continue;
    std::string zip(fields[0]);
    bool digits = zip.size() == 5 && zelvano::ascii::allDigits(zip);
    if (!digits) report.fail(n, "zip", "zip \"" + zip + "\" is not 5 digits");
    if (auto fault = textFault(fields[1])) report.fail(n, "county", *fault);
    std::string_view county = fields[1];
    std::size_t first = county.find_first_not_of(' ');
    if (first == std::string_view::npos) report.fail(n, "county", "empty county");
    county = county.substr(first, county.find_last_not_of(' ') + 1 - first);
    // The county answer holds the name and its NUL from byte 4 of a short reply.
    constexpr std::size_t kCountyLimit = zelvano::sam::kShortReply - zelvano::sam::kShortResult - 1;
    if (county.size() > kCountyLimit)
      report.fail(n, "county",
                  "county \"" + std::string(county) + "\" longer than " + std::to_string(kCountyLimit) +
                      " characters");
    // emplace leaves an existing entry alone, so it->second is the line that first gave the zip.
    auto [it, added] = seen.emplace(zip, n);
    if (!added) report.fail(n, "zip", "zip \"" + zip + "\" already on line " + std::to_string(it->second));
    counties.push_back({zip, std::string(fields[1])});
  }
  return counties;
}

std::vector<CountyEntry> readCountiesFile(const std::filesystem::path& file) {
  std::ifstream in = openInput(file);
  auto counties = readCounties(in, file.string());
  if (in.bad()) throw InputError(file.string() + ": read error");
  return counties;
}

}  // namespace samdb
