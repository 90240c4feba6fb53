/*
 * Tables of inputs and exact results pin down case changes, blank trimming and the number read
 * from the start of a text.
 */
#include "protocol/ascii.h"

#include <gtest/gtest.h>

namespace zelvano::ascii {
namespace {

TEST(AsciiTest, CaseChangesTouchOnlyAsciiLetters) {
  // The characters @ [ ` and { sit just outside the letter ranges, so a range one too wide would
  // change them.
  const std::string text = "aZ09 _-@[`{\xC3\xA9\xE0\xFF";
  EXPECT_EQ(upper(text), "AZ09 _-@[`{\xC3\xA9\xE0\xFF");
  EXPECT_EQ(lower(text), "az09 _-@[`{\xC3\xA9\xE0\xFF");
}

TEST(AsciiTest, TrimBlanksOnly) {
  struct Case {
    // Only the space counts as a blank: tabs stay, and a NUL in front shields the space behind it.
    // The explicit lengths keep that NUL in the string.
    std::string text, both, leading, trailing;
  } cases[] = {{"  A B  ", "A B", "A B  ", "  A B"},
               {"", "", "", ""},
               {"   ", "", "", ""},
               {"\tA\t", "\tA\t", "\tA\t", "\tA\t"},
               {std::string("\0 A ", 4), std::string("\0 A", 3), std::string("\0 A ", 4), std::string("\0 A", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimBlanks(c.text), c.both);
    EXPECT_EQ(trimLeadingBlanks(c.text), c.leading);
    EXPECT_EQ(trimTrailingBlanks(c.text), c.trailing);
  }
}

TEST(AsciiTest, LeadingNumber) {
  // Reading stops where the number stops being valid: 1E+ gives 1 because its exponent has no
  // digits, and 0x1F gives 0.
  struct Case {
    std::string text;
    double value;
  } cases[] = {
      {"12", 12},  {"  12x", 12}, {"+1.5", 1.5}, {"-.5", -0.5}, {"1E2", 100}, {"1d2", 100},
      {"1E", 1},   {"1E+", 1},    {"E12", 0},    {".", 0},      {"-", 0},     {"", 0},
      {"\t12", 0}, {"0x1F", 0},   {"INF", 0},    {"NAN", 0},    {"1,5", 1},   {"3.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leadingNumber(c.text), c.value);
  }
}

}  // namespace
}  // namespace zelvano::ascii
