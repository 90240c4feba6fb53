/*
 * Runs a real Server inside the test process, on a thread of its own, and talks to it over its
 * Unix socket. The fixture builds a data folder, constructs the server and runs it; Client frames
 * calls and decodes answers, and edition() tells which build a connection is served from. Tests
 * rebuild the folder under a running server and follow reloads and hand-overs by that text, and
 * read counters through status(). The server reacts on its own thread, so what follows from a
 * client's close is awaited with eventually(), not checked at once.
 */
#include "samdb/serve/server.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "protocol/little_endian.h"
#include "protocol/mux_frame.h"
#include "protocol/sam_calls.h"
#include "samdb/build/build.h"
#include "samdb/folder/test_support.h"
#include "samdb/serve/server_control.h"

namespace samdb {
namespace {

using namespace std::string_literals;
using testing::person;
namespace mux = zelvano::mux;

// The path has to fit into sun_path together with its NUL, as snprintf cuts a longer one.
sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// Returns a descriptor the caller must close, or -1. A connect succeeds once the listener has
// queued it, so success does not yet mean that the server accepted the connection.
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
  sockaddr_un address = addressOf(path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  // bind creates the file and closing the descriptor does not remove it. Without a listener, a
  // later connect to it is refused.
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
  // The assertion returns from this helper only; the calling test goes on, though marked as
  // failed.
  void send(const std::string& bytes) { ASSERT_TRUE(trySend(bytes)); }
  // False when the server has closed the connection.
  bool trySend(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test process. A partly sent block counts as failure too.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // The answer to one call, or nothing when the server closed the connection.
  std::optional<std::pair<zelvano::MuxRegisters, std::string>> call(uint16_t ax, const std::string& request,
                                                                    const std::string& reply) {
    // `reply` is the buffer as the caller prepared it and travels with the request. The answer is
    // decoded with the same size, since the decoder has to be told how long the reply is.
    zelvano::MuxRegisters regs;
    regs.ax = ax;
    if (!trySend(mux::encodeCall(regs, request, reply))) return std::nullopt;
    return answer(reply.size());
  }
  // The next answer, its reply of `replySize` bytes; nothing when the server closed.
  std::optional<std::pair<zelvano::MuxRegisters, std::string>> answer(std::size_t replySize) {
    // The buffer lives for one answer, so bytes read past its end are lost. Take each answer
    // before sending the next call on the same client.
    std::string buffer;
    for (;;) {
      zelvano::MuxRegisters out;
      std::string reply;
      std::size_t consumed = 0;
      // Decoding starts again from the first byte after each read, until the frame is complete.
      if (mux::decodeAnswer(buffer, replySize, out, reply, consumed) == mux::Decode::kComplete)
        return std::pair(out, reply);
      if (!readMore(buffer)) return std::nullopt;
    }
  }

  // True when the server closed the connection without answering.
  bool closedByServer() {
    // Reads until nothing more comes. A timeout leaves closed_ false, and a single received byte
    // also makes the result false, so an answer followed by a close does not pass.
    std::string buffer;
    while (readMore(buffer)) {
    }
    return closed_ && buffer.empty();
  }

 private:
  bool readMore(std::string& buffer) {
    pollfd p{fd_, POLLIN, 0};
    // After 10 s of silence this gives up with closed_ unchanged, which lets closedByServer() tell
    // a timeout from a close.
    if (::poll(&p, 1, 10000) != 1) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // A close with a byte of ours unread arrives as a reset.
    closed_ = n == 0 || (n < 0 && errno == ECONNRESET);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  bool closed_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() { build("JUN 2026 "); }
  // Also runs after a failed ASSERT, which leaves the test early: destroying thread_ while it is
  // still joinable would terminate the process.
  ~ServerTest() override { stopServer(); }

  static ServerOptions options() {
    ServerOptions o;
    o.workers = 2;
    return o;
  }

  // Called again while a server runs, this puts a newer build into the same folder; the server
  // goes on with the old one until reopen().
  void build(const std::string& edition) {
    BuildInput input;
    input.records = {person("K1ABC", "DOE", "JANE")};
    input.edition = edition;
    PosixFileSystem files;
    buildDataFolder(input, data_.path(), files);
  }
  std::unique_ptr<Server> newServer(const ServerOptions& o = options()) {
    // The constructor claims the folder and the socket, and throws std::runtime_error when another
    // server has either. 0x99 is the multiplex number: it gives the socket name samapi-99.sock and
    // the high byte of AX in the calls.
    return std::make_unique<Server>(
        data_.path(), interface_.path(), 0x99, [](const std::string&) {}, o);
  }
  void startServer(const ServerOptions& o = options()) {
    // Constructed on the test's thread, before the other one starts: tests connect as soon as this
    // returns, and a refusal by the constructor reaches the test as an exception.
    server_ = newServer(o);
    thread_ = std::thread([this] { server_->run(); });
  }
  void stopServer() {
    // Does nothing without a server, so a test may stop it itself and leave the destructor nothing
    // to do.
    if (!server_) return;
    // stop() makes run() return, join() waits for that, and only then may the Server be destroyed,
    // because the thread still uses it.
    server_->stop();
    thread_.join();
    server_.reset();
  }
  std::filesystem::path socketPath() const { return interface_ / "samapi-99.sock"; }
  // Waits a bounded time for what the server does after a client closed its connection.
  static bool eventually(const std::function<bool()>& condition) {
    // 500 tries 10 ms apart, so about 5 s, then one last check.
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }
  bool connectionsOpen(uint64_t n) {
    return eventually([&] { return server_->status().connections == n; });
  }
  // The 9 characters of the edition start at reply byte 4. An answer also proves that the server
  // has accepted the connection and tied it to a build, which is why tests ask right after
  // connecting.
  std::string edition(Client& c) {
    auto answer = c.call(0x9901, "\x03", std::string(100, ' '));
    return answer ? answer->second.substr(4, 9) : "(closed)";
  }

  // Declared before server_, so the folders are destroyed after it.
  testing::TempDir data_, interface_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

TEST_F(ServerTest, AnswersCallsOnOneConnection) {
  startServer();
  EXPECT_EQ(testing::readFile(data_ / "samdb-serve.pid"),
            std::to_string(::getpid()) + "\n" + socketPath().string() + "\n");
  Client c(socketPath());
  ASSERT_TRUE(c.connected());
  auto install = c.call(0x9900, "", "");
  ASSERT_TRUE(install);
  // The install check carries neither request nor reply block; its result is in AX alone.
  EXPECT_EQ(install->first.ax, 0x9901);
  auto found = c.call(0x9901, zelvano::sam::lookupCallRequest("K1ABC"), std::string(600, ' '));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first.ax, 0x9901);
  // The call sign stands at reply byte 40, padded with a space to 6 characters.
  EXPECT_EQ(found->second.substr(40, 6), "K1ABC ");
  EXPECT_EQ(edition(c), "JUN 2026 ");
  stopServer();
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  EXPECT_FALSE(std::filesystem::exists(data_ / "samdb-serve.pid"));
}

TEST_F(ServerTest, ABrokenClientCostsOnlyItsConnection) {
  startServer();
  Client good(socketPath());
  ASSERT_EQ(edition(good), "JUN 2026 ");
  // A bare register block followed by a request length of 65536, one more than the limit. No
  // request bytes need to follow: the length alone has to close the connection.
  std::string tooLong = mux::encodeRegisters({});
  zelvano::le::putU32(tooLong, 65536);
  // In the second case four zero bytes give a request length of 0, then the little-endian bytes 0
  // 0 1 0 give a reply length of 65536. The third case sends 30 bytes of a valid call and closes
  // from the client's side, so there is no server close to wait for.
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
      if (!c.closeFirst) {
        EXPECT_TRUE(bad.closedByServer());
      }
    }
    // A connection older than the fault and one made after it must both still be answered.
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
  std::size_t sent = 0;
  for (int i = 0; i < 1000; ++i) {
    pollfd p{fd, POLLOUT, 0};
    // No room for 200 ms is taken to mean that the server has stopped reading.
    if (::poll(&p, 1, 200) != 1) break;
    // A writable socket may still lack room for the whole call, and a blocking send would then
    // hang the test; MSG_DONTWAIT returns instead.
    ssize_t n = ::send(fd, call.data(), call.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // At least one whole call went out, so the server had an answer to get stuck on.
  EXPECT_GE(sent, call.size());
  // Only the answers its socket holds: then nothing more is read from it.
  EXPECT_LE(server_->status().calls, 3u);
  Client good(socketPath());
  EXPECT_EQ(edition(good), "JUN 2026 ");
  stopServer();  // returns although the server is stuck sending to that client
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  ::close(fd);
}

TEST_F(ServerTest, ManyClientsAtOnce) {
  startServer();
  std::vector<std::unique_ptr<Client>> clients;
  // Eight connections on two workers: they are answered in full only if a worker is not tied to
  // one connection.
  for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<Client>(socketPath()));
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  // The threads only count, and the check follows after the joins: 8 clients with 20 lookups each
  // make 160 right answers. The client pointer is copied into each thread, as the loop variable is
  // gone when the thread runs.
  for (auto& c : clients)
    threads.emplace_back([&, client = c.get()] {
      for (int k = 0; k < 20; ++k) {
        auto found = client->call(0x9901, zelvano::sam::lookupCallRequest("K1ABC"), std::string(600, ' '));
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
  // The pid file as the first server wrote it. It must read the same after each refused start.
  const std::string pidText = std::to_string(::getpid()) + "\n" + socketPath().string() + "\n";
  testing::TempDir otherInterface, otherData;
  BuildInput other;
  other.records = {person("K2ABC", "ROE")};
  PosixFileSystem files;
  buildDataFolder(other, otherData.path(), files);
  const std::string servesThisFolder = "another samdb serve (process " + std::to_string(::getpid()) + ") serves " +
                                       data_.path().string() + ", on " + socketPath().string();
  // The first case collides on both folder and socket and expects the refusal about the folder, so
  // the folder has to be claimed before the socket is tried.
  struct Case {
    const char* name;
    std::filesystem::path data, interface;
    std::string refusal;
  } cases[] = {
      {"the same folder on the same socket", data_.path(), interface_.path(), servesThisFolder},
      {"the same folder on another socket", data_.path(), otherInterface.path(), servesThisFolder},
      {"another folder on the same socket", otherData.path(), interface_.path(),
       "another server is answering on " + socketPath().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Server second(
          c.data, c.interface, 0x99, [](const std::string&) {}, options());
      ADD_FAILURE() << "second server started";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    // A refused server must not remove or rewrite on its way out what belongs to the running one.
    EXPECT_EQ(testing::readFile(data_ / "samdb-serve.pid"), pidText);
    Client client(socketPath());
    EXPECT_EQ(edition(client), "JUN 2026 ");
  }
  // In the third case the folder itself was free and only the socket was taken; the failed start
  // may not leave a pid file there.
  EXPECT_FALSE(std::filesystem::exists(otherData / "samdb-serve.pid"));
  stopServer();
  EXPECT_FALSE(std::filesystem::exists(data_ / "samdb-serve.pid"));
}

TEST_F(ServerTest, ASocketThatAnswersIsNotTaken) {
  // A listener that holds no lock, as a server of another build would.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = addressOf(socketPath());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  try {
    newServer();
    ADD_FAILURE() << "server started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "another server is answering on " + socketPath().string());
  }
  // The refusal must leave the other listener's socket file in place.
  EXPECT_TRUE(std::filesystem::exists(socketPath()));
  ::close(fd);
}

TEST_F(ServerTest, HandsOverToTheNextServerWhileItsConnectionsFinish) {
  std::atomic<bool> ended{false};
  server_ = newServer();
  // Written out instead of startServer() so that `ended` records when run() returns.
  thread_ = std::thread([this, &ended] {
    server_->run();
    ended = true;
  });
  auto connected = std::make_unique<Client>(socketPath());
  ASSERT_EQ(edition(*connected), "JUN 2026 ");
  // Built before the next server is constructed, so that one opens July while the first still has
  // June.
  build("JUL 2026 ");
  server_->handOver();
  // The next server can claim the socket and the folder while the connection is open.
  std::unique_ptr<Server> next;
  // The first server lets go of its claims on its own thread, a little after handOver() returns.
  // Until then the constructor throws, and the attempt is repeated.
  ASSERT_TRUE(eventually([&] {
    try {
      next = newServer();
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }));
  std::thread nextThread([&] { next->run(); });
  Client fresh(socketPath());
  EXPECT_EQ(edition(fresh), "JUL 2026 ");
  // The open connection is still answered by the first server, which has not ended.
  EXPECT_EQ(edition(*connected), "JUN 2026 ");
  EXPECT_FALSE(ended);
  // Closing the last connection is what lets the first server's run() return.
  connected.reset();
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  thread_.join();
  // Joined and reset here, so stopServer() in the destructor finds no server and does not join a
  // second time.
  server_.reset();
  // Ending took nothing of the next server's.
  EXPECT_TRUE(std::filesystem::exists(data_ / "samdb-serve.pid"));
  Client later(socketPath());
  EXPECT_EQ(edition(later), "JUL 2026 ");
  next->stop();
  nextThread.join();
}

TEST_F(ServerTest, AStopDuringAHandOverEndsTheOpenConnections) {
  startServer();
  Client connected(socketPath());
  ASSERT_EQ(edition(connected), "JUN 2026 ");
  server_->handOver();
  // The socket file disappears some time after handOver() returns, so its removal is awaited
  // before new connections are expected to fail.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(socketPath()); }));
  EXPECT_FALSE(std::filesystem::exists(data_ / "samdb-serve.pid"));
  EXPECT_FALSE(Client(socketPath()).connected());
  // A hand-over alone would wait for the open connection; stop() must not, or the join inside
  // would hang.
  stopServer();
  EXPECT_TRUE(connected.closedByServer());
}

TEST_F(ServerTest, AConnectionAnswersFromTheBuildItStartedOn) {
  startServer();
  auto before = std::make_unique<Client>(socketPath());
  ASSERT_EQ(edition(*before), "JUN 2026 ");
  build("JUL 2026 ");
  EXPECT_EQ(edition(*before), "JUN 2026 ");  // not reopened yet
  ASSERT_EQ(server_->reopen(), Server::Reload::kReopened);
  EXPECT_EQ(edition(*before), "JUN 2026 ");
  Client after(socketPath());
  EXPECT_EQ(edition(after), "JUL 2026 ");
  // June is held by `before`, and July is the build new connections get.
  EXPECT_EQ(server_->status().builds, 2);
  before.reset();
  // With its last connection gone the June build is released, leaving July.
  ASSERT_TRUE(eventually([&] { return server_->status().builds == 1; }));
  // A database that cannot be opened leaves the server on the one it has.
  std::filesystem::remove(data_ / "sam.db");
  EXPECT_EQ(server_->reopen(), Server::Reload::kFailed);
  EXPECT_EQ(edition(after), "JUL 2026 ");
  Client next(socketPath());
  EXPECT_EQ(edition(next), "JUL 2026 ");
}

TEST_F(ServerTest, AThirdBuildWaitsUntilTheFirstIsClosed) {
  startServer();
  auto first = std::make_unique<Client>(socketPath());
  ASSERT_EQ(edition(*first), "JUN 2026 ");
  build("JUL 2026 ");
  ASSERT_EQ(server_->reopen(), Server::Reload::kReopened);
  auto second = std::make_unique<Client>(socketPath());
  ASSERT_EQ(edition(*second), "JUL 2026 ");
  build("AUG 2026 ");
  // A burst of reloads while the first build is still in use: one reload, made later.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(server_->reopen(), Server::Reload::kWaiting);
  Client meanwhile(socketPath());
  EXPECT_EQ(edition(meanwhile), "JUL 2026 ");
  EXPECT_EQ(server_->status().builds, 2);
  EXPECT_TRUE(server_->status().reloadWaiting);
  EXPECT_EQ(edition(*first), "JUN 2026 ");

  first.reset();  // the last connection of the first build
  // Each try needs a new connection, as an existing one stays on the build it started with.
  EXPECT_TRUE(eventually([&] {
    Client probe(socketPath());
    return edition(probe) == "AUG 2026 ";
  }));
  EXPECT_FALSE(server_->status().reloadWaiting);
  EXPECT_EQ(edition(*second), "JUL 2026 ");
  EXPECT_EQ(edition(meanwhile), "JUL 2026 ");
  // July, still used by `second` and `meanwhile`, and August.
  EXPECT_EQ(server_->status().builds, 2);
}

// A client that keeps calling, as one that checks the install every 30 s, holds an
// earlier build only for the time a run may take; then a third build opens.
TEST_F(ServerTest, AConnectionStaysOnAnEarlierBuildNoLongerThanARunMayTake) {
  ServerOptions o = options();
  o.oldBuildTime = std::chrono::milliseconds(300);
  startServer(o);
  Client lingering(socketPath());
  ASSERT_EQ(edition(lingering), "JUN 2026 ");
  build("JUL 2026 ");
  ASSERT_EQ(server_->reopen(), Server::Reload::kReopened);
  Client second(socketPath());
  ASSERT_EQ(edition(second), "JUL 2026 ");
  build("AUG 2026 ");
  EXPECT_EQ(server_->reopen(), Server::Reload::kWaiting);
  // A call about every 10 ms keeps the connection from being idle, so only its time on the old
  // build can end it. The loop stops when edition() returns "(closed)"; 1000 calls take at least
  // 10 s, far beyond the 300 ms allowed.
  int answered = 0;
  while (answered < 1000 && edition(lingering) == "JUN 2026 ") {
    ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(answered, 1000) << "the lingering connection was never closed";
  EXPECT_TRUE(eventually([&] {
    Client probe(socketPath());
    return edition(probe) == "AUG 2026 ";
  }));
  ServerStatus status = server_->status();
  // Counts the lingering connection; `second` is still within its own 300 ms.
  EXPECT_EQ(status.retired, 1u);
  EXPECT_FALSE(status.reloadWaiting);
  // The connection on the second build has its own time on it, from the third's opening.
  EXPECT_EQ(edition(second), "JUL 2026 ");
  EXPECT_TRUE(second.closedByServer());
  // With `second` closed as well, only August remains.
  EXPECT_TRUE(eventually([&] { return server_->status().builds == 1; }));
}

// A reload held back by a connection on the build before the current one waits as long
// as the server says that connection may stay, whatever its own wait.
TEST_F(ServerTest, AReloadWaitsAsLongAsTheServerHoldsItBack) {
  ServerOptions o = options();
  o.oldBuildTime = std::chrono::milliseconds(1000);
  startServer(o);
  server_->handleSignals();
  Client lingering(socketPath());
  ASSERT_EQ(edition(lingering), "JUN 2026 ");
  build("JUL 2026 ");
  ASSERT_EQ(server_->reopen(), Server::Reload::kReopened);
  build("AUG 2026 ");
  std::string said;
  try {
    // Its own wait of 100 ms is much shorter than the 1000 ms the silent June connection may stay,
    // so success shows that it waited for as long as the server needed.
    said = reloadServer(data_.path(), std::chrono::milliseconds(100));
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
  }
  EXPECT_NE(said.find("; it serves the new build "), std::string::npos) << said;
  Client after(socketPath());
  EXPECT_EQ(edition(after), "AUG 2026 ");
  EXPECT_TRUE(lingering.closedByServer());
}

// A call must arrive whole within the call time of its first byte, each call anew.
TEST_F(ServerTest, ACallThatArrivesTooSlowlyClosesItsConnection) {
  ServerOptions o = options();
  o.callTimeout = std::chrono::milliseconds(1000);
  startServer(o);
  const std::string call = mux::encodeCall({0x9901}, "\x03", std::string(100, ' '));
  Client dripper(socketPath()), halves(socketPath());
  ASSERT_TRUE(dripper.connected() && halves.connected());
  // The dripping client is never silent for long, so a limit on idle time would not catch it; only
  // the limit on the whole call does.
  bool dripping = true;
  std::size_t sent = 0;
  // A byte every 100 ms would take 12 s for the call.
  std::thread drip([&] {
    for (; sent < call.size() && dripping; ++sent) {
      if (!dripper.trySend(call.substr(sent, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Calls in two halves, each whole in far less than the call time, for longer than it.
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    halves.send(call.substr(0, 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    halves.send(call.substr(50));
    ASSERT_TRUE(halves.answer(100));
  }
  EXPECT_TRUE(eventually([&] { return server_->status().timedOut >= 1; }));
  dripping = false;
  drip.join();
  EXPECT_LT(sent, call.size());
  EXPECT_TRUE(dripper.closedByServer());
  // Exactly one: `dripper` was closed for being slow, `halves` was not.
  EXPECT_EQ(server_->status().timedOut, 1u);
}

// Entries of a /proc/self folder: descriptors or threads.
std::size_t entries(const char* folder) {
  // Listing the descriptors opens one for the folder itself. It is in both counts a test compares,
  // so it cancels out.
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator(); ++it)
    ++n;
  return n;
}

TEST_F(ServerTest, IdleAndHalfSentConnectionsAreClosed) {
  ServerOptions o = options();
  o.idleTimeout = std::chrono::milliseconds(100);
  startServer(o);
  {
    // One served connection first, so that whatever the server sets up on first use is already in
    // the counts taken below.
    Client warm(socketPath());
    ASSERT_EQ(edition(warm), "JUN 2026 ");
  }
  ASSERT_TRUE(connectionsOpen(0));
  std::size_t descriptors = entries("/proc/self/fd"), threads = entries("/proc/self/task");
  {
    Client silent(socketPath());
    Client half(socketPath());
    ASSERT_TRUE(silent.connected() && half.connected());
    // The first 30 bytes of a call that is never finished: bytes that do not make a whole call
    // must not keep a connection open.
    half.send(mux::encodeCall({0x9901}, "\x03", std::string(100, ' ')).substr(0, 30));
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(half.closedByServer());
  }
  // A connection that keeps calling is not idle, however long it lasts.
  Client busy(socketPath());
  // Five pauses of 50 ms add up to 250 ms, beyond the idle time of 100 ms, while each single pause
  // stays below it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(edition(busy), "JUN 2026 ");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(server_->status().timedOut, 2u);
  ASSERT_TRUE(connectionsOpen(1));
  // The thread count is unchanged with a connection open, so connections do not get threads of
  // their own.
  EXPECT_EQ(entries("/proc/self/task"), threads);
  EXPECT_EQ(entries("/proc/self/fd"), descriptors + 2);  // both ends of busy
}

TEST_F(ServerTest, ConnectionsOverTheLimitAreClosed) {
  ServerOptions o = options();
  o.maxConnections = 3;
  startServer(o);
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<Client>(socketPath()));
    // The answer makes sure the server has counted this connection before the next one arrives.
    ASSERT_EQ(edition(*open.back()), "JUN 2026 ");
  }
  Client over(socketPath());
  // The connect itself succeeds, because the kernel queues it; the server then closes it without
  // an answer.
  EXPECT_TRUE(over.closedByServer());
  EXPECT_EQ(server_->status().refused, 1u);
  for (auto& c : open) EXPECT_EQ(edition(*c), "JUN 2026 ");
  open.pop_back();
  // The place is free only once the server has noticed the close. Connecting earlier could be
  // refused.
  ASSERT_TRUE(connectionsOpen(2));
  Client next(socketPath());
  EXPECT_EQ(edition(next), "JUN 2026 ");
}

TEST_F(ServerTest, StatusOverTheSocket) {
  startServer();
  {
    Client run(socketPath());
    // The install check and the edition call make the 2 calls of 1 run expected below. The status
    // connection adds to neither.
    ASSERT_TRUE(run.call(0x9900, "", ""));
    ASSERT_EQ(edition(run), "JUN 2026 ");
  }
  Client asking(socketPath());
  auto answer = asking.call(0x9901, statusRequest(), std::string(kStatusReplySize, ' '));
  ASSERT_TRUE(answer);
  auto status = readStatusReply(answer->second);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pid, ::getpid());
  EXPECT_EQ(status->socket, socketPath().string());
  EXPECT_EQ(status->dataDir, data_.path().string());
  // samdb-current is a link to the folder of the newest build, and that folder's name is the
  // build's ID.
  EXPECT_EQ(status->build, std::filesystem::read_symlink(data_ / "samdb-current").filename().string());
  EXPECT_EQ(status->edition, "JUN 2026 ");
  EXPECT_EQ(status->usRecords, 1);
  EXPECT_EQ(status->calls, 2u);  // status calls are not counted
  EXPECT_EQ(status->runs, 1u);
  EXPECT_EQ(status->builds, 1);
  EXPECT_EQ(status->workers, 2);

  std::ostringstream out;
  EXPECT_EQ(runStatus(data_.path(), out), 0);
  // The text compared ends before the seconds of the uptime, which vary from run to run.
  EXPECT_NE(out.str().find("  server:      answering, process " + std::to_string(::getpid()) + " on " +
                           socketPath().string() + ", up 0 d 00:00:"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("  answered:    2 calls in 1 run since the start\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  serving:     edition \"JUN 2026 \", 1 US and 0 VE records\n"
                           "  builds open: 1\n"
                           "  build:       " +
                           std::filesystem::read_symlink(data_.path() / "samdb-current").filename().string() +
                           "\n"
                           "  on disk:     edition \"JUN 2026 \", 1 US and 0 VE records\n"),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace samdb
