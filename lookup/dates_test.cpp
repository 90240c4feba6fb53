/*
 * Checks dayOfYearToDate against fixed dates and against the first day of each month, in common
 * and leap years, including days outside the year, which must give an empty string.
 */
#include "lookup/dates.h"

#include <gtest/gtest.h>

namespace zelvano {
namespace {

TEST(DayOfYearToDateTest, Table) {
  struct Case {
    int day;
    int year;
    const char* date;
  };
  // Day 163 of 1950 is June 12 because June starts on day 152 and 163 - 152 + 1 = 12. Of the
  // century years, 2000 is a leap year and 1900 is not, so day 60 differs between them.
  static const Case kCases[] = {
      {0, 1995, ""},
      {0, 1996, ""},
      {-1, 1995, ""},
      {-5, 1996, ""},
      {-32768, 1995, ""},  // the least a record's day field holds
      {1, 1995, "January 1"},
      {31, 1995, "January 31"},
      {32, 1995, "February 1"},
      {59, 1995, "February 28"},
      {60, 1996, "February 29"},
      {60, 2000, "February 29"},
      {60, 1995, "March 1"},
      {60, 1900, "March 1"},
      {61, 1996, "March 1"},
      {163, 1950, "June 12"},
      {335, 1995, "December 1"},
      {365, 1996, "December 30"},
      {365, 1995, "December 31"},
      {366, 1996, "December 31"},
      {366, 1995, ""},
      {367, 1996, ""},
      {60, 84, "February 29"},  // a two-digit year counts as it stands
      {60, 81, "March 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.day) + "/" + std::to_string(c.year));
    EXPECT_EQ(dayOfYearToDate(c.day, c.year), c.date);
  }
}

TEST(DayOfYearToDateTest, EveryMonthStartsWhereThePreviousEnds) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const int kFirstDay[] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
  for (int m = 0; m < 12; ++m) {
    SCOPED_TRACE(kMonths[m]);
    EXPECT_EQ(dayOfYearToDate(kFirstDay[m], 1995), std::string(kMonths[m]) + " 1");
    // In 1996 the months from March on start a day later, so March moves from day 60 to 61.
    EXPECT_EQ(dayOfYearToDate(kFirstDay[m] + (m >= 2 ? 1 : 0), 1996), std::string(kMonths[m]) + " 1");
  }
}

}  // namespace
}  // namespace zelvano
