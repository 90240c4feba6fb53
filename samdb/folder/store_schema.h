#pragma once
// Inside folder/ only: the tables of sam.db (described in samdb/folder/store.h) and the
// statements the reader, the writer and the updater share. Every function may throw
// SQLite::Exception; openBuilt and checkFormat throw std::runtime_error for a foreign file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "samdb/folder/record.h"

namespace SQLite {
class Column;
class Database;
class Statement;
}  // namespace SQLite

namespace samdb {

inline constexpr std::string_view kFormat = "samdb 3";

inline constexpr const char* kSchema = R"(
CREATE TABLE records(
  number INTEGER PRIMARY KEY,
  db INTEGER NOT NULL,
  callsign TEXT NOT NULL COLLATE NOCASE,
  namekey BLOB NOT NULL,
  data BLOB NOT NULL);
CREATE TABLE names(namekey BLOB NOT NULL, callsign TEXT NOT NULL COLLATE NOCASE, number INTEGER NOT NULL,
  PRIMARY KEY(namekey, callsign, number)) WITHOUT ROWID;
CREATE TABLE counties(zip TEXT PRIMARY KEY, county TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE call_changes(old TEXT NOT NULL COLLATE NOCASE, new TEXT NOT NULL COLLATE NOCASE,
  number INTEGER NOT NULL);
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
)";

// Also made in a build of this format from before the points were kept, when it is updated.
inline constexpr const char* kPointSchema = R"(
CREATE TABLE IF NOT EXISTS zip_points(zip TEXT PRIMARY KEY, latitude INTEGER NOT NULL,
  longitude INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS record_points(number INTEGER PRIMARY KEY, latitude INTEGER NOT NULL,
  longitude INTEGER NOT NULL);
)";

inline constexpr const char* kIndexes = R"(
CREATE INDEX records_callsign ON records(callsign);
CREATE INDEX call_changes_old ON call_changes(old);
CREATE INDEX call_changes_new ON call_changes(new);
CREATE INDEX call_changes_number ON call_changes(number);
)";

// The statements that add rows, for the writer and the updater alike.
inline constexpr const char* kInsertRecord =
    "INSERT INTO records(number, db, callsign, namekey, data) VALUES(?1, ?2, ?3, ?4, ?5)";
inline constexpr const char* kInsertName = "INSERT INTO names(namekey, callsign, number) VALUES(?1, ?2, ?3)";
inline constexpr const char* kInsertCallChange = "INSERT INTO call_changes(old, new, number) VALUES(?1, ?2, ?3)";
inline constexpr const char* kInsertZipPoint =
    "INSERT INTO zip_points(zip, latitude, longitude) VALUES(?1, ?2, ?3)";
inline constexpr const char* kInsertRecordPoint =
    "INSERT INTO record_points(number, latitude, longitude) VALUES(?1, ?2, ?3)";

// A meta value of the database: "" (or 0) when it has none.
std::string metaText(SQLite::Database& db, const char* key);
int64_t metaNumber(SQLite::Database& db, const char* key);

// Refuses a file that is not a build of this samdb, naming one of an older samdb as such.
void checkFormat(SQLite::Database& db);

// A finished build opened read-only, its format unchecked. The file is never changed in
// place (a new build takes its place), so SQLite may skip its locks.
std::unique_ptr<SQLite::Database> openReadOnly(const std::filesystem::path& file);
// Opens a finished build read-only.
std::unique_ptr<SQLite::Database> openBuilt(const std::filesystem::path& file);

// The feature bits of a build: the kinds of dates its records hold, and its call changes.
uint8_t featureBits(const std::array<int64_t, 3>& dated, bool callChanges);

// A row of records, names or call_changes through its prepared statement.
void insertRecord(SQLite::Statement& s, Database which, int64_t number, std::string_view callsign,
                  std::string_view nameKey, std::string_view callRecord);
void insertName(SQLite::Statement& s, std::string_view nameKey, std::string_view callsign, int64_t number);
void insertCallChange(SQLite::Statement& change, std::string_view oldCall, std::string_view newCall,
                      int64_t number);

// Meta values put in place of any earlier ones.
void putMeta(SQLite::Database& db,
             const std::vector<std::pair<const char*, std::variant<int64_t, std::string>>>& values);
void putMeta(SQLite::Database& db, const char* key, std::string_view value);
// The meta values of a finished build that say what it holds: its identity, edition,
// feature bits (call changes read from the file) and counts.
void putBuildMeta(SQLite::Database& db, std::string_view edition, const std::array<int64_t, 3>& dated,
                  int64_t usCount, int64_t veCount, std::string_view buildId);

std::string blobOf(const SQLite::Column& c);

// Whether the database has that table; whether it holds a row of it (none without it).
bool hasTable(SQLite::Database& db, const char* name);
bool hasRows(SQLite::Database& db, const char* table);

// A point bound at parameter `at` and the one after it, or read from column `at` and the
// one after it.
void bindPoint(SQLite::Statement& s, int at, GeoPoint point);
GeoPoint pointAt(SQLite::Statement& q, int at);
// A row of zip_points or record_points through its prepared statement.
void insertZipPoint(SQLite::Statement& s, std::string_view zip, GeoPoint point);
void insertRecordPoint(SQLite::Statement& s, int64_t number, GeoPoint point);

}  // namespace samdb
