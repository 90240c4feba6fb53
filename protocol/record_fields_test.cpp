/*
 * Checks the century rules of the year fields, the class letters and the calendar, mostly at the
 * values where a result changes.
 */
#include "protocol/record_fields.h"

#include <gtest/gtest.h>

namespace zelvano::fields {
namespace {

TEST(RecordFieldsTest, YearsOfTheYearFields) {
  struct Case {
    // 00 in 2000 equals today's two digits and so means 1900.
    std::string_view digits;
    int today;
    std::optional<int> year;
  } const cases[] = {
      {"25", 2026, 2025},        {"26", 2026, 1926},         {"99", 2026, 1999},       {"00", 2000, 1900},
      {"7", 2026, std::nullopt}, {"7A", 2026, std::nullopt}, {"", 2026, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(birthYear(c.digits, c.today), c.year);
  }
  EXPECT_EQ(expiryYear(5), 2005);
  EXPECT_EQ(expiryYear(92), 2092);
  EXPECT_EQ(expiryYear(93), 1993);
  // 105 is not below 93, so it gives 1900 + 105 % 100.
  EXPECT_EQ(expiryYear(105), 1905);
  EXPECT_EQ(licenceYear(81), 1981);
  EXPECT_TRUE(isBefore1981(58, 81));
  EXPECT_FALSE(hasLicenceDate(0, 81));
}

TEST(RecordFieldsTest, ClassesAndCalendar) {
  ASSERT_NE(licenceClass("E"), nullptr);
  EXPECT_EQ(licenceClass("E")->name, "Extra");
  EXPECT_TRUE(licenceClass("C")->clearsBorn);
  EXPECT_EQ(licenceClass("P"), nullptr);
  EXPECT_EQ(licenceClass("EE"), nullptr);
  // Day 60 is where the leap day first matters: after January 29 days are left, which fit February
  // only in 2024.
  std::optional<MonthDay> leap = monthAndDay(60, 2024), common = monthAndDay(60, 2023);
  ASSERT_TRUE(leap && common);
  EXPECT_EQ(leap->month, 2);
  EXPECT_EQ(leap->day, 29);
  EXPECT_EQ(common->month, 3);
  EXPECT_EQ(common->day, 1);
  // 2023 has 365 days, so one day is left over after December.
  EXPECT_FALSE(monthAndDay(366, 2023));
  EXPECT_EQ(monthName(12), "December");
}

}  // namespace
}  // namespace zelvano::fields
