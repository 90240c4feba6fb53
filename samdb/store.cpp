#include "samdb/store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>
#include <stdexcept>
#include <unordered_map>

#include "samapi/sam_layout.h"
#include "samdb/call_record_codec.h"

namespace samdb {

namespace {

constexpr std::string_view kFormat = "samdb 1";

constexpr const char* kSchema = R"(
CREATE TABLE records(
  pos INTEGER PRIMARY KEY,
  number INTEGER NOT NULL,
  callsign TEXT NOT NULL COLLATE NOCASE,
  namekey BLOB NOT NULL,
  data BLOB NOT NULL);
CREATE TABLE counties(zip TEXT PRIMARY KEY, county TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE call_changes(old TEXT NOT NULL COLLATE NOCASE, new TEXT NOT NULL COLLATE NOCASE,
  number INTEGER NOT NULL);
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
)";

constexpr const char* kIndexes = R"(
CREATE UNIQUE INDEX records_number ON records(number);
CREATE INDEX records_callsign ON records(callsign);
CREATE INDEX records_namekey ON records(namekey);
CREATE INDEX call_changes_old ON call_changes(old);
CREATE INDEX call_changes_new ON call_changes(new);
)";

// A file name as an SQLite URI path.
std::string uriPath(const std::filesystem::path& file) {
  std::string out;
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

// Opens a finished build read-only. The file is never changed in place (a new build is
// renamed over it), so SQLite may skip its locks.
std::unique_ptr<SQLite::Database> openBuilt(const std::filesystem::path& file) {
  if (!std::filesystem::is_regular_file(file))
    throw std::runtime_error(file.string() + ": no such database file");
  try {
    auto db = std::make_unique<SQLite::Database>(
        "file:" + uriPath(file) + "?mode=ro&immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    SQLite::Statement format(*db, "SELECT value FROM meta WHERE key = 'format'");
    if (!format.executeStep() || format.getColumn(0).getString() != kFormat)
      throw std::runtime_error("not a samdb database");
    // Pages are read straight from the mapped file, not copied into each connection.
    db->exec("PRAGMA mmap_size = 4294967296");
    return db;
  } catch (const std::exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

std::string metaText(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, "SELECT value FROM meta WHERE key = ?1");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getString() : std::string();
}

int64_t metaNumber(SQLite::Database& db, const char* key) {
  SQLite::Statement q(db, "SELECT value FROM meta WHERE key = ?1");
  q.bind(1, key);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

std::string blobOf(const SQLite::Column& c) {
  return std::string(static_cast<const char*>(c.getBlob()), static_cast<std::size_t>(c.getBytes()));
}

}  // namespace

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
  std::filesystem::remove(file);
  db_ = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // A failed build is thrown away whole, so no journal is needed.
  db_->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
            "PRAGMA cache_size = -65536;");
  db_->exec(kSchema);
  db_->exec("BEGIN");
  record_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO records(pos, number, callsign, namekey, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  county_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO counties(zip, county) VALUES(?1, ?2)");
  change_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO call_changes(old, new, number) VALUES(?1, ?2, ?3)");
}

StoreWriter::~StoreWriter() = default;

void StoreWriter::addRecord(int64_t place, int64_t number, std::string_view callsign,
                            std::string_view nameKey, std::string_view callRecord) {
  SQLite::Statement& s = *record_;
  s.bind(1, place);
  s.bind(2, number);
  s.bind(3, std::string(callsign));
  s.bindNoCopy(4, static_cast<const void*>(nameKey.data()), static_cast<int>(nameKey.size()));
  s.bindNoCopy(5, static_cast<const void*>(callRecord.data()), static_cast<int>(callRecord.size()));
  s.exec();
  s.reset();
}

void StoreWriter::addCounty(std::string_view zip, std::string_view county) {
  county_->bind(1, std::string(zip));
  county_->bind(2, std::string(county));
  county_->exec();
  county_->reset();
}

void StoreWriter::addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number) {
  change_->bind(1, std::string(oldCall));
  change_->bind(2, std::string(newCall));
  change_->bind(3, number);
  change_->exec();
  change_->reset();
}

void StoreWriter::finish(std::string_view edition, uint8_t features, int64_t usCount,
                         int64_t veCount) {
  record_.reset();
  county_.reset();
  change_.reset();
  db_->exec(kIndexes);
  {
    SQLite::Statement meta(*db_, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
    auto put = [&](const char* key, auto value) {
      meta.bind(1, key);
      meta.bind(2, value);
      meta.exec();
      meta.reset();
    };
    put("format", std::string(kFormat));
    put("edition", std::string(edition));
    put("features", static_cast<int64_t>(features));
    put("us_count", usCount);
    put("ve_count", veCount);
  }
  db_->exec("COMMIT");
  db_.reset();
}

Store::Store(const std::filesystem::path& file) : db_(openBuilt(file)) {
  edition_ = metaText(*db_, "edition");
  edition_.resize(zelvano::sam::kEditionLength, ' ');
  features_ = static_cast<uint8_t>(metaNumber(*db_, "features"));
  usCount_ = metaNumber(*db_, "us_count");
  veCount_ = metaNumber(*db_, "ve_count");
  auto prepare = [&](const char* sql) { return std::make_unique<SQLite::Statement>(*db_, sql); };
  byCall_ = prepare("SELECT data FROM records WHERE callsign = ?1 ORDER BY pos LIMIT 1");
  byNumber_ = prepare("SELECT data FROM records WHERE number = ?1");
  position_ = prepare(
      "SELECT pos FROM records WHERE namekey >= ?1 AND namekey < ?2 ORDER BY namekey, pos LIMIT 1");
  atPlace_ = prepare("SELECT data FROM records WHERE pos = ?1");
  county_ = prepare("SELECT county FROM counties WHERE zip = ?1");
  newCall_ = prepare("SELECT new FROM call_changes WHERE old = ?1 ORDER BY rowid LIMIT 1");
  oldCall_ = prepare("SELECT old FROM call_changes WHERE new = ?1 ORDER BY rowid LIMIT 1");
}

Store::~Store() = default;

std::optional<std::string> Store::firstText(SQLite::Statement& q) {
  std::optional<std::string> out;
  if (q.executeStep()) out = blobOf(q.getColumn(0));
  q.reset();
  return out;
}

std::optional<std::string> Store::recordByCallsign(std::string_view callsign) {
  byCall_->bind(1, std::string(callsign));
  return firstText(*byCall_);
}

std::optional<std::string> Store::recordByNumber(int64_t number) {
  byNumber_->bind(1, number);
  return firstText(*byNumber_);
}

int64_t Store::namePosition(Database db, std::string_view last, std::string_view first,
                            std::string_view middle) {
  std::string key = nameOrderKey(db, last, first, middle);
  const char end = db == Database::kVE ? '\2' : '\1';
  position_->bind(1, static_cast<const void*>(key.data()), static_cast<int>(key.size()));
  position_->bind(2, static_cast<const void*>(&end), 1);
  int64_t position = count(db);
  if (position_->executeStep()) position = position_->getColumn(0).getInt64() - placeOf(db, 0);
  position_->reset();
  return position;
}

std::optional<std::string> Store::recordAtPosition(Database db, int64_t position) {
  if (position < 0 || position >= count(db)) return std::nullopt;
  atPlace_->bind(1, placeOf(db, position));
  return firstText(*atPlace_);
}

std::optional<std::string> Store::county(std::string_view zip) {
  county_->bind(1, std::string(zip));
  return firstText(*county_);
}

std::optional<std::string> Store::newCallsign(std::string_view oldCall) {
  newCall_->bind(1, std::string(oldCall));
  return firstText(*newCall_);
}

std::optional<std::string> Store::oldCallsign(std::string_view newCall) {
  oldCall_->bind(1, std::string(newCall));
  return firstText(*oldCall_);
}

BuildInput loadBuildInput(const std::filesystem::path& dbFile) {
  auto db = openBuilt(dbFile);
  BuildInput input;
  input.edition = metaText(*db, "edition");
  std::unordered_map<int64_t, std::string> previous;
  SQLite::Statement changes(*db, "SELECT number, old FROM call_changes ORDER BY rowid");
  while (changes.executeStep())
    previous.emplace(changes.getColumn(0).getInt64(), changes.getColumn(1).getString());
  SQLite::Statement records(*db, "SELECT pos, number, data FROM records ORDER BY number");
  while (records.executeStep()) {
    Database which = records.getColumn(0).getInt64() >= placeOf(Database::kVE, 0) ? Database::kVE
                                                                                  : Database::kUS;
    std::string data = blobOf(records.getColumn(2));
    if (data.size() != zelvano::sam::rec::kSize)
      throw std::runtime_error(dbFile.string() + ": a record of " + std::to_string(data.size()) + " bytes");
    Record r = decodeCallRecord(data, which);
    r.recordNumber = records.getColumn(1).getInt64();
    if (auto it = previous.find(r.recordNumber); it != previous.end()) r.previousCallsign = it->second;
    input.records.push_back(std::move(r));
  }
  SQLite::Statement counties(*db, "SELECT zip, county FROM counties ORDER BY zip");
  while (counties.executeStep())
    input.counties.push_back({counties.getColumn(0).getString(), counties.getColumn(1).getString()});
  return input;
}

}  // namespace samdb
