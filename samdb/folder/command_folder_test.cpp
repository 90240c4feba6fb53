/*
 * Checks which folder chooseFolder picks and how it words its origin or its refusal. The first
 * table goes through the order option, SAMDB_DATA, fallback; the second gives neither of the first
 * two and a fallback that does not meet the need. The value of SAMDB_DATA is passed as an
 * argument, so the environment of the test process plays no part.
 */
#include "samdb/folder/command_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(CommandFolderTest, TheFolderGivenThenSamdbDataThenTheDefault) {
  TempDir tmp;
  const fs::path empty = tmp / "empty", served = tmp / "served", missing = tmp / "missing";
  fs::create_directories(empty);
  // An empty file is enough: chooseFolder looks only at whether sam.db is a regular file.
  writeFile(served / "sam.db", "");
  // The /srv folders need not exist, as a given folder or SAMDB_DATA is taken without a look at
  // the disk.
  struct Case {
    const char* name;
    fs::path given;
    std::optional<std::string> samdbData;
    fs::path fallback;
    FolderNeed need;
    fs::path dir;
    std::string note;
  } cases[] = {
      {"given", "/srv/given", "/srv/env", served, FolderNeed::kDatabase, "/srv/given", ""},
      {"SAMDB_DATA", "", "/srv/env", served, FolderNeed::kDatabase, "/srv/env",
       "; the data folder /srv/env came from SAMDB_DATA (no --data given)"},
      {"an empty SAMDB_DATA is none", "", "", served, FolderNeed::kDatabase, served,
       "; the data folder " + served.string() + " came from the default (no --data given, SAMDB_DATA not set)"},
      {"a folder that may be made into one", "", std::nullopt, empty, FolderNeed::kFolder, empty,
       "; the data folder " + empty.string() + " came from the default (no --data given, SAMDB_DATA not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFolder f = chooseFolder(c.given, "--data", c.need, c.samdbData, c.fallback);
    EXPECT_EQ(f.dir, c.dir);
    EXPECT_EQ(f.note(), c.note);
  }
  // The same empty folder that passes with kFolder is refused with kDatabase.
  struct Refused {
    fs::path fallback;
    FolderNeed need;
    std::string message;
  } refused[] = {
      {empty, FolderNeed::kDatabase,
       "which data folder? no --data given and SAMDB_DATA is not set, and " + empty.string() +
           " holds no sam.db: give --data DIR"},
      {missing, FolderNeed::kFolder,
       "which data folder? no --data given and SAMDB_DATA is not set, and " + missing.string() +
           " does not exist: give --data DIR"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.message);
    try {
      chooseFolder("", "--data", r.need, std::nullopt, r.fallback);
      // Reached only when chooseFolder returns instead of throwing.
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), r.message);
    }
  }
}

}  // namespace
}  // namespace samdb
