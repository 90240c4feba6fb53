/*
 * Runs NewFiles and PosixFileSystem against real files in a temporary folder and checks what is
 * left on the disk. The NewFiles tests share one fixture, whose helpers look at the served links,
 * the build folders and the inode numbers. They put a NewFiles in an inner block where its
 * destructor has to run before the checks: after commit() the new build is served, without it the
 * old one stays. The PosixFileSystem tests then check the text of each failure, the answers for
 * missing files, and links and copies on a thread.
 */
#include "samdb/folder/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The number is padded to two digits, so file 7 is ZI.07 and not ZI.7; the cleanup test below
// relies on that difference.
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
  fs::path data() const { return dir_ / "data"; }
  // The build that data()/samdb-current names.
  fs::path served() const { return data() / fs::read_symlink(data() / kCurrentLink); }
  // Sorted, because a folder is listed in no fixed order and the tests compare the result with
  // whole vectors.
  std::vector<std::string> builds() const {
    std::vector<std::string> names = files_.list(data() / kBuildsFolder);
    std::sort(names.begin(), names.end());
    return names;
  }
  // stat follows symbolic links, so for a served name this is the inode of the file inside the
  // build folder. The same number before and after a commit shows that the file was linked and not
  // copied. A file that cannot be reached gives 0.
  ino_t inode(const fs::path& file) const {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Mutable because the const helper builds() calls list(), which is not const.
  mutable PosixFileSystem files_;
  testing::TempDir dir_;
};

// Every served file is a link through samdb-current into the one build folder; a later
// build writes what it changes and links the rest, and the earlier build folder goes.
TEST_F(NewFilesTest, CommitSwitchesToTheNewBuild) {
  {
    NewFiles out(files_, data());
    writeFile(out.add(kDatabaseFile), "database");
    out.write("ZI.01", "index");
    // Before commit() the file exists in the new build's folder alone; no name in the data folder
    // leads to it.
    EXPECT_FALSE(fs::exists(data() / "ZI.01"));
    out.commit();
  }
  for (const char* name : {kDatabaseFile, "ZI.01"}) {
    SCOPED_TRACE(name);
    // The link's text is compared, not where it ends: ZI.01 has to hold the relative path
    // samdb-current/ZI.01. A link straight into a build folder would read the same bytes but would
    // miss the next switch.
    EXPECT_EQ(fs::read_symlink(data() / name), fs::path(kCurrentLink) / name);
  }
  EXPECT_EQ(fs::read_symlink(data() / kCurrentLink).parent_path(), kBuildsFolder);
  EXPECT_EQ(readFile(data() / kDatabaseFile), "database");
  EXPECT_EQ(readFile(data() / "ZI.01"), "index");
  const fs::path first = served();
  // Taken while the first build is served, to be compared once the second has replaced it.
  const ino_t database = inode(data() / kDatabaseFile);
  {
    // This build does not write sam.db, so commit() has to carry it over from the first build; it
    // replaces ZI.01 and adds local-edits.tsv.
    NewFiles out(files_, data());
    out.write("ZI.01", "index 2");
    out.write(kLocalEditsFile, "edits");
    out.commit();
  }
  EXPECT_NE(served(), first);
  // One build is left and it is the served one, so the first build's folder went with the switch.
  EXPECT_EQ(builds(), std::vector<std::string>{served().filename().string()});
  // The hard link keeps the database alive although the folder it was first written in is gone.
  EXPECT_EQ(inode(data() / kDatabaseFile), database);
  EXPECT_EQ(readFile(data() / "ZI.01"), "index 2");
  EXPECT_EQ(readFile(data() / kLocalEditsFile), "edits");
  EXPECT_EQ(testing::folderFiles(data()).size(), 3u);
  EXPECT_EQ(files_.list(data()).size(), 5u);  // the three links, samdb-current and samdb-builds
}

// The second NewFiles leaves its block without commit(), so its destructor has to take away both
// the file written through add() and the one from write().
TEST_F(NewFilesTest, WithoutCommitTheServedFilesStay) {
  {
    NewFiles out(files_, data());
    out.write(kDatabaseFile, "live");
    out.commit();
  }
  const std::vector<std::string> before = builds();
  {
    NewFiles out(files_, data());
    writeFile(out.add(kDatabaseFile), "new");
    out.write(kLicencesFile, "licences");
  }
  EXPECT_EQ(testing::folderFiles(data()), (std::map<std::string, std::string>{{kDatabaseFile, "live"}}));
  // The same list of IDs means that the dropped build left no folder behind, not even an empty
  // one.
  EXPECT_EQ(builds(), before);
}

