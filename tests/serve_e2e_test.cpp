// samdb serve as a sysop runs it: reloads in the middle of runs, bad and many clients, a
// killed or stopped server, a second server, the reload and status commands.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/mux_frame.h"
#include "samdb/serve/server_status.h"
#include "tests/e2e_harness.h"

extern char** environ;

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits a bounded time for something the server does on its own.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

int connectTo(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads into `buffer` what arrives within 10 s; false when the peer closed or nothing came.
bool receiveMore(int fd, std::string& buffer) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return false;
  char chunk[8192];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// A connection of its own to the server, as a run has.
class RawClient {
 public:
  explicit RawClient(const fs::path& socket) : fd_(connectTo(socket)) {}
  ~RawClient() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) { return sendAll(fd_, bytes); }
  // The edition the connection's build answers with; empty when it is not answered.
  std::string edition() {
    std::string reply = call("\x03", 100);
    return reply.empty() ? reply : reply.substr(4, 9);
  }
  // The server's status; nothing when it is not answered.
  std::optional<samdb::ServerStatus> status() {
    return samdb::readStatusReply(call(samdb::statusRequest(), samdb::kStatusReplySize));
  }
  // True when the server closes the connection (within 10 s).
  bool closedByServer() {
    std::string ignored;
    while (receiveMore(fd_, ignored)) {
    }
    pollfd p{fd_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 0) == 1 && ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
  }

 private:
  // The reply of one call with AX = 9901h; empty when it is not answered.
  std::string call(const std::string& request, std::size_t replySize) {
    MuxRegisters regs;
    regs.ax = 0x9901;
    if (!send(mux::encodeCall(regs, request, std::string(replySize, ' ')))) return "";
    std::string in, reply;
    std::size_t used = 0;
    while (mux::decodeAnswer(in, replySize, regs, reply, used) != mux::Decode::kComplete)
      if (!receiveMore(fd_, in)) return "";
    return reply;
  }

  int fd_;
};

// Passes the calls of zelvano's connections on to the server one at a time; before it
// passes call number `pauseAt` (counted from 1 over one connection) it runs `action`.
class Relay {
 public:
  Relay(const fs::path& dir, fs::path server, int pauseAt, std::function<void()> action)
      : dir_(dir), server_(std::move(server)), pauseAt_(pauseAt), action_(std::move(action)) {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir_ / "samapi-99.sock").c_str());
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 4) != 0)
      throw std::runtime_error("relay: cannot listen");
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  const fs::path& dir() const { return dir_; }
  int calls() const { return calls_; }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      relay(client);
      ::close(client);
    }
  }
  void relay(int client) {
    int server = connectTo(server_);
    std::string fromClient, fromServer;
    int call = 0;
    while (server >= 0) {
      mux::CallFrame frame;
      std::size_t used = 0;
      mux::Decode d;
      while ((d = mux::decodeCall(fromClient, frame, used)) == mux::Decode::kNeedMore)
        if (!receiveMore(client, fromClient)) break;
      if (d != mux::Decode::kComplete) break;
      if (++call == pauseAt_) action_();
      calls_ = call;
      if (!sendAll(server, std::string_view(fromClient).substr(0, used))) break;
      fromClient.erase(0, used);
      MuxRegisters regs;
      std::string reply;
      while ((d = mux::decodeAnswer(fromServer, frame.reply.size(), regs, reply, used)) == mux::Decode::kNeedMore)
        if (!receiveMore(server, fromServer)) break;
      if (d != mux::Decode::kComplete || !sendAll(client, std::string_view(fromServer).substr(0, used))) break;
      fromServer.erase(0, used);
    }
    if (server >= 0) ::close(server);
  }

  fs::path dir_, server_;
  int pauseAt_;
  std::function<void()> action_;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> calls_{0};
  std::thread thread_;
};

