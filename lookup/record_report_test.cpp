/*
 * Checks reportRecord with a table of cases, each an edit of one base record together with the
 * report, the summary and the database functions it must lead to. The record is turned into a
 * reply by the fake database's helper and handed over directly, so function 4 does not show up
 * among the calls. Two further tests look at the bytes of the county request and at a reply that
 * is blank throughout.
 */
#include "lookup/record_report.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "protocol/ascii.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

using testdb::crlfLines;
using testdb::FakeDatabase;
using testdb::TestRecord;

// Gives every optional line that needs neither white pages, a call change nor a local edit, so
// that a case can show a line vanish by changing one field.
TestRecord baseRecord() {
  TestRecord r;
  r.callsign = "N0CALL";
  r.licenseClass = 'T';
  r.last = "DOE";
  r.first = "JOHN";
  r.middle = 'Q';
  r.address = "12 MAIN ST";
  r.city = "SPRINGFIELD";
  r.state = "IL";
  r.zip = "12345";
  // Read as 1950 with today in 2026. Day 97 of that year is April 7, as January to March have 90
  // days.
  r.birthYear = "50";
  r.birthDay = 97;  // low byte 61h: read from the reply as received, not the upper-cased copy
  // 31 days of January leave 27, hence February 27, 1982.
  r.licenseDay = 58;
  r.licenseYear = 82;
  // 2004 is a leap year with 366 days, so day 365 is December 30 and not December 31.
  r.expiryDay = 365;
  r.expiryYear = 4;
  return r;
}

// The four lines that open the report of an unedited callsign, name and address. The blanks before
// the line ends belong to the fields.
const std::string kHead = crlfLines(
    {"Call     = N0CALL", "Name     = JOHN Q DOE ", "Address  = 12 MAIN ST ", "City     = SPRINGFIELD IL 12345 "});
// Ends in the blank of the zip field; the birth date follows directly, or the line end when there
// is none.
const std::string kSummaryHead = "N0CALL JOHN Q DOE 12 MAIN ST SPRINGFIELD IL 12345 ";

// The defaults stand for a US request with all features, no white pages and today in 2026. Members
// are filled by position, so a case that sets a late one has to spell out those before it.
struct Case {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*edit)(TestRecord&);
  std::string report;
  std::string summary;
  // Compared in order. An empty list means that the report must be made without asking the
  // database.
  std::vector<int> calls;  // database functions asked
  // One bit for each feature flag, taken apart in the test body.
  unsigned char features = 0x0F;
  const char* prefix = "";
  bool isNewCall = false;
  bool whitePages = false;
  int todayYear = 2026;
};

