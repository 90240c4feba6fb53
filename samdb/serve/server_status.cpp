#include "samdb/serve/server_status.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "protocol/interface.h"
#include "protocol/mux_frame.h"
#include "protocol/sam_calls.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/pid_file.h"
#include "samdb/folder/store.h"

namespace samdb {

namespace fs = std::filesystem;
namespace mux = zelvano::mux;
using Clock = std::chrono::steady_clock;

namespace {

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// The multiplex number of a socket named samapi-HH.sock; 99h for any other name.
uint8_t muxOfSocket(const fs::path& socket) {
  return mux::socketNumber(socket.filename().string()).value_or(mux::kDefaultNumber);
}

// One status call to the server on `socket`; nothing when it does not answer in time.
std::optional<ServerStatus> askStatus(const fs::path& socket, std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  std::optional<ServerStatus> status;
  zelvano::MuxRegisters regs;
  regs.ax = static_cast<uint16_t>(muxOfSocket(socket) << 8 | 1);
  std::string call = mux::encodeCall(regs, statusRequest(), std::string(kStatusReplySize, ' '));
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  bool connected = rc == 0 || (errno == EAGAIN && waitFor(fd, POLLOUT, deadline));
  std::string_view out = call;
  while (connected && !out.empty()) {
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n > 0) out.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline)) continue;
    else if (n < 0 && errno == EINTR) continue;
    else connected = false;
  }
  std::string in;
  while (connected && !status) {
    std::string reply;
    std::size_t consumed = 0;
    mux::Decode d = mux::decodeAnswer(in, kStatusReplySize, regs, reply, consumed);
    if (d == mux::Decode::kComplete) {
      status = readStatusReply(reply);
      break;
    }
    if (d == mux::Decode::kBroken || !waitFor(fd, POLLIN, deadline)) break;
    char chunk[8192];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) in.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  ::close(fd);
  return status;
}

std::string countsText(const std::string& edition, const std::string& us, const std::string& ve) {
  return "edition \"" + edition + "\", " + us + " US and " + ve + " VE records";
}

std::string timeText(const std::string& unixSeconds) {
  char* end = nullptr;
  long long seconds = std::strtoll(unixSeconds.c_str(), &end, 10);
  if (unixSeconds.empty() || *end != '\0') return "";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string uptimeText(int64_t seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld d %02lld:%02lld:%02lld", static_cast<long long>(seconds / 86400),
                static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

std::string statusRequest() { return std::string(1, static_cast<char>(kStatusFunction)); }

void writeStatusReply(std::string& reply, const ServerStatus& s) {
  auto line = [](const char* key, const std::string& value) { return std::string(key) + " " + value + "\n"; };
  auto number = [&](const char* key, auto value) { return line(key, std::to_string(value)); };
  std::string text = number("pid", s.pid) + line("socket", s.socket) + line("data", s.dataDir) +
                     line("edition", s.edition) + number("us", s.usRecords) + number("ve", s.veRecords) +
                     number("uptime", s.uptimeSeconds) + number("calls", s.calls) + number("runs", s.runs) +
                     number("connections", s.connections) + number("refused", s.refused) +
                     number("timed_out", s.timedOut) + number("builds", s.builds) +
                     number("reload_waiting", s.reloadWaiting ? 1 : 0) + number("workers", s.workers) +
                     number("max_connections", s.maxConnections);
  if (reply.size() < 5) return;
  std::size_t room = reply.size() - 5;
  if (text.size() > room) {
    std::size_t cut = room == 0 ? std::string::npos : text.rfind('\n', room - 1);
    text.erase(cut == std::string::npos ? 0 : cut + 1);
  }
  reply[0] = '\0';
  reply.replace(4, text.size(), text);
  reply[4 + text.size()] = '\0';
}

std::optional<ServerStatus> readStatusReply(std::string_view reply) {
  if (reply.size() < 5 || reply[0] != '\0') return std::nullopt;
  std::size_t end = reply.find('\0', 4);
  if (end == std::string_view::npos) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  std::string_view text = reply.substr(4, end - 4);
  while (!text.empty()) {
    std::size_t stop = text.find('\n');
    std::string_view line = text.substr(0, stop);
    std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) values.emplace(line.substr(0, blank), line.substr(blank + 1));
    text.remove_prefix(stop == std::string_view::npos ? text.size() : stop + 1);
  }
  if (!values.count("pid")) return std::nullopt;
  auto value = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  auto number = [&](const char* key) { return std::strtoll(value(key).c_str(), nullptr, 10); };
  ServerStatus s;
  s.pid = number("pid");
  s.socket = value("socket");
  s.dataDir = value("data");
  s.edition = value("edition");
  s.usRecords = number("us");
  s.veRecords = number("ve");
  s.uptimeSeconds = number("uptime");
  s.calls = static_cast<uint64_t>(number("calls"));
  s.runs = static_cast<uint64_t>(number("runs"));
  s.connections = static_cast<uint64_t>(number("connections"));
  s.refused = static_cast<uint64_t>(number("refused"));
  s.timedOut = static_cast<uint64_t>(number("timed_out"));
  s.builds = static_cast<int>(number("builds"));
  s.reloadWaiting = number("reload_waiting") != 0;
  s.workers = static_cast<int>(number("workers"));
  s.maxConnections = static_cast<int>(number("max_connections"));
  return s;
}

int runStatus(const fs::path& dir, std::ostream& out, std::chrono::milliseconds timeout) {
  out << "samdb status of " << dir.string() << "\n";
  ServerRecord server = findServer(dir);
  std::optional<ServerStatus> s;
  std::string id = "process " + std::to_string(server.pid);
  if (!server.running) out << "  server:      none answers: " << server.problem << "\n";
  else if (server.socket.empty()) out << "  server:      " << id << " runs but names no socket to ask\n";
  else if (!(s = askStatus(server.socket, timeout)))
    out << "  server:      " << id << " does not answer on " << server.socket << "\n";
  if (s) {
    out << "  server:      answering, process " << s->pid << " on " << s->socket << ", up "
        << uptimeText(s->uptimeSeconds) << "\n";
    out << "  answered:    " << s->calls << " calls in " << s->runs << " runs since the start\n";
    out << "  connections: " << s->connections << " open (at most " << s->maxConnections << "), " << s->refused
        << " refused at the limit, " << s->timedOut << " closed idle; " << s->workers << " workers\n";
    out << "  serving:     "
        << countsText(s->edition, std::to_string(s->usRecords), std::to_string(s->veRecords)) << "\n";
    out << "  builds open: " << s->builds << (s->reloadWaiting ? "; a reload waits for the earlier build's last connections" : "")
        << "\n";
  }
  fs::path db = dir / kDatabaseFile;
  try {
    out << "  on disk:     "
        << countsText(storedText(db, "edition"), storedText(db, "us_count"), storedText(db, "ve_count")) << "\n";
    std::string imported = timeText(storedText(db, kImportedAtKey));
    std::string updated = timeText(storedText(db, kUpdatedAtKey));
    out << "  last import: " << (imported.empty() ? "not recorded" : imported) << "\n";
    out << "  last update: " << (updated.empty() ? "none since the import" : updated) << "\n";
  } catch (const std::exception& e) {
    out << "  on disk:     " << e.what() << "\n";
  }
  return s ? 0 : 1;
}

}  // namespace samdb
