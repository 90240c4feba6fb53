// zelvano --node through a real TCP connection: a listener that starts `zelvano --node`
// for each connection with the connection as its standard input and output, as inetd
// does; the answers compared with the reply files of the same words.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(30);  // a hung session fails the test, no more
const std::string kPrompt = "QTH>\r";
const std::string kGreeting = "Send a callsign, FIND FIRST LAST, ZIP CODE, ? for help, or B to end\r" + kPrompt;

std::string us(const std::string& call, const std::string& last, const std::string& first,
               const std::string& address = "1 MAIN ST") {
  return row(
      {"US", call, "E", last, first, "Q", address, "SPRINGS", "CO", "80901", "", "", "", "", "", "", "0", ""});
}

std::string withCr(std::string reply) {
  for (std::size_t at; (at = reply.find("\r\n")) != std::string::npos;) reply.erase(at + 1, 1);
  return reply;
}

// One connection to a zelvano --node that the listener started for it.
struct Session {
  int fd = -1;
  pid_t pid = -1;

  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (put <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  // What arrives until `ending` has arrived, the connection closes or patience ends.
  std::string readUntil(const std::string& ending) const {
    std::string got;
    Clock::time_point deadline = Clock::now() + kPatience;
    while (!got.ends_with(ending) || ending.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string readToEnd() const { return readUntil(""); }
  // The session's exit status, waiting for it within patience.
  int status() {
    for (Clock::time_point deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    return -1;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

class NodeE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listen_, 512), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    errors_ = ::open((root_ / "node.err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  void TearDown() override {
    for (Session& s : sessions_) {
      s.close();
      if (s.pid > 0) {
        ::kill(s.pid, SIGKILL);
        ::waitpid(s.pid, nullptr, 0);
      }
    }
    ::close(listen_);
    ::close(errors_);
    E2eTest::TearDown();
  }

  // Connects and, as inetd, starts `zelvano --node ARGS` on the accepted connection;
  // standard error goes to node.err, or with errorsOnTheConnection to the connection too.
  // A receiveBuffer of more than 0 bytes is set on the user's end before it connects.
  Session& open(const std::vector<std::string>& args = {"--node"}, bool errorsOnTheConnection = false,
                int receiveBuffer = 0) {
    Session s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int conn = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(conn, 0);
    s.pid = startProgram(zelvanoProgram(), args, workDir_, {"SAMAPI_DIR=" + interfaceDir_.string()}, conn, conn,
                         errorsOnTheConnection ? conn : errors_);
    ::close(conn);
    sessions_.push_back(s);
    return sessions_.back();
  }
  // The answer to one request line in an open session, up to its prompt.
  std::string ask(Session& s, const std::string& line) {
    s.send(line + "\r");
    return s.readUntil(kPrompt);
  }
  // The reply file of `@U1 *WORDS`, with CR line ends, and the prompt.
  std::string runAnswer(const std::string& words) {
    Result r = request(words);
    EXPECT_EQ(r.status, 0);
    return withCr(reply().value_or("<no reply>")) + kPrompt;
  }
  std::set<std::string> workFiles() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(workDir_)) names.insert(e.path().filename().string());
    return names;
  }
  std::string nodeErrors() const { return readFile(root_ / "node.err").value_or(""); }

  int listen_ = -1;
  int errors_ = -1;
  uint16_t port_ = 0;
  std::deque<Session> sessions_;  // open() hands out references that stay
};

TEST_F(NodeE2eTest, EachAnswerIsTheReplyFileOfTheSameWords) {
  std::string rows;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(100 + i).substr(1);
    rows += us("K0A" + n, "DE LA CRUZ", "ANN M" + n, "1234 LONG AVENUE OF THE PINES " + n);
  }
  startDatabase(rows + us("N0CALL", "DOE", "JANE") +
                    row({"VE", "VE3ABC", "A", "ROY", "ANNE", "", "2 RUE ELGIN", "OTTAWA", "ON", "K1A 0B1", "", "",
                         "", "", "", "", "0", ""}),
                "80901\tEL PASO\n");
  writeSetup();
  writeFile(dataDir_ / "ZELVANO.TRL", "73 de the sysop\r\n");
  writeFile(dataDir_ / "ZELVANO.REP", "Send QTH and a callsign\r\n");

  Session& s = open();
  s.send("w1aw-3\r\n");
  EXPECT_EQ(s.readUntil(kPrompt), "Zelvano callsign server, hello W1AW-3\r" + kGreeting);
  EXPECT_EQ(ask(s, "N0CALL"), runAnswer("N0CALL"));
  EXPECT_EQ(ask(s, "QTH VE3ABC"), runAnswer("VE3ABC"));
  std::string listing = ask(s, "qth find ann_m de_la_cruz");
  EXPECT_EQ(listing, runAnswer("FIND ANN_M DE_LA_CRUZ"));
  std::size_t more = listing.find("\rQTH MORE ");
  ASSERT_NE(more, std::string::npos) << listing;
  std::string moreLine = listing.substr(more + 1, listing.find('\r', more + 1) - more - 1);
  EXPECT_EQ(ask(s, moreLine), runAnswer(moreLine.substr(4)));  // sent back as it was offered
  for (const char* words : {"ZIP 80901", "?", "H", "I", "HELP", "N0NONE"}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(ask(s, words), runAnswer(words));
  }
  s.send("BYE\r");
  EXPECT_EQ(s.readToEnd(), "73, goodbye\r");
  EXPECT_EQ(s.status(), 0);
  EXPECT_EQ(nodeErrors(), "Node session of W1AW-3: 10 requests, ended by the user\n");
  fs::remove(workDir_ / "U1.OUT");
  EXPECT_EQ(workFiles(), std::set<std::string>{"ZELVANO.CFG"});
}

// The probe's case: a user sends more requests than a session answers and reads slowly
// through a small buffer. The session ends at its limit with requests unread; its last
// line still arrives, and the connection ends, not reset.
TEST_F(NodeE2eTest, TheLastLineArrivesWhenTheSessionEndsWithInputUnread) {
  std::string rows;
  for (int i = 0; i < 10; ++i)
    rows += us("K0A" + std::to_string(i), "DE LA CRUZ", "ANN", "1234 LONG AVENUE OF THE PINES");
  startDatabase(rows);
  writeSetup();
  Session& s = open({"--node", "--no-call"}, false, 4096);
  std::string requests;  // more than the session reads before its limit
  for (int i = 0; i < 300; ++i) requests += "K0A" + std::to_string(i % 10) + std::string(40, ' ') + "\r";
  s.send(requests);
  std::string got;
  int error = 0;
  for (Clock::time_point deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
    char buf[512];
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
    ::usleep(2000);  // a slow reader
  }
  EXPECT_EQ(error, 0) << std::strerror(error);
  EXPECT_TRUE(got.ends_with("This session has answered 100 requests, please connect again\r"))
      << got.size() << " bytes, ending " << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  EXPECT_EQ(s.status(), 0);
  EXPECT_EQ(nodeErrors(), "Node session of (no callsign): 100 requests, ended at its limit of 100 requests\n");
}

TEST_F(NodeE2eTest, WithoutAServerTheUserGetsOneLineAndTheSysopTheRunsLog) {
  writeSetup();
  Session& s = open({"--node", "--no-call"});
  EXPECT_EQ(s.readUntil(kPrompt), "Zelvano callsign server\r" + kGreeting);
  EXPECT_EQ(ask(s, "N0CALL"),
            "The callsign database is not available right now, please try again later\r" + kPrompt);
  s.send("Q\r");
  EXPECT_EQ(s.readToEnd(), "73, goodbye\r");
  EXPECT_EQ(s.status(), 0);
  const std::string cause = "The callsign server cannot be reached: no server has its socket at " +
                            (interfaceDir_ / "samapi-99.sock").string();
  EXPECT_EQ(nodeErrors(), "*** Samapi not installed\nExecution Error # 68  Device unavailable\n" + cause +
                              "\nNode session of (no callsign): 1 request, ended by the user\n");
  EXPECT_EQ(readFile("ERROR.LOG"), "*** Zelvano *** Execution error # 68\r\n" + cause +
                                       "\r\n\r\n"
                                       "Last file opened ZELVANO.CFG\r\n" +
                                       std::string(66, '-') + "\r\n");
}

// inetd hands the connection on as standard error too: the console lines go elsewhere.
TEST_F(NodeE2eTest, ConsoleLinesStayOffAConnectionThatIsStandardError) {
  writeSetup();
  Session& s = open({"--node"}, true);
  s.send("N0CALL\rN0CALL\rB\r");
  EXPECT_EQ(s.readToEnd(), "Zelvano callsign server, hello N0CALL\r" + kGreeting +
                               "The callsign database is not available right now, please try again "
                               "later\r" +
                               kPrompt + "73, goodbye\r");
  EXPECT_EQ(s.status(), 0);
}

TEST_F(NodeE2eTest, BadPeersEndOrGoOnCleanlyAndLeaveNoFiles) {
  startDatabase(us("N0CALL", "DOE", "JANE"));
  writeSetup();
  writeFile(dataDir_ / "ZELVANO.TRL", "");
  const std::string answer = runAnswer("N0CALL");
  fs::remove(workDir_ / "U1.OUT");

  // NUL bytes, then a megabyte without a line end: each gets one line, the session goes on.
  Session& junk = open({"--node", "--no-call"});
  junk.readUntil(kPrompt);
  EXPECT_EQ(ask(junk, std::string("N0\0CALL", 7)),
            "That line holds control characters and was not read\r" + kPrompt);
  junk.send(std::string(1 << 20, 'x'));
  EXPECT_EQ(junk.readUntil(kPrompt), "That line is longer than 255 characters and was not read\r" + kPrompt);
  EXPECT_EQ(ask(junk, "\rN0CALL"), answer);
  junk.send(std::string(4096, '\xff') + "\r");
  EXPECT_EQ(junk.readUntil(kPrompt), "That line is longer than 255 characters and was not read\r" + kPrompt);
  junk.close();
  EXPECT_EQ(junk.status(), 0);

  // Gone in the middle of its answers: the session ends when its output cannot be sent.
  Session& gone = open({"--node", "--no-call"});
  std::string many;
  for (int i = 0; i < 50; ++i) many += "N0CALL\r";
  gone.send(many);
  gone.readUntil(kPrompt);
  linger abort{1, 0};
  ::setsockopt(gone.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  gone.close();
  EXPECT_EQ(gone.status(), 0);

  EXPECT_EQ(workFiles(), std::set<std::string>{"ZELVANO.CFG"});
}

TEST_F(NodeE2eTest, TwoHundredSessionsAtOnceAreAllAnswered) {
  startDatabase(us("N0CALL", "DOE", "JANE") + us("K0DOE", "DOE", "JOHN"));
  writeSetup();
  writeFile(dataDir_ / "ZELVANO.TRL", "");
  const std::string expected =
      "Zelvano callsign server\r" + kGreeting + runAnswer("N0CALL") + runAnswer("FIND JOHN DOE") + "73, goodbye\r";
  fs::remove(workDir_ / "U1.OUT");
  const int kSessions = 200;
  for (int i = 0; i < kSessions; ++i) open({"--node", "--no-call"}).send("N0CALL\rFIND JOHN DOE\rB\r");
  int answered = 0;
  for (Session& s : sessions_) {
    answered += s.readToEnd() == expected;
    EXPECT_EQ(s.status(), 0);
  }
  EXPECT_EQ(answered, kSessions);
  EXPECT_EQ(workFiles(), std::set<std::string>{"ZELVANO.CFG"});
}

}  // namespace
}  // namespace zelvano::e2e
