/*
 * Checks the decoder on valid and malformed bytes, and the prefix length at each limit from 0 to
 * past the end.
 */
#include "samdb/util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace samdb {
namespace {

TEST(Utf8Test, DecodesAndRecognisesValidText) {
  uint32_t cp = 0;
  EXPECT_EQ(decodeUtf8("\xC3\xA9", 0, cp), 2u);
  EXPECT_EQ(cp, 0xE9u);
  // Decoding starts at index 1, so this also covers a sequence that is not at the start.
  EXPECT_EQ(decodeUtf8("a\xF0\x9F\x93\xA1", 1, cp), 4u);
  EXPECT_EQ(cp, 0x1F4E1u);
  EXPECT_TRUE(isValidUtf8("plain"));
  EXPECT_TRUE(isValidUtf8("\xC3\xA9\xF0\x9F\x93\xA1"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xE0\x80\xAF"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past 10FFFFh
  EXPECT_FALSE(isValidUtf8("\xC3"));              // cut short
  EXPECT_FALSE(isValidUtf8("\xE9t\xE9"));         // Latin-1
}

TEST(Utf8Test, PrefixNeverEndsInsideACharacter) {
  const std::string s =
      "AB\xC3\xA9"
      "C";  // A B é C
  // Indexed by limit: 3 would cut é in half and gives 2, while 6 exceeds the five bytes and gives
  // 5.
  static const std::size_t kPrefix[] = {0, 1, 2, 2, 4, 5, 5};
  for (std::size_t limit = 0; limit < std::size(kPrefix); ++limit) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(utf8Prefix(s, limit), kPrefix[limit]);
  }
}

}  // namespace
}  // namespace samdb
