// zelvano --node measured against whole runs, side by side in one process, through real
// TCP connections to a listener that starts `zelvano --node --no-call` for each, as inetd
// does. Prints figures; passes or fails nothing.
//
//   node_bench ZELVANO WORKDIR CALLSIGN [ROUNDS]
//
// WORKDIR holds ZELVANO.CFG; SAMAPI_DIR and SAMAPI reach the server, as for zelvano.
//  1. Per answer: one session answering 100 requests for CALLSIGN, one after another,
//     against 100 whole runs `zelvano @B *CALLSIGN`; ROUNDS rounds (default 5) of each,
//     alternating, the best of each side reported.
//  2. 200 sessions at once, 20 requests each: every answer compared with the reply file.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPrompt = "QTH>\r";
constexpr int kSessionRequests = 100;
constexpr int kCrowd = 200;
constexpr int kCrowdRequests = 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "node_bench: %s\n", what.c_str());
  std::exit(1);
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts a program with `in` and `out` as its standard input and output (-1: as ours)
// and its console lines, the sysop's, thrown away.
pid_t start(const std::string& program, const std::vector<std::string>& args, int in, int out) {
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    fail("cannot start " + program);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool exitedCleanly(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As inetd: connections accepted one at a time, each handed to a new zelvano --node.
class Listener {
 public:
  explicit Listener(std::string zelvano) : zelvano_(std::move(zelvano)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1024) != 0)
      fail("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = addr.sin_port;
  }
  // A connected client socket and the session's process.
  std::pair<int, pid_t> session() {
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = port_;
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("cannot connect");
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) fail("cannot accept");
    pid_t pid = start(zelvano_, {"--node", "--no-call"}, conn, conn);
    ::close(conn);
    return {client, pid};
  }

 private:
  std::string zelvano_;
  int fd_ = -1;
  in_port_t port_ = 0;
};

// Reads from fd until `text` ends with `ending` (or with nothing, the end); false when
// the connection ends or stalls first.
bool readUntil(int fd, std::string& text, const std::string& ending) {
  char buf[65536];
  while (ending.empty() || !text.ends_with(ending)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return ending.empty();
    text.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void sendAll(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    fail("cannot send");
}

std::string withCr(std::string reply) {
  for (std::size_t at; (at = reply.find("\r\n")) != std::string::npos;) reply.erase(at + 1, 1);
  return reply;
}

// The whole runs, each waited for: their time.
double wholeRuns(const std::string& zelvano, const std::string& call, int n) {
  Clock::time_point t = Clock::now();
  for (int i = 0; i < n; ++i)
    if (!exitedCleanly(start(zelvano, {"@B", "*" + call}, -1, -1))) fail("a run failed");
  return msSince(t);
}

// One session answering n requests one after another: its time, from the connection to
// its end; the answers must be `answer` each.
double oneSession(Listener& listener, const std::string& call, const std::string& answer, int n) {
  Clock::time_point t = Clock::now();
  auto [fd, pid] = listener.session();
  std::string text;
  if (!readUntil(fd, text, kPrompt)) fail("no greeting");
  for (int i = 0; i < n; ++i) {
    text.clear();
    sendAll(fd, call + "\r");
    if (!readUntil(fd, text, i + 1 < n ? kPrompt : std::string("connect again\r")))
      fail("a session answered " + std::to_string(i) + " requests");
    if (text.compare(0, answer.size(), answer) != 0) fail("a wrong answer: " + text);
  }
  ::close(fd);
  if (!exitedCleanly(pid)) fail("a session did not end cleanly");
  return msSince(t);
}

// `sessions` sessions at once, `requests` each, request after request in every one of
// them; the sessions with every answer right, and the time until all have ended.
std::pair<int, double> crowd(Listener& listener, const std::string& call, const std::string& answer, int sessions,
                             int requests) {
  struct Peer {
    int fd;
    pid_t pid;
    int answered = 0;
    bool right = true;
    std::string text;
  };
  Clock::time_point t = Clock::now();
  std::vector<Peer> peers;
  for (int i = 0; i < sessions; ++i) {
    auto [fd, pid] = listener.session();
    peers.push_back(Peer{fd, pid, 0, true, {}});
  }
  for (Peer& p : peers) sendAll(p.fd, call + "\r");
  int open = sessions;
  std::vector<pollfd> fds(peers.size());
  while (open > 0) {
    for (std::size_t i = 0; i < peers.size(); ++i) fds[i] = {peers[i].fd, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), 30000) <= 0) break;
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& p = peers[i];
      if (p.fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
      if (n > 0) p.text.append(buf, static_cast<std::size_t>(n));
      // The greeting comes first: an answer is what follows the greeting's prompt.
      std::size_t greeting = p.text.find(kPrompt);
      while (greeting != std::string::npos && p.text.size() > greeting + kPrompt.size() &&
             p.text.find(kPrompt, greeting + kPrompt.size()) != std::string::npos) {
        std::size_t begin = greeting + kPrompt.size();
        std::size_t end = p.text.find(kPrompt, begin) + kPrompt.size();
        p.right = p.right && p.text.compare(begin, end - begin, answer) == 0;
        p.text.erase(begin, end - begin);
        if (++p.answered < requests) sendAll(p.fd, call + "\r");
        else sendAll(p.fd, "B\r");
      }
      if (n <= 0) {
        ::close(p.fd);
        p.fd = -1;
        --open;
      }
    }
  }
  int good = 0;
  for (Peer& p : peers) {
    if (p.fd >= 0) ::close(p.fd);
    good += exitedCleanly(p.pid) && p.right && p.answered == requests;
  }
  return {good, msSince(t)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: node_bench ZELVANO WORKDIR CALLSIGN [ROUNDS]");
  const std::string zelvano = argv[1];
  const std::string call = argv[3];
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
  if (::chdir(argv[2]) != 0) fail("no folder " + std::string(argv[2]));
  ::signal(SIGPIPE, SIG_IGN);

  if (!exitedCleanly(start(zelvano, {"@B", "*" + call}, -1, -1))) fail("the run failed");
  std::ifstream replyFile("B.OUT", std::ios::binary);
  std::stringstream bytes;
  bytes << replyFile.rdbuf();
  const std::string answer = withCr(bytes.str()) + kPrompt;
  if (answer.find("Call     = " + call + "\r") == std::string::npos) fail("no record of " + call);
  // The 100th answer has the limit line in place of the prompt.
  const std::string lastAnswer = answer.substr(0, answer.size() - kPrompt.size());

  Listener listener(zelvano);
  double bestRuns = 1e300, bestSession = 1e300;
  for (int r = 0; r < rounds; ++r) {
    bestRuns = std::min(bestRuns, wholeRuns(zelvano, call, kSessionRequests));
    bestSession = std::min(bestSession, oneSession(listener, call, lastAnswer, kSessionRequests));
  }
  std::printf("callsign %s, best of %d rounds side by side:\n", call.c_str(), rounds);
  std::printf("  %d whole runs         %8.1f ms  %6.3f ms a request\n", kSessionRequests, bestRuns,
              bestRuns / kSessionRequests);
  std::printf("  one --node session    %8.1f ms  %6.3f ms an answer, %.2f x a whole run\n", bestSession,
              bestSession / kSessionRequests, bestSession / bestRuns);

  auto [good, ms] = crowd(listener, call, answer, kCrowd, kCrowdRequests);
  std::printf("%d sessions at once, %d requests each: %d answered in full, %d failed, %.0f ms\n", kCrowd,
              kCrowdRequests, good, kCrowd - good, ms);
  return 0;
}