std::string usRow(const std::string& call, const std::string& last, const std::string& first,
                  const std::string& zip = "80901") {
  return row(
      {"US", call, "E", last, first, "", "1 MAIN ST", "SPRINGS", "CO", zip, "", "", "", "", "", "", "0", ""});
}

// Callsigns KA0AAA, KA0AAB, ...
std::string callsign(int i) {
  std::string call = "KA0";
  for (int d : {i / 676 % 26, i / 26 % 26, i % 26}) call += static_cast<char>('A' + d);
  return call;
}

const char* const kFirstNames[] = {"BOB", "CARL", "DAN", "EVE", "FAY", "GUS", "HAL", "IDA", "JAN", "KIM",
                                   "LEE", "MAX",  "NED", "OLA", "PAT", "ROY", "SAM", "TED", "UMA", "VAL"};

class ServeE2eTest : public E2eTest {
 protected:
  // Twenty SMITHs in 80901; the next build has one more, AL SMITH, first in the file, so
  // that both the name order and the record numbers of the others move by one.
  static std::string rows(bool withNewcomer) {
    std::string rows = withNewcomer ? usRow("W0NEW", "SMITH", "AL") : "";
    for (int i = 0; i < 20; ++i) rows += usRow(callsign(i), "SMITH", kFirstNames[i]);
    return rows;
  }
  void SetUp() override {
    E2eTest::SetUp();
    startDatabase(rows(false), "80901\tEL PASO\n", "JUN 2026 ");
    writeSetup();
  }

  fs::path socket() const { return interfaceDir_ / "samapi-99.sock"; }
  std::string serverLog() const { return readFile(root_ / "server.log").value_or(""); }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Builds the data folder anew while the server runs.
  void rebuild(const std::string& records, const std::string& edition) {
    writeFile(root_ / "records.tsv", recordsHeader() + records);
    Result built =
        runProgram(samdbProgram(),
                   {"build", "--records", (root_ / "records.tsv").string(), "--counties",
                    (root_ / "counties.tsv").string(), "--out", dataDir_.string(), "--edition", edition},
                   root_, {});
    ASSERT_EQ(built.status, 0) << built.console;
  }
  // SIGHUP, then a bounded wait until the server logged that it reopened (or waits).
  void reload() {
    int before = count(serverLog(), "samdb serve: reopened") + count(serverLog(), "reload waits");
    signalServer(SIGHUP);
    ASSERT_TRUE(eventually([&] {
      return count(serverLog(), "samdb serve: reopened") + count(serverLog(), "reload waits") > before;
    })) << serverLog();
  }
  Result requestThrough(const Relay& relay, const std::string& words) {
    std::vector<std::string> args{"@U1"};
    std::istringstream in(words);
    for (std::string word; in >> word;) args.push_back(args.size() == 1 ? "*" + word : word);
    return runProgram(zelvanoProgram(), args, workDir_, {"SAMAPI_DIR=" + relay.dir().string()});
  }
  Result samdb(const std::vector<std::string>& args, const fs::path& interfaceDir = {}) {
    return runProgram(samdbProgram(), args, root_,
                      {"SAMAPI_DIR=" + (interfaceDir.empty() ? interfaceDir_ : interfaceDir).string()});
  }
  // Starts samdb serve anew on the data folder with extra options, its log after the
  // earlier server's; bounded wait until it answers.
  void restartServer(const std::vector<std::string>& options) {
    stopDatabase();
    std::vector<std::string> args{samdbProgram().string(), "serve", "--data", dataDir_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string dir = "SAMAPI_DIR=" + interfaceDir_.string();
    envp.push_back(dir.data());
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (root_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    ASSERT_EQ(posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(eventually([&] { return RawClient(socket()).edition() != ""; })) << serverLog();
  }
  // The server's descriptors once it is at rest: one build open, no reload waiting, its
  // workers running, and one connection (the one that asks).
  std::size_t descriptorsWithOneConnection() {
    std::size_t n = 0;
    eventually([&] {
      RawClient asking(socket());
      auto s = asking.status();
      n = entries("fd");
      return s && s->connections == 1 && s->builds == 1 && !s->reloadWaiting &&
             entries("task") == static_cast<std::size_t>(s->workers) + 1 && entries("fd") == n;
    });
    return n;
  }

  // What /proc tells of the server: descriptors, threads, and the distinct sam.db files
  // it holds open (one for each build).
  std::size_t entries(const char* what) const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(server_) + "/" + what, ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }
  std::size_t openBuilds() const {
    std::set<ino_t> builds;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(server_) + "/fd", ec);
         !ec && it != fs::directory_iterator(); ++it) {
      std::string target = fs::read_symlink(it->path(), ec).string();
      struct stat st {};
      if (target.find("sam.db") != std::string::npos && ::stat(it->path().c_str(), &st) == 0)
        builds.insert(st.st_ino);
    }
    return builds.size();
  }
};

