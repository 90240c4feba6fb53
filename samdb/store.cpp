/*
 * Keeps one build as an SQLite file and does the three jobs around it. StoreWriter fills a new
 * file in one transaction, StoreUpdater changes a copy of an existing one, and Store answers
 * lookups from a finished file opened read-only. The free functions read single values or turn a
 * build back into records. The `meta` table ties these together: finish() writes the counts,
 * feature bits and build identity there, and Store relies on them, using the counts to split the
 * name list into its US and VE halves and the identity to share that list between Stores.
 */
#include "samdb/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <variant>
#include <vector>

#include "protocol/sam_layout.h"
#include "samdb/call_record_codec.h"

namespace samdb {

namespace {

// Compared as a whole when a build is opened; the digits are also read as a number to recognise
// older builds. Raising the number makes existing builds count as older, so they are refused until
// rebuilt.
constexpr std::string_view kFormat = "samdb 3";

// `names` is stored in the order of its primary key, so walking it yields the name order without a
// sort. `namekey` is a BLOB and therefore compares byte by byte, zero bytes included.
// `call_changes` keeps its hidden rowid, and lookups use it to pick the change that was entered
// first.
constexpr const char* kSchema = R"(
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
constexpr const char* kPointSchema = R"(
CREATE TABLE IF NOT EXISTS zip_points(zip TEXT PRIMARY KEY, latitude INTEGER NOT NULL,
  longitude INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS record_points(number INTEGER PRIMARY KEY, latitude INTEGER NOT NULL,
  longitude INTEGER NOT NULL);
)";

// Created by StoreWriter::finish() after all rows are in, which costs less than keeping four
// indexes up to date during the load.
constexpr const char* kIndexes = R"(
CREATE INDEX records_callsign ON records(callsign);
CREATE INDEX call_changes_old ON call_changes(old);
CREATE INDEX call_changes_new ON call_changes(new);
CREATE INDEX call_changes_number ON call_changes(number);
)";

// A file name as an SQLite URI path.
std::string uriPath(const std::filesystem::path& file) {
  std::string out;
  // The loop variable is unsigned, because a byte above 127 held in a signed char would print as a
  // long negative number. A space becomes "%20" and the two UTF-8 bytes C3 A9 become "%C3%A9";
  // left alone, a '?' in a name would end the path and start the URI's options.
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A key that is not there reads as an empty string, so callers cannot tell it from an empty value.
std::string metaText(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, "SELECT value FROM meta WHERE key = ?1");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

// A key that is not there reads as 0, which suits the counts this is used for.
int64_t metaNumber(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, "SELECT value FROM meta WHERE key = ?1");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// A build of an older samdb: "samdb N" with N below this one's.
bool olderFormat(std::string_view format) {
  constexpr std::string_view kPrefix = "samdb ";
  if (!format.starts_with(kPrefix) || !kFormat.starts_with(kPrefix)) return false;
  std::string_view n = format.substr(kPrefix.size());
  // Four digits at most keep std::stoi within range. With this format at 3, "samdb 2" is older,
  // while "samdb 3", "samdb 4" and "samdb x" are not.
  if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return std::stoi(std::string(n)) < std::stoi(std::string(kFormat.substr(kPrefix.size())));
}

// Refuses a file that is not a build of this samdb, naming one of an older samdb as such.
void checkFormat(SQLite::Database& db) {
  // A file without the `meta` table fails in the query itself, with SQLite's own error; one that
  // has the table but no format falls through to the last throw.
  std::string format = metaText(db, "format");
  if (format == kFormat) return;
  if (olderFormat(format))
    throw std::runtime_error("built by an older samdb (format \"" + format +
                             "\"): a full `samdb import-uls` (or `samdb build`) rebuilds it");
  throw std::runtime_error("not a samdb database");
}

// A finished build opened read-only, its format unchecked. The file is never changed in
// place (a new build takes its place), so SQLite may skip its locks.
std::unique_ptr<SQLite::Database> openReadOnly(const std::filesystem::path& file) {
  return std::make_unique<SQLite::Database>("file:" + uriPath(file) + "?mode=ro&immutable=1",
                                            SQLite::OPEN_READONLY | SQLite::OPEN_URI);
}

// Opens a finished build read-only.
std::unique_ptr<SQLite::Database> openBuilt(const std::filesystem::path& file) {
  // Checked first so that a missing file gives a plain message instead of SQLite's.
  if (!std::filesystem::is_regular_file(file))
    throw std::runtime_error(file.string() + ": no such database file");
  try {
    auto db = openReadOnly(file);
    checkFormat(*db);
    // Pages are read straight from the mapped file, not copied into each connection.
    db->exec("PRAGMA mmap_size = 4294967296");
    return db;
  } catch (const std::exception& e) {
    // The format and SQLite errors do not name the file, so the path is put in front here.
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

// `dated` counts the records that have a birth day, a license date and an expiry date, in that
// order. One such record is enough to set the bit.
uint8_t featureBits(const std::array<int64_t, 3>& dated, bool callChanges) {
  namespace sam = zelvano::sam;
  return static_cast<uint8_t>((dated[0] > 0 ? sam::kBirthDayBit : 0) | (dated[1] > 0 ? sam::kLicenseDateBit : 0) |
                              (dated[2] > 0 ? sam::kExpiryDateBit : 0) | (callChanges ? sam::kCallChangesBit : 0));
}

// Also runs the two UPDATE statements of StoreUpdater, which use the same parameter numbers. The
// one that keeps the callsign has no ?3, but its highest number is 5, so binding 3 is still valid
// and has no effect. Keep the numbering alike in all three.
void insertRecord(SQLite::Statement& s, Database which, int64_t number, std::string_view callsign,
                  std::string_view nameKey, std::string_view callRecord) {
  s.bind(1, number);
  s.bind(2, which == Database::kVE ? 1 : 0);
  s.bind(3, std::string(callsign));
  // Bound without a copy: the bytes must stay in place until the statement has run, which it does
  // before this function returns.
  s.bindNoCopy(4, static_cast<const void*>(nameKey.data()), static_cast<int>(nameKey.size()));
  s.bindNoCopy(5, static_cast<const void*>(callRecord.data()), static_cast<int>(callRecord.size()));
  s.exec();
  s.reset();
}

void putMeta(SQLite::Database& db, const std::vector<std::pair<const char*, std::variant<int64_t, std::string>>>& values) {
  // OR REPLACE lets finish() set keys that are already there, as in an updated build.
  SQLite::Statement meta(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  for (const auto& [key, value] : values) {
    meta.bind(1, key);
    // The variant decides the stored type: numbers go in as integers for metaNumber(), the rest as
    // text.
    if (const auto* n = std::get_if<int64_t>(&value)) meta.bind(2, *n);
    else meta.bind(2, std::get<std::string>(value));
    meta.exec();
    meta.reset();
  }
}

// Copies the bytes, because SQLite's pointer is good only until the statement moves on or is
// reset. The length is taken from the column, so zero bytes inside are kept; it serves text
// columns as well.
std::string blobOf(const SQLite::Column& c) {
  return std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes()));
}

bool hasTable(SQLite::Database& db, const char* name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.bind(1, name);
  return q.executeStep();
}

// Whether the build holds a row of that table; a build without the table holds none.
bool hasRows(SQLite::Database& db, const char* table) {
  // A table name cannot be a bound parameter, so it becomes part of the SQL; pass fixed names
  // only. The table is looked up first because preparing a query on a missing one throws.
  return hasTable(db, table) && SQLite::Statement(db, std::string("SELECT 1 FROM ") + table + " LIMIT 1").executeStep();
}

// Binds the point at `at` and the one after it.
void bindPoint(SQLite::Statement& s, int at, GeoPoint p) {
  s.bind(at, p.latitude);
  s.bind(at + 1, p.longitude);
}

GeoPoint pointAt(SQLite::Statement& q, int at) { return {q.getColumn(at).getInt(), q.getColumn(at + 1).getInt()}; }

}  // namespace

// Seconds, nanoseconds and process number joined by dots, as in "1750000000.5.4242". Stores with
// the same identity share one name order, so two different builds must not carry the same one.
std::string newBuildId() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "." + std::to_string(::getpid());
}

// Goes through the format check, so it throws for a missing file or another format, and returns an
// empty string for a key the build lacks.
std::string storedText(const std::filesystem::path& dbFile, const char* key) {
  return metaText(*openBuilt(dbFile), key);
}

// Takes a build of any samdb format, older ones included, since it skips checkFormat() and asks
// just for the prefix. Whatever fails to open or to read gives no value instead of an exception.
std::optional<int64_t> servedRecords(const std::filesystem::path& dbFile) {
  try {
    auto db = openReadOnly(dbFile);
    if (!metaText(*db, "format").starts_with("samdb ")) return std::nullopt;
    return metaNumber(*db, "us_count") + metaNumber(*db, "ve_count");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A US entry for JANE DOE becomes 00 "DOE" 00 "JANE" 00, and a Canadian one starts with 01. The
// first byte puts all US names before all VE names. The zero between the parts sorts below every
// letter, so DOE with any first name comes before DOES. The reserved 3 are that first byte and the
// two separators.
std::string nameOrderKey(Database db, std::string_view last, std::string_view first,
                         std::string_view middle) {
  std::string key;
  key.reserve(3 + last.size() + first.size() + middle.size());
  key += db == Database::kVE ? '\1' : '\0';
  key.append(last);
  key += '\0';
  key.append(first);
  key += '\0';
  key.append(middle);
  return key;
}

StoreWriter::StoreWriter(const std::filesystem::path& file) {
  // The tables are created without IF NOT EXISTS, so the path must not hold a build already. The
  // page size is set before them because it is fixed once the file has content.
  db_ = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // A failed build is thrown away whole, so no journal is needed; the data folder layer
  // flushes the file to the disk before it is put in place. Rows that come in key
  // order fill large pages at the end of each tree, so the cache need not hold them.
  db_->exec("PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
            "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -32768;");
  db_->exec(kSchema);
  db_->exec(kPointSchema);
  // One transaction covers the whole load and ends in finish(); without it every row would be a
  // transaction of its own.
  db_->exec("BEGIN");
  record_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO records(number, db, callsign, namekey, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  name_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO names(namekey, callsign, number) VALUES(?1, ?2, ?3)");
  county_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO counties(zip, county) VALUES(?1, ?2)");
  change_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO call_changes(old, new, number) VALUES(?1, ?2, ?3)");
  zipPoint_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO zip_points(zip, latitude, longitude) VALUES(?1, ?2, ?3)");
  recordPoint_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO record_points(number, latitude, longitude) VALUES(?1, ?2, ?3)");
}

StoreWriter::~StoreWriter() = default;

namespace {

// The order of calls counts: lookups take the row with the lowest rowid, so of several changes
// with the same old callsign the first one added is the one found.
void insertCallChange(SQLite::Statement& change, std::string_view oldCall, std::string_view newCall,
                      int64_t number) {
  change.bind(1, std::string(oldCall));
  change.bind(2, std::string(newCall));
  change.bind(3, number);
  change.exec();
  change.reset();
}

// The key goes in as a blob, the type the column is searched with; as text it would never match,
// since SQLite does not treat text and blob as equal.
void insertName(SQLite::Statement& s, std::string_view nameKey, std::string_view callsign, int64_t number) {
  s.bindNoCopy(1, static_cast<const void*>(nameKey.data()), static_cast<int>(nameKey.size()));
  s.bind(2, std::string(callsign));
  s.bind(3, number);
  s.exec();
  s.reset();
}

void putMeta(SQLite::Database& db, const char* key, std::string_view value) {
  SQLite::Statement meta(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  meta.bind(1, key);
  meta.bind(2, std::string(value));
  meta.exec();
}

}  // namespace

// Fills `records` alone. The matching row in `names` needs a call of addName(), and the number of
// those rows must equal the two counts given to finish(), or the finished build is refused when a
// Store opens it.
void StoreWriter::addRecord(Database which, int64_t number, std::string_view callsign,
                            std::string_view nameKey, std::string_view callRecord) {
  insertRecord(*record_, which, number, callsign, nameKey, callRecord);
}

void StoreWriter::addName(std::string_view nameKey, std::string_view callsign, int64_t number) {
  insertName(*name_, nameKey, callsign, number);
}

// The ZIP is the primary key, so adding one twice throws.
void StoreWriter::addCounty(std::string_view zip, std::string_view county) {
  county_->bind(1, std::string(zip));
  county_->bind(2, std::string(county));
  county_->exec();
  county_->reset();
}

// `number` ties the change to its record, so that an update can drop it together with that record.
void StoreWriter::addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number) {
  insertCallChange(*change_, oldCall, newCall, number);
}

// As with counties, a ZIP added twice throws.
void StoreWriter::addZipPoint(std::string_view zip, GeoPoint point) {
  zipPoint_->bind(1, std::string(zip));
  bindPoint(*zipPoint_, 2, point);
  zipPoint_->exec();
  zipPoint_->reset();
}

// For a record that has a place of its own; location() prefers it to the point of the ZIP.
void StoreWriter::addRecordPoint(int64_t number, GeoPoint point) {
  recordPoint_->bind(1, number);
  bindPoint(*recordPoint_, 2, point);
  recordPoint_->exec();
  recordPoint_->reset();
}

// May be called at any time before finish(). The keys finish() sets itself replace what was put
// here, except the import time, which is left as put.
void StoreWriter::putText(const char* key, std::string_view value) { putMeta(*db_, key, value); }

void StoreWriter::finish(std::string_view edition, const std::array<int64_t, 3>& dated, int64_t usCount,
                         int64_t veCount, std::string_view buildId) {
  // The statements belong to the connection and must be gone before it closes, so they are
  // released ahead of it; nothing can be added after this.
  record_.reset();
  name_.reset();
  county_.reset();
  change_.reset();
  zipPoint_.reset();
  recordPoint_.reset();
  // After the last row and before the commit, so the indexes are part of the same transaction.
  db_->exec(kIndexes);
  // The feature bit depends on whether a change was stored at all. The query is a temporary and
  // ends with this line, so it does not stand in the way of the commit.
  bool changes = SQLite::Statement(*db_, "SELECT 1 FROM call_changes LIMIT 1").executeStep();
  putMeta(*db_, {{"format", std::string(kFormat)},
                 {"build_id", std::string(buildId)},
                 {"edition", std::string(edition)},
                 {"features", int64_t{featureBits(dated, changes)}},
                 {"us_count", usCount},
                 {"ve_count", veCount},
                 {"birth_days", dated[0]},
                 {"license_dates", dated[1]},
                 {"expiry_dates", dated[2]}});
  {
    // OR IGNORE, unlike putMeta(): a time stored earlier with putText() stays, and the current
    // time fills in only when there is none.
    SQLite::Statement imported(*db_, "INSERT OR IGNORE INTO meta(key, value) VALUES(?1, ?2)");
    imported.bind(1, kImportedAtKey);
    imported.bind(2, std::to_string(::time(nullptr)));
    imported.exec();
  }
  db_->exec("COMMIT");
  db_.reset();
}

StoreUpdater::StoreUpdater(const std::filesystem::path& file) {
  db_ = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE);
  // The file is a copy that is thrown away on failure. The pages that the changes of a
  // daily file touch (scattered over the name order) stay in the cache until the commit.
  db_->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
            "PRAGMA cache_size = -262144;");
  try {
    // Checked before any change is made, since the statements below assume this format's tables.
    checkFormat(*db_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
  // The counts are carried on from the earlier build and adjusted by count() for each record
  // removed or added, so finish() need not go through all the records.
  dated_ = {metaNumber(*db_, "birth_days"), metaNumber(*db_, "license_dates"), metaNumber(*db_, "expiry_dates")};
  counts_[0] = metaNumber(*db_, "us_count");
  counts_[1] = metaNumber(*db_, "ve_count");
  db_->exec("BEGIN");
  // Inside the transaction, and harmless where the tables exist already.
  db_->exec(kPointSchema);
  // While no record has a point of its own, removeRecord() can skip one DELETE per record.
  ownPoints_ = hasRows(*db_, "record_points");
  auto prepare = [&](const char* sql) { return std::make_unique<SQLite::Statement>(*db_, sql); };
  get_ = prepare("SELECT data, db, namekey, callsign FROM records WHERE number = ?1");
  remove_ = prepare("DELETE FROM records WHERE number = ?1");
  removeName_ = prepare("DELETE FROM names WHERE namekey = ?1 AND callsign = ?2 AND number = ?3");
  name_ = prepare("INSERT INTO names(namekey, callsign, number) VALUES(?1, ?2, ?3)");
  removeChanges_ = prepare("DELETE FROM call_changes WHERE number = ?1");
  record_ = prepare("INSERT INTO records(number, db, callsign, namekey, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  change_ = prepare("INSERT INTO call_changes(old, new, number) VALUES(?1, ?2, ?3)");
  holder_ = prepare("SELECT number FROM records WHERE callsign = ?1 AND db = ?2 AND number != ?3");
  // The callsign index is left alone where the callsign stays.
  replace_ = prepare("UPDATE records SET db = ?2, callsign = ?3, namekey = ?4, data = ?5 WHERE number = ?1");
  replaceKeepingCall_ = prepare("UPDATE records SET db = ?2, namekey = ?4, data = ?5 WHERE number = ?1");
  removePoint_ = prepare("DELETE FROM record_points WHERE number = ?1");
  addPoint_ = prepare("INSERT INTO record_points(number, latitude, longitude) VALUES(?1, ?2, ?3)");
}

StoreUpdater::~StoreUpdater() = default;

// Finds another record in the same database that holds the callsign, leaving `number` itself out.
// Records removed during this update still have their rows until finish(), so they are skipped,
// and the search goes on to the next row.
std::optional<int64_t> StoreUpdater::holderOf(Database which, std::string_view callsign, int64_t number) {
  holder_->bind(1, std::string(callsign));
  holder_->bind(2, which == Database::kVE ? 1 : 0);
  holder_->bind(3, number);
  std::optional<int64_t> out;
  while (!out && holder_->executeStep())
    if (int64_t other = holder_->getColumn(0).getInt64(); !removed_.count(other)) out = other;
  holder_->reset();
  return out;
}

// `step` is +1 for a record that comes and -1 for one that goes. Both directions read the dates
// from the record itself, so a record subtracts exactly what it once added.
void StoreUpdater::count(std::string_view callRecord, Database which, int step) {
  const std::array<bool, 3> dates = datesOf(callRecord);
  for (std::size_t k = 0; k < dates.size(); ++k)
    if (dates[k]) dated_[k] += step;
  counts_[which == Database::kVE ? 1 : 0] += step;
}

// Takes the key and callsign of the removed state, because the row is found by its full primary
// key and the new values may differ.
void StoreUpdater::removeName(int64_t number, const Removed& r) {
  removeName_->bind(1, static_cast<const void*>(r.nameKey.data()), static_cast<int>(r.nameKey.size()));
  removeName_->bind(2, r.callsign);
  removeName_->bind(3, number);
  removeName_->exec();
  removeName_->reset();
}

// The row stays in `records` for now: just its old callsign and key are noted. If addRecord()
// brings the number back, the row is updated in place; if not, finish() deletes it. Its call
// changes and its point go at once. Returns the old record, or nothing when the number is unknown
// or was removed before.
std::optional<std::string> StoreUpdater::removeRecord(int64_t number) {
  // Without this a second removal would find the row still there and lower the counts twice.
  if (removed_.count(number)) return std::nullopt;
  get_->bind(1, number);
  std::optional<std::string> data;
  if (get_->executeStep()) {
    data = blobOf(get_->getColumn(0));
    count(*data, get_->getColumn(1).getInt() == 1 ? Database::kVE : Database::kUS, -1);
    // Both values are copied before the statement is reset, which would make the column data
    // invalid.
    removed_.emplace(number, Removed{get_->getColumn(3).getString(), blobOf(get_->getColumn(2))});
  }
  get_->reset();
  if (!data) return std::nullopt;
  removeChanges_->bind(1, number);
  removeChanges_->exec();
  removeChanges_->reset();
  if (ownPoints_) {
    removePoint_->bind(1, number);
    removePoint_->exec();
    removePoint_->reset();
  }
  return data;
}

// A number removed earlier in this update becomes an UPDATE of its waiting row; any other number
// is an INSERT, which fails if that number is still in the table. A changed record therefore has
// to go through removeRecord() first.
void StoreUpdater::addRecord(Database which, int64_t number, std::string_view callsign,
                             std::string_view nameKey, std::string_view callRecord,
                             const std::optional<GeoPoint>& point) {
  if (point) {
    // The rows of a removed record are gone already; a record of that number is replaced.
    removePoint_->bind(1, number);
    removePoint_->exec();
    removePoint_->reset();
    addPoint_->bind(1, number);
    bindPoint(*addPoint_, 2, *point);
    addPoint_->exec();
    addPoint_->reset();
    // From now on removals must look for points too, even if the build began without them.
    ownPoints_ = true;
  }
  if (auto old = removed_.find(number); old != removed_.end()) {
    const Removed& r = old->second;
    // With the callsign unchanged, the UPDATE leaves that column out. The comparison is by exact
    // bytes, although the column itself ignores case.
    insertRecord(r.callsign == callsign ? *replaceKeepingCall_ : *replace_, which, number, callsign, nameKey,
                 callRecord);
    // A change in the data alone, such as a new address, leaves `names` untouched. When the key or
    // callsign differs, the old row must go first, or the number would appear twice in the name
    // order.
    if (r.nameKey != nameKey || r.callsign != callsign) {
      removeName(number, r);
      insertName(*name_, nameKey, callsign, number);
    }
    // Last, because `r` refers into this entry; once it is gone, finish() no longer deletes the
    // record.
    removed_.erase(old);
  } else {
    insertRecord(*record_, which, number, callsign, nameKey, callRecord);
    insertName(*name_, nameKey, callsign, number);
  }
  count(callRecord, which, +1);
}

void StoreUpdater::addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number) {
  insertCallChange(*change_, oldCall, newCall, number);
}

// The whole table is exchanged, so a ZIP missing from `points` has no point afterwards, and an
// empty list leaves none at all.
void StoreUpdater::replaceZipPoints(const std::vector<ZipPoint>& points) {
  db_->exec("DELETE FROM zip_points");
  SQLite::Statement add(*db_, "INSERT INTO zip_points(zip, latitude, longitude) VALUES(?1, ?2, ?3)");
  for (const ZipPoint& p : points) {
    add.bind(1, p.zip);
    bindPoint(add, 2, p.point);
    add.exec();
    add.reset();
  }
}

void StoreUpdater::putText(const char* key, std::string_view value) { putMeta(*db_, key, value); }

void StoreUpdater::finish(std::string_view edition, std::string_view buildId) {
  // What is still listed here was removed and not added again, so now its rows in `names` and
  // `records` go as well.
  for (const auto& [number, r] : removed_) {
    removeName(number, r);
    remove_->bind(1, number);
    remove_->exec();
    remove_->reset();
  }
  removed_.clear();
  // Released before the commit and the close, as these statements hold on to the connection.
  get_.reset();
  remove_.reset();
  removeName_.reset();
  removeChanges_.reset();
  record_.reset();
  name_.reset();
  change_.reset();
  holder_.reset();
  replace_.reset();
  replaceKeepingCall_.reset();
  removePoint_.reset();
  addPoint_.reset();
  bool changes = SQLite::Statement(*db_, "SELECT 1 FROM call_changes LIMIT 1").executeStep();
  // The format is not written, because the constructor has already required the current one. The
  // new identity keeps Stores of this build from sharing the name order of the build it was copied
  // from.
  putMeta(*db_, {{"build_id", std::string(buildId)},
                 {"edition", std::string(edition)},
                 {kUpdatedAtKey, std::to_string(::time(nullptr))},
                 {"features", int64_t{featureBits(dated_, changes)}},
                 {"us_count", counts_[0]},
                 {"ve_count", counts_[1]},
                 {"birth_days", dated_[0]},
                 {"license_dates", dated_[1]},
                 {"expiry_dates", dated_[2]}});
  db_->exec("COMMIT");
  db_.reset();
}

// The name order of one build: record numbers by position, and each number's position.
struct NameOrder {
  std::vector<int32_t> byPosition[2];
  std::vector<std::pair<int32_t, int32_t>> positionOf;  // sorted by number
};

namespace {

// US keys sort first, so the first usCount rows fill the first list and the rest the second. With
// counts 2 and 1, rows one and two get positions 0 and 1, and row three gets position 0 in the VE
// list.
std::shared_ptr<const NameOrder> loadNameOrder(SQLite::Database& db, int64_t usCount, int64_t veCount) {
  auto order = std::make_shared<NameOrder>();
  order->byPosition[0].reserve(static_cast<std::size_t>(usCount));
  order->byPosition[1].reserve(static_cast<std::size_t>(veCount));
  order->positionOf.reserve(static_cast<std::size_t>(usCount + veCount));
  SQLite::Statement q(db, "SELECT number FROM names ORDER BY namekey, callsign");
  while (q.executeStep()) {
    auto& list = order->byPosition[order->byPosition[0].size() < static_cast<std::size_t>(usCount) ? 0 : 1];
    auto number = static_cast<int32_t>(q.getColumn(0).getInt64());
    order->positionOf.emplace_back(number, static_cast<int32_t>(list.size()));
    list.push_back(number);
  }
  // Counts that differ from the rows would shift the border between the lists and give wrong
  // positions, so the build is refused instead.
  if (order->byPosition[0].size() != static_cast<std::size_t>(usCount) ||
      order->byPosition[1].size() != static_cast<std::size_t>(veCount))
    throw std::runtime_error("record counts do not match the records");
  // Sorted by number, so that namePosition() can find a number by binary search.
  std::sort(order->positionOf.begin(), order->positionOf.end());
  return order;
}

// Stores of the same build share one name order, found by the build's identity.
std::shared_ptr<const NameOrder> sharedNameOrder(SQLite::Database& db, int64_t usCount, int64_t veCount) {
  static std::mutex mutex;
  // Weak pointers, so the list is freed with the last Store that uses it, and is loaded again if
  // the same build is opened later.
  static std::map<std::string, std::weak_ptr<const NameOrder>> known;
  std::string id = metaText(db, "build_id");
  // Held while the list is loaded: Stores opened at the same moment wait and then share one copy
  // instead of each building its own.
  std::lock_guard lock(mutex);
  // Clears the entries of builds nobody uses any more, so the map does not grow with each reload.
  for (auto it = known.begin(); it != known.end();) it = it->second.expired() ? known.erase(it) : std::next(it);
  if (auto it = known.find(id); it != known.end())
    if (auto order = it->second.lock()) return order;
  auto order = loadNameOrder(db, usCount, veCount);
  known[id] = order;
  return order;
}

}  // namespace

Store::Store(const std::filesystem::path& file) : db_(openBuilt(file)) {
  edition_ = metaText(*db_, "edition");
  // Cut or filled with spaces to the fixed width of the field in the interface.
  edition_.resize(zelvano::sam::kEditionLength, ' ');
  features_ = static_cast<uint8_t>(metaNumber(*db_, "features"));
  usCount_ = metaNumber(*db_, "us_count");
  veCount_ = metaNumber(*db_, "ve_count");
  auto prepare = [&](const char* sql) { return std::make_unique<SQLite::Statement>(*db_, sql); };
  byNumber_ = prepare("SELECT data FROM records WHERE number = ?1");
  county_ = prepare("SELECT county FROM counties WHERE zip = ?1");
  newCall_ = prepare("SELECT new FROM call_changes WHERE old = ?1 ORDER BY rowid LIMIT 1");
  oldCall_ = prepare("SELECT old FROM call_changes WHERE new = ?1 ORDER BY rowid LIMIT 1");
  // Where both databases hold the callsign, the US record comes first, because db is 0 for US and
  // 1 for VE.
  byCall_ = prepare("SELECT data FROM records WHERE callsign = ?1 ORDER BY db LIMIT 1");
  position_ = prepare(
      "SELECT number FROM names WHERE namekey >= ?1 AND namekey < ?2 ORDER BY namekey, callsign LIMIT 1");
  // A build may lack this table. The statement then stays null, and location() tests for that.
  if (hasTable(*db_, "zip_points")) zipPoint_ = prepare("SELECT latitude, longitude FROM zip_points WHERE zip = ?1");
  // Prepared just when there is at least one such point, so other builds skip the join on every
  // lookup.
  if (hasRows(*db_, "record_points"))
    ownPoint_ = prepare(
        "SELECT p.latitude, p.longitude FROM records r JOIN record_points p ON p.number = r.number "
        "WHERE r.callsign = ?1 AND r.db = ?2 LIMIT 1");
  try {
    order_ = sharedNameOrder(*db_, usCount_, veCount_);
  } catch (const std::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

Store::~Store() = default;

// Takes the first column of the first row, or nothing. The reset is needed even without a row,
// because parameters cannot be bound again while a statement is under way.
std::optional<std::string> Store::firstText(SQLite::Statement& q) {
  std::optional<std::string> out;
  if (q.executeStep()) out = blobOf(q.getColumn(0));
  q.reset();
  return out;
}

// The column ignores the case of ASCII letters, so "k1abc" finds K1ABC.
std::optional<std::string> Store::recordByCallsign(std::string_view callsign) {
  byCall_->bind(1, std::string(callsign));
  return firstText(*byCall_);
}

std::optional<std::string> Store::recordByNumber(int64_t number) {
  byNumber_->bind(1, number);
  return firstText(*byNumber_);
}

// Gives the position of the first name at or after the one asked for. With DOE at 0 and SMITH at
// 1, JONES gives 1. When nothing follows, the answer is count(db).
int64_t Store::namePosition(Database db, std::string_view last, std::string_view first,
                            std::string_view middle) {
  std::string key = nameOrderKey(db, last, first, middle);
  // The first byte that belongs to the next group: US keys start with 0, so they end below 1, and
  // VE keys end below 2. Without this limit a US search past the last name would land on a
  // Canadian one.
  const char end = db == Database::kVE ? '\2' : '\1';
  position_->bind(1, static_cast<const void*>(key.data()), static_cast<int>(key.size()));
  position_->bind(2, static_cast<const void*>(&end), 1);
  int64_t position = count(db);
  if (position_->executeStep()) {
    auto number = static_cast<int32_t>(position_->getColumn(0).getInt64());
    const auto& list = order_->positionOf;
    // INT32_MIN is below every position, so the search stops at the entry for this number,
    // whatever its position is.
    auto it = std::lower_bound(list.begin(), list.end(), std::pair<int32_t, int32_t>(number, INT32_MIN));
    if (it != list.end() && it->first == number) position = it->second;
  }
  position_->reset();
  return position;
}

// Positions count from 0 within one database; a negative one, or one past the end, gives nothing.
std::optional<std::string> Store::recordAtPosition(Database db, int64_t position) {
  const auto& list = order_->byPosition[db == Database::kVE ? 1 : 0];
  if (position < 0 || position >= static_cast<int64_t>(list.size())) return std::nullopt;
  return recordByNumber(list[static_cast<std::size_t>(position)]);
}

// Compares the ZIP exactly as given, without cutting it to five digits as location() does.
std::optional<std::string> Store::county(std::string_view zip) {
  county_->bind(1, std::string(zip));
  return firstText(*county_);
}

// After several changes of one old callsign, the one stored first is returned.
std::optional<std::string> Store::newCallsign(std::string_view oldCall) {
  newCall_->bind(1, std::string(oldCall));
  return firstText(*newCall_);
}

// The same rule in the other direction: of several old callsigns, the first stored wins.
std::optional<std::string> Store::oldCallsign(std::string_view newCall) {
  oldCall_->bind(1, std::string(newCall));
  return firstText(*oldCall_);
}

// Tries the record's own point first and then the point of its ZIP, and says which of the two it
// found. The fallback is for US records only and uses the first five characters, so "06111-1494"
// looks up "06111"; a shorter ZIP gives nothing.
std::optional<Location> Store::location(Database db, std::string_view callsign, std::string_view zip) {
  auto first = [](SQLite::Statement& q) {
    std::optional<GeoPoint> out;
    if (q.executeStep()) out = pointAt(q, 0);
    // Reset before returning, so that the statement is ready for the next call whether or not it
    // found a row.
    q.reset();
    return out;
  };
  if (ownPoint_) {
    ownPoint_->bind(1, std::string(callsign));
    ownPoint_->bind(2, db == Database::kVE ? 1 : 0);
    if (std::optional<GeoPoint> own = first(*ownPoint_)) return Location{*own, Location::From::kRecord};
  }
  if (!zipPoint_ || db != Database::kUS || zip.size() < 5) return std::nullopt;
  zipPoint_->bind(1, std::string(zip.substr(0, 5)));
  if (std::optional<GeoPoint> p = first(*zipPoint_)) return Location{*p, Location::From::kZip};
  return std::nullopt;
}

namespace {

Record recordOf(const std::filesystem::path& dbFile, int which, int64_t number, const std::string& data) {
  // The decoder works on records of a fixed size, so a damaged row is reported here with its
  // length instead of being decoded.
  if (data.size() != zelvano::sam::rec::kSize)
    throw std::runtime_error(dbFile.string() + ": a record of " + std::to_string(data.size()) + " bytes");
  Record r = decodeCallRecord(data, which == 1 ? Database::kVE : Database::kUS);
  // Taken from the row, since the number is stored in its own column.
  r.recordNumber = number;
  return r;
}

}  // namespace

// Opens the file for this one call and returns all matches, US before VE and then by number. The
// earlier callsign and the point are looked up by record number, so records that share a callsign
// do not get each other's.
std::vector<Record> recordsWithCallsign(const std::filesystem::path& dbFile, std::string_view callsign) {
  auto db = openBuilt(dbFile);
  SQLite::Statement q(*db, "SELECT db, number, data FROM records WHERE callsign = ?1 ORDER BY db, number");
  q.bind(1, std::string(callsign));
  std::vector<Record> out;
  while (q.executeStep())
    out.push_back(recordOf(dbFile, q.getColumn(0).getInt(), q.getColumn(1).getInt64(), blobOf(q.getColumn(2))));
  SQLite::Statement changes(*db, "SELECT old FROM call_changes WHERE number = ?1 ORDER BY rowid LIMIT 1");
  for (Record& r : out) {
    changes.bind(1, r.recordNumber);
    if (changes.executeStep()) r.previousCallsign = changes.getColumn(0).getString();
    changes.reset();
  }
  // A build from before the points were kept lacks the table; its records simply have no point.
  if (hasTable(*db, "record_points")) {
    SQLite::Statement points(*db, "SELECT latitude, longitude FROM record_points WHERE number = ?1");
    for (Record& r : out) {
      points.bind(1, r.recordNumber);
      if (points.executeStep()) r.point = pointAt(points, 0);
      points.reset();
    }
  }
  return out;
}

// Walks the numbers upward from kFirstBuildNumber and stops at the first gap: if the first, second
// and fourth are taken, the result is the third. With none taken it is kFirstBuildNumber itself.
int64_t firstFreeNumber(const std::filesystem::path& dbFile) {
  auto db = openBuilt(dbFile);
  SQLite::Statement q(*db, "SELECT number FROM records WHERE number >= ?1 ORDER BY number");
  q.bind(1, kFirstBuildNumber);
  int64_t next = kFirstBuildNumber;
  while (q.executeStep() && q.getColumn(0).getInt64() == next) ++next;
  return next;
}

// Turns a finished build back into the input of a build. The side tables are read into maps by
// record number first, so the records need one pass instead of a query for each.
BuildInput loadBuildInput(const std::filesystem::path& dbFile) {
  auto db = openBuilt(dbFile);
  BuildInput input;
  input.edition = metaText(*db, "edition");
  input.licencesId = metaText(*db, kLicencesKey);
  std::unordered_map<int64_t, std::string> previous;
  // In order of entry, and emplace() keeps the first value of a number, so this picks the same
  // earlier callsign as recordsWithCallsign().
  SQLite::Statement changes(*db, "SELECT number, old FROM call_changes ORDER BY rowid");
  while (changes.executeStep())
    previous.emplace(changes.getColumn(0).getInt64(), changes.getColumn(1).getString());
  SQLite::Statement records(*db, "SELECT db, number, data FROM records ORDER BY number");
  while (records.executeStep()) {
    Record r = recordOf(dbFile, records.getColumn(0).getInt(), records.getColumn(1).getInt64(),
                        blobOf(records.getColumn(2)));
    if (auto it = previous.find(r.recordNumber); it != previous.end()) r.previousCallsign = it->second;
    input.records.push_back(std::move(r));
  }
  SQLite::Statement counties(*db, "SELECT zip, county FROM counties ORDER BY zip");
  while (counties.executeStep())
    input.counties.push_back({counties.getColumn(0).getString(), counties.getColumn(1).getString()});
  // Stands for both point tables, as they are created together.
  if (hasTable(*db, "zip_points")) {
    SQLite::Statement zips(*db, "SELECT zip, latitude, longitude FROM zip_points ORDER BY zip");
    while (zips.executeStep()) input.zipPoints.push_back({zips.getColumn(0).getString(), pointAt(zips, 1)});
    std::unordered_map<int64_t, GeoPoint> own;
    SQLite::Statement points(*db, "SELECT number, latitude, longitude FROM record_points");
    while (points.executeStep()) own.emplace(points.getColumn(0).getInt64(), pointAt(points, 1));
    for (Record& r : input.records)
      if (auto it = own.find(r.recordNumber); it != own.end()) r.point = it->second;
  }
  return input;
}

}  // namespace samdb
