// PosixFiles and links planted by a user who may write a folder: writes never follow a
// link, reads in a folder others may write take only links that stay inside it.

#include "platform/posix_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/run_error.h"
#include "testing/temp_dir.h"

namespace zelvano {
namespace {

namespace fs = std::filesystem;

int runErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.number;
  }
  return 0;
}

// The working folder work/ and, beside it, outside/ with the files a planted link aims at.
class PlantedLinksTest : public ::testing::Test {
 protected:
  PlantedLinksTest() : files(tmp.path() / "work", tmp.path()) {
    fs::create_directories(work());
    fs::create_directories(outside());
    put(outside() / "secret", "root:$y$hash:19000:0:99999:7:::\n");
  }
  fs::path work() const { return tmp.path() / "work"; }
  fs::path outside() const { return tmp.path() / "outside"; }
  void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string bytes(const fs::path& p) const {
    std::ostringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
  }
  void plant(const std::string& name, const fs::path& target) {
    std::error_code ec;
    fs::remove(work() / name, ec);
    fs::create_symlink(target, work() / name);
  }
  void setMode(fs::perms mode) { fs::permissions(work(), mode); }
  std::string readAll(const std::string& name) {
    files.openInput(1, name);
    std::string text;
    while (!files.atEnd(1)) text += files.readLine(1) + "\n";
    files.close(1);
    return text;
  }

  testing::TempDir tmp{"zelvano-links"};
  PosixFiles files;
};

TEST_F(PlantedLinksTest, WritesNeverFollowALinkInAnyFolder) {
  for (fs::perms mode : {fs::perms(0755), fs::perms(0777)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    setMode(mode);
    // The reply over a dangling link or a link to a file: the link goes, a file comes.
    for (const char* target : {"new", "secret"}) {
      plant("U1.OUT", outside() / target);
      files.openOutput(2, "U1.OUT");
      files.writeLine(2, "reply");
      files.close(2);
      EXPECT_FALSE(fs::is_symlink(work() / "U1.OUT"));
      EXPECT_EQ(bytes(work() / "U1.OUT"), "reply\r\n");
    }
    // ERROR.LOG or a missing trailer as a link: refused, the target stays as it was.
    plant("ERROR.LOG", outside() / "secret");
    EXPECT_EQ(runErrorOf([&] { files.openAppend(6, "ERROR.LOG"); }), 75);
    plant("ZELVANO.TRL", outside() / "new");
    EXPECT_EQ(runErrorOf([&] { files.openAppend(4, "ZELVANO.TRL"); }), 75);
    files.closeAll();
    EXPECT_FALSE(fs::exists(outside() / "new"));
    EXPECT_EQ(bytes(outside() / "secret"), "root:$y$hash:19000:0:99999:7:::\n");
  }
}

TEST_F(PlantedLinksTest, InAFolderOthersMayWriteReadsTakeOnlyLinksThatStayInside) {
  // The data folder's own links: ZI.00 -> samdb-current/ZI.00, samdb-current -> a build.
  put(work() / "samdb-builds" / "1" / "ZI.00", "index");
  fs::create_symlink("samdb-builds/1", work() / "samdb-current");
  plant("ZI.00", "samdb-current/ZI.00");
  plant("REL.CFG", "../outside/secret");
  plant("ABS.CFG", outside() / "secret");
  plant("UP.CFG", "samdb-builds/../../outside/secret");
  static const struct {
    const char* what;
    fs::perms mode;
    bool followsOut;
  } kFolders[] = {
      {"own folder", fs::perms(0755), true},
      {"group may write", fs::perms(0775), false},
      {"others may write", fs::perms(0777), false},
      {"sticky, others may write, own links", fs::perms(01777), true},
  };
  for (const auto& c : kFolders) {
    SCOPED_TRACE(c.what);
    setMode(c.mode);
    EXPECT_EQ(readAll("ZI.00"), "index\n");
    ASSERT_TRUE(files.openBinary(3, "ZI.00"));
    EXPECT_EQ(files.readBytes(3, 10), "index");
    files.close(3);
    for (const char* name : {"REL.CFG", "ABS.CFG", "UP.CFG"}) {
      SCOPED_TRACE(name);
      if (c.followsOut) {
        EXPECT_EQ(readAll(name), "root:$y$hash:19000:0:99999:7:::\n");
      } else {
        EXPECT_EQ(runErrorOf([&] { files.openInput(1, name); }), 75);
        EXPECT_EQ(runErrorOf([&] { files.openBinary(1, name); }), 75);
      }
      files.closeAll();
    }
  }
}

TEST_F(PlantedLinksTest, InAFolderOfAnotherUserItsLinksOutAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  ASSERT_EQ(::chown(work().c_str(), 12345, 12345), 0);
  setMode(fs::perms(0755));
  plant("ZELVANO.CFG", outside() / "secret");
  EXPECT_EQ(runErrorOf([&] { files.openInput(1, "ZELVANO.CFG"); }), 75);
  // A link of that user in a sticky folder of theirs is theirs to change: not followed.
  setMode(fs::perms(01777));
  EXPECT_EQ(runErrorOf([&] { files.openInput(1, "ZELVANO.CFG"); }), 75);
}

TEST_F(PlantedLinksTest, InAFolderOthersMayWriteAHardLinkIsNotWritten) {
  setMode(fs::perms(0777));
  fs::create_hard_link(outside() / "secret", work() / "ERROR.LOG");
  EXPECT_EQ(runErrorOf([&] { files.openAppend(6, "ERROR.LOG"); }), 75);
  files.closeAll();
  EXPECT_EQ(bytes(outside() / "secret"), "root:$y$hash:19000:0:99999:7:::\n");
  files.openOutput(2, "ERROR.LOG");  // a new file in place of the name
  files.closeAll();
  EXPECT_EQ(bytes(outside() / "secret"), "root:$y$hash:19000:0:99999:7:::\n");
}

// A user of the folder re-plants U1.OUT as a link as fast as it can while the reply is
// written again and again: the target never gets a byte.
TEST_F(PlantedLinksTest, ALinkReplantedInARaceIsNeverWrittenThrough) {
  setMode(fs::perms(0777));
  const fs::path target = outside() / "target";
  std::atomic<bool> done{false};
  std::atomic<int> plants{0};
  std::thread planter([&] {
    const std::string link = (work() / "U1.OUT").string();
    while (!done) {
      ::unlink(link.c_str());
      if (::symlink(target.c_str(), link.c_str()) == 0) ++plants;
    }
  });
  int written = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    int number = runErrorOf([&] {
      files.openOutput(2, "U1.OUT");
      files.writeLine(2, "reply");
      files.close(2);
      files.openAppend(2, "U1.OUT");
      files.writeLine(2, "more");
      files.close(2);
    });
    files.closeAll();
    if (number == 0) ++written;
    else ++refused;
    EXPECT_TRUE(number == 0 || number == 58 || number == 75) << number;
  }
  done = true;
  planter.join();
  EXPECT_GT(plants.load(), 0);
  EXPECT_FALSE(fs::exists(target)) << written << " written, " << refused << " refused";
}

}  // namespace
}  // namespace zelvano