// --- one build per connection ---

TEST_F(ServeE2eTest, ANameSearchFinishesOnTheBuildItStartedOn) {
  request("FIND SMITH");
  const std::optional<std::string> oldBuild = reply();
  ASSERT_TRUE(oldBuild && oldBuild->find(callsign(19)) != std::string::npos) << oldBuild.value_or("");
  // Paused after the install check, functions 3, 2 and 22, the name position and four
  // records with their counties.
  Relay relay(root_ / "relay", socket(), 14, [&] {
    rebuild(rows(true), "JUL 2026 ");
    reload();
  });
  requestThrough(relay, "FIND SMITH");
  EXPECT_GT(relay.calls(), 14);
  EXPECT_EQ(reply(), oldBuild);
  request("FIND SMITH");  // a new run gets the new build
  ASSERT_TRUE(reply());
  EXPECT_NE(reply()->find("W0NEW"), std::string::npos);
  EXPECT_EQ(count(*reply(), callsign(7)), 1);
}

TEST_F(ServeE2eTest, AZipSearchFinishesOnTheBuildItStartedOn) {
  request("ZIP 80901");
  const std::optional<std::string> oldBuild = reply();
  ASSERT_TRUE(oldBuild && oldBuild->find(callsign(19)) != std::string::npos) << oldBuild.value_or("");
  // Paused at the fifth record of the zip: the record numbers of the new build are those
  // of the old one moved by one.
  Relay relay(root_ / "relay", socket(), 10, [&] {
    rebuild(rows(true), "JUL 2026 ");
    reload();
  });
  requestThrough(relay, "ZIP 80901");
  EXPECT_EQ(reply(), oldBuild);
  request("ZIP 80901");
  ASSERT_TRUE(reply());
  EXPECT_NE(reply()->find("W0NEW"), std::string::npos);
}

