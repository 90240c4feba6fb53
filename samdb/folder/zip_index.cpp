/*
 * Converts between zip codes with record numbers and the fixed-size entries of the index files.
 * zipSlot() picks the file and suffix for a zip, zipIndexBytes() sorts and writes the entries of
 * one file, and parseZipIndex() reads them back, dropping the blanks between pieces.
 */
#include "samdb/folder/zip_index.h"

#include <algorithm>

#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"

namespace samdb {

namespace sam = zelvano::sam;

std::optional<ZipSlot> zipSlot(std::string_view zip) {
  if (zip.size() != 5) return std::nullopt;
  for (char c : zip)
    if (c < '0' || c > '9') return std::nullopt;
  auto digit = [&](std::size_t i) { return zip[i] - '0'; };
  // "62701" gives file 62 and suffix 701; "00501" gives file 0 and suffix 501.
  return ZipSlot{digit(0) * 10 + digit(1), static_cast<uint16_t>(digit(2) * 100 + digit(3) * 10 + digit(4))};
}

bool zipEntryOrder(const ZipEntry& a, const ZipEntry& b) {
  return a.suffix != b.suffix ? a.suffix < b.suffix : a.number < b.number;
}

std::string zipIndexBytes(std::vector<ZipEntry> entries) {
  // Entries already in order (those of an update) need no sort.
  if (!std::is_sorted(entries.begin(), entries.end(), zipEntryOrder))
    std::sort(entries.begin(), entries.end(), zipEntryOrder);
  std::string out;
  // Rounds up, as each piece begun adds one blank entry: 1000 entries make (1000 + 998) / 999 = 2
  // pieces.
  std::size_t pieces = (entries.size() + sam::kZipEntriesPerPiece - 1) / sam::kZipEntriesPerPiece;
  out.reserve(entries.size() * sam::kZipEntry + pieces * sam::kZipEntry);
  std::string entry(sam::kZipEntry, ' ');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entry[0] = sam::kZipMarker;
    zelvano::le::setU16(entry, sam::kZipSuffix, entries[i].suffix);
    zelvano::le::setU32(entry, sam::kZipRecordNumber, static_cast<uint32_t>(entries[i].number));
    out.append(entry);
    // The last entry ends its piece too, so a short piece also closes with blanks.
    bool pieceEnds = (i + 1) % sam::kZipEntriesPerPiece == 0 || i + 1 == entries.size();
    if (pieceEnds) out.append(sam::kZipEntry, ' ');
  }
  return out;
}

std::vector<ZipEntry> parseZipIndex(std::string_view bytes) {
  std::vector<ZipEntry> out;
  out.reserve(bytes.size() / sam::kZipEntry);
  // A tail shorter than an entry is ignored.
  for (std::size_t at = 0; at + sam::kZipEntry <= bytes.size(); at += sam::kZipEntry)
    if (bytes[at] == sam::kZipMarker)
      out.push_back({zelvano::le::getU16(bytes, at + sam::kZipSuffix),
                     zelvano::le::getI32(bytes, at + sam::kZipRecordNumber)});
  return out;
}

}  // namespace samdb
