/*
 * Reads the date and time a file was made from its "File Creation Date:" line or from "YYYY-MM-DD
 * hh:mm:ss ZONE", writes it as text and tells which of two dates is later. Both parsers split the
 * text into words, check each with the small helpers and fill a FileDate: the day as the number
 * YYYYMMDD, the seconds into the day (below 0 when no time is known) and the zone with its offset.
 * order() turns these into seconds on one UTC scale, on which madeAfter() compares them.
 */
#include "samdb/folder/file_date.h"

#include <array>
#include <cstdio>
#include <vector>

#include "protocol/ascii.h"

namespace samdb {

namespace ascii = zelvano::ascii;

namespace {

// The position plus one is the month's number, so the order matters to monthOf().
constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<const char*, 7> kWeekdays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

// The offset is local time minus UTC: EST is -300, five hours behind.
struct Zone {
  const char* name;
  int offsetMinutes;
};
// The zones of North America and UTC; any other is kept as written and taken as UTC.
constexpr Zone kZones[] = {{"UTC", 0},    {"GMT", 0},    {"UT", 0},      {"Z", 0},       {"EST", -300},
                           {"EDT", -240}, {"CST", -360}, {"CDT", -300},  {"MST", -420},  {"MDT", -360},
                           {"PST", -480}, {"PDT", -420}, {"AKST", -540}, {"AKDT", -480}, {"HST", -600},
                           {"HDT", -540}, {"AST", -240}, {"ADT", -180}};

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; realDay() checks that first.
int daysInMonth(int m, int y) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t daysFromEpoch(int y, int m, int d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // year. 1970-01-01 becomes year 1969, era 4, year 369 of the era and day 306; that is day 135080
  // of the era, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Accepts digits alone, without sign or blanks. The callers allow at most four, so the value
// cannot overflow. After a false the value may be half built and must not be used.
bool digits(std::string_view s, std::size_t min, std::size_t max, int& value) {
  if (s.size() < min || s.size() > max) return false;
  value = 0;
  for (char c : s) {
    if (!ascii::isDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The words are views into the text, which must outlive them. Runs of blanks count as one break,
// so no word is empty.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// The month is checked before daysInMonth() uses it as an index.
bool realDay(int y, int m, int d) {
  return y >= 1900 && y <= 2155 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(m, y);
}

// "hh:mm" or "hh:mm:ss" as seconds into the day.
std::optional<int32_t> timeOfDay(std::string_view s) {
  int h = 0, m = 0, sec = 0;
  std::size_t a = s.find(':');
  if (a == std::string_view::npos || !digits(s.substr(0, a), 1, 2, h)) return std::nullopt;
  std::string_view rest = s.substr(a + 1);
  std::size_t b = rest.find(':');
  // Without a second colon b is npos and substr takes the whole rest, so "7:05" reads 05 as the
  // minutes and gives 25500 seconds.
  if (!digits(rest.substr(0, b), 2, 2, m)) return std::nullopt;
  if (b != std::string_view::npos && !digits(rest.substr(b + 1), 2, 2, sec)) return std::nullopt;
  // Second 60 is let through for a leap second.
  if (h > 23 || m > 59 || sec > 60) return std::nullopt;
  return h * 3600 + m * 60 + sec;
}

// A zone word: a name of letters, or "+hhmm" / "-hhmm".
bool zoneOf(std::string_view word, FileDate& date) {
  std::string name = ascii::upper(word);
  if ((name[0] == '+' || name[0] == '-') && name.size() == 5) {
    int hh = 0, mm = 0;
    if (!digits(std::string_view(name).substr(1, 2), 2, 2, hh) ||
        !digits(std::string_view(name).substr(3, 2), 2, 2, mm) || hh > 14 || mm > 59)
      return false;
    // "-0530" gives -(5 * 60 + 30) = -330 minutes. The date is not touched until both parts have
    // passed.
    date.offsetMinutes = (name[0] == '-' ? -1 : 1) * (hh * 60 + mm);
    date.zone = name;
    return true;
  }
  if (name.size() > 6) return false;
  for (char c : name)
    if (c < 'A' || c > 'Z') return false;
  date.zone = name;
  // A name that is not in the table, such as CET, keeps its letters but counts as UTC.
  date.offsetMinutes = 0;
  for (const Zone& z : kZones)
    if (name == z.name) date.offsetMinutes = z.offsetMinutes;
  return true;
}

// Compares the first three letters in any case, so "Jan" and "January" both give 1; 0 means no
// month.
int monthOf(std::string_view word) {
  if (word.size() < 3) return 0;
  for (std::size_t k = 0; k < kMonths.size(); ++k)
    if (ascii::equalsIgnoringCase(word.substr(0, 3), kMonths[k])) return static_cast<int>(k) + 1;
  return 0;
}

bool isWeekday(std::string_view word) {
  if (word.size() < 3) return false;
  for (const char* d : kWeekdays)
    if (ascii::equalsIgnoringCase(word.substr(0, 3), d)) return true;
  return false;
}

}  // namespace

std::string FileDate::text() const {
  char out[64];
  // The day is taken apart by its decimal places: 20260105 gives 2026, 01 and 05.
  int n = std::snprintf(out, sizeof out, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
  if (seconds >= 0)
    std::snprintf(out + n, sizeof out - n, " %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  std::string s = out;
  if (seconds >= 0 && !zone.empty()) s += " " + zone;
  return s;
}

int64_t FileDate::order() const {
  int64_t days = daysFromEpoch(day / 10000, day / 100 % 100, day % 100);
  // A date without a time counts as the last second of its day in UTC, and no offset is applied to
  // it.
  int64_t at = seconds >= 0 ? seconds : 86399;
  // The offset is subtracted to reach UTC: 12:00 EST is 43200 + 18000 = 61200, which is 17:00.
  return days * 86400 + at - (seconds >= 0 ? int64_t{offsetMinutes} * 60 : 0);
}

bool madeAfter(const FileDate& later, const FileDate& earlier) {
  // When either time is unknown the days alone decide, and the same day counts as after, so the
  // answer can be true both ways round. With both times known, equal moments are not after each
  // other.
  if (later.seconds < 0 || earlier.seconds < 0) return later.day >= earlier.day;
  return later.order() > earlier.order();
}

std::optional<FileDate> parseCreationLine(std::string_view line) {
  std::string_view text = ascii::trimBlanks(line);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.remove_suffix(1);
  text = ascii::trimBlanks(text);
  // The label, its words separated by any blanks, then a colon.
  std::size_t at = 0;
  for (std::string_view want : {"FILE", "CREATION", "DATE"}) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    // The length is compared first, so a line that ends inside the label is refused. Blanks may
    // also be missing between the label's words.
    if (text.size() - at < want.size() || !ascii::equalsIgnoringCase(text.substr(at, want.size()), want))
      return std::nullopt;
    at += want.size();
  }
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  std::vector<std::string_view> w = words(text.substr(at + 1));
  std::size_t k = 0;
  // A leading weekday is skipped without being checked against the date.
  if (k < w.size() && isWeekday(w[k]) && monthOf(w[k]) == 0) ++k;
  // What remains is month, day, time, perhaps a zone, and year: "Sun Jan 4 07:05:00 EST 2026"
  // leaves five words after the weekday and gives day 20260104.
  if (w.size() - k != 4 && w.size() - k != 5) return std::nullopt;
  FileDate date;
  int month = monthOf(w[k]), day = 0, year = 0;
  if (month == 0 || !digits(w[k + 1], 1, 2, day)) return std::nullopt;
  std::optional<int32_t> time = timeOfDay(w[k + 2]);
  if (!time) return std::nullopt;
  if (w.size() - k == 5 && !zoneOf(w[k + 3], date)) return std::nullopt;
  if (!digits(w.back(), 4, 4, year) || !realDay(year, month, day)) return std::nullopt;
  date.day = year * 10000 + month * 100 + day;
  date.seconds = *time;
  return date;
}

// Takes the number as it is, without checking that the day exists, and sets no time.
FileDate dayDate(int32_t yyyymmdd) {
  FileDate d;
  d.day = yyyymmdd;
  return d;
}

std::optional<FileDate> parseDateText(std::string_view text) {
  std::vector<std::string_view> w = words(text);
  if (w.empty() || w.size() > 3) return std::nullopt;
  int y = 0, m = 0, d = 0;
  std::string_view day = w[0];
  // The length is tested before the dashes are looked up by position; a shorter word would be read
  // past its end.
  if (day.size() != 10 || day[4] != '-' || day[7] != '-' || !digits(day.substr(0, 4), 4, 4, y) ||
      !digits(day.substr(5, 2), 2, 2, m) || !digits(day.substr(8, 2), 2, 2, d) || !realDay(y, m, d))
    return std::nullopt;
  FileDate date;
  date.day = y * 10000 + m * 100 + d;
  if (w.size() >= 2) {
    std::optional<int32_t> time = timeOfDay(w[1]);
    // The time must be the full hh:mm:ss here: "07:05" passes timeOfDay() but is refused for its
    // length.
    if (!time || w[1].size() != 8) return std::nullopt;
    date.seconds = *time;
  }
  if (w.size() == 3 && !zoneOf(w[2], date)) return std::nullopt;
  return date;
}

}  // namespace samdb
