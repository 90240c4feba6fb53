// channel_bench: the time of database calls through the real socket of samdb serve, made
// by zelvano's own client (RealPlatform), for a range of poll bounds.
//
//   channel_bench DIR [CALLS]
//
// For each poll bound (the same on both ends: how long a call polls for its answer, and
// a worker for the next call, before sleeping) it serves DIR/sam.db from a server process
// of its own and reports, in microseconds:
//   - a call of function 2 (no database work) right after the one before;
//   - function 4 (callsign lookup) and a name walk (function 6, then 20 calls of
//     function 7), calls as zelvano makes them one after another;
//   - a run as a callsign request makes it: a new connection, the install check and
//     functions 3, 2, 22, 4, 21 and 24, with 1 ms between runs as between processes;
// and the ratio of the run to the run without polling.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/real_platform.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/store.h"
#include "samdb/serve/server.h"

namespace {

using Clock = std::chrono::steady_clock;

// One run's channel: every call through RealPlatform::multiplex.
class Channel {
 public:
  explicit Channel(std::chrono::microseconds spin) : platform_(0, nullptr, options(spin)) {}

  std::string call(const std::string& request, std::size_t replySize) {
    zelvano::MuxRegisters regs;
    regs.ax = 0x9901;
    std::string reply(replySize, ' ');
    platform_.multiplex(regs, request, reply);
    if (regs.ax != 0x9901) {
      std::cerr << "channel_bench: a call was not answered\n";
      std::exit(1);
    }
    return reply;
  }
  void installCheck() {
    zelvano::MuxRegisters regs;
    regs.ax = 0x9900;
    std::string none;
    platform_.multiplex(regs, "", none);
  }

 private:
  static zelvano::RealPlatformOptions options(std::chrono::microseconds spin) {
    zelvano::RealPlatformOptions o;
    o.spin = spin;
    o.runBudget = std::chrono::hours(24);
    return o;
  }
  zelvano::RealPlatform platform_;
};

// The name key of a last name alone, as zelvano builds it.
std::string lastNameKey(std::string last) {
  last.append(zelvano::sam::req::kNameKeyLast, '\0');
  last.resize(zelvano::sam::req::kNameKeyLast);
  return last + "A" + std::string(zelvano::sam::req::kNameKeyFirst - 1 + zelvano::sam::req::kNameKeyMiddle, '\0');
}

double microseconds(Clock::duration d, long calls) {
  return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(calls);
}

struct Figures {
  double empty, lookup, walk, run;
};

// A server process of its own, so that a wake-up crosses processes as it does for zelvano.
pid_t startServer(const std::filesystem::path& data, const std::filesystem::path& dir,
                  std::chrono::microseconds spin) {
  pid_t pid = ::fork();
  if (pid == 0) {
    samdb::ServerOptions options;
    options.spin = spin;
    samdb::Server server(
        data, dir, 0x99, [](const std::string&) {}, options);
    server.handleSignals();
    server.run();
    ::_exit(0);
  }
  for (int i = 0; i < 2000; ++i) {
    zelvano::RealPlatform probe(0, nullptr);
    zelvano::MuxRegisters regs;
    regs.ax = 0x9900;
    std::string none;
    probe.multiplex(regs, "", none);
    if (regs.ax == 0x9901) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::cerr << "channel_bench: the server does not answer\n";
  std::exit(1);
}

Figures measure(const std::filesystem::path& data, const std::filesystem::path& dir,
                std::chrono::microseconds spin, long calls, const std::vector<std::string>& callsigns,
                const std::vector<std::string>& lastNames) {
  pid_t server = startServer(data, dir, spin);
  Figures f{};
  {
    Channel channel(spin);
    channel.call("\x02", 100);  // connected and warm
    auto start = Clock::now();
    for (long i = 0; i < calls; ++i) channel.call("\x02", 100);
    f.empty = microseconds(Clock::now() - start, calls);

    start = Clock::now();
    for (long i = 0; i < calls; ++i) {
      std::string reply = channel.call(zelvano::sam::lookupCallRequest(callsigns[i % callsigns.size()]), 600);
      if (reply[0] != '\0') {
        std::cerr << "channel_bench: a lookup found nothing\n";
        std::exit(1);
      }
    }
    f.lookup = microseconds(Clock::now() - start, calls);

    long walks = std::max(1L, calls / 21);
    start = Clock::now();
    for (long i = 0; i < walks; ++i) {
      std::string reply =
          channel.call(zelvano::sam::namePositionRequest(lastNameKey(lastNames[i % lastNames.size()]), false),
                       1000);
      int32_t position = zelvano::sam::readNamePositionReply(reply).value_or(0);
      for (int k = 0; k < 20; ++k) channel.call(zelvano::sam::readByPositionRequest(position + k, false), 1000);
    }
    f.walk = microseconds(Clock::now() - start, walks * 21);
  }
  long runs = std::max(1L, calls / 50);
  std::vector<double> times;
  for (long i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string& call = callsigns[static_cast<std::size_t>(i) % callsigns.size()];
    auto start = Clock::now();
    Channel run(spin);
    run.installCheck();
    run.call(zelvano::sam::descriptionRequest(), 100);
    run.call(zelvano::sam::startRequest(), 100);
    run.call(zelvano::sam::featuresRequest(), 100);
    run.call(zelvano::sam::lookupCallRequest(call), 600);
    run.call(zelvano::sam::countyRequest("80901"), 100);
    run.call(zelvano::sam::oldCallRequest(call), 100);
    times.push_back(microseconds(Clock::now() - start, 1));
  }
  std::sort(times.begin(), times.end());
  f.run = times[times.size() / 2];
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: channel_bench DIR [CALLS]\n";
    return 1;
  }
  std::filesystem::path data = argv[1];
  long calls = argc > 2 ? std::atol(argv[2]) : 20000;
  std::string pattern = (std::filesystem::temp_directory_path() / "channel-bench-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  ::setenv("SAMAPI_DIR", dir.c_str(), 1);

  // Callsigns and last names of records spread over the whole name order.
  std::vector<std::string> callsigns, lastNames;
  {
    samdb::Store store(data / "sam.db");
    int64_t count = store.count(samdb::Database::kUS);
    if (count == 0) {
      std::cerr << "channel_bench: no US records in " << data << "\n";
      return 1;
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1000; ++i) {
      int64_t p = std::uniform_int_distribution<int64_t>(0, count - 1)(rng);
      samdb::Record r =
          samdb::decodeCallRecord(*store.recordAtPosition(samdb::Database::kUS, p), samdb::Database::kUS);
      callsigns.push_back(r.callsign);
      lastNames.push_back(r.last);
    }
  }

  std::printf("poll bound   function 2   function 4   6 + 20 x 7   a run (median)   run / no polling\n");
  double none = 0;
  for (int bound : {0, 20, 50, 100, 200, 500, 1000}) {
    Figures f = measure(data, dir, std::chrono::microseconds(bound), calls, callsigns, lastNames);
    if (bound == 0) none = f.run;
    std::printf("%6d us   %8.2f us  %8.2f us  %8.2f us   %8.1f us      %5.2f\n", bound, f.empty, f.lookup, f.walk,
                f.run, f.run / none);
  }
  std::printf(
      "(microseconds per call; the defaults are %lld us for a call, %lld us for a worker, when more "
      "than one CPU is available)\n",
      static_cast<long long>(zelvano::RealPlatformOptions::kSpinDefault.count()),
      static_cast<long long>(samdb::ServerOptions::kSpinDefault.count()));
  std::filesystem::remove_all(dir);
  return 0;
}
