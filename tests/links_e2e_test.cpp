// Links planted by a user who may write the working folder or the data folder, while the
// built zelvano runs as root: no write goes through a link, no read leaves such a folder
// through one, and ERROR.LOG carries nothing of a file it was led to.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <thread>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kBbsUser = 12345;  // the user who may write the folders, not zelvano's
const std::string kShadowLine = "root:$y$j9T$secretHash:19000:0:99999:7:::\n";

std::string us(const std::string& call, const std::string& zip) {
  return row(
      {"US", call, "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", zip, "", "", "", "", "", "", "0", ""});
}

class LinksE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "zelvano must run with more rights than the folder's user";
    E2eTest::SetUp();
    secret_ = root_ / "etc" / "shadow";
    writeFile(secret_, kShadowLine);
    fs::permissions(secret_, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The folder belongs to the BBS's user, who may plant links in it; zelvano runs as root.
  void giveToBbsUser(const fs::path& folder) { ASSERT_EQ(::chown(folder.c_str(), kBbsUser, kBbsUser), 0); }
  void plant(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(target, link);
  }
  void expectSecretKept() { EXPECT_EQ(readFile(secret_), kShadowLine); }

  fs::path secret_;
};

TEST_F(LinksE2eTest, APlantedReplyLinkLeadsTheReplyNowhere) {
  giveToBbsUser(workDir_);
  for (const fs::path& target : {root_ / "created", secret_}) {
    SCOPED_TRACE(target);
    plant(workDir_ / "U1.OUT", target);
    Result r = runZelvano({"@U1", "HELP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::is_symlink(workDir_ / "U1.OUT"));
    EXPECT_EQ(reply(), "*** What?\r\nQTH ? for help\r\n");
  }
  EXPECT_FALSE(fs::exists(root_ / "created"));
  expectSecretKept();
}

TEST_F(LinksE2eTest, AnErrorLogLinkIsNotAppendedTo) {
  giveToBbsUser(workDir_);
  writeSetup();
  plant(workDir_ / "ERROR.LOG", secret_);
  Result r = request("N0CALL");  // no server: error 68, whose entry has nowhere to go
  EXPECT_EQ(r.console.rfind("\a*** Samapi not installed\nExecution Error # 68  Device unavailable\n", 0), 0u);
  expectSecretKept();
  EXPECT_TRUE(fs::is_symlink(workDir_ / "ERROR.LOG"));
}

// The probe's race: a loop re-plants U1.OUT as a link to a root-owned file while the
// runs delete and create their reply.
TEST_F(LinksE2eTest, ALoopReplantingTheReplyLinkNeverWins) {
  giveToBbsUser(workDir_);
  const fs::path link = workDir_ / "U1.OUT";
  std::atomic<bool> done{false};
  std::atomic<long> plants{0};
  std::thread planter([&] {
    while (!done) {
      ::unlink(link.c_str());
      if (::symlink(secret_.c_str(), link.c_str()) == 0) ++plants;
    }
  });
  int replies = 0;
  for (int i = 0; i < 300; ++i) {
    Result r = runZelvano({"@U1", "HELP"});
    EXPECT_EQ(r.status, 0);
    if (r.console.empty()) ++replies;
  }
  done = true;
  planter.join();
  EXPECT_GT(plants.load(), 300);
  expectSecretKept();
  RecordProperty("replies", replies);  // the others ended in error 58 or 75, as they may
}

// ZELVANO.CFG linked to /etc/shadow: the run is not led out of the working folder, so
// neither the log nor the console holds a byte of the file.
TEST_F(LinksE2eTest, ASetupLinkToAnotherFileLeaksNothingIntoTheLog) {
  startDatabase(us("N0CALL", "80901"));
  giveToBbsUser(workDir_);
  plant(workDir_ / "ZELVANO.CFG", secret_);
  Result r = request("N0CALL");
  std::string log = readFile("ERROR.LOG").value_or("");
  EXPECT_EQ(log, "*** Zelvano *** Execution error # 75\r\n\r\n\r\nLast file opened ZELVANO.CFG\r\n" +
                     std::string(66, '-') + "\r\n");
  EXPECT_EQ(r.console.find("ecret"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("ECRET"), std::string::npos) << r.console;
  EXPECT_FALSE(reply());
}

// The same with a link that stays in the folder, to root's own file there.
TEST_F(LinksE2eTest, ASetupLinkToAPrivateFileInTheFolderLeaksNothing) {
  startDatabase(us("N0CALL", "80901"));
  giveToBbsUser(workDir_);
  writeFile(workDir_ / "private", kShadowLine);
  fs::permissions(workDir_ / "private", fs::perms::owner_read | fs::perms::owner_write);
  plant(workDir_ / "ZELVANO.CFG", "private");
  ASSERT_EQ(::lchown((workDir_ / "ZELVANO.CFG").c_str(), kBbsUser, kBbsUser), 0);
  Result r = request("N0CALL");
  EXPECT_EQ(readFile("ERROR.LOG"),
            "*** Zelvano *** Execution error # 75\r\n\r\n\r\nLast file opened ZELVANO.CFG\r\n" +
                std::string(66, '-') + "\r\n");
  EXPECT_EQ(r.console.find("ECRET"), std::string::npos) << r.console;
}

TEST_F(LinksE2eTest, ADanglingTrailerLinkInAWritableDataFolderCreatesNothing) {
  startDatabase(us("N0CALL", "80901"));
  writeSetup();
  fs::permissions(dataDir_, fs::perms::all);
  plant(dataDir_ / "ZELVANO.TRL", root_ / "created");
  Result r = request("N0CALL");
  EXPECT_FALSE(fs::exists(root_ / "created"));
  EXPECT_EQ(r.console, "Execution Error # 75  Path/File access error\n\a");
  std::string trailer = dataDir_.string() + "/ZELVANO.TRL";  // as the setup value: upper case
  for (char& c : trailer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(readFile("ERROR.LOG"), "*** Zelvano *** Execution error # 75\r\n\r\n\r\nLast file opened " + trailer +
                                       "\r\n" + std::string(66, '-') + "\r\n");
}

// The data folder of samdb's user: its own links to the served build are followed, a
// link out of it is not.
TEST_F(LinksE2eTest, ADataFolderOfAnotherUserServesThroughItsOwnLinksOnly) {
  startDatabase(us("N0CALL", "80901"));
  writeSetup();
  giveToBbsUser(dataDir_);
  Result r = request("ZIP 80901");
  EXPECT_EQ(r.console, "");
  EXPECT_NE(reply().value_or("").find("N0CALL"), std::string::npos) << reply().value_or("");

  plant(dataDir_ / "ZELVANO.REP", secret_);
  r = request("?");
  EXPECT_EQ(r.console, "Execution Error # 75  Path/File access error\n\a");
  EXPECT_EQ(reply().value_or("").find("ecret"), std::string::npos);
}

}  // namespace
}  // namespace zelvano::e2e
