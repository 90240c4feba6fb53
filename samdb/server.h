#pragma once
// `samdb serve`: the resident interface on the Unix stream socket samapi-HH.sock.
// Each connection has a thread of its own and a Store of its own; calls on one
// connection are answered one after another.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "samdb/store.h"

namespace samdb {

// The multiplex number: --mux when given (decimal 1 to 255, or hexadecimal as 99h or
// 0x99; anything else throws std::runtime_error), else the number of SAMAPI read as
// the zelvano client reads it, else 99h.
uint8_t muxNumber(const std::optional<std::string>& option, const std::optional<std::string>& samapi);

// The interface directory: SAMAPI_DIR when set (created when missing), else
// /tmp/samapi-UID, created with mode 0700 and refused (std::runtime_error) when it is
// not a directory of this user closed to writing by others.
std::filesystem::path interfaceDirectory(const std::optional<std::string>& samapiDir);

// `dir`, created with mode 0700 when missing; throws std::runtime_error when it is not a
// directory (a symbolic link is not), not owned by this user, or writable by others.
std::filesystem::path privateDirectory(const std::filesystem::path& dir);

class Server {
 public:
  using Log = std::function<void(const std::string& line)>;

  // Opens DIR/sam.db, claims the socket (a stale one left by a dead server is replaced;
  // one that answers makes this throw "another server is answering on PATH"), listens,
  // and writes DIR/samdb-serve.pid (a pid file that cannot be written is only logged).
  // Throws std::runtime_error.
  Server(std::filesystem::path dataDir, std::filesystem::path interfaceDir, uint8_t mux, Log log);
  // Stops, then removes the socket and the pid file.
  ~Server();

  // Serves until stop() or a stop signal; open connections are closed on the way out.
  void run();
  // Thread-safe; run() returns soon after.
  void stop();
  // Opens DIR/sam.db anew; connections answer their next call from it, calls under way
  // finish on the old one. A file that cannot be opened is logged and the old one stays
  // (returns false). Thread-safe.
  bool reopen();

  // Makes SIGHUP reopen and SIGTERM / SIGINT stop the server running in this process.
  void handleSignals();

  const std::filesystem::path& socketPath() const { return socketPath_; }

 private:
  void claimSocket();
  void writePidFile();
  void serveConnection(int fd);
  std::unique_ptr<Store> takeStore(uint64_t& generation);
  void giveBackStore(std::unique_ptr<Store> store, uint64_t generation);
  void wake(char why);

  std::filesystem::path dbFile_, pidFile_, socketPath_, lockPath_;
  uint8_t mux_;
  Log log_;
  int listenFd_ = -1, lockFd_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<int> open_;  // connection sockets being served
  std::vector<std::unique_ptr<Store>> spare_;  // stores of the current generation
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

// `samdb serve --data DIR [--mux N]` until SIGTERM or SIGINT. Returns the exit status;
// a fault prints "samdb serve: ..." on standard error.
int runServe(const std::filesystem::path& dataDir, const std::optional<std::string>& muxOption);

}  // namespace samdb
