/*
 * Cuts a byte stream into lines, keeping the unfinished line and its flags between calls, so a
 * line or a CR LF pair may be split across two pieces.
 */
#include "node/node_lines.h"

namespace zelvano {

std::vector<NodeLine> NodeLineReader::feed(std::string_view bytes) {
  std::vector<NodeLine> lines;
  for (char c : bytes) {
    if (afterCr_) {
      afterCr_ = false;
      if (c == '\n') continue;
    }
    if (c == '\r' || c == '\n') {
      afterCr_ = c == '\r';
      if (!dropping_)
        lines.push_back(control_ ? NodeLine{NodeLine::kNotText, {}} : NodeLine{NodeLine::kText, line_});
      line_.clear();
      control_ = dropping_ = false;
      continue;
    }
    if (dropping_) continue;
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) control_ = true;
    if (line_.size() == maxBytes_) {
      lines.push_back({NodeLine::kTooLong, {}});
      line_.clear();
      dropping_ = true;
      continue;
    }
    line_.push_back(c);
  }
  return lines;
}

std::optional<NodeLine> NodeLineReader::finish() {
  if (dropping_ || line_.empty()) return std::nullopt;
  // A non-empty line_ means the last byte was no CR, so this LF is not skipped and yields exactly
  // one line.
  std::vector<NodeLine> last = feed("\n");
  return last.front();
}

}  // namespace zelvano
