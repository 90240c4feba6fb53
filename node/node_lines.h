#pragma once
// The lines a node hands on from its user: ended by CR, LF or CR LF, each at most a
// given number of bytes of text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvano {

struct NodeLine {
  enum Kind {
    kText,     // a line of text
    kTooLong,  // a line that passed the maximum; the rest of it up to its end is dropped
    kNotText,  // a line holding control bytes (below 20h, or 7Fh)
  };
  Kind kind = kText;
  std::string text;  // kText: the line without its end
  bool operator==(const NodeLine&) const = default;
};

class NodeLineReader {
 public:
  explicit NodeLineReader(std::size_t maxBytes) : maxBytes_(maxBytes) {}

  // Takes the next bytes of the stream; returns the lines they complete, in order. A
  // line that passes the maximum is reported as it does, not at its end.
  std::vector<NodeLine> feed(std::string_view bytes);
  // The end of the stream: the last line when it had no end.
  std::optional<NodeLine> finish();

 private:
  std::size_t maxBytes_;
  std::string line_;
  bool control_ = false;   // it holds a control byte
  bool dropping_ = false;  // it passed the maximum
  bool afterCr_ = false;   // the last byte was a CR: an LF now completes that line end
};

}  // namespace zelvano
