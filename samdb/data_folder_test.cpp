/*
 * Runs NewFiles and PosixFileSystem against real files in temporary folders. The NewFiles tests
 * follow a new version from its temporary name to its live one, or to its removal when no commit
 * comes, and check which leftovers the constructor clears. The last test fixes the error texts of
 * the file system layer.
 */
#include "samdb/data_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "samdb/test_support.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Single digits must come out padded to two, since the name check for leftovers accepts only that
// form.
TEST(DataFolderTest, ZipIndexNames) {
  static const struct {
    int file;
    const char* name;
  } kNames[] = {{0, "ZI.00"}, {7, "ZI.07"}, {62, "ZI.62"}, {99, "ZI.99"}};
  for (const auto& n : kNames) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(zipIndexName(n.file), n.name);
  }
}

class NewFilesTest : public ::testing::Test {
 protected:
  // The suffix NewFiles gives its temporary files; it matches because the test runs in the same
  // process.
  std::string pidTag() const { return ".new-" + std::to_string(::getpid()); }

  PosixFileSystem files_;
  testing::TempDir dir_;
};

TEST_F(NewFilesTest, CommitPutsEveryNewFileInPlace) {
  writeFile(dir_ / "ZI.01", "old index");
  {
    NewFiles out(files_, dir_ / "data");
    writeFile(out.add(kDatabaseFile), "database");
    out.write("ZI.01", "index");
    // Before the commit the bytes can be read only under the temporary name.
    EXPECT_EQ(readFile(dir_ / "data" / ("ZI.01" + pidTag())), "index");
    out.commit();
  }
  EXPECT_EQ(readFile(dir_ / "data" / kDatabaseFile), "database");
  EXPECT_EQ(readFile(dir_ / "data" / "ZI.01"), "index");
  // Just the two live names remain, so no temporary file outlived the commit.
  EXPECT_EQ(files_.list(dir_ / "data").size(), 2u);
}

// Here the data folder is the temporary folder itself, so the live database and a leftover lie
// side by side.
TEST_F(NewFilesTest, WithoutCommitTheLiveFilesStay) {
  writeFile(dir_ / kDatabaseFile, "live");
  writeFile(dir_ / (kDatabaseFile + pidTag()), "left by an earlier process of this number");
  {
    NewFiles out(files_, dir_.path());
    fs::path temp = out.add(kDatabaseFile);
    // The constructor leaves this leftover alone, because its process number is that of the
    // running test. It is add that removes it, so a writer such as SQLite starts without old
    // content.
    EXPECT_FALSE(fs::exists(temp));
    writeFile(temp, "new");
    out.write(kLicencesFile, "licences");
  }
  EXPECT_EQ(readFile(dir_ / kDatabaseFile), "live");
  // The destructor removed both new files: the one written by the test through the path from add,
  // and the one written by NewFiles.
  EXPECT_EQ(files_.list(dir_.path()), std::vector<std::string>{kDatabaseFile});
}

TEST_F(NewFilesTest, WhatKilledBuildsLeftIsRemoved) {
  // Process 999999999 is past any process number; process 1 is running.
  const char* const kGone[] = {"sam.db.new-999999999", "ZI.07.new-999999999", "uls-licences.bin.new-999999999",
                               "uls-licences-daily.bin.new-999999999", "local-edits.tsv.new-999999999"};
  // Each name fails one condition: a process that still runs, a base name that is no data folder
  // file, an index number of one digit, no process number at all, and one with a letter in it.
  const char* const kKept[] = {"ZI.07.new-1", "notes.new-999999999", "ZI.7.new-999999999", "sam.db.new-",
                               "sam.db.new-12x"};
  for (const char* name : kGone) writeFile(dir_ / name, "x");
  for (const char* name : kKept) writeFile(dir_ / name, "x");
  // The constructor alone does the clearing; no file is added or committed.
  NewFiles out(files_, dir_.path());
  for (const char* name : kGone) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const char* name : kKept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

// Each case runs one failing call and compares the whole text, "PATH: WHAT: REASON", with the
// reason taken from strerror for the expected errno.
TEST(PosixFileSystemTest, FailuresNameTheFileAndTheReason) {
  testing::TempDir dir;
  PosixFileSystem files;
  writeFile(dir / "file", "bytes");
  static const struct {
    const char* name;
    std::function<void(PosixFileSystem&, const testing::TempDir&)> run;
    // The path the message must name, relative to the folder; empty stands for the folder itself.
    // A failed rename names its target, "file", not the missing source.
    std::string file, what;
    int error;
  } kCases[] = {
      {"write into a missing folder", [](auto& f, auto& d) { f.write(d / "missing" / "file", "x"); },
       "missing/file", "cannot create", ENOENT},
      {"read of a folder", [](auto& f, auto& d) { f.read(d.path()); }, "", "cannot read", EISDIR},
      {"rename of a missing file", [](auto& f, auto& d) { f.rename(d / "none", d / "file"); }, "file",
       "cannot rename into place", ENOENT},
      {"remove of a folder", [](auto& f, auto& d) { f.remove(d.path()); }, "", "cannot remove", EISDIR},
      {"list of a missing folder", [](auto& f, auto& d) { f.list(d / "missing"); }, "missing", "cannot open", ENOENT},
      {"sync of a missing folder", [](auto& f, auto& d) { f.syncDirectory(d / "missing"); }, "missing", "cannot open",
       ENOENT},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.run(files, dir);
      // Reached only when the call did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), (c.file.empty() ? dir.path() : dir / c.file).string() + ": " + c.what + ": " +
                                           std::strerror(c.error));
    }
  }
  // What is not there is no failure.
  EXPECT_FALSE(files.read(dir / "none"));
  // The result tells whether there was a file to remove, so a missing one gives false instead of
  // an exception.
  EXPECT_FALSE(files.remove(dir / "none"));
  EXPECT_FALSE(files.isFile(dir.path()));
  EXPECT_TRUE(files.isFile(dir / "file"));
  files.copy(dir / "file", dir / "copy");
  EXPECT_EQ(files.read(dir / "copy"), "bytes");
}

}  // namespace
}  // namespace samdb
