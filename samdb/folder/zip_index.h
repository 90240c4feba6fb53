#pragma once
// The zip index files ZI.00 to ZI.99: for each US record with a 5-digit zip, an entry
// '|', u16 last three digits, u32 record number (7 bytes) in the file of its first two
// digits. Pieces of 7,000 bytes hold at most 999 entries followed by 7 blanks, so no
// entry crosses a piece boundary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace samdb {

struct ZipEntry {
  uint16_t suffix = 0;  // the last three digits as a number
  int32_t number = 0;   // the record number
};

struct ZipSlot {
  int file = 0;  // the first two digits as a number: ZI.00 .. ZI.99
  uint16_t suffix = 0;
};

// Where a zip goes; none unless it is exactly 5 digits.
std::optional<ZipSlot> zipSlot(std::string_view zip);

// The order of the entries of a file: by suffix, then record number.
bool zipEntryOrder(const ZipEntry& a, const ZipEntry& b);

// The bytes of one index file: entries sorted by suffix, then record number, in pieces.
// No entries give an empty file.
std::string zipIndexBytes(std::vector<ZipEntry> entries);

// The entries of an index file's bytes, in file order.
std::vector<ZipEntry> parseZipIndex(std::string_view bytes);

}  // namespace samdb
