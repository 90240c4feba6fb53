#include "samdb/folder/store_writer.h"

#include <time.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "samdb/folder/store_schema.h"

namespace samdb {

StoreWriter::StoreWriter(const std::filesystem::path& file) {
  db_ = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // A failed build is thrown away whole, so no journal is needed; the data folder layer
  // flushes the file to the disk before it is put in place. Rows that come in key
  // order fill large pages at the end of each tree, so the cache need not hold them.
  db_->exec(
      "PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
      "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -32768; PRAGMA temp_store = FILE;");
  db_->exec(kSchema);
  db_->exec(kPointSchema);
  db_->exec("BEGIN");
  record_ = std::make_unique<SQLite::Statement>(*db_, kInsertRecord);
  name_ = std::make_unique<SQLite::Statement>(*db_, kInsertName);
  county_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO counties(zip, county) VALUES(?1, ?2)");
  change_ = std::make_unique<SQLite::Statement>(*db_, kInsertCallChange);
  zipPoint_ = std::make_unique<SQLite::Statement>(*db_, kInsertZipPoint);
  recordPoint_ = std::make_unique<SQLite::Statement>(*db_, kInsertRecordPoint);
}

// Members are destroyed in reverse order of declaration, so when finish() has not run the
// statements still go before their connection.
StoreWriter::~StoreWriter() = default;

void StoreWriter::addRecord(Database which, int64_t number, std::string_view callsign, std::string_view nameKey,
                            std::string_view callRecord) {
  insertRecord(*record_, which, number, callsign, nameKey, callRecord);
}

void StoreWriter::addName(std::string_view nameKey, std::string_view callsign, int64_t number) {
  insertName(*name_, nameKey, callsign, number);
}

void StoreWriter::addCounty(std::string_view zip, std::string_view county) {
  county_->bind(1, std::string(zip));
  county_->bind(2, std::string(county));
  county_->exec();
  // SQLite refuses new values on a statement that has run and was not reset, so without this the
  // next county would fail.
  county_->reset();
}

void StoreWriter::addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number) {
  insertCallChange(*change_, oldCall, newCall, number);
}

void StoreWriter::addZipPoint(std::string_view zip, GeoPoint point) { insertZipPoint(*zipPoint_, zip, point); }

void StoreWriter::addRecordPoint(int64_t number, GeoPoint point) {
  insertRecordPoint(*recordPoint_, number, point);
}

void StoreWriter::putText(const char* key, std::string_view value) { putMeta(*db_, key, value); }

void StoreWriter::finish(std::string_view edition, const std::array<int64_t, 3>& dated, int64_t usCount,
                         int64_t veCount, std::string_view buildId) {
  record_.reset();
  name_.reset();
  county_.reset();
  change_.reset();
  zipPoint_.reset();
  recordPoint_.reset();
  // Building the indexes once over the filled tables costs less than updating them with every
  // insert.
  db_->exec(kIndexes);
  putMeta(*db_, "format", kFormat);
  putBuildMeta(*db_, edition, dated, usCount, veCount, buildId);
  {
    // An import time stored earlier through putText() stays, as OR IGNORE skips a key already
    // present; otherwise the current time goes in. The block ends the statement before the commit
    // and the close.
    SQLite::Statement imported(*db_, "INSERT OR IGNORE INTO meta(key, value) VALUES(?1, ?2)");
    imported.bind(1, kImportedAtKey);
    imported.bind(2, std::to_string(::time(nullptr)));
    imported.exec();
  }
  db_->exec("COMMIT");
  db_.reset();
}

}  // namespace samdb
