/*
 * Gives the coded fields of a callsign record their meaning through two constant tables, one of
 * licence classes and one of months. Unknown letters, digits or days come back as nullptr or
 * nothing, so callers must test the result before using it.
 */
#include "protocol/record_fields.h"

#include <array>

#include "protocol/ascii.h"

namespace zelvano::fields {

namespace {

// licenceClass returns pointers into this table; they stay valid for the whole run and are not to
// be freed.
constexpr LicenceClass kClasses[] = {
    {'T', "Technician", false}, {'E', "Extra", false}, {'N', "Novice", false},  {'A', "Advanced", false},
    {'G', "General", false},    {'C', "Club", true},   {'M', "Military", true}, {'R', "Races", true},
};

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

const LicenceClass* licenceClass(std::string_view letter) {
  if (letter.size() != 1) return nullptr;
  for (const LicenceClass& c : kClasses)
    if (c.letter == letter[0]) return &c;
  return nullptr;
}

std::optional<int> birthYear(std::string_view digits, int todayYear) {
  if (digits.size() != 2 || !ascii::isDigit(digits[0]) || !ascii::isDigit(digits[1])) return std::nullopt;
  int value = (digits[0] - '0') * 10 + (digits[1] - '0');
  int century = todayYear / 100;
  // Equal digits go back a century too: in 2026, 25 gives 2025 but 26 gives 1926.
  if (value >= todayYear % 100) --century;
  return century * 100 + value;
}

std::optional<MonthDay> monthAndDay(int day, int year) {
  if (day <= 0) return std::nullopt;
  // Takes off whole months until the day fits: day 60 of 2023 goes 60 - 31 - 28 = 1, March 1.
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    int length = kMonths[m].days + (m == 1 && isLeapYear(year) ? 1 : 0);
    if (day <= length) return MonthDay{static_cast<int>(m) + 1, day};
    day -= length;
  }
  return std::nullopt;
}

// at() throws std::out_of_range for a month outside 1 to 12; 0 wraps to a huge index.
std::string_view monthName(int month) { return kMonths.at(static_cast<std::size_t>(month - 1)).name; }

}  // namespace zelvano::fields
