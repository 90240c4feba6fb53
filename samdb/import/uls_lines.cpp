/*
 * Cuts chunks of bytes into numbered lines, joins the lines into records and hands on those with
 * the expected field count, with helpers for digits and dates. The first lines wait until
 * settleWidth() has fixed that count, and are then replayed in order. From there onSettledLine()
 * holds one record at a time, because only the next record or the end of input shows that it is
 * complete; flushHeld() then hands it on or reports it. So finish() has to follow the last feed(),
 * or the held record and any waiting lines never come out.
 */
#include "samdb/import/uls_lines.h"

#include <algorithm>
#include <cstring>

#include "protocol/ascii.h"

namespace samdb {
using zelvano::ascii::trimBlanks;

namespace {

constexpr std::size_t kWarmupLines = 32;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes kDays, so it has to be 1 to 12; callers test it first and rely on && and ||
// stopping there.
int daysInMonth(int m, int y) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// On a wrong length `value` is left untouched; on a bad character it holds the digits read so far.
// Up to 18 digits cannot overflow.
bool parseDigits(std::string_view s, std::size_t minLen, std::size_t maxLen, int64_t& value) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// 0, or a date that parseUlsDate gives.
bool isUlsDate(int32_t date) {
  if (date == 0) return true;
  int y = date / 10000, m = date / 100 % 100, d = date % 100;
  return y >= 1900 && y <= 2155 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(m, y);
}

// The fields of a line between its bars, the first kMaxUlsFields of them kept in `f`;
// returns how many the line holds.
std::size_t splitUlsFields(std::string_view line, UlsFields& f) {
  std::size_t count = 0;
  for (;;) {
    auto bar = line.find('|');
    // The views point into the bytes of `line`, which must outlive `f`. Without a bar, substr
    // takes the rest, so "a||b" gives three fields and an empty line gives one.
    if (count < kMaxUlsFields) f.field[count] = line.substr(0, bar);
    ++count;
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  f.count = std::min(count, kMaxUlsFields);
  return count;
}

int32_t parseUlsDate(std::string_view text) {
  text = trimBlanks(text);
  auto a = text.find('/');
  auto b = a == std::string_view::npos ? a : text.find('/', a + 1);
  if (b == std::string_view::npos) return 0;
  int64_t m, d, y;
  // A third slash falls into the year text and fails there as a non-digit.
  if (!parseDigits(text.substr(0, a), 1, 2, m) || !parseDigits(text.substr(a + 1, b - a - 1), 1, 2, d) ||
      !parseDigits(text.substr(b + 1), 4, 4, y))
    return 0;
  if (y < 1900 || y > 2155 || m < 1 || m > 12 || d < 1 || d > daysInMonth(int(m), int(y))) return 0;
  return static_cast<int32_t>(y * 10000 + m * 100 + d);
}

int dayOfYear(int32_t date) {
  int y = date / 10000, m = date / 100 % 100, d = date % 100;
  // For 20200301, the 1 grows by 31 and 29 to 61.
  for (int k = 1; k < m; ++k) d += daysInMonth(k, y);
  return d;
}

// ---- Lines of one file -------------------------------------------------------------

UlsLineReader::UlsLineReader(std::string file, std::string type, std::size_t width, DefectSink& log,
                             OnRecord onRecord)
    : file_(std::move(file)),
      type_(std::move(type)),
      documentedWidth_(width),
      log_(log),
      onRecord_(std::move(onRecord)) {}

void UlsLineReader::feed(std::string_view chunk) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const void* nl = std::memchr(chunk.data() + pos, '\n', chunk.size() - pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data()) : chunk.size();
    std::string_view piece = chunk.substr(pos, end - pos);
    // The sum counts a CR too; exactly kMaxUlsLine bytes still pass. Once over, the pieces are
    // dropped up to the next line end.
    if (!overlong_ && carry_.size() + piece.size() > kMaxUlsLine) {
      overlong_ = true;
      carry_.clear();
    }
    if (!nl) {
      if (!overlong_) carry_.append(piece);
      return;
    }
    if (overlong_) {
      onOverlongLine();
    } else if (carry_.empty()) {
      onLine(piece);
    } else {
      carry_.append(piece);
      onLine(carry_);
      carry_.clear();
    }
    pos = end + 1;
  }
}

void UlsLineReader::finish() {
  if (overlong_) {
    onOverlongLine();
  } else if (!carry_.empty()) {
    onLine(carry_);
    carry_.clear();
  }
  // Input with too few lines to end the warm-up is settled here, before the flush, since the
  // replay fills held_.
  if (width_ == 0) settleWidth();
  flushHeld();
}

void UlsLineReader::onLine(std::string_view line) {
  // Empty lines count too, so that reported numbers match the file.
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  if (width_ == 0) {
    warmup_.emplace_back(std::string(line), lineNumber_);
    if (warmup_.size() >= kWarmupLines) settleWidth();
    return;
  }
  onSettledLine(line, lineNumber_);
}

void UlsLineReader::onOverlongLine() {
  overlong_ = false;
  ++lineNumber_;
  // Reported at once, even while earlier lines wait in warmup_, so reports can come out of line
  // order.
  log_.defect(file_, lineNumber_, Defect::kBrokenLine,
              "broken line end: no line end within " + withCommas(kMaxUlsLine) + " bytes");
}

void UlsLineReader::settleWidth() {
  // Most of the first lines agreeing on another field count means the layout changed.
  std::map<std::size_t, std::size_t> seen;
  std::size_t starts = 0;
  for (const auto& [line, number] : warmup_) {
    if (line.compare(0, type_.size() + 1, type_ + "|") != 0) continue;
    ++starts;
    ++seen[1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'))];
  }
  width_ = documentedWidth_;
  for (const auto& [count, times] : seen) {
    // At least 16 record starts are needed, and more than half must agree: 20 of 32 do, 16 of 32
    // do not. Two counts cannot both pass, so the map's order does not matter.
    if (starts >= kWarmupLines / 2 && times * 2 > starts && count <= kMaxUlsFields) width_ = count;
  }
  if (width_ != documentedWidth_ && !warmup_.empty())
    log_.notice(file_, warmup_.front().second,
                "the layout has changed: its lines have " + std::to_string(width_) + " fields, the documented " +
                    type_ + " layout " + std::to_string(documentedWidth_) +
                    "; the fields are read by their documented positions");
  auto lines = std::move(warmup_);
  warmup_.clear();
  for (const auto& [line, number] : lines) onSettledLine(line, number);
}

void UlsLineReader::onSettledLine(std::string_view line, uint64_t number) {
  // A line that does not begin with the record type continues the record before it.
  if (line.size() <= type_.size() || line.compare(0, type_.size(), type_) != 0 || line[type_.size()] != '|') {
    if (hasHeld_) {
      ++heldExtraLines_;
    } else {
      log_.defect(file_, number, Defect::kBrokenLine, "broken line end: not the start of a record");
    }
    return;
  }
  flushHeld();
  // Copied, because `line` may point into the caller's chunk or carry_.
  held_.assign(line);
  heldLine_ = number;
  hasHeld_ = true;
  heldExtraLines_ = 0;
}

void UlsLineReader::flushHeld() {
  if (!hasHeld_) return;
  hasHeld_ = false;
  if (heldExtraLines_ > 0) {
    log_.defect(file_, heldLine_, Defect::kBrokenLine,
                "broken line end: the record goes on over " + std::to_string(heldExtraLines_ + 1) + " lines");
    return;
  }
  // fields_ views held_, so the views given to onRecord_ hold only until the next record is
  // assigned.
  const std::size_t count = splitUlsFields(held_, fields_);
  if (count == width_) {
    onRecord_(fields_, heldLine_);
  } else if (count > width_) {
    log_.defect(file_, heldLine_, Defect::kBarInField,
                std::to_string(count) + " fields, expected " + std::to_string(width_) + ": a '|' inside a field");
  } else {
    log_.defect(file_, heldLine_, Defect::kFieldCount,
                std::to_string(count) + " fields, expected " + std::to_string(width_));
  }
}

}  // namespace samdb
