#include "samdb/folder/store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace samdb
