// channel_bench: the time of one database call through the real socket of samdb serve,
// made by zelvano's own client (RealPlatform), for a range of poll bounds.
//
//   channel_bench DIR [CALLS]
//
// Serves DIR/sam.db on a private interface directory. For each poll bound (the same on
// both ends: how long a call waits for its answer, and a worker for the next call, before
// sleeping) it reports microseconds per call for function 2 (no database work), function
// 4 (callsign lookup) and a name walk (function 6, then 20 calls of function 7), as
// zelvano makes them, and the ratio of the function 2 time to the one without polling.

#include <unistd.h>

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
#include "samdb/call_record_codec.h"
#include "samdb/server.h"
#include "samdb/store.h"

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
  double empty, lookup, walk;
};

Figures measure(const std::filesystem::path& data, const std::filesystem::path& dir, std::chrono::microseconds spin,
                long calls, const std::vector<std::string>& callsigns, const std::vector<std::string>& lastNames) {
  samdb::ServerOptions options;
  options.spin = spin;
  samdb::Server server(data, dir, 0x99, [](const std::string&) {}, options);
  std::thread serving([&] { server.run(); });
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
          channel.call(zelvano::sam::namePositionRequest(lastNameKey(lastNames[i % lastNames.size()]), false), 1000);
      int32_t position = zelvano::sam::readNamePositionReply(reply).value_or(0);
      for (int k = 0; k < 20; ++k) channel.call(zelvano::sam::readByPositionRequest(position + k, false), 1000);
    }
    f.walk = microseconds(Clock::now() - start, walks * 21);
  }
  server.stop();
  serving.join();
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
      samdb::Record r = samdb::decodeCallRecord(*store.recordAtPosition(samdb::Database::kUS, p), samdb::Database::kUS);
      callsigns.push_back(r.callsign);
      lastNames.push_back(r.last);
    }
  }

  std::printf("poll bound   function 2   function 4   6 + 20 x 7   function 2 / no polling\n");
  double none = 0;
  for (int bound : {0, 5, 10, 20, 50, 100, 200}) {
    Figures f = measure(data, dir, std::chrono::microseconds(bound), calls, callsigns, lastNames);
    if (bound == 0) none = f.empty;
    std::printf("%6d us   %8.2f us  %8.2f us  %8.2f us   %5.2f\n", bound, f.empty, f.lookup, f.walk, f.empty / none);
  }
  std::printf("(microseconds per call; the default bound is %lld us when more than one CPU is available)\n",
              static_cast<long long>(zelvano::RealPlatformOptions::kSpinDefault.count()));
  std::filesystem::remove_all(dir);
  return 0;
}
