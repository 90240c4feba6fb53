/*
 * Checks the errno table row by row, then uses a real temporary directory for the path variant,
 * which asks the file system about the parent.
 */
#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace zelvano {
namespace {

TEST(OsError, MapsEachErrnoToItsRunError) {
  static const struct {
    int err;
    int number;
  } kCases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 70},       {EPERM, 70},  {EROFS, 70},
      {ENOSPC, 61}, {EDQUOT, 61},  {EFBIG, 61},        {EMFILE, 67}, {ENFILE, 67},
      {ENOMEM, 7},  {EIO, 57},     {ENAMETOOLONG, 64}, {EILSEQ, 64}, {EEXIST, 58},
      {EISDIR, 75}, {ELOOP, 75},   {EXDEV, 75},        {EBUSY, 75},  {0, 75},
  };
  // The last row passes 0, which also gives 75: the function has no result for success.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(runErrorNumber(c.err), c.number);
  }
}

TEST(OsError, MissingEntryIsAMissingDirectoryWhenItsDirectoryIsMissing) {
  namespace fs = std::filesystem;
  testing::TempDir temp("zelvano-oserr");
  const fs::path& dir = temp.path();
  std::ofstream(dir / "file").put('x');
  EXPECT_EQ(pathErrorNumber(ENOENT, dir / "missing"), 53);
  EXPECT_EQ(pathErrorNumber(ENOENT, dir / "nodir" / "missing"), 76);
  // The parent exists but is a plain file, so it counts as a missing directory.
  EXPECT_EQ(pathErrorNumber(ENOENT, dir / "file" / "missing"), 76);
  // Only ENOENT triggers the directory check, so EACCES stays 70 although nodir is missing.
  EXPECT_EQ(pathErrorNumber(EACCES, dir / "nodir" / "missing"), 70);
}

}  // namespace
}  // namespace zelvano
