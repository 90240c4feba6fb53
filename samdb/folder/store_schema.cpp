/*
 * Opens sam.db files for reading, decides whether a file has the format this code can use, and
 * gives the code that reads, fills and changes such files one place for binding rows and meta
 * values. A reader goes through openBuilt, which checks the path, opens the file by URI and
 * compares its format before handing it out. The insert functions work on statements their caller
 * has prepared, and reset them after running so that they can be bound again. putBuildMeta comes
 * last in a build or update, since it derives a feature bit from the call_changes rows already
 * written.
 */
#include "samdb/folder/store_schema.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <stdexcept>

#include "protocol/sam_layout.h"

namespace samdb {

namespace {

// A file name as an SQLite URI path.
std::string uriPath(const std::filesystem::path& file) {
  // Works byte by byte: a space becomes %20, and a '?' becomes %3F, which would otherwise end the
  // path and begin the URI's parameters. The unsigned char keeps bytes above 0x7F positive, so
  // each gives two hex digits: a UTF-8 "é" comes out as %C3%A9.
  std::string out;
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                 c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A build of an older samdb: "samdb N" with N below this one's.
bool olderFormat(std::string_view format) {
  // With kFormat "samdb 3", "samdb 2" leaves "2" and 2 < 3 holds, while "samdb 9" and "other" give
  // false. The limit of four digits keeps std::stoi from overflowing, and the digit check keeps it
  // from throwing on other text.
  constexpr std::string_view kPrefix = "samdb ";
  if (!format.starts_with(kPrefix) || !kFormat.starts_with(kPrefix)) return false;
  std::string_view n = format.substr(kPrefix.size());
  if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return std::stoi(std::string(n)) < std::stoi(std::string(kFormat.substr(kPrefix.size())));
}

}  // namespace

namespace {

constexpr const char* kMetaValue = "SELECT value FROM meta WHERE key = ?1";
constexpr const char* kPutMeta = "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)";

}  // namespace

std::string metaText(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, kMetaValue);
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

// A value stored as text is converted by SQLite on reading, so text that does not begin with a
// number reads as 0, just like a missing key.
int64_t metaNumber(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, kMetaValue);
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Refuses a file that is not a build of this samdb, naming one of an older samdb as such.
void checkFormat(SQLite::Database& db) {
  // A meta table without a format row gives "" and ends at the last throw. Without a meta table,
  // preparing the query in metaText already throws SQLite::Exception.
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
  // immutable=1 also makes SQLite stop looking for changes by others, so a file written to while
  // open this way could give wrong answers. OPEN_URI is needed for the "file:" name and its
  // parameters to be understood.
  return std::make_unique<SQLite::Database>("file:" + uriPath(file) + "?mode=ro&immutable=1",
                                            SQLite::OPEN_READONLY | SQLite::OPEN_URI);
}

// Opens a finished build read-only.
std::unique_ptr<SQLite::Database> openBuilt(const std::filesystem::path& file) {
  // Checked outside the try block, so that the path is not put before the message twice.
  if (!std::filesystem::is_regular_file(file)) throw std::runtime_error(file.string() + ": no such database file");
  try {
    auto db = openReadOnly(file);
    checkFormat(*db);
    // Pages are read straight from the mapped file, not copied into each connection.
    db->exec("PRAGMA mmap_size = 4294967296");
    return db;
  } catch (const std::exception& e) {
    // Puts the path before the message and turns a SQLite::Exception into a plain
    // std::runtime_error, so a caller has one type to catch.
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

// `dated` counts the records with a birth day, a license date and an expiry date, in that order;
// one such record is enough to set the bit. {5, 0, 2} without call changes gives kBirthDayBit |
// kExpiryDateBit.
uint8_t featureBits(const std::array<int64_t, 3>& dated, bool callChanges) {
  namespace sam = zelvano::sam;
  return static_cast<uint8_t>((dated[0] > 0 ? sam::kBirthDayBit : 0) | (dated[1] > 0 ? sam::kLicenseDateBit : 0) |
                              (dated[2] > 0 ? sam::kExpiryDateBit : 0) | (callChanges ? sam::kCallChangesBit : 0));
}

// Serves any statement that numbers its parameters as kInsertRecord does, including the updater's
// UPDATE statements. The key and the record are bound as blobs without a copy, so their memory
// must stay valid until exec() returns.
void insertRecord(SQLite::Statement& s, Database which, int64_t number, std::string_view callsign,
                  std::string_view nameKey, std::string_view callRecord) {
  s.bind(1, number);
  s.bind(2, which == Database::kVE ? 1 : 0);
  s.bind(3, std::string(callsign));
  s.bindNoCopy(4, static_cast<const void*>(nameKey.data()), static_cast<int>(nameKey.size()));
  s.bindNoCopy(5, static_cast<const void*>(callRecord.data()), static_cast<int>(callRecord.size()));
  s.exec();
  // SQLite refuses to bind to a statement that has run and was not reset, so the next row depends
  // on this.
  s.reset();
}

void putMeta(SQLite::Database& db,
             const std::vector<std::pair<const char*, std::variant<int64_t, std::string>>>& values) {
  // The value column has no declared type: a number is kept as an integer and a string as text.
  SQLite::Statement meta(db, kPutMeta);
  for (const auto& [key, value] : values) {
    meta.bind(1, key);
    if (const auto* n = std::get_if<int64_t>(&value)) meta.bind(2, *n);
    else meta.bind(2, std::get<std::string>(value));
    meta.exec();
    meta.reset();
  }
}

std::string blobOf(const SQLite::Column& c) {
  // Copied because SQLite's buffer is valid only until the statement steps on or is reset.
  return std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes()));
}

void insertCallChange(SQLite::Statement& change, std::string_view oldCall, std::string_view newCall,
                      int64_t number) {
  change.bind(1, std::string(oldCall));
  change.bind(2, std::string(newCall));
  change.bind(3, number);
  change.exec();
  change.reset();
}

// The three values together are the primary key of names, so adding the same row twice makes
// exec() throw.
void insertName(SQLite::Statement& s, std::string_view nameKey, std::string_view callsign, int64_t number) {
  s.bindNoCopy(1, static_cast<const void*>(nameKey.data()), static_cast<int>(nameKey.size()));
  s.bind(2, std::string(callsign));
  s.bind(3, number);
  s.exec();
  s.reset();
}

bool hasTable(SQLite::Database& db, const char* name) {
  SQLite::Statement q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.bind(1, name);
  return q.executeStep();
}

bool hasRows(SQLite::Database& db, const char* table) {
  // Preparing a SELECT on a missing table would throw, hence hasTable first. A table name cannot
  // be a bound parameter, so it is joined into the SQL and must be a fixed name from the code.
  return hasTable(db, table) &&
         SQLite::Statement(db, std::string("SELECT 1 FROM ") + table + " LIMIT 1").executeStep();
}

void bindPoint(SQLite::Statement& s, int at, GeoPoint p) {
  s.bind(at, p.latitude);
  s.bind(at + 1, p.longitude);
}

// Columns count from 0, whereas the parameters of bindPoint count from 1. A 32-bit int is enough:
// 180 degrees is 180,000,000 millionths.
GeoPoint pointAt(SQLite::Statement& q, int at) { return {q.getColumn(at).getInt(), q.getColumn(at + 1).getInt()}; }

void insertZipPoint(SQLite::Statement& s, std::string_view zip, GeoPoint point) {
  s.bind(1, std::string(zip));
  bindPoint(s, 2, point);
  s.exec();
  s.reset();
}

void insertRecordPoint(SQLite::Statement& s, int64_t number, GeoPoint point) {
  s.bind(1, number);
  bindPoint(s, 2, point);
  s.exec();
  s.reset();
}

void putMeta(SQLite::Database& db, const char* key, std::string_view value) {
  putMeta(db, {{key, std::string(value)}});
}

void putBuildMeta(SQLite::Database& db, std::string_view edition, const std::array<int64_t, 3>& dated,
                  int64_t usCount, int64_t veCount, std::string_view buildId) {
  // Sees rows of the transaction still open on this connection, so call changes must be written
  // before this, but need not be committed.
  bool changes = SQLite::Statement(db, "SELECT 1 FROM call_changes LIMIT 1").executeStep();
  // The three date counts are stored beside the feature bits because the bits alone cannot tell an
  // update when the last dated record has gone.
  putMeta(db, {{"build_id", std::string(buildId)},
               {"edition", std::string(edition)},
               {"features", int64_t{featureBits(dated, changes)}},
               {"us_count", usCount},
               {"ve_count", veCount},
               {"birth_days", dated[0]},
               {"license_dates", dated[1]},
               {"expiry_dates", dated[2]}});
}

}  // namespace samdb
