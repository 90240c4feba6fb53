// The lines a node hands on from its user: byte 0 of the input is the longest line the
// session takes, byte 1 picks how the rest arrives in pieces; the rest is the stream.
// Read in pieces, the stream must give the lines it gives read whole; a line of text
// holds no line end or control byte and keeps to the limit; a callsign taken from one is
// letters, digits and an SSID.

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "node/node_lines.h"
#include "node/node_session.h"

namespace {

using zelvano::NodeLine;
using zelvano::fuzz::require;

std::vector<NodeLine> readStream(std::size_t maxBytes, const std::vector<std::string_view>& pieces) {
  zelvano::NodeLineReader reader(maxBytes);
  std::vector<NodeLine> lines;
  for (std::string_view piece : pieces)
    for (NodeLine& line : reader.feed(piece)) lines.push_back(std::move(line));
  if (std::optional<NodeLine> last = reader.finish()) lines.push_back(std::move(*last));
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t maxBytes = data[0];
  std::string_view stream = zelvano::fuzz::bytesOf(data + 2, size - 2);
  std::vector<NodeLine> whole = readStream(maxBytes, {stream});
  require(readStream(maxBytes, zelvano::fuzz::pieces(stream, data[1])) == whole,
          "pieces give other lines than the whole stream");
  for (const NodeLine& line : whole) {
    if (line.kind != NodeLine::kText) {
      require(line.text.empty(), "a refused line with text");
      continue;
    }
    require(line.text.size() <= maxBytes, "a line of text over the limit");
    for (char c : line.text)
      require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "a control byte in a line of text");
    if (std::optional<std::string> call = zelvano::nodeCallsign(line.text)) {
      require(call->size() >= 3 && call->size() <= 10, "a callsign of an odd length");
      for (char c : *call)
        require((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-', "a callsign with another character");
    }
  }
  return 0;
}
