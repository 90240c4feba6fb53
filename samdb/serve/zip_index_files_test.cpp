/*
 * Tests the reads of a build's ZI files against real files in a temporary folder. One test opens
 * the folder, deletes it and then checks presence and content through the descriptors already
 * held; the other checks that an entry that exists but cannot be opened stops the construction
 * with a named error.
 */
#include "samdb/serve/zip_index_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;

TEST(ZipIndexFilesTest, TheFilesOpenedStayReadable) {
  testing::TempDir dir;
  fs::path build = dir / "build";
  // 8 characters and 20 spaces make 28 bytes, so a read of 100 from offset 20 gives 8 spaces and
  // one from offset 28 gives an empty string, not a missing value.
  testing::writeFile(build / "ZI.12", "|abcdefg" + std::string(20, ' '));
  testing::writeFile(build / "ZI.13", "");
  ASSERT_EQ(::mkfifo((build / "ZI.14").c_str(), 0600), 0);  // no read blocks on it
  fs::create_directory(build / "ZI.15");
  fs::create_symlink("ZI.12", build / "ZI.16");
  fs::create_symlink("nowhere", build / "ZI.17");
  ZipIndexFiles files(build);
  fs::remove_all(build);  // as a switch removes the build folder it replaced

  // Without a value in `bytes`, the build lacks the file: has() must be false and read()
  // empty-handed.
  struct Case {
    int file;
    uint64_t offset;
    std::size_t length;
    std::optional<std::string> bytes;
  } cases[] = {
      {12, 0, 8, "|abcdefg"},   {12, 1, 3, "abc"},         {12, 20, 100, std::string(8, ' ')},
      {12, 28, 7, ""},          {12, 1000, 7, ""},         {13, 0, 7000, ""},
      {16, 0, 2, "|a"},         {11, 0, 7, std::nullopt},  // missing
      {14, 0, 7, std::nullopt},                            // a FIFO
      {15, 0, 7, std::nullopt},                            // a folder
      {17, 0, 7, std::nullopt},                            // a link to nothing
      {-1, 0, 7, std::nullopt}, {100, 0, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(files.has(c.file), c.bytes.has_value());
    EXPECT_EQ(files.read(c.file, c.offset, c.length), c.bytes);
  }
}

TEST(ZipIndexFilesTest, AFileThatCannotBeOpenedIsAFailure) {
  testing::TempDir dir;
  fs::create_symlink("ZI.40", dir / "ZI.40");  // a loop, which no user can open
  try {
    ZipIndexFiles files(dir.path());
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("ZI.40: cannot open: "), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace samdb