const Case kCases[] = {
    {"full",
     [](TestRecord&) {},
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = April 7, 1950",
                        "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24}},
    {"new call with old call",
     [](TestRecord& r) { r.callsign = "K0NEW"; },
     crlfLines({"New Call = K0NEW", "Old Call = N0OLD", "Name     = JOHN Q DOE ", "Address  = 12 MAIN ST ",
                "City     = SPRINGFIELD IL 12345 ", "County   = ADAMS COUNTY ", "Class    = Technician",
                "Born     = April 7, 1950", "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     "K0NEW JOHN Q DOE 12 MAIN ST SPRINGFIELD IL 12345 April 7, 1950\r\n",
     {21, 24},
     0x0F,
     "",
     true},
    {"edited here, with home BBS",
     [](TestRecord& r) { r.localChange = 1; },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = April 7, 1950",
                        "Licensed = February 27, 1982", "Expires  = December 30, 2004", "Home BBS = W0BBS", "",
                        "This call's data has been edited at this BBS"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24},
     0x0F,
     "",
     false,
     true},
    {"added here",
     [](TestRecord& r) { r.localChange = 3; },
     kHead + crlfLines({"Class    = Technician", "", "This call was added to the database at this BBS"}),
     kSummaryHead + "\r\n",
     {}},
    {"club",
     [](TestRecord& r) { r.licenseClass = 'C'; },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Club", "Licensed = February 27, 1982",
                        "Expires  = December 30, 2004"}),
     kSummaryHead + "\r\n",
     {21, 24}},
    {"races, licensed before 1981",
     [](TestRecord& r) {
       // Clears the birth date as class C does, in the report and in the summary.
       r.licenseClass = 'R';
       // Year byte 81 still reads as before 1981, while the base record's 82 is shown as 1982.
       r.licenseYear = 81;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Races", "Licensed = Before 1981",
                        "Expires  = December 30, 2004"}),
     kSummaryHead + "\r\n",
     {21, 24}},
    {"class outside the table, no expiry",
     [](TestRecord& r) {
       // Has no name in the class table, so the letter itself is printed.
       r.licenseClass = 'P';
       // Day 0 gives no date, which drops the whole Expires line.
       r.expiryDay = 0;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = P", "Born     = April 7, 1950",
                        "Licensed = February 27, 1982"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24}},
    {"no class, no licence day, expires 1993",
     [](TestRecord& r) {
       // A blank is not greater than " ", so there is no Class line.
       r.licenseClass = ' ';
       // Counts as having no licence date, whatever the year byte says.
       r.licenseDay = 0;
       // January and February 1993 have 59 days, so day 60 is March 1.
       r.expiryDay = 60;
       r.expiryYear = 93;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Born     = April 7, 1950", "Expires  = March 1, 1993"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24}},
    {"licence years past 1999, expires 2092",
     [](TestRecord& r) {
       r.licenseDay = 60;
       // The byte counts from 1900, so 120 is 2020, a leap year in which day 60 is February 29.
       r.licenseYear = 120;
       r.expiryDay = 1;
       // Expiry years count differently: 92 is 2092, while 93 in the case above is 1993.
       r.expiryYear = 92;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = April 7, 1950",
                        "Licensed = February 29, 2020", "Expires  = January 1, 2092"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24}},
    {"licence year 2000 is a leap year",
     [](TestRecord& r) {
       r.licenseDay = 60;
       // Stands for 2000, which is divisible by 400 and so has a February 29 although it is a
       // century year.
       r.licenseYear = 100;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = April 7, 1950",
                        "Licensed = February 29, 2000", "Expires  = December 30, 2004"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24}},
    {"licence day past the year",
     [](TestRecord& r) {
       // 2019 has 365 days, so there is no month and day to show and the year follows the comma
       // alone.
       r.licenseDay = 366;
       r.licenseYear = 119;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = April 7, 1950",
                        "Licensed = , 2019", "Expires  = December 30, 2004"}),
     kSummaryHead + "April 7, 1950\r\n",
     {21, 24}},
    {"birth day 0",
     [](TestRecord& r) { r.birthDay = 0; },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = 1950",
                        "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     kSummaryHead + "1950\r\n",
     {21, 24}},
    {"no birth year",
     [](TestRecord& r) { r.birthYear = "  "; },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Licensed = February 27, 1982",
                        "Expires  = December 30, 2004"}),
     kSummaryHead + "\r\n",
     {21, 24}},
    {"birth digits below this year",
     [](TestRecord& r) {
       // Below the 26 of today's year, so it is placed in this century.
       r.birthYear = "25";
       // Leaves the year without month and day.
       r.birthDay = 0;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = 2025",
                        "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     kSummaryHead + "2025\r\n",
     {21, 24}},
    {"birth digits of this year, 1994",
     [](TestRecord& r) {
       // Equal to today's two digits, which counts as a hundred years ago and not as this year.
       r.birthYear = "94";
       // 1894 is not a leap year, so day 60 is March 1; the day is worked out with the full year.
       r.birthDay = 60;
     },
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = March 1, 1894",
                        "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     kSummaryHead + "March 1, 1894\r\n",
     {21, 24},
     0x0F,
     "",
     false,
     false,
     1994},
    {"unknown county",
     [](TestRecord& r) {
       // This callsign has an old call in the database, so the absent Old Call line shows that
       // function 24 is skipped when the zip is unknown.
       r.callsign = "K0NEW";
       r.zip = "99999";
     },
     crlfLines({"Call     = K0NEW", "Name     = JOHN Q DOE ", "Address  = 12 MAIN ST ",
                "City     = SPRINGFIELD IL 99999 ", "Class    = Technician", "Born     = 1950"}),
     "K0NEW JOHN Q DOE 12 MAIN ST SPRINGFIELD IL 99999 1950\r\n",
     {21}},
    {"county without a name",
     [](TestRecord& r) { r.zip = "55555"; },
     crlfLines({"Call     = N0CALL", "Name     = JOHN Q DOE ", "Address  = 12 MAIN ST ",
                "City     = SPRINGFIELD IL 55555 ", "Class    = Technician", "Born     = April 7, 1950",
                "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     "N0CALL JOHN Q DOE 12 MAIN ST SPRINGFIELD IL 55555 April 7, 1950\r\n",
     {21, 24}},
    {"no features",
     [](TestRecord&) {},
     kHead + crlfLines({"County   = ADAMS COUNTY ", "Class    = Technician", "Born     = 1950"}),
     kSummaryHead + "1950\r\n",
     {21},
     0x00},
    {"name edges",
     [](TestRecord& r) {
       // Without first name and initial the joined name starts with a blank; the report drops it,
       // the summary keeps it.
       r.first = "";
       r.middle = ' ';
       // 21 letters fill the last-name field completely, and the blank after it must still be
       // there.
       r.last = "ABCDEFGHIJKLMNOPQRSTU";
     },
     crlfLines({"Call     = N0CALL", "Name     = ABCDEFGHIJKLMNOPQRSTU ", "Address  = 12 MAIN ST ",
                "City     = SPRINGFIELD IL 12345 ", "County   = ADAMS COUNTY ", "Class    = Technician",
                "Born     = April 7, 1950", "Licensed = February 27, 1982", "Expires  = December 30, 2004"}),
     "N0CALL  ABCDEFGHIJKLMNOPQRSTU 12 MAIN ST SPRINGFIELD IL 12345 April 7, 1950\r\n",
     {21, 24}},
    {"Canadian",
     [](TestRecord& r) {
       // Starts from an empty record, so that no US value of the base record remains.
       r = TestRecord{};
       r.callsign = "VE3ABC";
       r.licenseClass = 'A';
       r.last = "SMITH";
       r.first = "JANE";
       r.address = "1 RUE PRINCIPALE";
       r.city = "OTTAWA";
       r.state = "ON";
       // Fills all 7 bytes of the postal code, so no blank follows it in the City line, unlike a
       // US zip.
       r.zip = "K1A 0B1";
       r.canadian = true;
     },
     crlfLines({"Call     = VE3ABC", "Name     = JANE SMITH ", "Address  = 1 RUE PRINCIPALE ",
                "City     = OTTAWA ON K1A 0B1", "Class    = Advanced", "Home BBS = VE3BBS"}),
     "VE3ABC JANE SMITH 1 RUE PRINCIPALE OTTAWA ON K1A 0B1\r\n",
     {},
     0x0F,
     "VE",
     false,
     true},
};

TEST(RecordReportTest, ReportAndSummaryLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    FakeDatabase db;
    // One zip with a county name and one without; any other zip is unknown to the database.
    db.counties = {{"12345", "ADAMS COUNTY"}, {"55555", ""}};
    db.oldCalls = {{"K0NEW", "N0OLD"}};
    db.install(platform);
    // Fixed so that the century chosen for a birth year does not depend on the day the test runs.
    platform.setToday({c.todayYear, 6, 1});
    // Both white-pages files are present in every case, so the Home BBS line depends on the setup
    // flag alone.
    platform.putFile("WP/5L.WP", "C~N0CALL Q~W0BBS N~JOHN\r\n");
    platform.putFile("WP/1C.WP", "C~VE3ABC Q~VE3BBS N~JANE\r\n");
    zelvano::Run run(platform);
    run.features = {bool(c.features & 1), bool(c.features & 2), bool(c.features & 4), bool(c.features & 8)};
    run.requestPrefix = c.prefix;
    run.isNewCall = c.isNewCall;
    run.setup.whitePagesEnabled = c.whitePages;
    run.setup.whitePagesPath = c.whitePages ? "C:\\WP\\" : "NO";

    TestRecord record = baseRecord();
    c.edit(record);
    const std::string received = testdb::recordReply(record);
    // Handed over as lookupCall does it: upper-cased for the text, as received for the numbers.
    RecordReport out = reportRecord(run, record.callsign, ascii::upper(received), received);
    EXPECT_EQ(out.report, c.report);
    EXPECT_EQ(out.summaryLine, c.summary);
    // The US zip is returned with the blank after it, the Canadian postal code without one.
    EXPECT_EQ(out.zip, record.canadian ? record.zip : record.zip + " ");
    EXPECT_EQ(platform.muxFunctions(), c.calls);
  }
}

TEST(RecordReportTest, CountyRequestCarriesTheFirstFiveCharactersOfTheZip) {
  FakePlatform platform;
  FakeDatabase db;
  db.install(platform);
  zelvano::Run run(platform);
  TestRecord record = baseRecord();
  const std::string received = testdb::recordReply(record);
  reportRecord(run, record.callsign, received, received);
  // Stops the test before the element access below if no request was made. With no counties in the
  // database nothing is asked after the zip.
  ASSERT_EQ(platform.muxRequests().size(), 1u);
  // The first byte, 15h, is function 21. With 4 + 5 + 4 + 50 + 1 the request has 64 bytes; the
  // zero bytes need the explicit length, as a literal would otherwise end at the first one.
  EXPECT_EQ(platform.muxRequests()[0], std::string("\x15\0\0\0", 4) + "12345" + std::string(4, '\0') +
                                           std::string(50, ' ') + std::string(1, '\0'));
}

TEST(RecordReportTest, BlankReplyGivesEmptyFieldsWithoutCrashing) {
  // A reply the database left blank: every text field reads as empty.
  FakePlatform platform;
  zelvano::Run run(platform);
  // All features are on, so a missing line is due to the blank data and not to a flag.
  run.features = {true, true, true, true};
  const std::string blank(600, ' ');
  RecordReport out = reportRecord(run, "N0CALL", blank, blank);
  EXPECT_EQ(out.report, crlfLines({"Call     = N0CALL", "Name     = ", "Address  = ", "City     = "}));
  // The last name keeps its 21 blanks and the blank after them.
  EXPECT_EQ(out.summaryLine, std::string(23, ' ') + "\r\n");
}

}  // namespace
}  // namespace zelvano
