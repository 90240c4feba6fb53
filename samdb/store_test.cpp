#include "samdb/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "samdb/call_record_codec.h"
#include "samdb/test_support.h"

namespace samdb {
namespace {

// A database of the first format (positions stored as pos = database * 2^32 + position)
// is still served, so that a server can answer from a folder built before the change.
TEST(StoreTest, ServesAFileOfTheFirstFormat) {
  testing::TempDir dir;
  const auto file = dir / "sam.db";
  const Record records[] = {testing::person("K1B", "BAKER"), testing::person("K1A", "ABLE"),
                            testing::person("VE3A", "ABLE", "", "", Database::kVE)};
  const int64_t pos[] = {1, 0, int64_t{1} << 32};
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE records(pos INTEGER PRIMARY KEY, number INTEGER NOT NULL, callsign TEXT NOT NULL COLLATE "
        "NOCASE, namekey BLOB NOT NULL, data BLOB NOT NULL);"
        "CREATE TABLE counties(zip TEXT PRIMARY KEY, county TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE call_changes(old TEXT NOT NULL COLLATE NOCASE, new TEXT NOT NULL COLLATE NOCASE, number "
        "INTEGER NOT NULL);"
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
        "INSERT INTO meta VALUES('format', 'samdb 1'), ('edition', 'JAN 2026 '), ('features', 0),"
        "('us_count', 2), ('ve_count', 1);");
    SQLite::Statement add(db, "INSERT INTO records VALUES(?1, ?2, ?3, ?4, ?5)");
    for (int i = 0; i < 3; ++i) {
      Record r = storedRecord(records[i]);
      std::string key = nameOrderKey(r.db, r.last, r.first, r.middle), data = encodeCallRecord(r);
      add.bind(1, pos[i]);
      add.bind(2, int64_t{100000000} + i);
      add.bind(3, r.callsign);
      add.bind(4, key.data(), static_cast<int>(key.size()));
      add.bind(5, data.data(), static_cast<int>(data.size()));
      add.exec();
      add.reset();
    }
  }
  Store store(file);
  EXPECT_EQ(store.namePosition(Database::kUS, "B", "", ""), 1);
  EXPECT_EQ(store.namePosition(Database::kUS, "C", "", ""), 2);
  EXPECT_EQ(store.namePosition(Database::kVE, "", "", ""), 0);
  EXPECT_EQ(store.recordAtPosition(Database::kUS, 0), encodeCallRecord(storedRecord(records[1])));
  EXPECT_EQ(store.recordAtPosition(Database::kVE, 0), encodeCallRecord(storedRecord(records[2])));
  EXPECT_FALSE(store.recordAtPosition(Database::kUS, 2));
  EXPECT_EQ(store.recordByCallsign("k1b"), encodeCallRecord(storedRecord(records[0])));
  EXPECT_EQ(loadBuildInput(file).records.at(2).db, Database::kVE);
}

}  // namespace
}  // namespace samdb
