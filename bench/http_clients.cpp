// http_clients: clients of samdb serve --http that the HTTP benchmark needs and wrk does
// not offer, all on 127.0.0.1:PORT.
//
//   http_clients idle PORT N        N connections that send nothing, held until SIGTERM
//   http_clients slow PORT N        N connections that send a request head a byte a second;
//                                   one the server closes is opened again; until SIGTERM
//   http_clients kept PORT N PATH   N connections that each ask PATH once, then stay idle
//                                   until SIGTERM
//   http_clients probe PORT COUNT PATH...
//                                   COUNT requests one after another, each on a connection
//                                   of its own, the PATHs in turn: prints the answers 200,
//                                   the slowest answer in ms and the answers 503
//   http_clients endless PORT       one head whose header lines never end, sent as fast as
//                                   the server takes them: prints the bytes it took
//                                   before it answered or closed, and its status line
//
// The holding modes print "ready N" on standard output once all are connected (and have
// had their answer).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> stopping{false};
extern "C" void onStop(int) { stopping = true; }

int port = 0;

int connectTo() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// One whole answer (by Content-Length); its status, or 0 when none came whole.
int readAnswer(int fd) {
  std::string in;
  char buffer[16384];
  for (;;) {
    std::size_t head = in.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t at = in.find("\r\nContent-Length: ");
      std::size_t end = head + 4 + (at < head ? std::strtoul(in.c_str() + at + 18, nullptr, 10) : 0);
      if (in.size() >= end) return in.size() > 12 ? std::atoi(in.c_str() + 9) : 0;
    }
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return 0;
    in.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string request(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n"; }

void holdUntilStopped() {
  while (!stopping) ::pause();
}

int idle(int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = connectTo();
    if (fd < 0) {
      std::fprintf(stderr, "http_clients: connection %d: %s\n", i + 1, std::strerror(errno));
      break;
    }
    fds.push_back(fd);
  }
  std::printf("ready %zu\n", fds.size());
  std::fflush(stdout);
  holdUntilStopped();
  return 0;
}

int kept(int n, const std::string& path) {
  std::vector<int> fds;
  int answered = 0;
  for (int i = 0; i < n; ++i) {
    int fd = connectTo();
    if (fd < 0) break;
    sendAll(fd, request(path));
    if (readAnswer(fd) == 200) ++answered;
    fds.push_back(fd);
  }
  std::printf("ready %d\n", answered);
  std::fflush(stdout);
  holdUntilStopped();
  return 0;
}

int slow(int n) {
  const std::string head = request("/v1/status");
  struct Slow {
    int fd = -1;
    std::size_t sent = 0;
  };
  std::vector<Slow> clients(static_cast<std::size_t>(n));
  for (Slow& c : clients) c.fd = connectTo();
  std::printf("ready %d\n", n);
  std::fflush(stdout);
  long reopened = 0;
  while (!stopping) {
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (Slow& c : clients) {
      char b;
      bool closed = c.fd < 0 || ::recv(c.fd, &b, 1, MSG_DONTWAIT) == 0 ||
                    ::send(c.fd, head.data() + c.sent % head.size(), 1, MSG_NOSIGNAL) != 1;
      if (closed) {
        if (c.fd >= 0) ::close(c.fd);
        c.fd = connectTo();
        c.sent = 0;
        ++reopened;
      } else {
        ++c.sent;
      }
    }
    auto left = next - Clock::now();
    if (left > Clock::duration::zero())
      ::usleep(static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
  std::fprintf(stderr, "http_clients slow: %ld connections opened again\n", reopened);
  return 0;
}

int probe(int count, const std::vector<std::string>& paths) {
  int ok = 0, refused = 0;
  double slowest = 0;
  for (int i = 0; i < count; ++i) {
    Clock::time_point start = Clock::now();
    int fd = connectTo();
    int status = 0;
    if (fd >= 0) {
      sendAll(fd, request(paths[static_cast<std::size_t>(i) % paths.size()]));
      status = readAnswer(fd);
      ::close(fd);
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    slowest = std::max(slowest, ms);
    if (status == 200) ++ok;
    if (status == 503) ++refused;
  }
  std::printf("probe %d ok %d slowest %.2f ms refused %d\n", count, ok, slowest, refused);
  return 0;
}

int endless() {
  int fd = connectTo();
  if (fd < 0) return 1;
  sendAll(fd, "GET /v1/status HTTP/1.1\r\n");
  std::string line = "X-Endless: " + std::string(1000, 'a') + "\r\n";
  std::size_t sent = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) break;  // an answer, or the close
    ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buffer[256] = "";
  ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
  std::string answer = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "(none)";
  answer = answer.substr(0, answer.find("\r\n"));
  std::printf("endless %zu bytes taken, answer %s\n", sent, answer.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: http_clients idle|slow|kept|probe|endless PORT ...\n");
    return 2;
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  struct sigaction action {};
  action.sa_handler = onStop;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  std::string mode = argv[1];
  port = std::atoi(argv[2]);
  if (mode == "idle" && argc > 3) return idle(std::atoi(argv[3]));
  if (mode == "slow" && argc > 3) return slow(std::atoi(argv[3]));
  if (mode == "kept" && argc > 4) return kept(std::atoi(argv[3]), argv[4]);
  if (mode == "probe" && argc > 4)
    return probe(std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
  if (mode == "endless") return endless();
  std::fprintf(stderr, "http_clients: unknown mode %s\n", argv[1]);
  return 2;
}
