#include "samdb/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "samdb/test_support.h"

namespace samdb {
namespace {

// Only files of the current format are served; one of the first format (positions kept
// in records.pos) or of no format at all is refused by name.
TEST(StoreTest, RefusesAFileOfAnotherFormat) {
  testing::TempDir dir;
  for (const char* format : {"samdb 1", "other"}) {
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
      EXPECT_EQ(std::string(e.what()), file.string() + ": not a samdb database");
    }
  }
}

}  // namespace
}  // namespace samdb
