/*
 * Checks the split of zips into file and suffix, the exact bytes of a small index, and the layout
 * of an index that spans several pieces. The piece test walks the bytes by hand instead of using
 * parseZipIndex(), so it does not depend on the reader being right.
 */
#include "samdb/folder/zip_index.h"

#include <gtest/gtest.h>

#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"

namespace samdb {
namespace {

namespace sam = zelvano::sam;
using namespace std::string_literals;

TEST(ZipIndexTest, Slots) {
  struct Case {
    std::string zip;
    int file;
    int suffix;  // -1: no slot
  } cases[] = {{"12345", 12, 345}, {"00501", 0, 501}, {"99999", 99, 999}, {"1234", 0, -1},
               {"123456", 0, -1},  {"1234A", 0, -1},  {"", 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zip);
    auto slot = zipSlot(c.zip);
    ASSERT_EQ(slot.has_value(), c.suffix >= 0);
    if (slot) {
      EXPECT_EQ(slot->file, c.file);
      EXPECT_EQ(slot->suffix, c.suffix);
    }
  }
}

TEST(ZipIndexTest, EntriesSortedThenBlanks) {
  EXPECT_EQ(zipIndexBytes({}), "");
  // Given out of order, so the result shows the sort by suffix and then by number. In
  // little-endian order 345 is 59 01 and 100000001 (0x05F5E101) is 01 E1 F5 05.
  std::string bytes = zipIndexBytes({{345, 100000002}, {12, 7}, {345, 100000001}});
  EXPECT_EQ(bytes,
            "|\x0C\x00\x07\x00\x00\x00"s
            "|\x59\x01\x01\xE1\xF5\x05"s
            "|\x59\x01\x02\xE1\xF5\x05"s
            "       ");
}

// Read as the client reads: pieces of 7,000 bytes, each searched by itself.
TEST(ZipIndexTest, NoEntryCrossesAPiece) {
  std::vector<ZipEntry> entries;
  // 2003 entries fill two pieces and put 5 in a third. Suffixes start again at 0 after 999, so the
  // input is not in order and must be sorted.
  for (int i = 0; i < 2 * 999 + 5; ++i) entries.push_back({static_cast<uint16_t>(i % 1000), i + 1});
  std::string bytes = zipIndexBytes(entries);
  // 2 * 7000 + 5 * 7 + 7 = 14042 bytes; the full pieces already include their blanks.
  ASSERT_EQ(bytes.size(), 2 * sam::kZipPiece + 5 * sam::kZipEntry + sam::kZipEntry);
  std::vector<int32_t> numbers;
  int previousSuffix = -1;
  for (std::size_t at = 0; at < bytes.size(); at += sam::kZipPiece) {
    std::string piece = bytes.substr(at, sam::kZipPiece);
    SCOPED_TRACE(at);
    // Leaves out the closing blanks: (7000 - 7) / 7 = 999 in a full piece, (42 - 7) / 7 = 5 in the
    // last.
    std::size_t count = (piece.size() - sam::kZipEntry) / sam::kZipEntry;
    EXPECT_LE(count, sam::kZipEntriesPerPiece);
    EXPECT_EQ(piece.substr(count * sam::kZipEntry), "       ");
    for (std::size_t k = 0; k < count; ++k) {
      std::string_view e = std::string_view(piece).substr(k * sam::kZipEntry, sam::kZipEntry);
      ASSERT_EQ(e[0], '|');
      int suffix = zelvano::le::getI16(e, 1);
      EXPECT_GE(suffix, previousSuffix);
      previousSuffix = suffix;
      numbers.push_back(zelvano::le::getI32(e, 3));
    }
  }
  EXPECT_EQ(numbers.size(), entries.size());
}

}  // namespace
}  // namespace samdb
