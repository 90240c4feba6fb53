#pragma once
// One callsign record as samdb stores and serves it, and what a build is made of.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace samdb {

enum class Database { kUS, kVE };

// A place on the earth in millionths of a degree: latitude -90,000,000 (south) to
// 90,000,000, longitude -180,000,000 (west) to 180,000,000.
struct GeoPoint {
  int32_t latitude = 0, longitude = 0;
  bool operator==(const GeoPoint&) const = default;
};

// Where a station is, as the HTTP answers give it: a point of its own (given with a
// hand-made record) or the internal point of its 5-digit zip's area.
struct Location {
  enum class From { kRecord, kZip };
  GeoPoint point;
  From from = From::kZip;
};
// "US" or "VE", as files, commands and answers name the databases.
inline const char* databaseName(Database db) { return db == Database::kVE ? "VE" : "US"; }
// The database of that name ("US" or "VE"); none for any other text.
inline std::optional<Database> databaseNamed(std::string_view name) {
  if (name == "US") return Database::kUS;
  if (name == "VE") return Database::kVE;
  return std::nullopt;
}
// A callsign's key among those of both databases: "US:W1AW".
inline std::string recordKey(Database db, std::string_view callsign) {
  return std::string(databaseName(db)) + ":" + std::string(callsign);
}

struct Record {
  Database db = Database::kUS;
  std::string callsign;     // upper case, at most 6 characters
  char licenseClass = ' ';  // one letter, blank when none
  std::string last, first, middle;
  std::string address, city, state;
  std::string zip;        // US: 5 characters; VE: the 7-character postal code
  std::string birthYear;  // two digits, or empty
  int birthDay = 0, expiryDay = 0, expiryYear = 0, licenseDay = 0, licenseYear = 0;
  int localChange = 0;            // 0, 1 edited at this BBS, 3 added at this BBS
  std::string previousCallsign;   // the callsign this one replaced, or empty
  int64_t recordNumber = 0;       // 0: numbered by the build from 100,000,000 up
  std::optional<GeoPoint> point;  // its own point; none: its zip's, if known
};

struct CountyEntry {
  std::string zip;     // 5 characters
  std::string county;  // upper case
};

// The internal point of a zip code's area (the Census Gazetteer of ZCTAs).
struct ZipPoint {
  std::string zip;  // 5 digits
  GeoPoint point;
};

struct BuildInput {
  std::vector<Record> records;
  std::vector<CountyEntry> counties;
  std::string edition;                   // empty: the build's month and year, as "DEC 2026 "
  std::string licencesId;                // ties the build to the licence file of the import it came from
  std::vector<ZipPoint> zipPoints = {};  // by rising zip
};

}  // namespace samdb
