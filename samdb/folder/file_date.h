#pragma once
// When an FCC file was made: the creation date of its `counts` member, or the day of the
// latest date its HD rows carry, kept as written and compared as moments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace samdb {

struct FileDate {
  int32_t day = 0;        // yyyymmdd, as written (the zone's calendar date)
  int32_t seconds = -1;   // into that day, as written; -1: the day only is known
  int offsetMinutes = 0;  // of the zone east of UTC; 0 when the zone is not known
  std::string zone;       // as written, upper-case: "EST", "-0500"; empty when none

  // "2026-12-20 12:03:45 EST", "2026-12-20 12:03:45" or "2026-12-20": the date and time
  // as the file wrote them, with its zone.
  std::string text() const;
  // A key for putting files in order: seconds since 1970 in UTC (a known zone's offset
  // applied, an unknown zone taken as UTC); a day only counts as its last second.
  int64_t order() const;
  bool operator==(const FileDate&) const = default;
};

// True when `later` was made after `earlier`. Two moments compare as such; when either
// knows its day only, the days compare, and a file of the same day counts as later.
bool madeAfter(const FileDate& later, const FileDate& earlier);

// The first line of a counts file: "File Creation Date: Sun Dec 20 12:03:45 EST 2026"
// (letter case, extra blanks, a missing weekday or zone, "Dec  6" and a numeric zone
// "-0500" all accepted; a weekday that does not fit the date is ignored). Nothing when
// the line says no such thing or names no real date from 1900 to 2155 and time.
std::optional<FileDate> parseCreationLine(std::string_view line);

// The date of an HD row (yyyymmdd, as parseUlsDate gives) as a day only.
FileDate dayDate(int32_t yyyymmdd);

// FileDate::text() read back; nothing for any other text.
std::optional<FileDate> parseDateText(std::string_view text);

}  // namespace samdb
