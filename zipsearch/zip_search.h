#pragma once
// The zip-code answer: the holders recorded for one zip code, found through the
// database's zip index files and sent as full reports, summary lines or callsigns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

inline constexpr std::size_t kZipSizeLimit = 7500;    // characters of a detailed reply
inline constexpr std::size_t kCondensedMinimum = 80;  // a condensed reply longer than this is sent
inline constexpr int kCallsPerLine = 11;              // a line break before every 11th callsign
inline constexpr int16_t kRecordOptionFull = 0;
inline constexpr int16_t kRecordOptionBare = 127;  // once the condensed reply overflowed

// Appends the answer for zipWord (as typed: upper case, no blanks, maybe empty) to the
// reply file (slot 2, opened for appending and closed again): the chosen reply and a
// line break, then the information-source line when something matched. The index file
// is opened in the data folder as named, and its pieces are read through the database
// (function F6h: the file of the build the records come from); only a database that
// does not answer that call leaves them to the file in the folder. Leaves
// run.sizeLimit at 7,500 and run.lastFileOpened naming the reply file. Throws RunError
// from the platform for the index file (other than missing in an existing directory)
// and the reply file, and RunError{5} for an index hit too close to its piece's end.
void searchZip(Run& run, std::string_view zipWord);

// samDataPath + "ZI." + the first two characters of zipWord (the whole word when
// shorter). Nothing when any of those characters is not an ASCII letter or digit.
std::optional<std::string> zipIndexFileName(std::string_view samDataPath, std::string_view zipWord);

// The value of text read as a decimal number by a numeric conversion of text (leading
// blanks skipped, reading stops at the first character that cannot continue the
// number, 0 when there is none), rounded to the nearest integer, halves to even.
// Nothing when that value does not fit a signed 16-bit number.
std::optional<int16_t> zipSuffixValue(std::string_view text);

// '|' and the 16-bit little-endian value of the last three characters of zipWord (the
// whole word when shorter). Nothing when the value does not fit 16 bits: no entry can
// carry it.
std::optional<std::string> zipKey(std::string_view zipWord);

// Calls take with the record number of every occurrence of key in piece, in order, each
// before the next occurrence is looked for; occurrences may overlap and lie inside other
// entries. Throws RunError{5} on reaching an occurrence whose four record-number bytes
// would reach past the piece.
void scanZipPiece(std::string_view piece, std::string_view key, const std::function<void(int32_t)>& take);

// The three reply forms, built side by side from the matching records.
class ZipReply {
 public:
  explicit ZipReply(std::string_view zipWord, std::size_t sizeLimit = kZipSizeLimit);

  // Adds one matching record: its callsign, report text and summary line (which ends
  // in a line break). Full reports and summary lines are each appended while their
  // text is at most sizeLimit long; the first record that finds it longer drops that
  // text for good.
  void addMatch(std::string_view callsign, std::string_view report, std::string_view summaryLine);

  // False once neither the full nor the condensed text can take another record.
  bool wantsReport() const;
  bool condensedOverflowed() const { return condensedOverflowed_; }
  int matchCount() const { return matchCount_; }

  // The full reports if kept, else the condensed list if it holds a summary line, else
  // the callsign list; the no-match text when nothing matched.
  std::string text() const;

 private:
  bool takes(const std::string& text, bool overflowed) const;

  std::size_t sizeLimit_;
  int matchCount_ = 0;
  std::string full_;
  bool fullOverflowed_ = false;
  std::string condensed_;
  bool condensedOverflowed_ = false;
  std::string callList_;
  int callsOnLine_ = 0;
};

// The fixed texts of the reply.
inline constexpr std::string_view kCondensedHeader =
    "Condensed reply, re-request desired name by Callsign for added information";
inline constexpr std::string_view kCallListHeader =
    "Full reply will be too large, List of Callsigns only for Zipcode ";
inline constexpr std::string_view kNoMatchText =
    "Nothing  matching  your  subject search criteria was found.\r\n"
    "You may send another request with an alternate search specification.\r\n";

}  // namespace zelvano
