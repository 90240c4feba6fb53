/*
 * Compares the reason texts for errno values, and the whole message of a thrown file error, with
 * their exact wording, so a changed prefix or separator fails here.
 */
#include "samdb/util/fd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace samdb {
namespace {

TEST(FileError, EveryWriteRefusedForWantOfRoomSaysTheDiskIsFull) {
  static const struct {
    int error;
    const char* reason;
  } kCases[] = {
      {ENOSPC, "the disk is full (No space left on device)"},
      {EDQUOT, "the disk is full (Disk quota exceeded)"},
      {EFBIG, "the disk is full (File too large: the file-size limit is reached)"},
      {EIO, "Input/output error"},
      {EACCES, "Permission denied"},
  };
  for (const auto& c : kCases) {
    // A mismatch does not end the loop, so the trace tells which row failed.
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(fileErrorReason(c.error), c.reason);
  }
  try {
    throwFileError("/data/ZI.12", "cannot write", ENOSPC);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/data/ZI.12: cannot write: the disk is full (No space left on device)");
  }
}

}  // namespace
}  // namespace samdb
