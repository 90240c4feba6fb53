#include "samdb/folder/store_writer.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <time.h>

#include "samdb/folder/store_schema.h"

namespace samdb {

StoreWriter::StoreWriter(const std::filesystem::path& file) {
  db_ = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  // A failed build is thrown away whole, so no journal is needed; the data folder layer
  // flushes the file to the disk before it is put in place. Rows that come in key
  // order fill large pages at the end of each tree, so the cache need not hold them.
  db_->exec("PRAGMA page_size = 16384; PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
            "PRAGMA locking_mode = EXCLUSIVE; PRAGMA cache_size = -32768; PRAGMA temp_store = FILE;");
  db_->exec(kSchema);
  db_->exec("BEGIN");
  record_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO records(number, db, callsign, namekey, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  name_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO names(namekey, callsign, number) VALUES(?1, ?2, ?3)");
  county_ = std::make_unique<SQLite::Statement>(*db_, "INSERT INTO counties(zip, county) VALUES(?1, ?2)");
  change_ = std::make_unique<SQLite::Statement>(
      *db_, "INSERT INTO call_changes(old, new, number) VALUES(?1, ?2, ?3)");
}

StoreWriter::~StoreWriter() = default;

void StoreWriter::addRecord(Database which, int64_t number, std::string_view callsign,
                            std::string_view nameKey, std::string_view callRecord) {
  insertRecord(*record_, which, number, callsign, nameKey, callRecord);
}

void StoreWriter::addName(std::string_view nameKey, std::string_view callsign, int64_t number) {
  insertName(*name_, nameKey, callsign, number);
}

void StoreWriter::addCounty(std::string_view zip, std::string_view county) {
  county_->bind(1, std::string(zip));
  county_->bind(2, std::string(county));
  county_->exec();
  county_->reset();
}

void StoreWriter::addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number) {
  insertCallChange(*change_, oldCall, newCall, number);
}

void StoreWriter::putText(const char* key, std::string_view value) { putMeta(*db_, key, value); }

void StoreWriter::finish(std::string_view edition, const std::array<int64_t, 3>& dated, int64_t usCount,
                         int64_t veCount, std::string_view buildId) {
  record_.reset();
  name_.reset();
  county_.reset();
  change_.reset();
  db_->exec(kIndexes);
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
    SQLite::Statement imported(*db_, "INSERT OR IGNORE INTO meta(key, value) VALUES(?1, ?2)");
    imported.bind(1, kImportedAtKey);
    imported.bind(2, std::to_string(::time(nullptr)));
    imported.exec();
  }
  db_->exec("COMMIT");
  db_.reset();
}

}  // namespace samdb
