#include "samdb/folder/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/store_writer.h"
#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

// Only files of the current format are served; one of an earlier format (the first kept
// positions in records.pos, the second had no name table) says how to rebuild it, one of
// no known format is refused by name.
TEST(StoreTest, RefusesAFileOfAnotherFormat) {
  testing::TempDir dir;
  const std::string rebuild = ": a full `samdb import-uls` (or `samdb build`) rebuilds it";
  const struct {
    const char* format;
    std::string fault;
  } kCases[] = {
      {"samdb 1", "built by an older samdb (format \"samdb 1\")" + rebuild},
      {"samdb 2", "built by an older samdb (format \"samdb 2\")" + rebuild},
      {"samdb 9", "not a samdb database"},
      {"other", "not a samdb database"},
  };
  for (const auto& [format, fault] : kCases) {
    SCOPED_TRACE(format);
    const auto file = dir / (std::string(format) + ".db");
    {
      SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      db.exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;");
      SQLite::Statement put(db, "INSERT INTO meta VALUES('format', ?1)");
      put.bind(1, format);
      put.exec();
    }
    try {
      Store store(file);
      ADD_FAILURE() << "served";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), file.string() + ": " + fault);
    }
  }
}

// A callsign held by several records is answered from the US data first, and within one
// data set from the lowest record number, whatever order the records were written in.
TEST(StoreTest, AnswersACallsignFromTheFirstRecordHoldingIt) {
  testing::TempDir dir;
  const auto file = dir / "sam.db";
  const struct {
    Database db;
    int64_t number;
    const char* call;
    const char* last;
  } kRecords[] = {
      {Database::kVE, 1, "VE3ABC", "CANADA"},  {Database::kUS, 9, "VE3ABC", "LATER"},
      {Database::kUS, 4, "VE3ABC", "EARLIER"}, {Database::kUS, 2, "K1AB", "ONLY"},
      {Database::kVE, 3, "VA3X", "NORTH"},
  };
  {
    StoreWriter writer(file);
    int64_t us = 0, ve = 0;
    for (const auto& r : kRecords) {
      StoreReady ready = readyForStore(testing::person(r.call, r.last, "", "", r.db));
      writer.addRecord(r.db, r.number, r.call, ready.nameKey, ready.callRecord);
      writer.addName(ready.nameKey, r.call, r.number);
      ++(r.db == Database::kVE ? ve : us);
    }
    writer.finish("TEST", {0, 0, 0}, us, ve, newBuildId());
  }
  Store store(file);
  const struct {
    const char* asked;
    const char* last;  // "" when none holds it
  } kCases[] = {{"VE3ABC", "EARLIER"}, {"ve3abc", "EARLIER"}, {"K1AB", "ONLY"}, {"VA3X", "NORTH"}, {"W1NONE", ""}};
  for (const auto& [asked, last] : kCases) {
    SCOPED_TRACE(asked);
    std::optional<std::string> data = store.recordByCallsign(asked);
    EXPECT_EQ(data ? decodeCallRecord(*data, Database::kUS).last : "", last);
  }
}

}  // namespace
}  // namespace samdb
