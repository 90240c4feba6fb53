#pragma once
// What the numbers and letters of a callsign record stand for: the licence classes, the
// years of its one-byte year fields and the dates of its day-of-year fields. The BBS reply
// writes them as text; samdb's web answers write the same values in their own forms.

#include <optional>
#include <string_view>

namespace zelvano::fields {

// A record's local-change byte: 0, or the record was edited or added at this BBS.
inline constexpr int kEditedHere = 1;
inline constexpr int kAddedHere = 3;

struct LicenceClass {
  char letter;
  std::string_view name;
  bool clearsBorn;  // stations without a person's birth date
};

// The class a record's class letter names; nullptr for a letter with no name (the
// letter itself is then shown).
const LicenceClass* licenceClass(std::string_view letter);

// The four-digit birth year of two stored digits: this century when the digits lie
// before today's two-digit year, else the century before. Nothing unless two digits.
std::optional<int> birthYear(std::string_view digits, int todayYear);

// A licence date's year byte counts from 1900; no date when the day or the byte is 0.
// Day 58 of 81 stands for a licence granted before 1981, whose day is not known.
inline bool hasLicenceDate(int day, int yearByte) { return day != 0 && yearByte != 0; }
inline bool isBefore1981(int day, int yearByte) { return day == 58 && yearByte == 81; }
inline int licenceYear(int yearByte) { return 1900 + yearByte; }

// An expiry year byte: below 93 a year of this century, else one of the 1900s, its last
// two digits the byte's.
inline int expiryYear(int yearByte) { return (yearByte < 93 ? 2000 : 1900) + yearByte % 100; }

struct MonthDay {
  int month;  // 1 to 12
  int day;    // of the month
};

// The month and day of day-of-year `day` (1 = January 1) of `year`; February has 29 days
// in a leap year. Nothing for day 0 or below or past the end of the year.
std::optional<MonthDay> monthAndDay(int day, int year);

// "January" for 1 to "December" for 12.
std::string_view monthName(int month);

}  // namespace zelvano::fields
