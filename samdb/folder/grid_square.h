#pragma once
// Points on the earth as samdb keeps them (GeoPoint, millionths of a degree): read from
// decimal degrees, written back as text, and named by their Maidenhead grid square.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "samdb/folder/record.h"

namespace samdb {

inline constexpr int kMaxLatitude = 90, kMaxLongitude = 180;

// Decimal degrees ("42.3601", " -71.0589", "+8", blanks at both ends allowed) as
// millionths of a degree, rounded half away from zero at the sixth decimal; nothing for
// any other text or a value beyond -limit..limit.
std::optional<int32_t> parseDegrees(std::string_view text, int limit);

// The 6-character Maidenhead locator of the point ("FN42li"): field letters A-R, square
// digits, subsquare letters a-x, each pair longitude first. Longitude 180 is the
// antimeridian, -180; the north pole lies in the last row of subsquares.
std::string gridSquare(GeoPoint point);

// Millionths of a degree as decimal degrees with `decimals` decimals (6 or more, the
// further ones 0): "42.360100" for 42360100 and 6.
std::string degreesText(int32_t millionths, int decimals);

inline double degrees(int32_t millionths) { return millionths / 1e6; }

}  // namespace samdb
