#pragma once
// One callsign record as samdb stores and serves it, and what a build is made of.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace samdb {

enum class Database { kUS, kVE };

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
  std::string callsign;      // upper case, at most 6 characters
  char licenseClass = ' ';   // one letter, blank when none
  std::string last, first, middle;
  std::string address, city, state;
  std::string zip;           // US: 5 characters; VE: the 7-character postal code
  std::string birthYear;     // two digits, or empty
  int birthDay = 0, expiryDay = 0, expiryYear = 0, licenseDay = 0, licenseYear = 0;
  int localChange = 0;       // 0, 1 edited at this BBS, 3 added at this BBS
  std::string previousCallsign;  // the callsign this one replaced, or empty
  int64_t recordNumber = 0;  // 0: numbered by the build from 100,000,000 up
};

struct CountyEntry {
  std::string zip;     // 5 characters
  std::string county;  // upper case
};

struct BuildInput {
  std::vector<Record> records;
  std::vector<CountyEntry> counties;
  std::string edition;  // empty: the build's month and year, as "DEC 2026 "
  std::string licencesId;  // ties the build to the licence file of the import it came from
};

}  // namespace samdb
