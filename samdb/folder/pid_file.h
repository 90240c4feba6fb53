#pragma once
// Finding the `samdb serve` of a data folder: its pid file.
//
// DIR/samdb-serve.pid holds the server's process id and socket path, one a line. The
// server keeps it open and locked (flock) while it runs, so a file nobody locks is stale
// whatever process now has that id, and a second server for the same folder sees the
// lock and refuses to start. Only the server that locked the file removes it.

#include <filesystem>
#include <optional>
#include <string>

namespace samdb {

inline constexpr const char* kPidFile = "samdb-serve.pid";

// The pid file of a running server, held from construction to destruction.
class PidFile {
 public:
  // Creates and locks DIR/samdb-serve.pid. Throws std::runtime_error when another server
  // holds it ("another samdb serve (process N) serves DIR on SOCKET"). A file that cannot
  // be created or locked is no error: held() is false and problem() says why.
  explicit PidFile(const std::filesystem::path& dir);
  // Removes the file when it is still the one this process locked, then unlocks it.
  ~PidFile();
  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& path() const { return path_; }
  // Writes this process id and the socket path; false when the write failed.
  bool write(const std::filesystem::path& socket);

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::string problem_;
};

// What the pid file of `dir` says of its server.
struct ServerRecord {
  long pid = 0;
  std::string socket;    // empty in a file written by a server that kept no socket line
  bool running = false;  // a live server holds the file
  std::string problem;   // when not running: why, as the end of a sentence for the sysop
};
ServerRecord findServer(const std::filesystem::path& dir);

}  // namespace samdb
