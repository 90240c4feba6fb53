// load_bench: many clients of samdb serve at once, for a fixed time.
//
//   load_bench runs SECONDS CLIENTS FLOOR ZELVANO WORKDIR WORD...
//     CLIENTS threads, each in a folder of its own below WORKDIR (with a copy of
//     WORKDIR/ZELVANO.CFG), run `ZELVANO @R *WORD1 WORD2...` one after another and compare
//     every reply file with the one a first run wrote. Prints whole requests a second,
//     their ratio to FLOOR and the number of failed replies; the first failed reply is
//     kept as WORKDIR/failed.OUT.
//   load_bench calls SECONDS CONNECTIONS FLOOR CALLSIGNS_FILE
//     CONNECTIONS threads, each with one connection through zelvano's own client, look up
//     the callsigns of the file (one a line) with function 4, one call after another.
//     Prints calls a second, their ratio to FLOOR and the calls that found nothing.
//
// SAMAPI_DIR names the interface directory of the server, as for zelvano.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/real_platform.h"
#include "protocol/sam_calls.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One whole run of zelvano in `dir`; false when it could not be started.
bool runZelvano(const std::vector<std::string>& argv, const fs::path& dir) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return true;
}

void report(const char* what, long seconds, uint64_t done, double floor, const char* failures, uint64_t failed) {
  double rate = static_cast<double>(done) / static_cast<double>(seconds);
  std::printf("%s: %.0f a second (%.2f x the floor of %.0f), %llu %s\n", what, rate, rate / floor, floor,
              static_cast<unsigned long long>(failed), failures);
}

int runs(long seconds, int clients, double floor, const std::string& zelvano, const fs::path& work,
         const std::vector<std::string>& words) {
  std::vector<std::string> argv{zelvano, "@R"};
  for (std::size_t i = 0; i < words.size(); ++i) argv.push_back(i == 0 ? "*" + words[i] : words[i]);
  std::vector<fs::path> dirs;
  for (int i = 0; i < clients; ++i) {
    fs::path dir = work / ("client-" + std::to_string(i));
    fs::create_directories(dir);
    fs::copy_file(work / "ZELVANO.CFG", dir / "ZELVANO.CFG", fs::copy_options::overwrite_existing);
    dirs.push_back(dir);
  }
  if (!runZelvano(argv, dirs[0])) {
    std::cerr << "load_bench: cannot start " << zelvano << "\n";
    return 1;
  }
  const std::string expected = readFile(dirs[0] / "R.OUT");
  if (expected.empty()) {
    std::cerr << "load_bench: the first run wrote no reply\n";
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, dir = dirs[static_cast<std::size_t>(i)]] {
      while (!stop.load(std::memory_order_relaxed)) {
        std::string reply = runZelvano(argv, dir) ? readFile(dir / "R.OUT") : std::string();
        ++done;
        if (reply != expected && failed++ == 0) std::ofstream(work / "failed.OUT", std::ios::binary) << reply;
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  uint64_t counted = done.load();
  for (auto& t : threads) t.join();
  char what[128];
  std::snprintf(what, sizeof what, "%d clients running whole requests for %ld s", clients, seconds);
  report(what, seconds, counted, floor, "failed replies", failed.load());
  return failed.load() == 0 ? 0 : 1;
}

int calls(long seconds, int connections, double floor, const fs::path& callsignFile) {
  std::vector<std::string> callsigns;
  {
    std::ifstream in(callsignFile);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) callsigns.push_back(line);
  }
  if (callsigns.empty()) {
    std::cerr << "load_bench: no callsigns in " << callsignFile << "\n";
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> done{0}, missed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&, i] {
      zelvano::RealPlatformOptions options;
      options.runBudget = std::chrono::hours(24);
      if (const char* spin = std::getenv("LOAD_SPIN")) options.spin = std::chrono::microseconds(std::atoi(spin));
      zelvano::RealPlatform platform(0, nullptr, options);
      std::size_t next = static_cast<std::size_t>(i) * 7919;
      uint64_t mine = 0, notFound = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        zelvano::MuxRegisters regs;
        regs.ax = 0x9901;
        std::string reply(600, ' ');
        platform.multiplex(regs, zelvano::sam::lookupCallRequest(callsigns[next++ % callsigns.size()]), reply);
        ++mine;
        if (reply[0] != '\0') ++notFound;
      }
      done += mine;
      missed += notFound;
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  char what[128];
  std::snprintf(what, sizeof what, "%d connections making function-4 calls for %ld s", connections, seconds);
  report(what, seconds, done.load(), floor, "found nothing", missed.load());
  return missed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "runs" && argc >= 8)
    return runs(std::atol(argv[2]), std::atoi(argv[3]), std::atof(argv[4]), argv[5], argv[6],
                std::vector<std::string>(argv + 7, argv + argc));
  if (mode == "calls" && argc == 6)
    return calls(std::atol(argv[2]), std::atoi(argv[3]), std::atof(argv[4]), argv[5]);
  std::cerr << "usage: load_bench runs SECONDS CLIENTS FLOOR ZELVANO WORKDIR WORD...\n"
               "       load_bench calls SECONDS CONNECTIONS FLOOR CALLSIGNS_FILE\n";
  return 1;
}