// A folder of plain files (an earlier samdb's) is first made a build of its own, each file
// the same one; the files that are not the data folder's stay as they are.
TEST_F(NewFilesTest, TakesOverAFolderOfPlainFiles) {
  writeFile(data() / kDatabaseFile, "database");
  writeFile(data() / "ZI.01", "index");
  writeFile(data() / kLocalEditsFile, "edits");
  writeFile(data() / "ZELVANO.REP", "information");
  // The inode of the plain file, before any build exists; it must survive both the takeover and
  // the commit after it.
  const ino_t database = inode(data() / kDatabaseFile);
  {
    NewFiles out(files_, data());
    out.write("ZI.01", "index 2");
    out.commit();
  }
  EXPECT_EQ(testing::folderFiles(data()), (std::map<std::string, std::string>{{kDatabaseFile, "database"},
                                                                              {"ZELVANO.REP", "information"},
                                                                              {"ZI.01", "index 2"},
                                                                              {kLocalEditsFile, "edits"}}));
  EXPECT_EQ(inode(data() / kDatabaseFile), database);
  // This build never wrote local-edits.tsv, yet the plain file has become a link through
  // samdb-current like the rest.
  EXPECT_EQ(fs::read_symlink(data() / kLocalEditsFile), fs::path(kCurrentLink) / kLocalEditsFile);
  EXPECT_FALSE(fs::is_symlink(data() / "ZELVANO.REP"));
  // The build made from the plain files is replaced like any other, which leaves the new one
  // alone.
  EXPECT_EQ(builds().size(), 1u);
}

TEST_F(NewFilesTest, WhatKilledBuildsLeftIsRemoved) {
  {
    NewFiles out(files_, data());
    out.write(kDatabaseFile, "live");
    out.commit();
  }
  // Process 999999999 is past any process number; process 1 is running.
  const char* const kGone[] = {"sam.db.new-999999999",
                               "ZI.07.new-999999999",
                               "uls-licences.bin.new-999999999",
                               "uls-licences-daily.bin.new-999999999",
                               "local-edits.tsv.new-999999999",
                               "samdb-current.new-999999999",
                               "samdb-builds/20260105-031500.999999999.1/sam.db"};
  // Each name fails one condition for removal: process 1 still runs (ZI.07.new-1 and the build
  // ending in .1.1), notes and ZI.7 are no served names, "sam.db.new-" has no process number,
  // "12x" is not all digits, and "mine" is no build ID.
  const char* const kKept[] = {"ZI.07.new-1",        "notes.new-999999999",
                               "ZI.7.new-999999999", "sam.db.new-",
                               "sam.db.new-12x",     "samdb-builds/20260105-031500.1.1/sam.db",
                               "samdb-builds/mine/x"};
  for (const char* name : kGone) writeFile(data() / name, "x");
  for (const char* name : kKept) writeFile(data() / name, "x");
  const fs::path live = served();
  // The constructor alone does the cleaning; nothing is written or committed here.
  NewFiles out(files_, data());
  for (const char* name : kGone) EXPECT_FALSE(fs::exists(data() / name)) << name;
  // The folder of the dead build has to go too, not just the sam.db in it.
  EXPECT_FALSE(fs::exists(data() / "samdb-builds/20260105-031500.999999999.1"));
  for (const char* name : kKept) EXPECT_TRUE(fs::exists(data() / name)) << name;
  EXPECT_EQ(readFile(live / kDatabaseFile), "live");
}

