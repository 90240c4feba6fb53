#pragma once
// The SQLite file sam.db: answering from it (Store); writing it once is StoreWriter
// (samdb/folder/store_writer.h), changing a copy in place StoreUpdater
// (samdb/folder/store_updater.h), its tables samdb/folder/store_schema.h.
//
//   records(number INTEGER PRIMARY KEY, db, callsign, namekey, data)
//     number   the record number
//     db       0 US, 1 VE
//     callsign upper case, compared ignoring case
//     namekey  nameOrderKey of the record: the name order is the byte order of this key,
//              then the callsign
//     data     the 122-byte CallRecord as served
//   names(namekey, callsign, number), keyed in that order: the name order of the records
//   counties(zip PRIMARY KEY, county), call_changes(old, new, number), meta(key, value)
//   zip_points(zip PRIMARY KEY, latitude, longitude)   the internal point of a 5-digit zip's
//            area (the Census Gazetteer), in millionths of a degree
//   record_points(number PRIMARY KEY, latitude, longitude)   a record's own point (given
//            with a hand-made record), which takes the place of its zip's
//   A build of this format made before the points were kept lacks both tables: it has none.
//
// No position in the name order is stored, so that changing one record touches one row:
// a Store counts positions from the name index when it opens the file, once for all
// Stores of the same build.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "samdb/folder/record.h"

namespace SQLite {
class Database;
class Exception;
class Statement;
}  // namespace SQLite

namespace samdb {

inline constexpr int64_t kFirstBuildNumber = 100000000;

// Bytes whose order is the name order: the database, then last, first and middle
// name, each compared as bytes, a shorter name before a longer one that begins with it.
std::string nameOrderKey(Database db, std::string_view last, std::string_view first, std::string_view middle);

// A record as the store takes it: in its stored form (storedRecord, upper case and cut),
// with its CallRecord and its name key. The record must have passed checkRecord.
struct StoreReady {
  Record stored;
  std::string callRecord, nameKey;
};
StoreReady readyForStore(const Record& record);

struct NameOrder;

// A new identity for a build or an update, kept in its meta values.
std::string newBuildId();

// The text of a SQLite failure, given errno as the catch found it: a write refused for
// want of room says "the disk is full (...)" as every file write does (samdb/util/fd.h),
// where SQLite says "disk I/O error" for a write past the file-size limit.
std::string sqliteFailureText(const SQLite::Exception& e, int error);
// A meta value of a finished build ("" when it has none); throws std::runtime_error for a
// missing or foreign file.
std::string storedText(const std::filesystem::path& dbFile, const char* key);
inline constexpr const char* kLicencesKey = "licences";
// The number of records a finished build serves (US and VE), also of a build of an older
// samdb; none when there is no such file or it cannot be read as a build.
std::optional<int64_t> servedRecords(const std::filesystem::path& dbFile);
// When the import of a build and the last change made to it in place (daily files, a
// local edit) ran, in Unix seconds: a finished StoreWriter has kImportedAtKey (now,
// unless put before finish), a finished StoreUpdater sets kUpdatedAtKey.
inline constexpr const char* kImportedAtKey = "imported_at";
inline constexpr const char* kUpdatedAtKey = "updated_at";

// Read-only answers from a built database. Not thread-safe: give each thread its own
// Store. Opening throws std::runtime_error for a missing or foreign file.
class Store {
 public:
  explicit Store(const std::filesystem::path& file);
  ~Store();

  // The first record with that callsign (upper case) in the US data, else the VE data.
  std::optional<std::string> recordByCallsign(std::string_view callsign);
  std::optional<std::string> recordByNumber(int64_t number);
  // Position of the first record of `db` whose name does not come before the key
  // (upper case); count(db) when there is none.
  int64_t namePosition(Database db, std::string_view last, std::string_view first, std::string_view middle);
  std::optional<std::string> recordAtPosition(Database db, int64_t position);
  std::optional<std::string> county(std::string_view zip);
  std::optional<std::string> newCallsign(std::string_view oldCall);
  std::optional<std::string> oldCallsign(std::string_view newCall);
  // Where the record of `db` with that callsign (upper case) and zip is: its own point,
  // else for a US record the point of its zip's first 5 characters; none when neither
  // is known.
  std::optional<Location> location(Database db, std::string_view callsign, std::string_view zip);

  const std::string& edition() const { return edition_; }  // 9 characters
  uint8_t features() const { return features_; }
  int64_t count(Database db) const { return db == Database::kVE ? veCount_ : usCount_; }

 private:
  std::optional<std::string> firstText(SQLite::Statement& query);

  std::unique_ptr<SQLite::Database> db_;
  std::unique_ptr<SQLite::Statement> byCall_, byNumber_, position_, county_, newCall_, oldCall_;
  std::unique_ptr<SQLite::Statement> zipPoint_, ownPoint_;  // none when the build has no such points
  std::shared_ptr<const NameOrder> order_;
  std::string edition_;
  uint8_t features_ = 0;
  int64_t usCount_ = 0, veCount_ = 0;
};

// The records of a finished build with callsign `callsign` (upper case), US first, each
// with its record number, previous callsign and own point: what a local edit changes.
std::vector<Record> recordsWithCallsign(const std::filesystem::path& dbFile, std::string_view callsign);
// The lowest record number from 100,000,000 up that no record of the build has.
int64_t firstFreeNumber(const std::filesystem::path& dbFile);

// A build read back: every record with its record number, local_change, previous callsign
// and own point, in record-number order; the counties; the zip points; the edition.
BuildInput loadBuildInput(const std::filesystem::path& dbFile);

}  // namespace samdb
