/*
 * Runs the built programs as child processes around one scratch folder. SetUp makes the folders,
 * startDatabase writes the source files and builds into dataDir_, and the server then runs in the
 * background with its pid in server_. Server and client get the same interfaceDir_ as SAMAPI_DIR,
 * which is how they meet. Both runProgram and the server start go through startProgram, but only
 * runProgram waits for the end. TearDown stops the server before it removes the folders.
 */
#include "tests/e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/temp_dir.h"

extern char** environ;

namespace zelvano::e2e {

namespace fs = std::filesystem;

std::filesystem::path zelvanoProgram() { return ZELVANO_BINARY; }
std::filesystem::path samdbProgram() { return SAMDB_BINARY; }
std::filesystem::path sourceDir() { return ZELVANO_SOURCE_DIR; }

std::string recordsHeader() {
  return "db\tcallsign\tclass\tlast\tfirst\tmiddle\taddress\tcity\tstate\tzip\tbirth_year\t"
         "birth_day\texpiry_day\texpiry_year\tlicense_day\tlicense_year\tlocal_change\t"
         "previous_callsign\n";
}

std::string row(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& f : fields) line += f + '\t';
  // The tab after the last field becomes the line feed. At least one field is needed, since back()
  // on an empty string is undefined.
  line.back() = '\n';
  return line;
}

std::string E2eTest::bannerLine() { return "Zelvano V2.13C, Real time server " ZELVANO_BANNER_CREDIT_TEXT; }

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Settings inherited from the tester's shell are dropped, so a child sees these two only when
    // the test passes them in `extra`.
    if (name == "SAMAPI" || name == "SAMAPI_DIR") continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

pid_t spawn(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir,
            const std::vector<std::string>& env, const fs::path& stderrFile,
            const fs::path& stdoutFile = "/dev/null") {
  // Close-on-exec keeps these descriptors out of the child; the copies dup2 makes on 0, 1 and 2
  // stay open there.
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the standard files");
  pid_t pid = startProgram(program, args, workDir, env, in, out, err);
  close(in);
  close(out);
  close(err);
  return pid;
}

// Reads in binary, so CR LF comes back unchanged. A file that cannot be opened reads as an empty
// string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when a server listens on the Unix socket at `path`.
bool accepts(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path as long as sun_path would leave no room for the ending null, and snprintf would cut it
  // to another name.
  if (path.string().size() >= sizeof addr.sun_path) return false;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

pid_t startProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir,
                   const std::vector<std::string>& env, int in, int out, int err) {
  // argv and envp point into the strings of argStore and envStore. Each store is therefore filled
  // before its pointers are taken, and both must live until posix_spawn returns.
  std::vector<std::string> argStore{program.string()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = environmentWith(env);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Only the child changes folder; the test process keeps its own.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string());
  return pid;
}

Result runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir,
                  const std::vector<std::string>& env) {
  // The test process's pid in the names keeps test programs that run side by side from overwriting
  // each other's output.
  fs::path err = fs::temp_directory_path() / ("zelvano-e2e-stderr-" + std::to_string(getpid()));
  fs::path out = fs::temp_directory_path() / ("zelvano-e2e-stdout-" + std::to_string(getpid()));
  pid_t pid = spawn(program, args, workDir, env, err, out);
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.console = slurp(err);
  r.output = slurp(out);
  // An end by signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fs::remove(err);
  fs::remove(out);
  return r;
}

void E2eTest::SetUp() {
  root_ = testing::makeTempDir("zelvano-e2e");
  workDir_ = root_ / "work";
  dataDir_ = root_ / "data";
  interfaceDir_ = root_ / "iface";
  fs::create_directories(workDir_);
  fs::create_directories(dataDir_);
  fs::create_directories(interfaceDir_);
  // Replacing the mode gives 0700 whatever the umask left for group and others.
  fs::permissions(interfaceDir_, fs::perms::owner_all, fs::perm_options::replace);
}

void E2eTest::TearDown() {
  stopDatabase();
  testing::removeTree(root_);
}

