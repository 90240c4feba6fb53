// zelvano's real socket client against a server that answers fuzzed bytes. The input's
// sections (fuzz_support.h): the first holds the calls' settings (byte 0: how many calls
// after the install check, 0 to 7; byte 1: how the answers arrive in pieces; byte k + 2:
// the reply buffer size of call k, in units of 8 bytes); each later section is the bytes
// the server sends for one call, the install check first. The server, on a Unix socket
// in a folder of its own (SAMAPI_DIR), reads each call whole and sends its section; after
// a section that is not exactly one answer of the call's size, or after the last one, it
// closes the connection.
//
// A call is answered only when its section is one whole answer of the call's reply size
// and every call before it was answered the same way, and then it gives back that
// answer's registers and reply; any other call leaves registers and reply as they were,
// and so does every call after it, with a fault told. The server gets each call as it was
// made.

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/real_platform.h"
#include "protocol/interface.h"
#include "protocol/mux_frame.h"
#include "testing/temp_dir.h"

namespace {

using zelvano::MuxRegisters;
using zelvano::fuzz::require;

constexpr int kServerPatience = 2000;  // ms the server waits for a call

// The folder of the server's socket, made once for the process.
const std::string& interfaceFolder() {
  static const std::string folder = [] {
    std::string dir = zelvano::testing::makeTempDir("zelvano-fuzz-socket").string();
    ::setenv("SAMAPI_DIR", dir.c_str(), 1);
    return dir;
  }();
  return folder;
}

struct Call {
  MuxRegisters regs;
  std::string request, reply;
};

// Serves one connection: each call read whole, then its section sent in pieces.
void serve(int listener, const std::vector<std::string_view>& answers, uint8_t seed,
           std::vector<zelvano::mux::CallFrame>& received) {
  pollfd wait{listener, POLLIN, 0};
  if (::poll(&wait, 1, kServerPatience) <= 0) return;
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  std::string in;
  for (std::string_view answer : answers) {
    zelvano::mux::CallFrame frame;
    std::size_t consumed = 0;
    while (zelvano::mux::decodeCall(in, frame, consumed) == zelvano::mux::Decode::kNeedMore) {
      pollfd p{fd, POLLIN, 0};
      char buf[4096];
      ssize_t n = ::poll(&p, 1, kServerPatience) > 0 ? ::recv(fd, buf, sizeof buf, 0) : 0;
      if (n <= 0) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
    if (consumed == 0) break;  // a broken call
    in.erase(0, consumed);
    received.push_back(frame);
    for (std::string_view piece : zelvano::fuzz::pieces(answer, seed))
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    MuxRegisters regs;
    std::string reply;
    std::size_t used = 0;
    if (zelvano::mux::decodeAnswer(answer, frame.reply.size(), regs, reply, used) !=
            zelvano::mux::Decode::kComplete ||
        used != answer.size())
      break;
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data, size));
  const std::string_view settings = parts[0];
  const std::vector<std::string_view> answers(parts.begin() + 1, parts.end());
  const std::size_t calls = 1 + (settings.empty() ? 0 : static_cast<uint8_t>(settings[0]) % 8);
  const uint8_t seed = settings.size() > 1 ? static_cast<uint8_t>(settings[1]) : 0;

  // The calls: the install check, then calls of function k with a reply buffer.
  std::vector<Call> made;
  for (std::size_t k = 0; k < calls; ++k) {
    Call c;
    c.regs = {static_cast<uint16_t>(k == 0 ? 0x9900 : 0x9901), 0, 0, 0, 0, 0x10, 0x20, 0, 0x30, 0x40};
    if (k > 0) {
      std::size_t units = settings.size() > k + 1 ? static_cast<uint8_t>(settings[k + 1]) % 80 : 12;
      c.request = std::string(1, static_cast<char>(k)) + std::string(8, '\0');
      c.reply = std::string(units * 8, ' ');
    }
    made.push_back(std::move(c));
  }

  const std::string socket = interfaceFolder() + "/" + zelvano::mux::socketName(0x99);
  ::unlink(socket.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket.copy(addr.sun_path, sizeof addr.sun_path - 1);
  require(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener, 4) == 0,
          "the test server cannot listen");
  std::vector<zelvano::mux::CallFrame> received;
  std::thread server(serve, listener, answers, seed, std::ref(received));

  std::vector<Call> given = made;
  std::vector<bool> gaveUp(calls);  // the channel had given up after call k
  {
    zelvano::RealPlatformOptions options;
    options.muxTimeout = std::chrono::milliseconds(500);
    options.runBudget = std::chrono::milliseconds(2000);
    options.spin = std::chrono::microseconds(0);
    zelvano::RealPlatform platform(0, nullptr, options);
    for (std::size_t k = 0; k < calls; ++k) {
      Call& c = given[k];
      platform.multiplex(c.regs, c.request, c.reply);
      require(c.reply.size() == made[k].reply.size(), "a reply of another size");
      gaveUp[k] = platform.channelFault().has_value();
    }
  }
  server.join();
  ::close(listener);

  // The calls up to the first section that is not exactly one answer of its call's size
  // get those answers. After it, a call may still take an answer that came ahead of it;
  // the call the channel gives up on, and every later one, leave all as it was.
  bool clean = true;
  for (std::size_t k = 0; k < calls; ++k) {
    MuxRegisters regs;
    std::string reply;
    std::size_t used = 0;
    clean = clean && k < answers.size() &&
            zelvano::mux::decodeAnswer(answers[k], made[k].reply.size(), regs, reply, used) ==
                zelvano::mux::Decode::kComplete &&
            used == answers[k].size();
    if (clean) {
      require(!gaveUp[k], "a whole answer not taken");
      require(given[k].regs == regs && given[k].reply == reply, "an answer other than the server's");
    }
    require(!(k > 0 && gaveUp[k - 1]) || gaveUp[k], "a channel that gave up took up again");
    if (gaveUp[k])
      require(given[k].regs == made[k].regs && given[k].reply == made[k].reply, "a call not answered changed");
  }
  for (std::size_t k = 0; k < received.size() && k < calls; ++k)
    require(received[k].regs == made[k].regs && received[k].request == made[k].request &&
                received[k].reply == made[k].reply,
            "the server got another call than was made");
  return 0;
}
