#pragma once
// `samdb serve`: the resident interface on the Unix stream socket samapi-HH.sock.
//
// A fixed set of worker threads accepts the connections; a worker answers all calls of
// its connections, one after another per connection, without blocking on any of them.
// Every worker has a Store of its own for each build that is open. The thread that calls
// run() handles the signals and the reloads.
//
// One build per connection: a connection answers every call from the build that was
// newest when it was accepted, the zip index files as well as sam.db. A reload opens the
// new build for the connections that come after it; the earlier build stays open until
// its last connection ends, and a connection still on it when a run could no longer be
// going on (ServerOptions::oldBuildTime after the reload) is closed. At most two builds
// are ever open: a reload that would open a third waits until the older of the two has
// no connection left (reloads asked meanwhile make one reload), and new connections get
// the newer of the two until then; so no client holds back a reload for longer.
//
// No client keeps the socket from the BBS's runs: a call must arrive whole within
// ServerOptions::callTimeout of its first byte; a connection whose answer waits unread
// gets nothing more read; and the connection cap is shared out by the user at the other
// end (samdb/serve/connection_share.h), so another user's connections never take the
// place of the runs' own.

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "samdb/folder/pid_file.h"
#include "samdb/http/address.h"
#include "samdb/http/listener.h"
#include "samdb/serve/connection_share.h"
#include "samdb/serve/server_status.h"
#include "samdb/util/fd.h"

namespace samdb {

struct ServerOptions {
  // Worker threads; 0: one for each CPU this process may run on, at most kMaxWorkers.
  int workers = 0;
  // Connections open at once, shared out by user (samdb/serve/connection_share.h); one
  // refused is closed as soon as it is accepted.
  int maxConnections = 1024;
  // A connection that completes no call for this long (it sends nothing or part of a
  // frame, or leaves an answer unread) is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // A connection whose call has not arrived whole this long after its first byte is closed.
  std::chrono::milliseconds callTimeout{5000};
  // Once a newer build is open, a connection still on an earlier one is closed after this
  // long: more than a run lasts (it waits on the server for 35 s at most).
  std::chrono::milliseconds oldBuildTime{40000};
  // How long a worker that has answered keeps polling for the next call before it sleeps;
  // negative: kSpinDefault when more than one CPU is available to the process, else none.
  // With two CPUs a polling worker gives way to any other thread that wants its CPU, and
  // when one took it (a busy machine, where polling would only keep the client from its
  // CPU) the worker sleeps between calls for the next 100 ms.
  std::chrono::microseconds spin{-1};

  // HTTP answers on this address as well (samdb/http/api.h), from the same builds: each
  // request is answered from the build that is newest when it arrives.
  std::optional<http::ListenAddress> http;
  http::ListenerOptions httpLimits;

  static constexpr int kMaxWorkers = 16;
  // Chosen with bench/channel_bench (bounds of 0 to 1,000 us on both ends, the server in a
  // process of its own) on the project's 15-CPU machine: a call right after another costs
  // 80 to 90 us when both ends sleep and 6 to 7 us with 50 us of polling, and a whole
  // run's calls 520 to 620 us against 155 to 185 us; longer bounds gained nothing within
  // the noise (a run's first call always waits for a worker to wake).
  static constexpr std::chrono::microseconds kSpinDefault{50};
};

class Server {
 public:
  using Log = std::function<void(const std::string& line)>;

  // Opens DIR/sam.db, claims the data folder through its pid file (another server that
  // holds it makes this throw), claims the socket (a stale one left by a dead server is
  // replaced; one that answers makes this throw "another server is answering on PATH"),
  // listens, and writes the pid file (one that cannot be written is only logged).
  // Throws std::runtime_error. `log` is called from any thread, one line at a time.
  Server(std::filesystem::path dataDir, std::filesystem::path interfaceDir, uint8_t mux, Log log,
         ServerOptions options = {});
  // Stops, then removes the socket and the pid file (unless a hand-over already did).
  ~Server();

  // Serves until stop(), handOver() or a stop signal (SIGTERM and SIGINT hand over).
  void run();
  // Thread-safe; run() returns soon after, closing the open connections.
  void stop();
  // Thread-safe. Hands over to the next server: the socket is removed and the claims on
  // it and the data folder are given up at once, so that a new server can start, while
  // this one answers the connections already open (and those waiting to be accepted)
  // until they end; run() returns after the last. stop() or a second stop signal during
  // that ends them at once.
  void handOver();

  enum class Reload { kReopened, kWaiting, kFailed };
  // Opens DIR/sam.db anew for the connections that come after (kReopened), or, while
  // connections still use the build before the current one, notes the reload and makes
  // it once they have ended (kWaiting; run() does it). A file that cannot be opened is
  // logged and the current build stays (kFailed). Thread-safe.
  Reload reopen();

  // Makes SIGHUP reopen and SIGTERM / SIGINT stop the server running in this process.
  void handleSignals();

  const std::filesystem::path& socketPath() const { return socketPath_; }
  // The HTTP port bound; 0 without --http.
  int httpPort() const;
  // Thread-safe.
  ServerStatus status() const;

 private:
  struct Build;
  struct Connection;
  class Worker;
  struct HttpStores;

  void claimSocket();
  void releaseClaims();   // removes the socket, the pid file and the socket lock, once
  void waitForWorkers();  // until every worker ended or a stop asks to end them now
  std::shared_ptr<Build> openBuild();
  std::shared_ptr<Build> currentBuild();
  int acceptOne();                          // a new connection's socket; -1 none (or no descriptor free)
  bool admit(Connection& c);                // false: refused, as its user holds its share at the cap
  bool logDue(std::atomic<int64_t>& last);  // a line at most once a minute
  void wake(char why);
  void say(const std::string& line);
  std::string countsText(const Build& build) const;
  http::Response answerHttp(const http::Request& request);

  std::filesystem::path dataDir_, dbFile_, socketPath_, lockPath_;
  uint8_t mux_;
  Log log_;
  ServerOptions options_;
  int workerCount_ = 1;
  std::chrono::microseconds spin_{0};
  bool givesWay_ = false;  // polling yields to other threads (few CPUs)
  std::chrono::steady_clock::time_point started_;

  std::unique_ptr<PidFile> pidFile_;
  Fd listenFd_{-1}, lockFd_{-1};
  Fd wakeRead_{-1}, wakeWrite_{-1};
  Fd stopFd_{-1};      // an eventfd every worker waits on; written once to stop them
  Fd handOverFd_{-1};  // likewise, to stop accepting and end with the last connection

  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<http::Listener> http_;
  std::atomic<int> open_{0};              // connections open
  std::atomic<int> builds_{0};            // builds open
  std::atomic<uint64_t> buildSerial_{0};  // builds served since the start, the first 0
  ConnectionShare share_;
  std::atomic<uint64_t> refused_{0}, givenUp_{0};
  std::atomic<int64_t> lastRefusalLog_{INT64_MIN / 2},
      lastGiveUpLog_{INT64_MIN / 2};  // seconds of the steady clock

  std::mutex reloadMutex_;    // one reload at a time
  mutable std::mutex mutex_;  // guards the members below and the log
  std::shared_ptr<Build> current_;
  std::weak_ptr<Build> older_;  // the build before current_, while connections use it
  bool reloadWaiting_ = false;
};

// `samdb serve --data DIR [--mux N]` until SIGTERM or SIGINT. Returns the exit status;
// a fault prints "samdb serve: ..." on standard error.
int runServe(const std::filesystem::path& dataDir, const std::optional<std::string>& muxOption,
             const ServerOptions& options = {});

}  // namespace samdb
