// The calls that samdb serve reads from a client: byte 0 of the input picks how the rest
// arrives in pieces; the rest is the stream of call frames. Decoding as the pieces come
// must give the frames of decoding the whole stream at once, each frame must encode back
// to its bytes, and a stream stops at its first broken frame.

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "protocol/mux_frame.h"

namespace {

namespace mux = zelvano::mux;
using zelvano::fuzz::require;

struct Decoded {
  std::vector<mux::CallFrame> frames;
  mux::Decode last = mux::Decode::kNeedMore;
};

// Frames off the front of `buffer` until one is broken or more bytes are needed.
void drain(std::string& buffer, Decoded& out) {
  for (;;) {
    mux::CallFrame frame;
    std::size_t consumed = 0;
    mux::Decode d = mux::decodeCall(buffer, frame, consumed);
    out.last = d;
    if (d != mux::Decode::kComplete) return;
    require(consumed > 0 && consumed <= buffer.size(), "a frame of no bytes or past the buffer");
    require(mux::encodeCall(frame.regs, frame.request, frame.reply) == buffer.substr(0, consumed),
            "a call frame that does not encode back to its bytes");
    require(frame.request.size() <= mux::kMaxBlock && frame.reply.size() <= mux::kMaxBlock,
            "a block over the limit");
    out.frames.push_back(std::move(frame));
    buffer.erase(0, consumed);
  }
}

bool sameFrames(const std::vector<mux::CallFrame>& a, const std::vector<mux::CallFrame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i].regs == b[i].regs) || a[i].request != b[i].request || a[i].reply != b[i].reply) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view stream = zelvano::fuzz::bytesOf(data + 1, size - 1);

  Decoded whole;
  std::string all(stream);
  drain(all, whole);

  Decoded pieces;
  std::string buffer;
  for (std::string_view piece : zelvano::fuzz::pieces(stream, data[0])) {
    buffer.append(piece);
    drain(buffer, pieces);
    if (pieces.last == mux::Decode::kBroken) break;
  }
  require(pieces.last == whole.last, "pieces end in another state than the whole stream");
  require(sameFrames(pieces.frames, whole.frames), "pieces give other frames than the whole stream");
  return 0;
}