void E2eTest::startDatabase(const std::string& rows, const std::string& counties, const std::string& edition) {
  writeFile(root_ / "records.tsv", recordsHeader() + rows);
  // The file is written even when `counties` is empty, so this path still passes --counties; only
  // an empty path given to startDatabaseFromFiles leaves the option out.
  writeFile(root_ / "counties.tsv", counties);
  startDatabaseFromFiles(root_ / "records.tsv", root_ / "counties.tsv", edition);
}

void E2eTest::startDatabaseFromFiles(const fs::path& records, const fs::path& counties,
                                     const std::string& edition) {
  std::vector<std::string> args{"build",           "--records", records.string(), "--out",
                                dataDir_.string(), "--edition", edition};
  if (!counties.empty()) {
    args.push_back("--counties");
    args.push_back(counties.string());
  }
  stopDatabase();  // one server per fixture
  Result built = runProgram(samdbProgram(), args, root_, {});
  // A failed ASSERT returns from this method only; the calling test goes on unless it checks for
  // the failure itself.
  ASSERT_EQ(built.status, 0) << built.console;
  server_ = spawn(samdbProgram(), {"serve", "--data", dataDir_.string()}, root_,
                  {"SAMAPI_DIR=" + interfaceDir_.string()}, root_ / "server.log");
  // The server is up when its socket takes a connection (bounded wait): the socket file
  // appears before the server listens on it.
  fs::path socket = interfaceDir_ / "samapi-99.sock";
  // Up to 500 tries 10 ms apart, about five seconds. A server that ended early uses up the whole
  // wait, and its log is then shown.
  bool up = false;
  for (int i = 0; i < 500 && !(up = accepts(socket)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(up) << slurp(root_ / "server.log");
}

void E2eTest::stopDatabase() {
  // Makes a second call harmless, as when a test stops the server and TearDown does so again.
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300; ++i) {
    // With WNOHANG, waitpid returns 0 while the server still runs and its pid once it has ended
    // and been reaped.
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After about three seconds without an end the server is killed; the blocking wait then reaps
  // it, so no zombie stays.
  kill(server_, SIGKILL);
  waitpid(server_, &status, 0);
  // The system may reuse a reaped pid, so it must not be kept for a later signal.
  server_ = -1;
}

void E2eTest::signalServer(int signal) {
  ASSERT_GT(server_, 0) << "no server runs";
  kill(server_, signal);
}

void E2eTest::writeSetup(const std::string& whitePages, const std::string& layout) {
  // Three lines ended by CR LF; the data folder gets a closing slash, as in "/tmp/x/data/", "NO",
  // "S".
  writeFile(workDir_ / "ZELVANO.CFG", dataDir_.string() + "/\r\n" + whitePages + "\r\n" + layout + "\r\n");
}

void E2eTest::writeFile(const fs::path& path, const std::string& bytes) {
  fs::path full = path.is_absolute() ? path : workDir_ / path;
  fs::create_directories(full.parent_path());
  // The temporary stream closes at the end of this statement, so a program started next reads the
  // whole file.
  std::ofstream(full, std::ios::binary) << bytes;
}

std::optional<std::string> E2eTest::readFile(const fs::path& path) const {
  fs::path full = path.is_absolute() ? path : workDir_ / path;
  // Tells a missing file from an empty one, which slurp alone would both give as "".
  if (!fs::exists(full)) return std::nullopt;
  return slurp(full);
}

Result E2eTest::runZelvano(const std::vector<std::string>& args) {
  return runProgram(zelvanoProgram(), args, workDir_, {"SAMAPI_DIR=" + interfaceDir_.string()});
}

Result E2eTest::request(const std::string& words) {
  std::vector<std::string> args{"@U1"};
  std::istringstream in(words);
  std::string word;
  bool first = true;
  while (in >> word) {
    // Only the first word gets the star: "N0CALL X" runs as @U1 *N0CALL X. Splitting at blanks
    // means that no argument can hold one.
    args.push_back(first ? "*" + word : word);
    first = false;
  }
  return runZelvano(args);
}

}  // namespace zelvano::e2e