// Zip searches under load through reloads: the folder's links lead to a new build at
// once, before the server reopens, and each reply must still be one whole build's.
TEST_F(ServeE2eTest, ZipRepliesThroughReloadsAreEachOfOneWholeBuild) {
  request("ZIP 80901");
  const std::string replyA = reply().value_or("");
  ASSERT_NE(replyA.find(callsign(19)), std::string::npos) << replyA;
  // Build B: W0NEW first, so that every other holder's record number moves by one.
  rebuild(rows(true), "JUL 2026 ");
  reload();
  request("ZIP 80901");
  const std::string replyB = reply().value_or("");
  ASSERT_NE(replyB.find("W0NEW"), std::string::npos) << replyB;
  rebuild(rows(false), "JUN 2026 ");
  request("ZIP 80901");  // the links lead to A, the server serves B
  EXPECT_EQ(reply(), replyB);
  reload();
  request("ZIP 80901");
  EXPECT_EQ(reply(), replyA);

  // Runners, each in a folder of its own, search while builds A and B take turns.
  constexpr int kRunners = 4, kMostRuns = 60;
  std::atomic<bool> done{false};
  std::atomic<int> runs{0}, wrong{0};
  std::mutex mutex;
  std::string firstWrong;
  std::vector<std::thread> runners;
  for (int k = 0; k < kRunners; ++k) {
    fs::path dir = root_ / ("runner-" + std::to_string(k));
    fs::create_directories(dir);
    writeFile(dir / "ZELVANO.CFG", dataDir_.string() + "/\r\nNO\r\nS\r\n");
    runners.emplace_back([&, dir] {
      for (int i = 0; i < kMostRuns && !done; ++i) {
        int in = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t pid = startProgram(zelvanoProgram(), {"@U1", "*ZIP", "80901"}, dir,
                                 {"SAMAPI_DIR=" + interfaceDir_.string()}, in, in, in);
        ::close(in);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string got = readFile(dir / "U1.OUT").value_or("(no reply)");
        ++runs;
        if (got != replyA && got != replyB) {
          ++wrong;
          std::lock_guard lock(mutex);
          if (firstWrong.empty()) firstWrong = got;
        }
      }
    });
  }
  for (int i = 0; i < 6; ++i) {
    bool toA = i % 2 == 1;
    rebuild(rows(!toA), toA ? "JUN 2026 " : "JUL 2026 ");
    reload();
  }
  done = true;
  for (std::thread& t : runners) t.join();
  EXPECT_GT(runs.load(), 0);
  EXPECT_EQ(wrong.load(), 0) << "of " << runs.load() << " runs; the first:\n" << firstWrong;
}

