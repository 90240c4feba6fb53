/*
 * Carries a server's status as text in a fixed-size reply and prints the report on a data folder.
 * The reply has four leading bytes, the first zero, then lines of a key, a blank and a value,
 * closed by a zero byte; the writer and the reader must agree on this layout and on the keys. The
 * report asks the running server through askServer, then describes the database and files on disk
 * whether or not a server answered.
 */
#include "samdb/serve/server_status.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "protocol/sam_calls.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/pid_file.h"
#include "samdb/folder/store.h"
#include "samdb/serve/folder_report.h"
#include "samdb/serve/server_reach.h"

namespace samdb {

namespace fs = std::filesystem;

namespace {

// Takes the counts as text because those on disk are read as text; the server's numbers are
// converted by the caller.
std::string countsText(const std::string& edition, const std::string& us, const std::string& ve) {
  return "edition \"" + edition + "\", " + us + " US and " + ve + " VE records";
}

std::string timeText(const std::string& unixSeconds) {
  char* end = nullptr;
  long long seconds = std::strtoll(unixSeconds.c_str(), &end, 10);
  // Text that is empty or has anything after the number gives no time. The empty case needs its
  // own test, as strtoll then leaves `end` on the terminating zero, just as after a good number.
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
  // Each unit is the whole division less what the next larger unit holds: 93784 s gives 1 d
  // 02:03:04.
  std::snprintf(text, sizeof text, "%lld d %02lld:%02lld:%02lld", static_cast<long long>(seconds / 86400),
                static_cast<long long>(seconds / 3600 % 24), static_cast<long long>(seconds / 60 % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

std::string countText(uint64_t n, const char* one, const char* many) {
  // Zero takes the plural: "0 calls".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string statusRequest() { return std::string(1, static_cast<char>(kStatusFunction)); }

void writeStatusReply(std::string& reply, const ServerStatus& s) {
  // A value must hold no newline, or the reader would take the rest of it for another line; blanks
  // are fine.
  auto line = [](const char* key, const std::string& value) { return std::string(key) + " " + value + "\n"; };
  auto number = [&](const char* key, auto value) { return line(key, std::to_string(value)); };
  std::string text =
      number("pid", s.pid) + line("socket", s.socket) + line("data", s.dataDir) + line("edition", s.edition) +
      number("us", s.usRecords) + number("ve", s.veRecords) + number("uptime", s.uptimeSeconds) +
      number("calls", s.calls) + number("runs", s.runs) + number("connections", s.connections) +
      number("refused", s.refused) + number("given_up", s.givenUp) + number("timed_out", s.timedOut) +
      number("retired", s.retired) + number("builds", s.builds) +
      number("reload_waiting", s.reloadWaiting ? 1 : 0) + number("reload_within", s.reloadWithin) +
      number("workers", s.workers) + number("max_connections", s.maxConnections) + line("build", s.build);
  // Four leading bytes and the closing zero are the least a reply can hold; a smaller one is left
  // untouched.
  if (reply.size() < 5) return;
  std::size_t room = reply.size() - 5;
  if (text.size() > room) {
    // Cuts after the last whole line that fits, so no value arrives shortened. With room for 10
    // bytes, "pid 7\nus 12\n" becomes "pid 7\n". Later keys are lost first, so pid, which the
    // reader requires, stands at the front. Room 0 is handled apart because room - 1 would wrap
    // around.
    std::size_t cut = room == 0 ? std::string::npos : text.rfind('\n', room - 1);
    text.erase(cut == std::string::npos ? 0 : cut + 1);
  }
  reply[0] = '\0';
  // Replaces as many bytes as it writes, so the reply keeps its size; bytes 1 to 3 and those after
  // the closing zero stay as the caller had them.
  reply.replace(4, text.size(), text);
  reply[4 + text.size()] = '\0';
}

std::optional<ServerStatus> readStatusReply(std::string_view reply) {
  // The buffer of blanks that askServer starts from fails here, as its first byte is not zero.
  if (reply.size() < 5 || reply[0] != '\0') return std::nullopt;
  std::size_t end = reply.find('\0', 4);
  if (end == std::string_view::npos) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  std::string_view text = reply.substr(4, end - 4);
  while (!text.empty()) {
    std::size_t stop = text.find('\n');
    std::string_view line = text.substr(0, stop);
    std::size_t blank = line.find(' ');
    // Split at the first blank, so an edition or folder name may contain more of them. A line
    // without a blank is skipped, and of a repeated key the first value stays.
    if (blank != std::string_view::npos) values.emplace(line.substr(0, blank), line.substr(blank + 1));
    // A last line without a newline takes all that is left; npos + 1 would wrap to 0 and the loop
    // would never end.
    text.remove_prefix(stop == std::string_view::npos ? text.size() : stop + 1);
  }
  if (!values.count("pid")) return std::nullopt;
  auto value = [&](const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  // A missing key reads as 0, or as empty text through value(), so a server that sends fewer keys
  // can still be read. An empty build is what reloadServer tells as not saying which build is
  // served.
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
  s.givenUp = static_cast<uint64_t>(number("given_up"));
  s.timedOut = static_cast<uint64_t>(number("timed_out"));
  s.retired = static_cast<uint64_t>(number("retired"));
  s.builds = static_cast<int>(number("builds"));
  s.reloadWaiting = number("reload_waiting") != 0;
  s.reloadWithin = number("reload_within");
  s.workers = static_cast<int>(number("workers"));
  s.maxConnections = static_cast<int>(number("max_connections"));
  s.build = value("build");
  return s;
}

int runStatus(const fs::path& dir, std::ostream& out, std::chrono::milliseconds timeout) {
  out << "samdb status of " << dir.string() << "\n";
  // The process id in the record is only printed; what decides between the three cases is
  // `running` and whether a socket is named.
  ServerRecord server = findServer(dir);
  std::optional<ServerStatus> s;
  std::string id = "process " + std::to_string(server.pid);
  if (!server.running) {
    out << "  server:      none answers: " << server.problem << "\n";
  } else if (server.socket.empty()) {
    out << "  server:      " << id << " runs but names no socket to ask\n";
  } else {
    Reached reached = askServer(server.socket, timeout);
    s = reached.status;
    if (!s) out << "  server:      " << id << " runs, but " << reached.problem << "\n";
  }
  if (s) {
    out << "  server:      answering, process " << s->pid << " on " << s->socket << ", up "
        << uptimeText(s->uptimeSeconds) << "\n";
    out << "  answered:    " << countText(s->calls, "call", "calls") << " in " << countText(s->runs, "run", "runs")
        << " since the start\n";
    out << "  connections: " << s->connections << " open (at most " << s->maxConnections << "), " << s->refused
        << " refused at the limit, " << s->givenUp << " closed there for another user's, " << s->timedOut
        << " closed idle or slow, " << s->retired << " closed on an earlier build; "
        << countText(s->workers, "worker", "workers") << "\n";
    out << "  serving:     " << countsText(s->edition, std::to_string(s->usRecords), std::to_string(s->veRecords))
        << "\n";
    out << "  builds open: " << s->builds
        << (s->reloadWaiting ? "; a reload waits for the earlier build's last connections" : "") << "\n";
    if (!s->build.empty()) {
      std::error_code ec;
      // Without a readable link there is nothing to compare with, and the build is printed alone.
      // If the server reports b1 while the link names b2, the line adds that b2 is not served yet.
      std::string current = fs::read_symlink(dir / kCurrentLink, ec).filename().string();
      out << "  build:       " << s->build
          << (ec || current == s->build ? ""
                                        : "; " + std::string(kCurrentLink) + " names " + current +
                                              ", not served yet (samdb serve --reload)")
          << "\n";
    }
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
  PosixFileSystem files;
  reportImportedFiles(files, dir, out);
  reportLeftovers(dir, out);
  // Only an answer from the server makes this 0; what was found on disk does not change it.
  return s ? 0 : 1;
}

}  // namespace samdb