// Each case makes one call that must throw, and the whole message is compared: path, what could
// not be done, and the system's reason, joined by ": ".
TEST(PosixFileSystemTest, FailuresNameTheFileAndTheReason) {
  testing::TempDir dir;
  PosixFileSystem files;
  writeFile(dir / "file", "bytes");
  static const struct {
    const char* name;
    std::function<void(PosixFileSystem&, const testing::TempDir&)> run;
    // The path the message must name, relative to the temporary folder; empty stands for that
    // folder itself. Where a call takes two paths this is the target: renaming "none" to "file"
    // has to name "file".
    std::string file, what;
    int error;
  } kCases[] = {
      {"write into a missing folder", [](auto& f, auto& d) { f.write(d / "missing" / "file", "x"); },
       "missing/file", "cannot create", ENOENT},
      {"read of a folder", [](auto& f, auto& d) { f.read(d.path()); }, "", "cannot read", EISDIR},
      {"map of a folder", [](auto& f, auto& d) { f.map(d.path()); }, "", "cannot read", ENODEV},
      {"rename of a missing file", [](auto& f, auto& d) { f.rename(d / "none", d / "file"); }, "file",
       "cannot rename into place", ENOENT},
      {"remove of a folder", [](auto& f, auto& d) { f.remove(d.path()); }, "", "cannot remove", EISDIR},
      {"list of a missing folder", [](auto& f, auto& d) { f.list(d / "missing"); }, "missing", "cannot open",
       ENOENT},
      {"sync of a missing folder", [](auto& f, auto& d) { f.syncDirectory(d / "missing"); }, "missing",
       "cannot open", ENOENT},
      {"link over a file", [](auto& f, auto& d) { f.symlink("file", d / "file"); }, "file", "cannot create link",
       EEXIST},
      {"second name of a missing file", [](auto& f, auto& d) { f.link(d / "none", d / "other"); }, "other",
       "cannot link", ENOENT},
      {"remove of a folder of too long a name",
       [](auto& f, auto& d) { f.removeFolder(d / std::string(300, 'x')); }, std::string(300, 'x'), "cannot remove",
       ENAMETOOLONG},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.run(files, dir);
      // Reached when the call returned without throwing, which would otherwise let the case pass
      // unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // The reason comes from strerror, so the test does not depend on the wording of the system's
      // messages.
      EXPECT_EQ(std::string(e.what()), (c.file.empty() ? dir.path() : dir / c.file).string() + ": " + c.what +
                                           ": " + std::strerror(c.error));
    }
  }
  // What is not there is no failure.
  EXPECT_FALSE(files.read(dir / "none"));
  EXPECT_FALSE(files.remove(dir / "none"));
  EXPECT_FALSE(files.isFile(dir.path()));
  EXPECT_TRUE(files.isFile(dir / "file"));
  files.copy(dir / "file", dir / "copy");
  EXPECT_EQ(files.read(dir / "copy"), "bytes");
  EXPECT_EQ(files.map(dir / "file")->bytes(), "bytes");
  EXPECT_FALSE(files.map(dir / "none"));
  // An empty file needs its own check because mmap refuses a length of zero; it must give an empty
  // view, unlike the missing file above, which gives null.
  writeFile(dir / "empty", "");
  EXPECT_EQ(files.map(dir / "empty")->bytes(), "");
  // Links, and what is where.
  files.symlink("file", dir / "link");
  // The source here is the symbolic link, but the new name must belong to the file behind it:
  // "second" is checked below to be a plain file.
  files.link(dir / "link", dir / "second");
  EXPECT_EQ(files.readLink(dir / "link"), fs::path("file"));
  EXPECT_FALSE(files.readLink(dir / "file"));
  EXPECT_EQ(files.read(dir / "second"), "bytes");
  EXPECT_TRUE(files.isFile(dir / "link"));
  using Kind = FileSystem::Kind;
  // kindOf tells what the name itself is, so a link is kLink, while isFile above follows the link
  // and says true.
  EXPECT_EQ(files.kindOf(dir / "link"), Kind::kLink);
  EXPECT_EQ(files.kindOf(dir / "second"), Kind::kFile);
  EXPECT_EQ(files.kindOf(dir.path()), Kind::kDirectory);
  EXPECT_EQ(files.kindOf(dir / "none"), Kind::kNone);
}

TEST(PosixFileSystemTest, ACopyOnItsThreadIsWholeAtItsWaitAndTellsItsFailureThere) {
  testing::TempDir dir;
  PosixFileSystem files;
  // 3 << 20 is 3145728 bytes, all 'x' but the last, so a copy that stops early or loses its end
  // does not compare equal.
  std::string bytes(3 << 20, 'x');
  bytes.back() = 'y';
  writeFile(dir / "file", bytes);
  auto copy = files.startCopy(dir / "file", dir / "copy");
  copy->wait();
  EXPECT_EQ(files.read(dir / "copy"), bytes);
  // Left unwaited, it is whole once it is gone.
  files.startCopy(dir / "file", dir / "again").reset();
  EXPECT_EQ(files.read(dir / "again"), bytes);
  // Starting the copy of a missing file does not throw; the failure is kept until wait(), and no
  // target file may be left.
  auto failed = files.startCopy(dir / "none", dir / "nothing");
  EXPECT_THROW(failed->wait(), std::runtime_error);
  EXPECT_FALSE(files.isFile(dir / "nothing"));
}

}  // namespace
}  // namespace samdb