// A client that checks the install again and again keeps its connection on the build it
// began with only for the time a run may take: it cannot hold a later reload back.
TEST_F(ServeE2eTest, ALingeringClientHoldsNoReloadBack) {
  restartServer({"--old-build-time", "1"});
  RawClient lingering(socket());
  ASSERT_EQ(lingering.edition(), "JUN 2026 ");
  std::atomic<int> answered{0};
  std::thread asking([&] {
    for (int i = 0; i < 3000 && lingering.edition() == "JUN 2026 "; ++i) {
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  rebuild(rows(true), "JUL 2026 ");
  reload();
  RawClient second(socket());
  EXPECT_EQ(second.edition(), "JUL 2026 ");
  rebuild(rows(false), "AUG 2026 ");
  reload();
  EXPECT_TRUE(eventually([&] { return RawClient(socket()).edition() == "AUG 2026 "; })) << serverLog();
  asking.join();
  EXPECT_LT(answered.load(), 3000);
  const std::string log = serverLog();
  std::size_t closing =
      log.find("samdb serve: closing 1 connections still on an earlier build, 1 s after the newer one opened");
  EXPECT_NE(closing, std::string::npos) << log;
  EXPECT_LT(closing, log.find("reopened " + (dataDir_ / "sam.db").string() + ": edition \"AUG 2026 \"")) << log;
  Result status = samdb({"status", "--data", dataDir_.string()});
  EXPECT_NE(status.output.find(" closed on an earlier build;"), std::string::npos) << status.output;
  EXPECT_EQ(RawClient(socket()).status()->retired, 1u);
}

// Another user's connections, some silent, some sending a call a byte at a time, and
// opened again as fast as they are closed, leave the BBS user's runs answered.
TEST_F(ServeE2eTest, AnotherUsersDrippersAndSilentConnectionsLeaveTheRunsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "a second user takes root";
  restartServer({"--max-connections", "24", "--call-timeout", "1"});
  request("FIND SMITH");
  const std::string expected = reply().value_or("");
  ASSERT_NE(expected.find(callsign(19)), std::string::npos) << expected;
  // The second user may reach the socket.
  for (const fs::path& p : {root_, interfaceDir_})
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(socket(), fs::perms::all, fs::perm_options::add);
  const uid_t kNobody = 65534;

  std::string call = mux::encodeCall({0x9901}, "\x03", std::string(100, ' '));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket().c_str());
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // 40 connections, more than the server takes: even ones silent, odd ones sending a
    // byte of a call every 200 ms; each closed is opened again. Ends after 60 s at most.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    constexpr int kHeld = 40;
    int fds[kHeld], sent[kHeld];
    for (int i = 0; i < kHeld; ++i) fds[i] = -1, sent[i] = 0;
    for (int round = 0; round < 300; ++round) {
      for (int i = 0; i < kHeld; ++i) {
        char c;
        if (fds[i] >= 0 && ::recv(fds[i], &c, 1, MSG_DONTWAIT) == 0) {
          ::close(fds[i]);
          fds[i] = -1;
        }
        if (fds[i] < 0) {
          fds[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sent[i] = 0;
          if (::connect(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fds[i]);
            fds[i] = -1;
          }
        } else if (i % 2 == 1 && sent[i] < static_cast<int>(call.size())) {
          if (::send(fds[i], call.data() + sent[i], 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent[i];
        }
      }
      ::usleep(200000);
    }
    ::_exit(0);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{other};
  // The other user holds every place the server has.
  ASSERT_TRUE(eventually([&] {
    auto s = RawClient(socket()).status();
    return s && s->givenUp > 0 && s->refused > 0;
  })) << serverLog();
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::remove(workDir_ / "U1.OUT");
    Result r = request("FIND SMITH");
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(reply(), expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The drippers are closed for their slow calls, and the user holds no more than the cap.
  EXPECT_TRUE(eventually([&] { return RawClient(socket()).status()->timedOut > 0; })) << serverLog();
  EXPECT_LE(RawClient(socket()).status()->connections, 24u + 1);
  EXPECT_NE(serverLog().find("closed for one of user 0"), std::string::npos) << serverLog();
}

TEST_F(ServeE2eTest, ABurstOfReloadsKeepsAtMostTwoBuildsAndNoDescriptor) {
  const std::size_t descriptors = descriptorsWithOneConnection(), threads = entries("task");
  ASSERT_EQ(openBuilds(), 1u);
  RawClient first(socket());
  ASSERT_EQ(first.edition(), "JUN 2026 ");
  rebuild(rows(true), "JUL 2026 ");
  reload();
  RawClient second(socket());
  ASSERT_EQ(second.edition(), "JUL 2026 ");
  for (int i = 0; i < 8; ++i) {
    rebuild(rows(i % 2 == 0), "AUG 2026 ");
    signalServer(SIGHUP);
    EXPECT_LE(openBuilds(), 2u);
  }
  ASSERT_TRUE(eventually([&] { return count(serverLog(), "reload waits") > 0; })) << serverLog();
  EXPECT_EQ(openBuilds(), 2u);
  EXPECT_EQ(first.edition(), "JUN 2026 ");
  EXPECT_EQ(second.edition(), "JUL 2026 ");
  EXPECT_EQ(RawClient(socket()).edition(), "JUL 2026 ");  // newest open build until the first closes

  first.close();
  EXPECT_TRUE(eventually([&] { return RawClient(socket()).edition() == "AUG 2026 "; })) << serverLog();
  EXPECT_EQ(second.edition(), "JUL 2026 ");
  EXPECT_EQ(openBuilds(), 2u);
  second.close();
  EXPECT_TRUE(eventually([&] { return openBuilds() == 1; }));
  EXPECT_EQ(descriptorsWithOneConnection(), descriptors);
  EXPECT_EQ(entries("task"), threads);
}

// --- bad and many clients ---

TEST_F(ServeE2eTest, BadClientsAndAThousandAtOnceCostOnlyThemselves) {
  restartServer({"--idle-timeout", "1"});
  const std::size_t descriptors = descriptorsWithOneConnection(), threads = entries("task");
  const std::string expected = [&] {
    request("FIND SMITH");
    return reply().value_or("");
  }();

  RawClient silent(socket()), half(socket()), oversize(socket());
  half.send(mux::encodeCall({0x9901}, "\x03", std::string(100, ' ')).substr(0, 30));
  std::string tooLong = mux::encodeRegisters({});
  tooLong += std::string("\0\0\1\0", 4);  // a request of 65,536 bytes
  oversize.send(tooLong);
  EXPECT_TRUE(oversize.closedByServer());
  request("FIND SMITH");
  EXPECT_EQ(reply(), expected);
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_TRUE(half.closedByServer());

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ASSERT_GE(files.rlim_cur, 1100u) << "too few descriptors for a thousand clients";
  {
    std::vector<std::unique_ptr<RawClient>> many;
    for (int i = 0; i < 1000; ++i) many.push_back(std::make_unique<RawClient>(socket()));
    int answered = 0;
    for (auto& c : many) answered += c->edition() == "JUN 2026 ";
    EXPECT_EQ(answered, 1000);
    request("FIND SMITH");
    EXPECT_EQ(reply(), expected);
  }
  EXPECT_EQ(descriptorsWithOneConnection(), descriptors);
  EXPECT_EQ(entries("task"), threads);
}

TEST_F(ServeE2eTest, AClientOverTheLimitIsNotAnswered) {
  restartServer({"--max-connections", "3"});
  std::vector<std::unique_ptr<RawClient>> open;
  // The connection that found the server up is counted until the server sees it closed;
  // the one that asks is not.
  open.push_back(std::make_unique<RawClient>(socket()));
  ASSERT_TRUE(eventually([&] {
    auto s = open.back()->status();
    return s && s->connections == 0;
  }));
  for (int i = 1; i < 3; ++i) {
    open.push_back(std::make_unique<RawClient>(socket()));
    ASSERT_EQ(open.back()->edition(), "JUN 2026 ");
  }
  Result r = request("N0CALL");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.console.find("*** Samapi not installed"), std::string::npos) << r.console;
  open.pop_back();
  EXPECT_TRUE(eventually([&] { return RawClient(socket()).edition() == "JUN 2026 "; }));
}

// --- a killed or stopped server ---

TEST_F(ServeE2eTest, AKilledOrStoppedServerEndsTheRunNotAnswered) {
  request("FIND SMITH");
  const std::string complete = reply().value_or("");
  struct Case {
    const char* name;
    int signal;
  } cases[] = {{"kill -9", SIGKILL}, {"SIGSTOP", SIGSTOP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Paused at the fourth record (a record and its county are two calls).
    // A signal arrives a while after kill(): the call is passed on once it has.
    Relay relay(root_ / ("relay-" + std::to_string(c.signal)), socket(), 12, [&] {
      ::kill(server_, c.signal);
      if (c.signal == SIGKILL) ::waitpid(server_, nullptr, 0);
      else
        eventually([&] {
          return readFile("/proc/" + std::to_string(server_) + "/stat").value_or("").find(") T ") !=
                 std::string::npos;
        });
    });
    Result r = requestThrough(relay, "FIND SMITH");
    EXPECT_EQ(r.status, 0);
    std::optional<std::string> cut = reply();
    ASSERT_TRUE(cut);
    // The records listed before the server went away, and the reply's end.
    EXPECT_NE(cut->find(callsign(1)), std::string::npos) << *cut;
    EXPECT_EQ(cut->find(callsign(19)), std::string::npos) << *cut;
    EXPECT_TRUE(cut->ends_with(bannerLine() + "\r\n")) << *cut;
    if (c.signal == SIGSTOP) {
      signalServer(SIGCONT);
    } else {
      ::waitpid(server_, nullptr, 0);
      server_ = -1;
      restartServer({});
    }
    request("FIND SMITH");  // the restarted or continued server answers the next run
    EXPECT_EQ(reply(), complete);
  }
}

// --- lifecycle: the second server, the reload, the status ---

// A package upgrade stops the old server with SIGTERM and starts the new one.
TEST_F(ServeE2eTest, AfterSigtermANewServerStartsWhileTheConnectedRunFinishesOnTheOld) {
  RawClient connected(socket());
  ASSERT_EQ(connected.edition(), "JUN 2026 ");
  rebuild(rows(true), "JUL 2026 ");
  signalServer(SIGTERM);
  ASSERT_TRUE(eventually([&] { return !fs::exists(socket()); })) << serverLog();
  const pid_t old = server_;
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int log = ::open((root_ / "next.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  server_ = startProgram(samdbProgram(), {"serve", "--data", dataDir_.string()}, root_,
                         {"SAMAPI_DIR=" + interfaceDir_.string()}, in, log, log);
  ::close(in);
  ::close(log);
  ASSERT_TRUE(eventually([&] { return RawClient(socket()).edition() == "JUL 2026 "; }))
      << readFile(root_ / "next.log").value_or("");
  EXPECT_EQ(connected.edition(), "JUN 2026 ");
  int status = 0;
  EXPECT_EQ(::waitpid(old, &status, WNOHANG), 0);
  EXPECT_NE(serverLog().find("the connection open finishes first"), std::string::npos) << serverLog();
  connected.close();
  ASSERT_EQ(::waitpid(old, &status, 0), old);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(serverLog().find("samdb serve: stopped by SIGTERM after "), std::string::npos) << serverLog();
  EXPECT_EQ(RawClient(socket()).edition(), "JUL 2026 ");
}

TEST_F(ServeE2eTest, ASecondServerForTheFolderRefusesAndTheFirstKeepsItsPidFile) {
  const fs::path pidFile = dataDir_ / "samdb-serve.pid";
  const std::string pidText = std::to_string(server_) + "\n" + socket().string() + "\n";
  ASSERT_EQ(readFile(pidFile), pidText);
  fs::path other = root_ / "other-iface";
  fs::create_directories(other);
  fs::permissions(other, fs::perms::owner_all, fs::perm_options::replace);
  Result second = samdb({"serve", "--data", dataDir_.string()}, other);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.console, "samdb serve: another samdb serve (process " + std::to_string(server_) + ") serves " +
                                dataDir_.string() + ", on " + socket().string() + "\n");
  EXPECT_EQ(readFile(pidFile), pidText);

  Result told = samdb({"serve", "--reload", "--data", dataDir_.string()});
  EXPECT_EQ(told.status, 0) << told.console;
  EXPECT_EQ(told.output, "told samdb serve (process " + std::to_string(server_) + ") to reopen " +
                             dataDir_.string() + "; it serves the new build " +
                             fs::read_symlink(dataDir_ / "samdb-current").filename().string() +
                             ": edition \"JUN 2026 \", 20 US and 0 VE records\n");
  EXPECT_TRUE(eventually([&] { return count(serverLog(), "samdb serve: reopened") == 1; })) << serverLog();
  EXPECT_NE(serverLog().find("samdb serve: reopened " + (dataDir_ / "sam.db").string() +
                             ": edition \"JUN 2026 \", 20 US and 0 VE records"),
            std::string::npos)
      << serverLog();

  stopDatabase();
  EXPECT_FALSE(fs::exists(pidFile));
  EXPECT_NE(serverLog().find("samdb serve: stopped by SIGTERM after "), std::string::npos) << serverLog();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* prefix;
  } cases[] = {
      {"serve --reload", {"serve", "--reload", "--data", dataDir_.string()}, "samdb serve: "},
      {"local set --reload",
       {"local", "set", "KA0AAA", "city=DENVER", "--data", dataDir_.string(), "--reload"},
       "samdb local set: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = samdb(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(std::string(c.prefix) + "no samdb serve to reload: " + pidFile.string() +
                             " is missing"),
              std::string::npos)
        << r.console;
  }
  // A local edit's own reload, not asked for, only says that no server was told.
  Result edited = samdb({"local", "set", "KA0AAA", "city=BOULDER", "--data", dataDir_.string()});
  EXPECT_EQ(edited.status, 0) << edited.console;
  EXPECT_NE(edited.output.find(dataDir_.string() + " changed\nno samdb serve to reload: " + pidFile.string() +
                               " is missing; the change is served from the next start of samdb serve\n"),
            std::string::npos)
      << edited.output;
}

// A reload returns only once the server serves the new build: the next request gets it.
TEST_F(ServeE2eTest, AReloadReturnsWhenTheNewBuildIsServed) {
  for (const char* city : {"DENVER", "BOULDER", "AURORA", "GOLDEN"}) {
    SCOPED_TRACE(city);
    Result edited =
        samdb({"local", "set", "KA0AAA", std::string("city=") + city, "--data", dataDir_.string(), "--reload"});
    ASSERT_EQ(edited.status, 0) << edited.console;
    EXPECT_NE(edited.output.find("; it serves the new build "), std::string::npos) << edited.output;
    request("KA0AAA");
    EXPECT_NE(reply().value_or("").find(city), std::string::npos) << reply().value_or("");
  }
}

// Without --data, a command takes SAMDB_DATA; a failure then says where its folder came from.
TEST_F(ServeE2eTest, CommandsTakeTheDataFolderFromSamdbData) {
  const std::string env = "SAMDB_DATA=" + dataDir_.string();
  Result status = runProgram(samdbProgram(), {"status"}, root_, {env});
  EXPECT_EQ(status.status, 0) << status.console;
  EXPECT_NE(status.output.find("samdb status of " + dataDir_.string() + "\n"), std::string::npos) << status.output;
  Result edited = runProgram(samdbProgram(), {"local", "set", "KA0AAA", "city=DENVER", "--reload"}, root_, {env});
  EXPECT_EQ(edited.status, 0) << edited.console;
  EXPECT_NE(edited.output.find("; it serves the new build "), std::string::npos) << edited.output;
  Result told = runProgram(samdbProgram(), {"serve", "--reload"}, root_, {env});
  EXPECT_EQ(told.status, 0) << told.console;

  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  Result refused = runProgram(samdbProgram(), {"local", "list"}, root_, {"SAMDB_DATA=" + empty.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.console, "samdb local list: " + empty.string() +
                                 " is not a data folder: it holds no sam.db (import or build it first); the data "
                                 "folder " +
                                 empty.string() + " came from SAMDB_DATA (no --data given)\n");
}

TEST_F(ServeE2eTest, StatusTellsWhatIsServedAndWhatIsOnDisk) {
  request("FIND SMITH");
  rebuild(rows(true), "JUL 2026 ");
  Result r = samdb({"status", "--data", dataDir_.string()});
  EXPECT_EQ(r.status, 0) << r.console;
  std::string status = r.output;
  for (const std::string& line : std::vector<std::string>{
           "samdb status of " + dataDir_.string() + "\n",
           "  server:      answering, process " + std::to_string(server_) + " on " + socket().string() +
               ", up 0 d ",
           "  serving:     edition \"JUN 2026 \", 20 US and 0 VE records\n",
           "  on disk:     edition \"JUL 2026 \", 21 US and 0 VE records\n",
           "  last update: none since the import\n",
       })
    EXPECT_NE(status.find(line), std::string::npos) << line << "\n" << status;
  EXPECT_NE(status.find("  answered:    "), std::string::npos) << status;
  EXPECT_NE(status.find("  last import: 20"), std::string::npos) << status;  // a date of this century
  // The build served and the one the folder names now differ until the server reopens.
  EXPECT_NE(status.find(", not served yet (samdb serve --reload)\n"), std::string::npos) << status;
  // The status call's own connection is not counted among those open.
  EXPECT_NE(status.find("  connections: 0 open"), std::string::npos) << status;

  stopDatabase();
  r = samdb({"status", "--data", dataDir_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("  server:      none answers: " + (dataDir_ / "samdb-serve.pid").string() +
                          " is missing\n"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace zelvano::e2e
