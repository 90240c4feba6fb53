/*
 * Follows a pid file through its life in a temporary folder: taken, refused to a second holder,
 * removed at the end, left alone when replaced, and taken over when stale. One process plays both
 * servers, which works because a flock lock belongs to the open file and not to the process.
 */
#include "samdb/folder/pid_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(PidFileTest, HeldByOneServerAndRemovedOnlyByIt) {
  TempDir tmp;
  fs::path file = tmp / "samdb-serve.pid";
  {
    PidFile first(tmp.path());
    ASSERT_TRUE(first.held());
    ASSERT_TRUE(first.write("/run/samapi/samapi-99.sock"));
    EXPECT_EQ(readFile(file), std::to_string(::getpid()) + "\n/run/samapi/samapi-99.sock\n");
    ServerRecord found = findServer(tmp.path());
    EXPECT_TRUE(found.running);
    EXPECT_EQ(found.pid, ::getpid());
    EXPECT_EQ(found.socket, "/run/samapi/samapi-99.sock");
    try {
      // The constructor opens the file anew, so its lock collides with the one `first` holds, as
      // another process's would.
      PidFile second(tmp.path());
      ADD_FAILURE() << "a second pid file was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "another samdb serve (process " + std::to_string(::getpid()) + ") serves " +
                                           tmp.path().string() + ", on /run/samapi/samapi-99.sock");
    }
    // The refused attempt opened the same file but must not have emptied it.
    EXPECT_EQ(readFile(file), std::to_string(::getpid()) + "\n/run/samapi/samapi-99.sock\n");
  }
  EXPECT_FALSE(fs::exists(file));

  // A file that another server put in place of the one this server locked stays.
  {
    PidFile first(tmp.path());
    ASSERT_TRUE(first.write("/a.sock"));
    // `first` still has the removed file open, so the new file gets another inode; the destructor
    // compares the two and leaves the path alone.
    fs::remove(file);
    writeFile(file, "12345\n/b.sock\n");
  }
  EXPECT_EQ(readFile(file), "12345\n/b.sock\n");

  // A stale file left by a killed server is taken over.
  PidFile next(tmp.path());
  EXPECT_TRUE(next.held());
  ASSERT_TRUE(next.write("/c.sock"));
  // The old text must be gone entirely, even where the new process id is shorter than "12345".
  EXPECT_EQ(readFile(file), std::to_string(::getpid()) + "\n/c.sock\n");
}

TEST(PidFileTest, AFolderThatTakesNoFileIsNoError) {
  TempDir tmp;
  PidFile none(tmp / "missing");
  EXPECT_FALSE(none.held());
  EXPECT_EQ(none.problem(), "No such file or directory");
  EXPECT_FALSE(none.write("/a.sock"));
}

}  // namespace
}  // namespace samdb
