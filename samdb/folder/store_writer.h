#pragma once
// Writing a new sam.db once, for a build (the tables: samdb/folder/store.h).

#include "samdb/folder/store.h"

namespace samdb {

// Creates a new database file where there is none, in one transaction without a journal
// (the file is put in place only when whole). Records go in by rising number, their
// names (addName) by name order, the other rows in any order; finish() writes the indexes
// and meta values, commits and closes. Destroying an unfinished writer leaves a file that
// must be thrown away.
class StoreWriter {
 public:
  explicit StoreWriter(const std::filesystem::path& file);
  ~StoreWriter();

  void addRecord(Database db, int64_t number, std::string_view callsign, std::string_view nameKey,
                 std::string_view callRecord);
  void addName(std::string_view nameKey, std::string_view callsign, int64_t number);
  void addCounty(std::string_view zip, std::string_view county);
  void addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number);
  void addZipPoint(std::string_view zip, GeoPoint point);
  void addRecordPoint(int64_t number, GeoPoint point);
  // A further meta value (before finish).
  void putText(const char* key, std::string_view value);
  // `dated` counts the records with a birth day, a licence date and an expiry date.
  void finish(std::string_view edition, const std::array<int64_t, 3>& dated, int64_t usCount, int64_t veCount,
              std::string_view buildId);

 private:
  std::unique_ptr<SQLite::Database> db_;
  std::unique_ptr<SQLite::Statement> record_, name_, county_, change_, zipPoint_, recordPoint_;
};

}  // namespace samdb
