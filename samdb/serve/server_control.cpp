/*
 * Sends SIGHUP to the server found for a data folder, then asks it over its socket until it
 * reports the build that the folder's link names. The link is read before the signal and again
 * after a status that names a build, so a link that moves in between is noticed and the signal
 * sent once more. Success comes back as a line of text; a failed signal, a barred socket or a
 * passed deadline is thrown.
 */
#include "samdb/serve/server_control.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/pid_file.h"
#include "samdb/serve/server_reach.h"
#include "samdb/util/user_names.h"

namespace samdb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The ID of the build DIR/samdb-current names; empty for a folder of plain files.
std::string currentBuild(const fs::path& dir) {
  // With an error code the read does not throw: a missing link gives the empty ID. Only the last
  // part of the target counts, so a link to builds/b2 gives b2.
  std::error_code ec;
  fs::path target = fs::read_symlink(dir / kCurrentLink, ec);
  return ec ? "" : target.filename().string();
}

// ": process N runs as user U: run the reload as U or root (runuser -u U -- ...)", when known.
std::string ownerHint(long pid) {
  // The process may have ended since the signal failed; the hint is then left out.
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return "";
  std::string user = userName(st.st_uid);
  return "; it runs as user " + user + ": reload as " + user + " or root (runuser -u " + user +
         " -- samdb serve --reload)";
}

}  // namespace

std::string reloadServer(const fs::path& dir, std::chrono::milliseconds wait) {
  ServerRecord server = findServer(dir);
  if (!server.running) throw std::runtime_error("no samdb serve to reload: " + server.problem);
  const std::string id = "samdb serve (process " + std::to_string(server.pid) + ")";
  auto tell = [&] {
    if (::kill(static_cast<pid_t>(server.pid), SIGHUP) == 0) return;
    // Copied first, since building the strings below may change errno.
    int error = errno;
    throw std::runtime_error("cannot tell " + id + " to reload: " + std::strerror(error) +
                             (error == EPERM ? ownerHint(server.pid) : ""));
  };
  std::string target = currentBuild(dir);
  tell();
  const std::string told = "told " + id + " to reopen " + dir.string();
  if (server.socket.empty())
    throw std::runtime_error(told +
                             ", but it names no socket to ask whether it serves the new build (a samdb "
                             "serve of an earlier version: restart it)");
  const Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + wait;
  Reached last;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A try gets at least 100 ms, so even a `wait` of 0 asks once, and at most 2 s, so a silent
    // server is asked again before a 30 s wait is over.
    last = askServer(server.socket,
                     std::clamp(left, std::chrono::milliseconds(100), std::chrono::milliseconds(2000)));
    // Asking again cannot give this user the right, so this ends the wait at once; other problems
    // are retried until the deadline.
    if (last.denied) throw std::runtime_error(told + ", but " + last.problem);
    if (last.status) {
      const ServerStatus& s = *last.status;
      // The server reopens once the connections on the build before its current one are
      // closed, which it says when: the wait lasts until then and a little more.
      if (s.reloadWaiting)
        deadline = std::max(deadline, Clock::now() + std::chrono::seconds(s.reloadWithin) + kReloadMargin);
      std::string serving = "edition \"" + s.edition + "\", " + std::to_string(s.usRecords) + " US and " +
                            std::to_string(s.veRecords) + " VE records";
      if (s.build.empty()) return told + "; it serves " + serving + " (it does not say from which build)";
      std::string now = currentBuild(dir);
      // If the link went from b1 to b2, the signal sent for b1 may have been handled before the
      // change. The server is told again and the next round compares with b2, even if this status
      // already names it.
      if (now != target) {
        target = now;  // a newer build came meanwhile
        tell();
      } else if (s.build == target) {
        return told + "; it serves the new build " + target + ": " + serving;
      }
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Counted to the deadline as extended above, not to the `wait` passed in; 300 ms prints as 0.3.
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(deadline - start).count());
  std::string why;
  if (!last.status) why = last.problem;
  else if (last.status->reloadWaiting)
    why = "it still serves the earlier build " + last.status->build +
          ": its reload waits for the connections still on it";
  else
    why = "it still serves the earlier build " + last.status->build + " (its log says why the new one " + target +
          " would not open)";
  throw std::runtime_error(told + ", but after " + seconds + " s " + why);
}

}  // namespace samdb
