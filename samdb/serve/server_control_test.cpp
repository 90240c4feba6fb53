#include "samdb/serve/server_control.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

std::string reloadRefusal(const fs::path& dir) {
  try {
    return "told: " + reloadServer(dir, std::chrono::milliseconds(300));
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

// A child process named samdb that waits for SIGHUP and reports it by its exit status;
// with `lockFile` it holds that file locked as a server holds its pid file.
class FakeServer {
 public:
  explicit FakeServer(const fs::path& lockFile = {}) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::sigprocmask(SIG_BLOCK, &hup, nullptr);
      ::prctl(PR_SET_NAME, "samdb");
      if (!lockFile.empty() && ::flock(::open(lockFile.c_str(), O_RDONLY), LOCK_EX) != 0) ::_exit(4);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      int sig = 0;
      ::sigwait(&hup, &sig);
      ::_exit(sig == SIGHUP ? 0 : 3);
    }
    char c;
    if (::read(ready[0], &c, 1) != 1) throw std::runtime_error("child");
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~FakeServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // True when the child ended because it was told to reload.
  bool gotReload() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ReloadServerTest, NoServerToldIsAFailureWithItsReason) {
  TempDir tmp;
  fs::path pidFile = tmp / "samdb-serve.pid";
  const std::string none = "no samdb serve to reload: ";
  EXPECT_EQ(reloadRefusal(tmp.path()), none + pidFile.string() + " is missing");
  // Numbers past pid_t, and past long where it has 32 bits: 4294967295 is -1 as a pid_t.
  for (const char* text : {"junk\n", "2147483648\n", "4294967295\n", "99999999999999999999\n"}) {
    SCOPED_TRACE(text);
    writeFile(pidFile, text);
    EXPECT_EQ(reloadRefusal(tmp.path()), none + pidFile.string() + " holds no process id");
  }

  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  writeFile(pidFile, std::to_string(gone) + "\n/tmp/samapi-99.sock\n");
  EXPECT_EQ(reloadRefusal(tmp.path()),
            none + "process " + std::to_string(gone) + " of " + pidFile.string() + " is gone (a stale pid file)");

  // A live process that holds no lock on the file: its id was given to another process.
  FakeServer unrelated;
  std::string id = std::to_string(unrelated.pid());
  writeFile(pidFile, id + "\n/tmp/samapi-99.sock\n");
  EXPECT_EQ(reloadRefusal(tmp.path()),
            none + "process " + id + " of " + pidFile.string() + " does not hold it (a stale pid file)");
  // A file of an earlier server, without a socket line, names a process that is not samdb.
  writeFile(pidFile, std::to_string(::getpid()) + "\n");
  EXPECT_EQ(reloadRefusal(tmp.path()), none + "process " + std::to_string(::getpid()) + " of " + pidFile.string() +
                                           " is not samdb (a stale pid file)");
}

TEST(ReloadServerTest, SignalsTheServerThatHoldsThePidFile) {
  TempDir tmp;
  fs::path pidFile = tmp / "samdb-serve.pid";
  writeFile(pidFile, "");
  FakeServer server(pidFile);
  // Told, but not asked: it has no socket, so the reload does not know it serves the new
  // build and fails after its wait (real servers: ServerTest, serve_e2e_test).
  const fs::path socket = tmp / "samapi-99.sock";
  writeFile(pidFile, std::to_string(server.pid()) + "\n" + socket.string() + "\n");
  EXPECT_EQ(reloadRefusal(tmp.path()), "told samdb serve (process " + std::to_string(server.pid()) +
                                           ") to reopen " + tmp.path().string() + ", but after 0.3 s its socket " +
                                           socket.string() + " is missing");
  EXPECT_TRUE(server.gotReload());

  // A server of an earlier version: no socket line, no lock.
  FakeServer earlier;
  writeFile(pidFile, std::to_string(earlier.pid()) + "\n");
  EXPECT_EQ(reloadRefusal(tmp.path()),
            "told samdb serve (process " + std::to_string(earlier.pid()) + ") to reopen " + tmp.path().string() +
                ", but it names no socket to ask whether it serves the new build (a samdb "
                "serve of an earlier version: restart it)");
  EXPECT_TRUE(earlier.gotReload());
}

}  // namespace
}  // namespace samdb
