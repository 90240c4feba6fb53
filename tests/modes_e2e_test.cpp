// The options of the built zelvano: --version, --help, --ask against a real samdb serve
// (compared with the reply files of the same words), --check on a good setup and on
// broken ones.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the built program as a child process in the fixture's scratch folders and checks its exit
// status, output, console text and the names of the files left in the work folder. The answers of
// --ask are held against normal requests for the same words; those do write files, so the folder
// is listed before the first of them. The last test forks by hand, because its child has to give
// up root before it starts the program.
std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Splits at white space, so "ZIP 80901" gives two words and an empty string gives none.
std::vector<std::string> wordsOf(const std::string& words) {
  std::vector<std::string> all;
  std::istringstream in(words);
  for (std::string w; in >> w;) all.push_back(w);
  return all;
}

class ModesE2eTest : public E2eTest {
 protected:
  Result zelvano(std::vector<std::string> args) { return runZelvano(args); }
  // Each word becomes an argument of its own: FIND JANE DOE runs with four arguments, --ask
  // included, and an empty string runs --ask alone.
  Result ask(const std::string& words) {
    std::vector<std::string> args{"--ask"};
    for (std::string& w : wordsOf(words)) args.push_back(std::move(w));
    return runZelvano(args);
  }
};

TEST_F(ModesE2eTest, VersionAndHelpPrintAndWriteNoReply) {
  // No setup file is written in this test, so neither these options nor the refusal of a wrong one
  // may depend on it.
  Result version = zelvano({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, bannerLine() + "\n");
  Result help = zelvano({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("zelvano --ask WORDS..."), std::string::npos);
  Result wrong = zelvano({"--frob"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_EQ(wrong.console, "zelvano: not understood: --frob; zelvano --help shows the ways to run it\n");
  EXPECT_EQ(filesIn(workDir_), std::set<std::string>{});
}

TEST_F(ModesE2eTest, AskPrintsTheReplyFileOfTheSameWordsAndWritesNothing) {
  startDatabase(row({"US", "N0CALL", "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", "80901", "", "", "",
                     "", "", "", "0", ""}) +
                    row({"US", "K0DOE", "G", "DOE", "JOHN", "", "2 MAIN ST", "SPRINGS", "CO", "80901", "", "", "",
                         "", "", "", "0", "N0OLD"}),
                "80901\tEL PASO\n");
  writeSetup();
  // N0OLD stands only in the last field of the K0DOE row. The words with dots and slashes look
  // like paths, and the empty entry asks with no words at all.
  const std::vector<std::string> kWords{
      "N0CALL", "N0OLD", "FIND JANE DOE", "FIND ZED DOE", "ZIP 80901", "?",
      "I",      "HELP",  "ZIP ../../etc", "../X",         "/",         "N0CALL/../..",
      ""};
  std::vector<Result> asked;
  // Every ask runs before the first request, because a request leaves its reply file in the work
  // folder and the listing below could no longer show that --ask wrote nothing.
  for (const std::string& words : kWords) asked.push_back(ask(words));
  EXPECT_EQ(filesIn(workDir_), std::set<std::string>{"ZELVANO.CFG"});
  EXPECT_FALSE(fs::exists(dataDir_ / "ZELVANO.TRL"));  // a run creates it, --ask does not
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    SCOPED_TRACE(kWords[i]);
    EXPECT_EQ(asked[i].status, 0);
    EXPECT_EQ(asked[i].console, "");
    // The request must come right before reply(), which reads the file this request has just
    // written.
    request(kWords[i]);
    EXPECT_EQ(asked[i].output, reply().value_or("<no reply>"));
  }
  Result qth = ask("QTH N0CALL");
  request("N0CALL");
  // A leading QTH does not change the answer. If there is no reply file, the empty optional equals
  // no string and the check fails.
  EXPECT_EQ(qth.output, reply());
}

TEST_F(ModesE2eTest, AFailedAskShowsTheTrapsLineAndLeavesNoErrorLog) {
  writeSetup();
  // No database was started, so the interface folder holds no socket and the connection fails.
  Result r = ask("N0CALL");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.console,
            "*** Samapi not installed\nExecution Error # 68  Device unavailable\n"
            "The callsign server cannot be reached: no server has its socket at " +
                (interfaceDir_ / "samapi-99.sock").string() + "\n");
  EXPECT_EQ(filesIn(workDir_), std::set<std::string>{"ZELVANO.CFG"});
}

TEST_F(ModesE2eTest, CheckOnAGoodSetup) {
  // The blank at the end of the edition is kept on purpose: the report below must show it inside
  // the quotes.
  startDatabase("", "", "JUN 2026 ");
  writeSetup();
  writeFile(dataDir_ / "ZELVANO.REP", "help text\r\n");
  Result r = zelvano({"--check"});
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string socket = (interfaceDir_ / "samapi-99.sock").string();
  EXPECT_NE(r.output.find("ok      line 1 \"" + dataDir_.string() + "/\": SAM data folder "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("ok      zip index files ZI.00 to ZI.99 in " + dataDir_.string() + "\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("ok      a server answers on " + socket + ": database edition \"JUN 2026 \""),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(r.output.ends_with("\nA run here would work.\n")) << r.output;
  EXPECT_EQ(filesIn(workDir_), std::set<std::string>{"ZELVANO.CFG"});
}

TEST_F(ModesE2eTest, CheckOnBrokenSetupsNamesTheProblem) {
  const std::string data = dataDir_.string();
  const std::string socket = (interfaceDir_ / "samapi-99.sock").string();
  // The order of the cases matters: the first two run with a server up, so that only the setup is
  // at fault, and from "no server" on there is none. The last case reads 99 as decimal and expects
  // it in hexadecimal in the socket name: 99 is 6 * 16 + 3, hence samapi-63.sock.
  const struct {
    const char* name;
    std::string setup;  // ZELVANO.CFG; empty: none
    const char* samapi;
    std::string problem;
  } kCases[] = {
      {"no setup file", "", nullptr,
       "problem no setup file " + (workDir_ / "ZELVANO.CFG").string() + ": write ZELVANO.CFG there"},
      {"bad paths", "/nonexistent-zelvano-data/\r\nNO\r\nS\r\n", nullptr,
       "problem the SAM data folder /NONEXISTENT-ZELVANO-DATA does not exist: line 1 must name"},
      {"no server", data + "/\r\nNO\r\nS\r\n", nullptr,
       "problem no server has its socket at " + socket + ": start `samdb serve --data " + data + "` as user "},
      {"SAMAPI read as decimal", data + "/\r\nNO\r\nS\r\n", "99",
       "problem no server has its socket at " + (interfaceDir_ / "samapi-63.sock").string()},
  };
  startDatabase("");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removing a file that is not there is no error, which the first round relies on.
    fs::remove(workDir_ / "ZELVANO.CFG");
    if (!c.setup.empty()) writeFile("ZELVANO.CFG", c.setup);
    // The server stays down for the cases after this one too.
    if (std::string(c.name) == "no server") stopDatabase();
    std::vector<std::string> env{"SAMAPI_DIR=" + interfaceDir_.string()};
    if (c.samapi) env.push_back(std::string("SAMAPI=") + c.samapi);
    Result r = runProgram(zelvanoProgram(), {"--check"}, workDir_, env);
    EXPECT_EQ(r.status, 1);
    // The line break put in front lets a problem on the very first line match as well, while the
    // text must still begin a line.
    EXPECT_NE(("\n" + r.output).find("\n" + c.problem), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nA run here would fail: "), std::string::npos) << r.output;
  }
}

// The default interface folder /tmp/samapi-UID of a user whose folder someone else owns.
// Only root can run zelvano as another user.
TEST_F(ModesE2eTest, CheckRefusesAnInterfaceFolderOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run zelvano as another user";
  writeSetup();
  // The other user has to pass through these folders and read them, but gets no right to write
  // there.
  for (const fs::path& p : {root_, workDir_, dataDir_})
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(workDir_ / "ZELVANO.CFG", fs::perms::owner_read | fs::perms::others_read);
  // A user id of its own for this run, so that no other test meets the folder.
  uid_t uid = 0;
  fs::path folder;
  // The search starts between 61000 and 64999, for example at 61345 for process 12345. mkdir both
  // tests and claims a name in one step, and since root makes the folder, its owner is user 0, as
  // the report must say.
  for (uid_t candidate = 61000 + ::getpid() % 4000;; ++candidate) {
    folder = "/tmp/samapi-" + std::to_string(candidate);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      uid = candidate;
      break;
    }
    // Only a name already taken moves the search on; another error would repeat for each candidate
    // and never end the loop.
    ASSERT_EQ(errno, EEXIST);
  }
  const fs::path out = root_ / "check.out";
  // The other user runs a copy beside the test's folders: the build tree may be closed to
  // other users (a checkout in a private folder).
  const fs::path copy = root_ / "zelvano";
  fs::copy_file(zelvanoProgram(), copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // execve wants writable char pointers, so the path is held in a string of its own, made before
  // the fork.
  std::string program = copy.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Opened while still root, because the other user may not create files in this folder.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, STDOUT_FILENO);
    // The group goes first, since setgid would be refused once the process is no longer root.
    // Status 126 here and 127 after a failed execve cannot be mistaken for the expected 1.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0 || ::chdir(workDir_.c_str()) != 0) ::_exit(126);
    char* argv[] = {program.data(), const_cast<char*>("--check"), nullptr};
    // With an empty environment there is no SAMAPI_DIR, so the program falls back to the default
    // folder made above.
    char* envp[] = {nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Removed only after the child has ended, as the check needs to find it, and before the
  // expectations, so a failed one leaves nothing in /tmp.
  fs::remove(folder);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string report = readFile(out).value_or("");
  const std::string user = "user " + std::to_string(uid);
  EXPECT_NE(report.find("problem the interface folder " + folder.string() +
                        " is refused, owned by "
                        "user 0, not by user " +
                        std::to_string(uid) +
                        ": remove it, then start "
                        "`samdb serve --data " +
                        dataDir_.string() + "` as " + user + "; or set SAMAPI_DIR\n"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace zelvano::e2e
