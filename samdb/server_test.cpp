/*
 * Drives a real server over its socket, with a small build in one temporary folder and the socket
 * in another. The fixture runs the server in a thread of its own, and Client speaks the frame
 * protocol with bounded waits. Most server tests do something hostile or disruptive and then ask
 * for the edition text, on an old or a new connection, to show that the server still answers and
 * from which build. The last tests check the start-up settings without a server.
 */
#include "samdb/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <thread>

#include "protocol/little_endian.h"
#include "protocol/mux_frame.h"
#include "protocol/sam_calls.h"
#include "samdb/build.h"
#include "samdb/test_support.h"

namespace samdb {
namespace {

using namespace std::string_literals;
using testing::person;
namespace mux = zelvano::mux;

// snprintf always ends the text with a NUL; a path too long for the field would be cut.
sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// Returns -1 when nobody accepts on the path, so a test can check the connection itself.
int connectTo(const std::filesystem::path& path) {
  sockaddr_un address = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket file with nobody behind it, as a killed server leaves it.
void leaveStaleSocket(const std::filesystem::path& path) {
  // Closing a bound socket does not remove its file, and without listen() nobody could connect to
  // it even before that.
  sockaddr_un address = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// One client connection; every wait is bounded so that a fault fails instead of hanging.
class Client {
 public:
  explicit Client(const std::filesystem::path& path) : fd_(connectTo(path)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // A failed ASSERT leaves only this function, so the caller goes on and fails on the missing
  // answer.
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  // The answer to one call, or nothing when the server closed the connection.
  std::optional<std::pair<zelvano::MuxRegisters, std::string>> call(uint16_t ax, const std::string& request,
                                                                   const std::string& reply) {
    // Sends one call and reads until a whole answer is decoded. The decoder is given the size of
    // the reply block because the caller, not the answer, fixes it. The buffer ends with the call,
    // so calls on one Client must not overlap.
    zelvano::MuxRegisters regs;
    regs.ax = ax;
    send(mux::encodeCall(regs, request, reply));
    std::string buffer;
    for (;;) {
      zelvano::MuxRegisters out;
      std::string answer;
      std::size_t consumed = 0;
      if (mux::decodeAnswer(buffer, reply.size(), out, answer, consumed) == mux::Decode::kComplete)
        return std::pair(out, answer);
      if (!readMore(buffer)) return std::nullopt;
    }
  }

  // True when the server closed the connection without answering.
  bool closedByServer() {
    std::string buffer;
    while (readMore(buffer)) {
    }
    // A timeout also ends the loop, but leaves closed_ false; bytes that did arrive mean the
    // server answered after all. Both count as a failure here.
    return closed_ && buffer.empty();
  }

 private:
  bool readMore(std::string& buffer) {
    pollfd p{fd_, POLLIN, 0};
    // Ten seconds at most for each wait; a timeout looks to the caller like an end of data.
    if (::poll(&p, 1, 10000) != 1) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero bytes is an orderly close; an error gives -1 and does not count as one.
    closed_ = n == 0;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  bool closed_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  // The folder is built before a server can start, because the Server constructor opens sam.db.
  ServerTest() { build("JUN 2026 "); }
  ~ServerTest() override { stopServer(); }

  // Run again with another edition, it replaces the data under a running server, which is how the
  // reload is tested.
  void build(const std::string& edition) {
    BuildInput input;
    input.records = {person("K1ABC", "DOE", "JANE")};
    input.edition = edition;
    PosixFileSystem files;
    buildDataFolder(input, data_.path(), files);
  }
  // Number 0x99 leads to the name samapi-99.sock that socketPath() expects. The log lines are
  // dropped.
  std::unique_ptr<Server> newServer() {
    return std::make_unique<Server>(data_.path(), interface_.path(), 0x99, [](const std::string&) {});
  }
  void startServer() {
    server_ = newServer();
    thread_ = std::thread([this] { server_->run(); });
  }
  void stopServer() {
    if (!server_) return;
    // The order matters: stop() ends run(), join() waits until it has returned, and only then may
    // the object go. A second call finds no server and does nothing, so tests may stop it
    // themselves.
    server_->stop();
    thread_.join();
    server_.reset();
  }
  std::filesystem::path socketPath() const { return interface_ / "samapi-99.sock"; }
  std::string edition(Client& c) {
    // The edition stands 4 bytes into the answer and is 9 characters long, as in "JUN 2026 ". A
    // closed connection gives "(closed)", which no expected edition equals.
    auto answer = c.call(0x9901, "\x03", std::string(100, ' '));
    return answer ? answer->second.substr(4, 9) : "(closed)";
  }

  testing::TempDir data_, interface_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, AnswersCallsOnOneConnection) {
  startServer();
  EXPECT_EQ(testing::readFile(data_ / "samdb-serve.pid"), std::to_string(::getpid()) + "\n");
  Client c(socketPath());
  ASSERT_TRUE(c.connected());
  auto install = c.call(0x9900, "", "");
  ASSERT_TRUE(install);
  // AX 9900h asks whether the interface is there, and 9901h in the answer says that it is.
  EXPECT_EQ(install->first.ax, 0x9901);
  auto found = c.call(0x9901, zelvano::sam::lookupCallRequest("K1ABC"), std::string(600, ' '));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.ax, 0x9901);
  // The callsign field starts at byte 40 and is padded with a space to six characters.
  EXPECT_EQ(found->second.substr(40, 6), "K1ABC ");
  EXPECT_EQ(edition(c), "JUN 2026 ");
  stopServer();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  EXPECT_FALSE(std::filesystem::exists(data_ / "samdb-serve.pid"));
}

TEST_F(ServerTest, ABrokenClientCostsOnlyItsConnection) {
  startServer();
  // Connected before the faults and used again after each of them, so damage to other connections
  // would show.
  Client good(socketPath());
  ASSERT_EQ(edition(good), "JUN 2026 ");
  // Lengths are four bytes, lowest first. 65536 is one more than allowed; in the second case four
  // zero bytes give an empty request and 00 00 01 00 gives the same 65536 for the reply. The `s`
  // suffix keeps the zero bytes in the string.
  std::string tooLong = mux::encodeRegisters({});
  zelvano::le::putU32(tooLong, 65536);
  struct Case {
    std::string name, bytes;
    bool closeFirst;
  } cases[] = {
      {"request length over 65,535", tooLong, false},
      {"reply length over 65,535", mux::encodeRegisters({}) + "\0\0\0\0\0\0\1\0"s, false},
      {"closed in the middle of a frame", mux::encodeCall({}, "\x03", std::string(100, ' ')).substr(0, 30), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Client bad(socketPath());
      ASSERT_TRUE(bad.connected());
      bad.send(c.bytes);
      // Half a frame is not an error to the server, which waits for the rest, so here the client
      // has to close first.
      if (!c.closeFirst) {
        EXPECT_TRUE(bad.closedByServer());
      }
    }
    EXPECT_EQ(edition(good), "JUN 2026 ");
    Client next(socketPath());
    EXPECT_EQ(edition(next), "JUN 2026 ");
  }
}

TEST_F(ServerTest, AClientThatNeverReadsCostsOnlyItsConnection) {
  startServer();
  int fd = connectTo(socketPath());
  ASSERT_GE(fd, 0);
  // Calls sent one after another, no answer taken, until the server can send no more.
  std::string call = mux::encodeCall({0x9901}, "\x02", std::string(mux::kMaxBlock, ' '));
  // Neither side may block the test: poll() waits 200 ms for room, and MSG_DONTWAIT takes what
  // fits. No room for that long means the server has stopped reading because its own send is
  // stuck.
  std::size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) != 1) break;
    ssize_t n = ::send(fd, call.data(), call.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // More than two whole calls went out, so the flood did get past the first exchange before it
  // stalled.
  EXPECT_GT(sent, 2 * call.size());
  Client good(socketPath());
  EXPECT_EQ(edition(good), "JUN 2026 ");
  stopServer();  // returns although the server is stuck sending to that client
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  ::close(fd);
}

#if !defined(__SANITIZE_ADDRESS__)
// Limits this process to the address space it has plus `spare` bytes.
bool limitAddressSpace(rlim_t spare, rlimit& saved) {
  // The size comes from the VmSize line, in KiB: the number is read from behind the 7 characters
  // of "VmSize:" and multiplied by 1024. The hard limit stays as it was, since without it the old
  // soft limit could not be set again.
  if (::getrlimit(RLIMIT_AS, &saved) != 0) return false;
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t kib = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) kib = std::stoull(line.substr(7));
  rlimit tight{kib * 1024 + spare, saved.rlim_max};
  return kib > 0 && ::setrlimit(RLIMIT_AS, &tight) == 0;
}

TEST_F(ServerTest, NoThreadForAConnectionRefusesOnlyThatOne) {
  startServer();
  // Threads that hold every cached thread stack, so that a new thread needs new memory.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread> holders;
  // Stacks of ended threads are kept for reuse, and a new thread could take one without asking for
  // memory. These sixteen take them up and hold them until released.
  for (int i = 0; i < 16; ++i)
    holders.emplace_back([&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
    });
  rlimit saved{};
  bool limited = limitAddressSpace(2 << 20, saved);  // room for small allocations only
  bool closed = false;
  // The limit applies to the whole test process, so it is lifted as soon as the refusal has been
  // seen.
  if (limited) {
    Client refused(socketPath());
    closed = refused.connected() && refused.closedByServer();
    ::setrlimit(RLIMIT_AS, &saved);
  }
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Joined before the ASSERT below: leaving the test with threads still running would end the
  // process.
  for (auto& t : holders) t.join();
  ASSERT_TRUE(limited);
  EXPECT_TRUE(closed);
  Client next(socketPath());
  EXPECT_EQ(edition(next), "JUN 2026 ");
}
#endif

TEST_F(ServerTest, ManyClientsAtOnce) {
  startServer();
  std::vector<std::unique_ptr<Client>> clients;
  // All eight are connected before the first call, so the server has eight connections open at the
  // same time.
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(socketPath()));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (auto& c : clients)
    threads.emplace_back([&, client = c.get()] {
      for (int k = 0; k < 20; ++k) {
        auto found = client->call(0x9901, zelvano::sam::lookupCallRequest("K1ABC"), std::string(600, ' '));
        // The count is atomic because eight threads raise it; a missing or wrong answer leaves it
        // below 160.
        if (found && found->second.substr(40, 6) == "K1ABC ") ++answered;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 8 * 20);
}

TEST_F(ServerTest, AStaleSocketIsReplaced) {
  leaveStaleSocket(socketPath());
  startServer();
  Client c(socketPath());
  EXPECT_EQ(edition(c), "JUN 2026 ");
}

TEST_F(ServerTest, ASecondServerRefuses) {
  startServer();
  const std::string refusal = "another server is answering on " + socketPath().string();
  try {
    // Refused at the lock, although both servers live in one process: flock() locks belong to the
    // opened file, and the second server opens it anew.
    newServer();
    ADD_FAILURE() << "second server started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), refusal);
  }
  Client c(socketPath());
  EXPECT_EQ(edition(c), "JUN 2026 ");
}

TEST_F(ServerTest, ASocketThatAnswersIsNotTaken) {
  // A listener that holds no lock, as a server of another build would.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = addressOf(socketPath());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // It never accepts, yet a connection succeeds as soon as it is queued, and that is enough to
  // count as an answer.
  ASSERT_EQ(::listen(fd, 4), 0);
  try {
    newServer();
    ADD_FAILURE() << "server started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "another server is answering on " + socketPath().string());
  }
  // The refused server must not have removed a socket file that was not its own.
  EXPECT_TRUE(std::filesystem::exists(socketPath()));
  ::close(fd);
}

TEST_F(ServerTest, ReopenServesTheNewBuild) {
  startServer();
  Client before(socketPath());
  ASSERT_EQ(edition(before), "JUN 2026 ");
  build("JUL 2026 ");
  // The connection holds a Store on the earlier file, so the new build does not reach it by
  // itself.
  EXPECT_EQ(edition(before), "JUN 2026 ");  // not reopened yet
  ASSERT_TRUE(server_->reopen());
  EXPECT_EQ(edition(before), "JUL 2026 ");
  Client after(socketPath());
  EXPECT_EQ(edition(after), "JUL 2026 ");
  // A database that cannot be opened leaves the server on the one it has.
  std::filesystem::remove(data_ / "sam.db");
  // The earlier build is still open in the server, so a failed reload costs nothing but the return
  // value.
  EXPECT_FALSE(server_->reopen());
  EXPECT_EQ(edition(after), "JUL 2026 ");
}

TEST(ServeSetupTest, MuxNumber) {
  // The option wins over the environment value: "153" beside "200" gives 153, which is 0x99. A bad
  // environment value falls back to 0x99, as "300" does, while a bad option such as "256" is
  // refused.
  struct Case {
    std::optional<std::string> option, samapi;
    int mux;  // -1: refused
  } cases[] = {
      {std::nullopt, std::nullopt, 0x99}, {std::nullopt, "200", 0xC8}, {std::nullopt, "junk", 0x99},
      {std::nullopt, "300", 0x99},        {"153", "200", 0x99},          {"99h", std::nullopt, 0x99},
      {"0xC8", std::nullopt, 0xC8},       {"1", std::nullopt, 1},        {"0", std::nullopt, -1},
      {"256", std::nullopt, -1},          {"12a", std::nullopt, -1},     {"", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.value_or("-") + " " + c.samapi.value_or("-"));
    if (c.mux < 0) {
      EXPECT_THROW(muxNumber(c.option, c.samapi), std::runtime_error);
    } else {
      EXPECT_EQ(muxNumber(c.option, c.samapi), c.mux);
    }
  }
}

TEST(ServeSetupTest, PrivateDirectory) {
  testing::TempDir temp;
  std::filesystem::path dir = temp / "samapi";
  // The first call creates the directory; the calls after it meet one that exists.
  EXPECT_EQ(privateDirectory(dir), dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0722);
  // Mode 0722 lets group and others write, which is enough for a refusal although the owner is
  // right.
  EXPECT_THROW(privateDirectory(dir), std::runtime_error);
  std::filesystem::create_symlink(temp.path(), temp / "link");
  // The link leads to a directory of this user, and is refused because the link itself is what
  // gets examined.
  EXPECT_THROW(privateDirectory(temp / "link"), std::runtime_error);
}

}  // namespace
}  // namespace samdb
