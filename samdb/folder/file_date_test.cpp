/*
 * Checks how a counts file's creation line becomes a FileDate and how two such dates compare. An
 * accepted line is parsed, turned into text and a UTC second, and its text read back to the same
 * value; refused lines must give nothing. The second test builds its dates with the same parser
 * and sets moments in different zones against dates that know only their day.
 */
#include "samdb/folder/file_date.h"

#include <gtest/gtest.h>

namespace samdb {
namespace {

TEST(FileDateTest, CreationLinesThatDateAFile) {
  struct Case {
    const char* line;
    const char* text;
    // 12:03:45 EST is 17:03:45 UTC, 61425 seconds after 1797724800, where 20 December 2026 begins,
    // hence 1797786225.
    int64_t order;  // seconds since 1970, UTC
  } cases[] = {
      {"File Creation Date: Sun Dec 20 12:03:45 EST 2026", "2026-12-20 12:03:45 EST", 1797786225},
      {"File Creation Date: Sun Jun 21 12:03:45 EDT 2026", "2026-06-21 12:03:45 EDT", 1782057825},
      {"file creation date:   sun dec  6 01:02:03 est 2026\r", "2026-12-06 01:02:03 EST", 1796536923},
      {"\xEF\xBB\xBF"
       "File Creation Date: Mon Dec 21 00:00:00 UTC 2026",
       "2026-12-21 00:00:00 UTC", 1797811200},
      {"File Creation Date: Dec 21 05:00 -0500 2026", "2026-12-21 05:00:00 -0500", 1797847200},
      {"File Creation Date: Mon Dec 21 05:00:00 2026", "2026-12-21 05:00:00", 1797829200},
      // A zone this system does not know stays as written, taken as UTC.
      {"File Creation Date: Mon Dec 21 05:00:00 CET 2026", "2026-12-21 05:00:00 CET", 1797829200},
      // A weekday that does not fit the date is no reason to doubt it.
      {"File Creation Date: Fri Feb 29 23:59:59 PST 2028", "2028-02-29 23:59:59 PST", 1835510399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::optional<FileDate> d = parseCreationLine(c.line);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text(), c.text);
    EXPECT_EQ(d->order(), c.order);
    // Equality covers the offset too, so parseDateText must recover it from the zone's text alone.
    EXPECT_EQ(parseDateText(d->text()), d);
  }
  // 29 February is refused for 2027 but accepted above for 2028, a leap year.
  const char* refused[] = {
      "",
      "File Creation Date:",
      "Record counts: 1234",
      "File Creation Date: Sun Dec 32 12:03:45 EST 2026",
      "File Creation Date: Sun Feb 29 12:03:45 EST 2027",
      "File Creation Date: Sun Dec 20 25:03:45 EST 2026",
      "File Creation Date: Sun Dec 20 12:03:45 EST 1899",
      "File Creation Date: Sun Dec 20 12:03:45 EST 26",
      "File Creation Date: Sun Foo 20 12:03:45 EST 2026",
      "File Creation Date: Sun Dec 20 12:03:45 E5T 2026",
      "File Creation Date: Sun Dec 20 12:03:45 EST 2026 extra",
      "File Created: Sun Dec 20 12:03:45 EST 2026",
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseCreationLine(line));
  }
}

TEST(FileDateTest, MomentsCompareAcrossZonesAndDaysByTheDay) {
  // Dereferences without a check, so it may only be given lines that parse.
  auto at = [](const char* line) { return *parseCreationLine(line); };
  FileDate eastern = at("File Creation Date: Sun Dec 20 12:03:45 EST 2026");
  FileDate pacific = at("File Creation Date: Sun Dec 20 09:03:46 PST 2026");  // one second later
  FileDate summer = at("File Creation Date: Sun Dec 20 12:30:00 EDT 2026");   // 11:30 EST
  EXPECT_TRUE(madeAfter(pacific, eastern));
  EXPECT_FALSE(madeAfter(eastern, pacific));
  EXPECT_FALSE(madeAfter(eastern, eastern));
  // 12:30 EDT is 16:30 UTC, before 17:03:45 UTC, although its clock reading is larger.
  EXPECT_TRUE(madeAfter(eastern, summer));
  // A day only: the same day counts as later, either way round.
  EXPECT_TRUE(madeAfter(dayDate(20261220), eastern));
  // Being true both ways round, madeAfter is no strict ordering to sort by; order() gives the key
  // for that.
  EXPECT_TRUE(madeAfter(eastern, dayDate(20261220)));
  EXPECT_FALSE(madeAfter(dayDate(20261219), eastern));
  EXPECT_EQ(dayDate(20261219).text(), "2026-12-19");
  // A day alone stands for its 23:59:59 UTC, so the 19th sorts before this moment and the 20th
  // after it.
  EXPECT_LT(dayDate(20261219).order(), eastern.order());
  EXPECT_GT(dayDate(20261220).order(), eastern.order());
  for (const char* bad : {"2026-13-01", "2026-12-20 12:03", "2026-12-20 12:03:45 EST extra", "20261220", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseDateText(bad));
  }
}

}  // namespace
}  // namespace samdb
