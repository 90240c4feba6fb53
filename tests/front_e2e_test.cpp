// Whole runs of the built zelvano: help reply, setup failure, no database, about text,
// a file-size limit.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

// Runs zelvano from different starting states and compares console text, ERROR.LOG and the reply
// with exact expected text. startDatabase and writeSetup come before the request where a run needs
// a server or a setup file; leaving one out is how failure cases are arranged. The failures here
// still end with status 0, so the console text and the missing reply tell them apart from a good
// run.
TEST_F(E2eTest, HelpReplyWithoutMarkers) {
  writeFile("LO.OUT", "stale");
  Result r = runZelvano({"N0CALL"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile("LO.OUT"), "*** What?\r\nQTH ? for help\r\n");
}

TEST_F(E2eTest, SetupFailureLeavesNoReply) {
  writeFile("U1.OUT", "stale");
  Result r = request("N0CALL");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "\a*** Zelvano ERROR *** Bad or missing setup file, have you edited ZELVANO.CFG ? \n");
  EXPECT_FALSE(reply());
}

TEST_F(E2eTest, NotInstalledWithoutAServer) {
  writeSetup();
  Result r = request("N0CALL");
  EXPECT_EQ(r.status, 0);
  // The cause follows the trap's line and is the entry's second line.
  const std::string cause = "The callsign server cannot be reached: no server has its socket at " +
                            (interfaceDir_ / "samapi-99.sock").string();
  EXPECT_EQ(r.console, "\a*** Samapi not installed\nExecution Error # 68  Device unavailable\n" + cause + "\n\a");
  EXPECT_EQ(readFile("ERROR.LOG"), "*** Zelvano *** Execution error # 68\r\n" + cause +
                                       "\r\n\r\n"
                                       "Last file opened ZELVANO.CFG\r\n" +
                                       std::string(66, '-') + "\r\n");
  EXPECT_FALSE(reply());
}

TEST_F(E2eTest, AboutTextNamesTheEditionAndGetsNoTrailer) {
  startDatabase(row({"US", "N0CALL", "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", "80901", "", "", "",
                     "", "", "", "0", ""}),
                "", "JUN 2026 ");
  writeSetup();
  writeFile(dataDir_ / "ZELVANO.TRL", "trailer line\r\n");
  Result r = request("I");
  EXPECT_EQ(r.console, "");
  std::string about = reply().value_or("");
  std::string ending = "\r\nInformation source is the JUN 2026  SAM CallSign database\r\n" + bannerLine() + "\r\n";
  ASSERT_GE(about.size(), ending.size()) << about;
  EXPECT_EQ(about.substr(about.size() - ending.size()), ending) << about;
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = about.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 13u) << about;
  EXPECT_EQ(about.rfind("Your sysop  has provided this Real Time REQQTH server for your\r\n", 0), 0u);
}

TEST_F(E2eTest, KilledServerLeavesCallsUnanswered) {
  startDatabase("", "", "JUN 2026 ");
  signalServer(SIGKILL);  // its socket stays behind, refusing connections
  waitpid(server_, nullptr, 0);
  server_ = -1;
  ASSERT_TRUE(std::filesystem::exists(interfaceDir_ / "samapi-99.sock"));
  writeSetup();
  Result r = request("I");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console,
            "\a*** Samapi not installed\nExecution Error # 68  Device unavailable\n"
            "The callsign server cannot be reached: no server takes connections on " +
                (interfaceDir_ / "samapi-99.sock").string() + "\n\a");
  EXPECT_FALSE(reply());
}

// The server closes the connection on a sam.db damaged under it: the run's error names
// that cause, not only the setup file it last opened.
TEST_F(E2eTest, AServerThatClosesOnADamagedDatabaseIsNamedAsTheCause) {
  std::string rows;
  for (int i = 0; i < 3000; ++i)
    rows += row({"US", "K" + std::to_string(i) + "X", "E", "DOE" + std::to_string(1000 + i), "JANE", "Q",
                 "1 MAIN ST", "SPRINGS", "CO", "80901", "", "", "", "", "", "", "0", ""});
  startDatabase(rows);
  writeSetup();
  {
    std::fstream db(dataDir_ / "samdb-current" / "sam.db", std::ios::in | std::ios::out | std::ios::binary);
    db.seekp(3 * 4096);
    const std::string garbage(150 * 4096, '\xff');
    db.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  Result r = request("FIND JANE DOE1100");
  const std::string cause = "The callsign server stopped answering: it closed the connection";
  EXPECT_EQ(r.console, "Execution Error # 5  Illegal function call\n" + cause + "\n\a");
  EXPECT_EQ(readFile("ERROR.LOG"), "*** Zelvano *** Execution error # 5\r\n" + cause +
                                       "\r\n\r\nLast file opened ZELVANO.CFG\r\n" + std::string(66, '-') + "\r\n");
}

// The limit is the test process's own while zelvano runs, so zelvano inherits it. The
// reply cut off at the limit is removed, so the host sends none.
TEST_F(E2eTest, AReplyPastTheFileSizeLimitEndsInTheTrapAsADiskFull) {
  startDatabase(row({"US", "N0CALL", "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", "80901", "", "", "",
                     "", "", "", "0", ""}));
  writeSetup();
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = 150;  // more than the log entry, less than the reply
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  Result r = request("N0CALL");
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "Execution Error # 61  Disk full\n\a");
  EXPECT_EQ(readFile("ERROR.LOG"),
            "*** Zelvano *** Execution error # 61\r\n\r\n\r\n"
            "Last file opened U1.OUT\r\n" +
                std::string(66, '-') + "\r\n");
  EXPECT_FALSE(reply());
}

}  // namespace
}  // namespace zelvano::e2e
