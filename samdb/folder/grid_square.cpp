/*
 * Converts between decimal text, whole millionths of a degree and Maidenhead locators. The
 * arithmetic is done on 64-bit integers, so no binary fraction shifts a value across a rounding
 * step or the edge of a square.
 */
#include "samdb/folder/grid_square.h"

#include <cstdlib>

#include "protocol/ascii.h"

namespace samdb {

namespace {

constexpr int64_t kMillion = 1000000;

}  // namespace

std::optional<int32_t> parseDegrees(std::string_view text, int limit) {
  std::string_view s = zelvano::ascii::trimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::size_t point = s.find('.');
  std::string_view whole = s.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  auto digits = [](std::string_view d) {
    for (char c : d)
      if (!zelvano::ascii::isDigit(c)) return false;
    return true;
  };
  // Three whole digits at most keep the value below far below overflow; ".5" is refused here and
  // "42." on the next line.
  if (whole.empty() || whole.size() > 3 || !digits(whole) || !digits(fraction)) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : whole) value = value * 10 + (c - '0');
  // Missing decimals count as zeros: "42.3601" becomes 42360100.
  for (std::size_t k = 0; k < 6; ++k) value = value * 10 + (k < fraction.size() ? fraction[k] - '0' : 0);
  if (fraction.size() > 6 && fraction[6] >= '5') ++value;
  // Checked after rounding: with limit 90, "90.0000004" passes as 90000000 and "90.0000005" is
  // refused.
  if (value > limit * kMillion) return std::nullopt;
  return static_cast<int32_t>(negative ? -value : value);
}

std::string gridSquare(GeoPoint p) {
  // Counted from the antimeridian eastward and from the south pole northward.
  int64_t lon = (int64_t{p.longitude} + kMaxLongitude * kMillion) % (2 * kMaxLongitude * kMillion);
  // The remainder keeps the sign of a longitude below -180.
  if (lon < 0) lon += 2 * kMaxLongitude * kMillion;
  int64_t lat = int64_t{p.latitude} + kMaxLatitude * kMillion;
  if (lat < 0) lat = 0;
  // Without this the pole would give field 18, the letter S.
  if (lat >= 2 * kMaxLatitude * kMillion) lat = 2 * kMaxLatitude * kMillion - 1;
  // Fields of 20 by 10 degrees, squares of 2 by 1, subsquares of 1/12 by 1/24.
  std::string grid(6, ' ');
  // For 42.3601, -71.0589 lon is 108941100 and lat 132360100, giving F, N, 4, 2, l, i.
  grid[0] = static_cast<char>('A' + lon / (20 * kMillion));
  grid[1] = static_cast<char>('A' + lat / (10 * kMillion));
  grid[2] = static_cast<char>('0' + lon % (20 * kMillion) / (2 * kMillion));
  grid[3] = static_cast<char>('0' + lat % (10 * kMillion) / kMillion);
  // Multiplied before dividing, as a twelfth of a degree is no whole number of millionths.
  grid[4] = static_cast<char>('a' + lon % (2 * kMillion) * 12 / kMillion);
  grid[5] = static_cast<char>('a' + lat % kMillion * 24 / kMillion);
  return grid;
}

std::string degreesText(int32_t millionths, int decimals) {
  int64_t v = std::llabs(int64_t{millionths});
  std::string fraction = std::to_string(v % kMillion);
  // Restores leading zeros: 71058900 leaves 58900, written "058900".
  fraction.insert(0, 6 - fraction.size(), '0');
  fraction.resize(static_cast<std::size_t>(decimals), '0');
  // The sign comes from the input, since -500000 has a whole part of 0 and must read "-0.500000".
  std::string out = (millionths < 0 ? "-" : "") + std::to_string(v / kMillion);
  return decimals > 0 ? out + "." + fraction : out;
}

}  // namespace samdb
