#include "lookup/dates.h"

#include <array>
#include <string_view>

namespace zelvano {

namespace {

struct Month {
  std::string_view name;
  int days;  // in a common year
};

constexpr std::array<Month, 12> kMonths{{
    {"January", 31},
    {"February", 28},
    {"March", 31},
    {"April", 30},
    {"May", 31},
    {"June", 30},
    {"July", 31},
    {"August", 31},
    {"September", 30},
    {"October", 31},
    {"November", 30},
    {"December", 31},
}};

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string dayOfYearToDate(int day, int year) {
  if (day <= 0) return {};
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    int length = kMonths[m].days + (m == 1 && isLeapYear(year) ? 1 : 0);
    if (day <= length) return std::string(kMonths[m].name) + " " + std::to_string(day);
    day -= length;
  }
  return {};
}

}  // namespace zelvano
