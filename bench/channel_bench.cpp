// channel_bench: the time of one database call through the real socket of samdb serve.
//
//   channel_bench DIR [CALLS]
//
// Serves DIR/sam.db on a private interface directory and reports microseconds per call
// for function 4 (callsign lookup) and for a name walk (function 6, then 20 calls of
// function 7), as zelvano makes them.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/mux_frame.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samdb/call_record_codec.h"
#include "samdb/server.h"
#include "samdb/store.h"

namespace {

namespace mux = zelvano::mux;
using Clock = std::chrono::steady_clock;

class Client {
 public:
  explicit Client(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::perror("connect");
      std::exit(1);
    }
  }
  ~Client() { ::close(fd_); }

  std::string call(const std::string& request, std::size_t replySize) {
    zelvano::MuxRegisters regs;
    regs.ax = 0x9901;
    std::string frame = mux::encodeCall(regs, request, std::string(replySize, ' '));
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) fail();
    buffer_.clear();
    for (;;) {
      std::string reply;
      std::size_t consumed;
      if (mux::decodeAnswer(buffer_, replySize, regs, reply, consumed) == mux::Decode::kComplete) return reply;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) fail();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  [[noreturn]] static void fail() {
    std::cerr << "channel_bench: the server closed the connection\n";
    std::exit(1);
  }
  int fd_;
  std::string buffer_;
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

  int status = 0;
  {
    samdb::Server server(data, dir, 0x99, [](const std::string&) {});
    std::thread serving([&] { server.run(); });
    {
      Client client(server.socketPath());
      auto start = Clock::now();
      for (long i = 0; i < calls; ++i) client.call("\x02", 100);
      double empty = microseconds(Clock::now() - start, calls);

      start = Clock::now();
      long found = 0;
      for (long i = 0; i < calls; ++i) {
        std::string reply = client.call(zelvano::sam::lookupCallRequest(callsigns[i % callsigns.size()]), 600);
        found += reply[0] == '\0';
      }
      double lookup = microseconds(Clock::now() - start, calls);
      if (found != calls) {
        std::cerr << "channel_bench: " << calls - found << " lookups found nothing\n";
        status = 1;
      }

      long walks = std::max(1L, calls / 21);
      start = Clock::now();
      for (long i = 0; i < walks; ++i) {
        std::string reply = client.call(zelvano::sam::namePositionRequest(lastNameKey(lastNames[i % lastNames.size()]), false), 1000);
        int32_t position = zelvano::sam::readNamePositionReply(reply).value_or(0);
        for (int k = 0; k < 20; ++k) client.call(zelvano::sam::readByPositionRequest(position + k, false), 1000);
      }
      auto walk = Clock::now() - start;

      std::printf("function 2 (no database work):     %8.2f us per call (%ld calls)\n", empty, calls);
      std::printf("function 4 (callsign lookup):      %8.2f us per call (%ld calls)\n", lookup, calls);
      std::printf("function 6 + 20 x function 7:      %8.2f us per call, %8.1f us per walk (%ld walks)\n",
                  microseconds(walk, walks * 21), microseconds(walk, walks), walks);
    }
    server.stop();
    serving.join();
  }
  std::filesystem::remove_all(dir);
  return status;
}
