// samdb under a file-size limit: it ignores SIGXFSZ, so a write past the limit fails with
// EFBIG, which it reports as a full disk, and the folder keeps the build it served.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFull = "the disk is full (File too large: the file-size limit is reached)";

class FileSizeLimitE2eTest : public E2eTest {
 protected:
  // Runs samdb in a child under a file-size limit of `bytes`.
  Result samdbUnderLimit(const std::vector<std::string>& args, rlim_t bytes) {
    const fs::path err = root_ / "samdb.err";
    std::vector<std::string> argStore{samdbProgram().string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
      rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Result r;
    r.console = readFile(err).value_or("");
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

  std::string records(int count) {
    std::string rows = recordsHeader();
    for (int i = 0; i < count; ++i)
      rows += row({"US", "K" + std::to_string(i) + "X", "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO",
                   "80901", "", "", "", "", "", "", "0", ""});
    return rows;
  }
};

TEST_F(FileSizeLimitE2eTest, ABuildPastTheLimitFailsAsADiskFull) {
  writeFile(root_ / "records.tsv", records(3000));
  Result r = samdbUnderLimit({"build", "--records", (root_ / "records.tsv").string(), "--out", dataDir_.string()},
                             64 << 10);
  EXPECT_EQ(r.status, 1);  // not 153, the end by SIGXFSZ
  EXPECT_NE(r.console.find(std::string(": ") + kFull + "\n"), std::string::npos) << r.console;
  EXPECT_FALSE(fs::exists(dataDir_ / "samdb-current"));
}

// A local edit copies the served sam.db first: the copy says the disk is full, where the
// library's copy said "Input/output error", and the old build stays served.
TEST_F(FileSizeLimitE2eTest, ACopyPastTheLimitFailsAsADiskFull) {
  startDatabase(records(3000).substr(recordsHeader().size()));
  const fs::path served = fs::read_symlink(dataDir_ / "samdb-current");
  Result r = samdbUnderLimit({"local", "set", "--data", dataDir_.string(), "--no-reload", "K5X", "city=DENVER"},
                             64 << 10);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find(std::string("/sam.db: cannot copy file: ") + kFull + "\n"), std::string::npos)
      << r.console;
  EXPECT_EQ(fs::read_symlink(dataDir_ / "samdb-current"), served);
}

}  // namespace
}  // namespace zelvano::e2e
