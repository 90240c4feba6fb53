/*
 * Checks the line splitter by running one table of streams, each with its expected lines, through
 * readers limited to 16 bytes: whole, cut in two at each position, and byte by byte. A last test
 * feeds a reader limited to 8 bytes in steps to see when a long line is reported.
 */
#include "node/node_lines.h"

#include <gtest/gtest.h>

namespace zelvano {

// Googletest finds this by argument-dependent lookup, so it stays in NodeLine's namespace, outside
// the unnamed one. The names are indexed by kind and must keep the enum's order.
void PrintTo(const NodeLine& line, std::ostream* out) {
  static constexpr const char* kKinds[] = {"text", "too long", "not text"};
  *out << kKinds[line.kind] << " \"" << line.text << "\"";
}

namespace {

using Lines = std::vector<NodeLine>;

NodeLine text(std::string t) { return {NodeLine::kText, std::move(t)}; }
const NodeLine kTooLong{NodeLine::kTooLong, {}};
const NodeLine kNotText{NodeLine::kNotText, {}};

// Every line of a stream, the one without an end included.
Lines readAll(NodeLineReader& reader, const std::vector<std::string_view>& pieces) {
  Lines lines;
  for (std::string_view piece : pieces)
    for (NodeLine& line : reader.feed(piece)) lines.push_back(std::move(line));
  if (std::optional<NodeLine> last = reader.finish()) lines.push_back(*last);
  return lines;
}

// In the empty lines stream the ends are CR, CR LF, LF, LF and CR, hence five lines. The NUL
// stream passes its length, 6, because the string would otherwise stop at the NUL. Seventeen NULs
// give kTooLong alone: the 17th passes the limit before a line end could report kNotText.
const struct {
  const char* name;
  std::string stream;
  Lines lines;
} kStreams[] = {
    {"cr, lf and cr lf", "A\rB\nC\r\nD", {text("A"), text("B"), text("C"), text("D")}},
    {"empty lines", "\r\r\n\n\n\r", {text(""), text(""), text(""), text(""), text("")}},
    {"lf cr is two ends", "A\n\rB\r\n", {text("A"), text(""), text("B")}},
    {"no line at the end", "W1AW\r", {text("W1AW")}},
    {"nothing", "", {}},
    {"blanks are text", "  QTH  W1AW \r", {text("  QTH  W1AW ")}},
    {"bytes above 7Fh are text", "FIND \xc9LISE\r", {text("FIND \xc9LISE")}},
    {"NUL", std::string("W1\0AW\r", 6), {kNotText}},
    {"tab, escape and delete", "A\tB\rC\x1b[2J\rD\x7f\rE\r", {kNotText, kNotText, kNotText, text("E")}},
    {"longest line", std::string(16, 'x') + "\r", {text(std::string(16, 'x'))}},
    {"too long, told once", std::string(30, 'x') + "\rOK\r", {kTooLong, text("OK")}},
    {"too long without an end", std::string(30, 'y'), {kTooLong}},
    {"control bytes past the limit", std::string(17, '\0') + "\rOK", {kTooLong, text("OK")}},
};

TEST(NodeLineReader, SplitsAtEveryLineEndAndRefusesWhatIsNotALine) {
  for (const auto& c : kStreams) {
    SCOPED_TRACE(c.name);
    NodeLineReader reader(16);
    EXPECT_EQ(readAll(reader, {c.stream}), c.lines);
  }
}

// A stream gives the same lines however its bytes arrive.
TEST(NodeLineReader, TheSameLinesAtEveryCutOfTheStream) {
  for (const auto& c : kStreams) {
    SCOPED_TRACE(c.name);
    const std::string_view stream = c.stream;
    // A cut between CR and LF must not add an empty line; the first and last cuts feed an empty
    // piece.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE(cut);
      NodeLineReader reader(16);
      EXPECT_EQ(readAll(reader, {stream.substr(0, cut), stream.substr(cut)}), c.lines);
    }
    NodeLineReader bytewise(16);
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < stream.size(); ++i) bytes.push_back(stream.substr(i, 1));
    EXPECT_EQ(readAll(bytewise, bytes), c.lines);
  }
}

TEST(NodeLineReader, ATooLongLineIsToldAsItPassesTheLimit) {
  NodeLineReader reader(8);
  EXPECT_EQ(reader.feed(std::string(8, 'x')), Lines{});
  // Eight bytes just fill the limit; the ninth passes it and is reported without waiting for a
  // line end.
  EXPECT_EQ(reader.feed("x"), Lines{kTooLong});
  EXPECT_EQ(reader.feed(std::string(1 << 20, 'x')), Lines{});  // the rest is dropped
  EXPECT_EQ(reader.feed("\nW1AW\n"), Lines{text("W1AW")});
}

}  // namespace
}  // namespace zelvano
