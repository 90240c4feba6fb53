/*
 * Makes one status call over a Unix stream socket and turns each way it can fail into a sentence
 * for the sysop. The socket does not block; every wait goes through poll against one deadline
 * fixed at the start, so connecting, sending and receiving share the timeout. When connecting
 * fails for want of a right or a file, the folders on the way and the socket itself are checked to
 * find what bars this user. Such a finding also sets `denied`, on which the reload in
 * server_control.cpp gives up at once.
 */
#include "samdb/serve/server_reach.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"
#include "samdb/util/user_names.h"

namespace samdb {

namespace fs = std::filesystem;
namespace mux = zelvano::mux;
using Clock = std::chrono::steady_clock;

namespace {

int msLeft(Clock::time_point deadline) {
  // Never negative, because poll takes a negative timeout as waiting without end; 0 makes it look
  // once and return.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    // An error or hang-up on the descriptor also counts as ready; the send or recv that follows
    // then reports it.
    if (n > 0) return true;
    // A signal restarts the poll with the time that is left, so signals do not lengthen the wait.
    if (n == 0 || errno != EINTR) return false;
  }
}

// The multiplex number of a socket named samapi-HH.sock; 99h for any other name.
uint8_t muxOfSocket(const fs::path& socket) {
  return mux::socketNumber(socket.filename().string()).value_or(mux::kDefaultNumber);
}

// "the interface folder /run/samapi (owner samdb, group samdb, mode 0750)"; then what
// gives user U the right `bit` (the group's) to it.
std::string barred(const char* what, const fs::path& path, const struct stat& st, mode_t groupBit) {
  std::string me = userName(::geteuid());
  char mode[8];
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
  // folder of st_mode 040750 prints as 0750.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  std::string owner = userName(st.st_uid), group = groupName(st.st_gid);
  std::string text = "user " + me + " may not " + what + " " + path.string() + " (owner " + owner + ", group " +
                     group + ", mode " + mode + ")";
  // Joining the group helps only if the group has the right: 0750 has the group's x bit and leads
  // to this advice, 0700 does not and leads to the one below.
  if (st.st_mode & groupBit)
    return text + ": add user " + me + " to group " + group + " (adduser " + me + " " + group +
           "), then log in again";
  return text + ", which its group may not either: run as " + owner +
         ", or serve with SAMAPI_DIR a folder of a "
         "group that " +
         me + " is in";
}

}  // namespace

std::string accessProblem(const fs::path& socket) {
  fs::path absolute = socket.is_absolute() ? socket : fs::current_path() / socket;
  std::vector<fs::path> folders;  // from the root down to the interface folder
  // The root is its own parent, so the loop must end there. For /run/samapi/samapi-99.sock the
  // list becomes /, /run, /run/samapi.
  for (fs::path p = absolute.parent_path();; p = p.parent_path()) {
    folders.insert(folders.begin(), p);
    if (p == p.root_path() || p.empty()) break;
  }
  struct stat st {};
  // Outermost first, since a barred folder hides all below it and is the one to name. AT_EACCESS
  // checks the effective user, the same one that barred() names.
  for (const fs::path& folder : folders)
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES)
      return barred(folder == folders.back() ? "enter the interface folder" : "enter the folder", folder, st,
                    S_IXGRP);
  if (::stat(absolute.c_str(), &st) == 0 && ::faccessat(AT_FDCWD, absolute.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno == EACCES)
    return barred("open the socket", absolute, st, S_IWGRP);
  return "";
}

Reached askServer(const fs::path& socket, std::chrono::milliseconds timeout) {
  Reached r;
  Clock::time_point deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well, hence >=; the copy below includes it.
  if (socket.native().size() >= sizeof address.sun_path) {
    r.problem = "its socket path " + socket.string() + " is too long for a socket";
    return r;
  }
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    r.problem = std::string("no socket to ask with: ") + std::strerror(errno);
    return r;
  }
  zelvano::MuxRegisters regs;
  // The multiplex number goes into the high byte and 1 into the low one: 99h gives 9901h.
  regs.ax = static_cast<uint16_t>(muxOfSocket(socket) << 8 | 1);
  std::string call = mux::encodeCall(regs, statusRequest(), std::string(kStatusReplySize, ' '));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Kept because the poll and close that follow may overwrite errno.
  int error = rc == 0 ? 0 : errno;
  bool connected = rc == 0 || (error == EAGAIN && waitFor(fd, POLLOUT, deadline));
  if (!connected) {
    ::close(fd);
    if (error == EACCES || error == EPERM) {
      // The check may find nothing barred, for instance if the rights changed meanwhile; the plain
      // system error is then told and `denied` stays false, so a caller may try again.
      r.problem = accessProblem(socket);
      r.denied = !r.problem.empty();
      if (!r.denied) r.problem = socket.string() + ": " + std::strerror(error);
    } else if (error == ENOENT) {
      r.problem = "its socket " + socket.string() + " is missing";
      if (std::string barred = accessProblem(socket); !barred.empty()) {
        r.problem = barred;
        r.denied = true;
      }
    } else if (error == ECONNREFUSED) {
      r.problem = "nothing listens on its socket " + socket.string() + " (the server is stopping, or stuck)";
    } else if (error == EAGAIN) {
      r.problem = "its socket " + socket.string() + " takes no connection: the server is too busy";
    } else {
      r.problem = socket.string() + ": " + std::strerror(error);
    }
    return r;
  }
  std::string_view out = call;
  while (connected && !out.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error here; otherwise SIGPIPE
    // could end this process.
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) out.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline)) continue;
    else if (n < 0 && errno == EINTR) continue;
    else connected = false;
  }
  std::string in;
  bool closed = false;
  while (connected && !r.status) {
    std::string reply;
    std::size_t consumed = 0;
    // A stream may deliver the answer in pieces, so each pass decodes all bytes received so far
    // from the start and waits for more only if they are not yet an answer.
    mux::Decode d = mux::decodeAnswer(in, kStatusReplySize, regs, reply, consumed);
    if (d == mux::Decode::kComplete) {
      r.status = readStatusReply(reply);
      if (!r.status) r.problem = "its answer on " + socket.string() + " holds no status (is it a samdb serve?)";
      break;
    }
    if (d == mux::Decode::kBroken) {
      r.problem = "its answer on " + socket.string() + " is broken (is it a samdb serve?)";
      break;
    }
    if (!waitFor(fd, POLLIN, deadline)) break;
    char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) in.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // An orderly end and a hard error are both told as a closed connection; a timeout leaves
      // `closed` false.
      closed = true;
      break;
    }
  }
  ::close(fd);
  if (!r.status && r.problem.empty()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(timeout).count());
    r.problem = closed ? "it closed the connection on " + socket.string() + " without an answer"
                       : "it does not answer on " + socket.string() + " within " + seconds + " s";
  }
  return r;
}

}  // namespace samdb
