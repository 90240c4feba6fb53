// Root on a data folder of another user (here `nobody`): every samdb command that writes
// the folder works as its owner, hands over what earlier root runs left there and removes
// their killed builds, which samdb status shows until then; and a user outside the
// socket's group is told so, with the fix. Skipped unless the tests run as root.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "samdb/import/import_test_util.h"
#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;

// What in `dir` belongs to root.
std::vector<std::string> rootsFiles(const fs::path& dir) {
  std::vector<std::string> out;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && st.st_uid == 0) out.push_back(".");
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == 0) out.push_back(fs::relative(e.path(), dir).string());
  return out;
}

class RootFolderTest : public E2eTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    E2eTest::SetUp();
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // The build tree may be closed to other users: nobody runs a copy beside the folders.
    program_ = root_ / "samdb";
    fs::copy_file(samdbProgram(), program_, fs::copy_options::overwrite_existing);
    fs::permissions(program_, fs::perms(0755));
  }

  Result samdb(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return runProgram(samdbProgram(), args, root_, env);
  }
  // samdb run as nobody.
  Result samdbAsNobody(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "nobody", "--", program_.string()});
    return runProgram("/usr/sbin/runuser", args, root_, {});
  }
  void chownTree(const fs::path& dir) {
    ASSERT_EQ(::lchown(dir.c_str(), uid_, gid_), 0);
    for (const auto& e : fs::recursive_directory_iterator(dir))
      ASSERT_EQ(::lchown(e.path().c_str(), uid_, gid_), 0);
  }

  fs::path program_;  // the copy of samdb that nobody runs
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(RootFolderTest, RootsCommandsWorkAsTheOwnerAndLeaveNothingOfRoots) {
  // The folder as root's runs of an earlier samdb left it in the service's folder: a build
  // of root's served, its lock and links root's, and a killed build of root's.
  startDatabase(row({"US", "K1ABC", "E", "BUILT", "BEFORE", "", "", "", "", "", "", "", "", "", "", "", "0", ""}));
  stopDatabase();
  ASSERT_EQ(::chown(dataDir_.c_str(), uid_, gid_), 0);
  const std::string killed = "20260101-000000.999999999.1";
  fs::create_directories(dataDir_ / "samdb-builds" / killed);
  writeFile(dataDir_ / "samdb-builds" / killed / "sam.db", "half a build");
  ASSERT_FALSE(rootsFiles(dataDir_).empty());

  Result status = samdb({"status", "--data", dataDir_.string()});
  EXPECT_NE(status.output.find("  left over:   samdb-builds/" + killed +
                               ", of process 999999999, which is gone; "
                               "owned by root, not by nobody as the folder: the next samdb build, import or local "
                               "edit run as root on it removes it\n"),
            std::string::npos)
      << status.output;

  Result edited = samdb({"local", "set", "K1ABC", "city=DENVER", "--data", dataDir_.string()});
  EXPECT_EQ(edited.status, 0) << edited.console;
  EXPECT_NE(edited.console.find("samdb: working as user nobody, the owner of " + dataDir_.string() + "\n"),
            std::string::npos)
      << edited.console;
  EXPECT_EQ(rootsFiles(dataDir_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dataDir_ / "samdb-builds" / killed));

  // Every writing command after that: an import, a build, a local edit, the server.
  fs::path drop = root_ / "drop";
  fs::create_directories(drop);
  samdb::testing::Person p;
  p.last = "WEEKLY";
  samdb::testing::writeZip(drop / "l_amat.zip", {{"HD.dat", samdb::testing::hd("1", "K1ABC", "A", "01/02/2020")},
                                                 {"EN.dat", samdb::testing::en("1", "K1ABC", p)},
                                                 {"AM.dat", samdb::testing::am("1", "K1ABC", "E")}});
  fs::permissions(drop / "l_amat.zip", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::path iface = root_ / "iface-nobody";
  fs::create_directories(iface);
  ASSERT_EQ(::chown(iface.c_str(), uid_, gid_), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"import-uls", {"import-uls", (drop / "l_amat.zip").string(), "--out", dataDir_.string()}},
      {"build", {"build", "--records", (root_ / "records.tsv").string(), "--out", dataDir_.string()}},
      {"local add", {"local", "add", "N0NEW", "last=NEW", "--data", dataDir_.string(), "--no-reload"}},
      {"local remove", {"local", "remove", "N0NEW", "--data", dataDir_.string(), "--no-reload"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = samdb(c.args);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_NE(r.console.find("samdb: working as user nobody"), std::string::npos) << r.console;
    EXPECT_EQ(rootsFiles(dataDir_), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("serve");
    server_ = startProgram(samdbProgram(), {"serve", "--data", dataDir_.string()}, root_,
                           {"SAMAPI_DIR=" + iface.string()}, ::open("/dev/null", O_RDONLY),
                           ::open("/dev/null", O_WRONLY), ::open("/dev/null", O_WRONLY));
    fs::path socket = iface / "samapi-99.sock";
    for (int i = 0; i < 500 && !fs::exists(dataDir_ / "samdb-serve.pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 500 && !fs::exists(socket); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rootsFiles(dataDir_), std::vector<std::string>{});
    EXPECT_EQ(rootsFiles(iface), std::vector<std::string>{});
    stopDatabase();
  }

  // A source the owner may not read: the failure says whom samdb worked as.
  fs::permissions(drop / "l_amat.zip", fs::perms::owner_read);
  Result unread = samdb({"import-uls", (drop / "l_amat.zip").string(), "--out", dataDir_.string()});
  EXPECT_EQ(unread.status, 1);
  EXPECT_NE(unread.console.find("; working as user nobody, the owner of " + dataDir_.string() + "\n"),
            std::string::npos)
      << unread.console;
}

// A user outside the group of the interface folder, or of the socket, is told so, with
// the folder or socket, its group and the fix.
TEST_F(RootFolderTest, AUserWhoMayNotReachTheSocketIsToldWhyAndTheFix) {
  startDatabase(row({"US", "K1ABC", "E", "BUILT", "BEFORE", "", "", "", "", "", "", "", "", "", "", "", "0", ""}));
  group* daemon = ::getgrnam("daemon");
  if (!daemon) GTEST_SKIP() << "no group daemon";
  fs::path socket = interfaceDir_ / "samapi-99.sock";
  struct Case {
    const char* name;
    fs::path path;
    fs::perms perms;
    std::string told;
  } cases[] = {
      {"the interface folder", interfaceDir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
       "runs, but user nobody may not enter the interface folder " + interfaceDir_.string() +
           " (owner root, group daemon, mode 0750): add user nobody to group daemon (adduser nobody daemon), then "
           "log in again\n"},
      {"the socket", socket,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write,
       "runs, but user nobody may not open the socket " + socket.string() +
           " (owner root, group daemon, mode 0660): add user nobody to group daemon (adduser nobody daemon), then "
           "log "
           "in again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(interfaceDir_, fs::perms::all);
    ASSERT_EQ(::chown(c.path.c_str(), 0, daemon->gr_gid), 0);
    fs::permissions(c.path, c.perms);
    Result r = samdbAsNobody({"status", "--data", dataDir_.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("  server:      process " + std::to_string(server_) + " " + c.told), std::string::npos)
        << r.output << r.console;
  }
  fs::permissions(interfaceDir_, fs::perms::owner_all, fs::perm_options::replace);
}

}  // namespace
}  // namespace zelvano::e2e
