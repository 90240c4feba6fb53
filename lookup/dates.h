#pragma once
// Dates that the database stores as a day of the year and a year.

#include <string>

namespace zelvano {

// The month name, one blank and the day of the month ("June 12") for day 1 = January 1
// of year; February has 29 days in a leap year. Empty for day 0 or below and for a day
// past the end of the year.
std::string dayOfYearToDate(int day, int year);

}  // namespace zelvano
