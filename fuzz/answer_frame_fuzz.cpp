// The answer that zelvano reads from samdb serve: byte 0 of the input picks the reply
// length the call sent (0, 100, 600 or 1000 bytes) and byte 1 how the rest arrives in
// pieces; the rest is what the server sends. Reading as the pieces come must end as
// reading it whole, an answer must carry exactly the reply length, and it must encode
// back to its bytes.

#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/mux_frame.h"

namespace {

namespace mux = zelvano::mux;
using zelvano::fuzz::require;

struct Read {
  mux::Decode result = mux::Decode::kNeedMore;
  zelvano::MuxRegisters regs;
  std::string reply;
  std::size_t consumed = 0;
};

Read decode(std::string_view bytes, std::size_t replyLength) {
  Read r;
  r.result = mux::decodeAnswer(bytes, replyLength, r.regs, r.reply, r.consumed);
  if (r.result == mux::Decode::kComplete) {
    require(r.reply.size() == replyLength, "an answer with another reply length");
    require(mux::encodeAnswer(r.regs, r.reply) == bytes.substr(0, r.consumed),
            "an answer that does not encode back to its bytes");
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t kLengths[] = {0, 100, 600, 1000};
  const std::size_t replyLength = kLengths[data[0] & 3];
  std::string_view stream = zelvano::fuzz::bytesOf(data + 2, size - 2);

  Read whole = decode(stream, replyLength);
  Read pieces;
  std::string buffer;
  for (std::string_view piece : zelvano::fuzz::pieces(stream, data[1])) {
    buffer.append(piece);
    pieces = decode(buffer, replyLength);
    if (pieces.result != mux::Decode::kNeedMore) break;
  }
  require(pieces.result == whole.result, "pieces end in another state than the whole answer");
  if (whole.result == mux::Decode::kComplete)
    require(pieces.regs == whole.regs && pieces.reply == whole.reply && pieces.consumed == whole.consumed,
            "pieces give another answer than the whole");
  return 0;
}
