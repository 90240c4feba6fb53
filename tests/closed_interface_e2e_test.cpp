// A BBS user whom the kernel keeps out of the interface folder, or off its socket: the
// built zelvano, run as that user, names the folder or socket, its group and the fix, in
// zelvano --check and on a run's console; with the group it works.

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;

// Users and groups every Debian system has: the BBS's user, and the group of the folder.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kAdm = 4;

class ClosedInterfaceE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running zelvano as another user needs root";
    E2eTest::SetUp();
    startDatabase(row({"US", "N0CALL", "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", "80901", "", "", "",
                       "", "", "", "0", ""}));
    writeSetup();
    writeFile(dataDir_ / "ZELVANO.TRL", "");
    const auto open = fs::perms(0755);
    for (const fs::path& p : {root_, dataDir_}) fs::permissions(p, open);
    ASSERT_EQ(::chown(workDir_.c_str(), kNobody, kNogroup), 0);
    // The build tree may be closed to other users: the user runs a copy beside the folders.
    program_ = root_ / "zelvano";
    fs::copy_file(zelvanoProgram(), program_, fs::copy_options::overwrite_existing);
    fs::permissions(program_, open);
  }

  // Runs the copy as user nobody with the supplementary groups given.
  Result runAsNobody(const std::vector<std::string>& args, const std::vector<gid_t>& groups = {}) {
    const fs::path out = root_ / "out", err = root_ / "err";
    std::vector<std::string> argStore{program_.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string dirSetting = "SAMAPI_DIR=" + interfaceDir_.string();
    char* envp[] = {dirSetting.data(), nullptr};
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0 ||
          ::chdir(workDir_.c_str()) != 0)
        ::_exit(126);
      ::execve(argv[0], argv.data(), envp);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {readFile(err).value_or(""), WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out).value_or("")};
  }

  fs::path socket() const { return interfaceDir_ / "samapi-99.sock"; }

  fs::path program_;
};

TEST_F(ClosedInterfaceE2eTest, AFolderTheUserMayNotEnterIsNamedWithItsGroup) {
  // As samdb-serve.service lays it out: folder and socket open to the socket group.
  ASSERT_EQ(::chown(socket().c_str(), 0, kAdm), 0);
  ASSERT_EQ(::chmod(socket().c_str(), 0660), 0);
  ASSERT_EQ(::chown(interfaceDir_.c_str(), 0, kAdm), 0);
  fs::permissions(interfaceDir_, fs::perms(0750));
  const std::string why = "user nobody may not enter the interface folder " + interfaceDir_.string() +
                          ", of group adm: add user nobody to group adm (usermod -a -G adm nobody), "
                          "then start the BBS or the session again";
  Result check = runAsNobody({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.output.find("problem " + why + "\n"), std::string::npos) << check.output;
  EXPECT_EQ(check.output.find("no server"), std::string::npos) << check.output;

  Result run = runAsNobody({"@U1", "*N0CALL"});
  EXPECT_EQ(run.console,
            "\a*** Samapi not installed\nExecution Error # 68  Device unavailable\n"
            "The callsign server cannot be reached: " +
                why + "\n\a");

  // In the group, the same user is served.
  run = runAsNobody({"@U1", "*N0CALL"}, {kAdm});
  EXPECT_EQ(run.console, "");
  EXPECT_NE(reply().value_or("").find("DOE"), std::string::npos);
}

TEST_F(ClosedInterfaceE2eTest, ASocketTheUserMayNotConnectToIsNamedWithItsGroup) {
  fs::permissions(interfaceDir_, fs::perms(0755));
  ASSERT_EQ(::chown(socket().c_str(), 0, kAdm), 0);
  ASSERT_EQ(::chmod(socket().c_str(), 0660), 0);
  const std::string why = "user nobody may not connect to the interface socket " + socket().string() +
                          ", of group adm: add user nobody to group adm (usermod -a -G adm nobody), "
                          "then start the BBS or the session again";
  Result check = runAsNobody({"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.output.find("problem " + why + "\n"), std::string::npos) << check.output;

  Result run = runAsNobody({"@U1", "*N0CALL"});
  EXPECT_EQ(run.console,
            "\a*** Samapi not installed\nExecution Error # 68  Device unavailable\n"
            "The callsign server cannot be reached: " +
                why + "\n\a");
  run = runAsNobody({"@U1", "*N0CALL"}, {kAdm});
  EXPECT_EQ(run.console, "");
}

}  // namespace
}  // namespace zelvano::e2e
