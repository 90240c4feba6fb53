#pragma once
// The lines of the FCC ULS amateur licence files: their '|' records, split into fields,
// and the dates in them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "samdb/import/import_log.h"

namespace samdb {

// "mm/dd/yyyy" (blanks around it allowed) as the number yyyymmdd; 0 when empty or not a
// real date between 1900 and 2155.
int32_t parseUlsDate(std::string_view text);

// Day of the year (1 = January 1) of a date yyyymmdd.
int dayOfYear(int32_t date);

inline constexpr std::size_t kMaxUlsFields = 96;
// A longer line is not held in memory: it is reported and skipped.
inline constexpr std::size_t kMaxUlsLine = 65536;

// The fields of one well-formed line.
struct UlsFields {
  std::array<std::string_view, kMaxUlsFields> field;
  std::size_t count = 0;
  // Field `position` (1-based); empty past the end.
  std::string_view at(std::size_t position) const {
    return position >= 1 && position <= count ? field[position - 1] : std::string_view();
  }
};

// Splits the bytes of one licence file (fed in chunks of any size) into lines and hands
// on each well-formed record of `type` ("HD", "EN", "AM"). Lines end in CR LF or LF.
// The file's field count is `width`, unless most of its first lines agree on another one
// (the layout grew or shrank). A line with another field count, one with a '|' inside a
// field (more fields), and a record split over several lines (the lines after it do not
// begin with a record type) are reported to the log and skipped, as is a line longer than
// kMaxUlsLine bytes. Empty lines are ignored.
class UlsLineReader {
 public:
  using OnRecord = std::function<void(const UlsFields&, uint64_t line)>;

  UlsLineReader(std::string file, std::string type, std::size_t width, DefectSink& log, OnRecord onRecord);

  void feed(std::string_view chunk);
  void finish();

  uint64_t lines() const { return lineNumber_; }
  std::size_t width() const { return width_; }

 private:
  void onLine(std::string_view line);
  void onOverlongLine();
  void onSettledLine(std::string_view line, uint64_t number);
  void settleWidth();
  void flushHeld();

  std::string file_, type_;
  std::size_t documentedWidth_, width_ = 0;
  DefectSink& log_;
  OnRecord onRecord_;
  std::string carry_;
  bool overlong_ = false;  // the current line passed kMaxUlsLine: its end is awaited
  uint64_t lineNumber_ = 0;
  std::vector<std::pair<std::string, uint64_t>> warmup_;
  std::string held_;
  uint64_t heldLine_ = 0;
  bool hasHeld_ = false;
  uint64_t heldExtraLines_ = 0;
  UlsFields fields_;
};

// The digits of `s`, between minLen and maxLen of them, as a number in `value`; false for
// anything else.
bool parseDigits(std::string_view s, std::size_t minLen, std::size_t maxLen, int64_t& value);

// 0, or a date that parseUlsDate gives.
bool isUlsDate(int32_t date);

// The fields of a line between its bars, the first kMaxUlsFields of them kept in `f`;
// returns how many the line holds.
std::size_t splitUlsFields(std::string_view line, UlsFields& f);

}  // namespace samdb
