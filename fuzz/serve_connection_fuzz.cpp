// A client connection of the socket server over a socket pair: the input's bytes (after
// its first two) are sent as the client's stream, cut into pieces anywhere (byte 0 draws
// the cuts), and answered from a small build as the server answers, through the same
// stream its workers use, with a send buffer small enough that answers wait for room.
// Byte 1, bit 0: the client reads its answers only when its own sending blocks, and at
// the end. The answers that come back are those of the stream's whole calls, in order,
// byte for byte; a broken call ends the stream after the calls before it; a stream cut
// inside a call stays open, holding the part.

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocol/mux_frame.h"
#include "protocol/sam_calls.h"
#include "samdb/build/build.h"
#include "samdb/folder/test_support.h"
#include "samdb/serve/answer.h"
#include "samdb/serve/call_stream.h"
#include "testing/temp_dir.h"

namespace {

namespace mux = zelvano::mux;
using samdb::testing::person;
using zelvano::fuzz::require;

constexpr uint8_t kMux = 0x99;

struct SmallBuild {
  SmallBuild() {
    samdb::BuildInput input;
    input.records = {person("K1ABC", "DOE", "JANE"), person("N0CALL", "ROE"),
                     person("VE3XY", "ROY", "", "", samdb::Database::kVE)};
    input.counties = {{"62701", "Sangamon County"}};
    input.edition = "JUN 2026 ";
    samdb::PosixFileSystem files;
    samdb::buildDataFolder(input, dir.path(), files);
    store = std::make_unique<samdb::Store>(dir / "sam.db");
    zipIndex = std::make_unique<samdb::ZipIndexFiles>(dir.path());
  }
  // As a worker answers: function F6h from the zip index files, any other from the Store.
  void answer(mux::CallFrame& frame) const {
    if (zelvano::sam::callKind(frame.regs, kMux) == zelvano::sam::CallKind::kDatabaseCall &&
        zelvano::sam::requestFunction(frame.request) == zelvano::sam::kFnZipIndexBytes)
      samdb::answerZipIndexBytes(*zipIndex, frame.request, frame.reply);
    else samdb::answerCall(*store, kMux, frame.regs, frame.request, frame.reply);
  }
  zelvano::testing::TempDir dir{"zelvano-fuzz"};
  std::unique_ptr<samdb::Store> store;
  std::unique_ptr<samdb::ZipIndexFiles> zipIndex;
};

struct Pair {
  Pair() {
    int fds[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
    server = fds[0];
    client = fds[1];
    int small = 4096;
    ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  ~Pair() {
    ::close(server);
    ::close(client);
  }
  int server, client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static SmallBuild build;
  static std::vector<char> scratch(65536);
  if (size < 2) return 0;
  const bool readLate = data[1] & 1;
  std::string_view stream = zelvano::fuzz::bytesOf(data + 2, size - 2);

  // The answers due: those of the whole calls before the first broken one.
  std::vector<std::string> due;
  bool broken = false;
  std::size_t whole = 0;
  for (;;) {
    mux::CallFrame frame;
    std::size_t used = 0;
    mux::Decode d = mux::decodeCall(stream.substr(whole), frame, used);
    if (d != mux::Decode::kComplete) {
      broken = d == mux::Decode::kBroken;
      break;
    }
    whole += used;
    build.answer(frame);
    due.push_back(mux::encodeAnswer(frame.regs, frame.reply));
  }

  Pair pair;
  samdb::CallStream calls(pair.server);
  bool open = true;
  int answered = 0;
  std::string received;
  auto serve = [&] {
    for (int round = 0; open && round < 100000; ++round) {
      samdb::CallStream::Progress p =
          calls.serve(true, true, scratch, [&](mux::CallFrame& f) { build.answer(f); });
      open = p.open;
      answered += p.answered;
      if (p.answered == 0) return;
    }
  };
  auto receive = [&] {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(pair.client, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
      received.append(chunk, static_cast<std::size_t>(n));
  };
  for (std::string_view piece : zelvano::fuzz::pieces(stream, data[0])) {
    while (!piece.empty() && open) {
      ssize_t n = ::send(pair.client, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) piece.remove_prefix(static_cast<std::size_t>(n));
      serve();
      if (n <= 0 || !readLate) receive();  // room for the rest
    }
    if (!open) break;
  }
  for (int round = 0; open && round < 100000; ++round) {
    std::size_t before = received.size();
    serve();
    receive();
    if (received.size() == before && !calls.waitingForRoom()) break;
  }
  receive();

  std::string expected;
  for (const std::string& a : due) expected += a;
  require(answered == static_cast<int>(due.size()), "calls answered that the stream did not hold whole");
  require(received == expected, "the answers are not those of the whole calls, in order");
  require(open == !broken, broken ? "a broken call left the stream open" : "a sound stream was ended");
  if (open) {
    require(!calls.waitingForRoom(), "an answer left unsent to a client that reads");
    require(calls.partCall() == (whole < stream.size()), "the part of a call is not held");
  }
  return 0;
}
