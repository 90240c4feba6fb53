/*
 * Turns a day number into text by way of fields::monthAndDay, whose empty result becomes an empty
 * string.
 */
#include "lookup/dates.h"

#include "protocol/record_fields.h"

namespace zelvano {

std::string dayOfYearToDate(int day, int year) {
  std::optional<fields::MonthDay> date = fields::monthAndDay(day, year);
  if (!date) return {};
  return std::string(fields::monthName(date->month)) + " " + std::to_string(date->day);
}

}  // namespace zelvano
