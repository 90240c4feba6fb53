/*
 * Turns one record reply into the labelled report and the summary line. Text fields come from the
 * copy the caller prepared, numbers from the reply as received. For a US record the county reply
 * decides whether the dates and the old callsign are looked at, and values not obtained stay
 * empty, which drops their lines. The class has to be looked up before the lines are written,
 * because some classes clear the birth date.
 */
#include "lookup/record_report.h"

#include <optional>

#include "lookup/call_changes.h"
#include "lookup/dates.h"
#include "protocol/call_record.h"
#include "protocol/record_fields.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samapi/sam_api.h"
#include "wpages/home_bbs.h"

namespace zelvano {

namespace {

// Byte-wise comparison, as the report's line conditions are written.
bool greaterThan(std::string_view a, std::string_view b) { return a.compare(b) > 0; }

// The four-digit birth year, or empty when the record holds no two digits.
std::string birthYearText(std::string_view digits, int todayYear) {
  // The century depends on today: in 2026 the digits 25 give 2025, while in 1994 the digits 94
  // give 1894.
  std::optional<int> year = fields::birthYear(digits, todayYear);
  return year ? std::to_string(*year) : std::string();
}

// The county name of a zip code; nothing when the database does not know the zip.
// A known zip with no name gives an empty county.
std::optional<std::string> askCounty(Run& run, std::string_view zip) {
  return sam::readCountyReply(samCall(run, sam::countyRequest(zip), std::string(sam::kShortReply, ' ')));
}

std::string licenseText(int day, int yearByte) {
  if (!fields::hasLicenceDate(day, yearByte)) return {};
  if (fields::isBefore1981(day, yearByte)) return "Before 1981";
  int year = fields::licenceYear(yearByte);
  return dayOfYearToDate(day, year) + ", " + std::to_string(year);
}

// Without a date the result is empty and the caller drops the line. The shortest date, such as
// "May 1", has 5 characters, so it passes the length test and gets its year.
std::string expiryText(int day, int yearByte) {
  int year = fields::expiryYear(yearByte);
  std::string date = dayOfYearToDate(day, year);
  if (date.size() > 4) date += ", " + std::to_string(year);
  return date;
}

void addLine(std::string& text, std::string_view line) {
  text += line;
  text += kCrlf;
}

}  // namespace

RecordReport reportRecord(Run& run, std::string_view callsign, std::string_view record,
                          std::string_view rawRecord) {
  const CallRecordText text = readRecordText(record);
  RecordReport out;
  std::string county, born, licensed, expires, oldCall;
  int localChange = 0;

  // The Canadian branch leaves the dates, county and old callsign empty and localChange 0, so
  // their lines do not appear.
  if (run.requestPrefix == "VE") {
    out.zip = text.postalCode;
  } else {
    out.zip = text.zipCode;
    // Upper-casing would turn a byte 61h into 41h, making day 97 read as day 65.
    const CallRecordNumbers numbers = readRecordNumbers(rawRecord);
    localChange = numbers.localChange;
    if (localChange != fields::kAddedHere) {
      born = birthYearText(text.birthYear, run.platform.today().year);
      // An unknown zip also skips the dates and the old callsign, and born stays a bare year. A
      // known zip without a name still gets them.
      if (std::optional<std::string> known = askCounty(run, out.zip)) {
        county = *known;
        // stoi throws on an empty string, so the birth year must be there before the day is worked
        // out.
        if (run.features.hasBirthDay && !born.empty()) {
          std::string date = dayOfYearToDate(numbers.birthDay, std::stoi(born));
          if (!date.empty()) born = date + ", " + born;
        }
        if (run.features.hasLicenseDate) licensed = licenseText(numbers.licenseDay, numbers.licenseYear);
        if (run.features.hasExpiryDate) expires = expiryText(numbers.expiryDay, numbers.expiryYear);
        if (run.features.hasCallChanges) oldCall = findOldCall(run, callsign);
      }
    }
  }

  const fields::LicenceClass* cls = fields::licenceClass(text.licenseClass);
  // Affects both the Born line and the summary, which are built from born below.
  if (cls && cls->clearsBorn) born.clear();

  std::string& r = out.report;
  addLine(r, (run.isNewCall ? "New Call = " : "Call     = ") + std::string(callsign));
  if (!oldCall.empty()) addLine(r, "Old Call = " + oldCall);
  std::string name = text.firstName + text.middleInitial + text.lastName;
  // A name of blanks alone is emptied too, as find_first_not_of then returns npos and erase
  // removes everything.
  name.erase(0, name.find_first_not_of(' '));
  addLine(r, "Name     = " + name);
  addLine(r, "Address  = " + text.address);
  // No separators are added here: the fields bring their own trailing blank, and so they do in the
  // summary line.
  addLine(r, "City     = " + text.city + text.state + out.zip);
  if (greaterThan(county, " ")) addLine(r, "County   = " + county);
  if (greaterThan(text.licenseClass, " "))
    addLine(r, "Class    = " + (cls ? std::string(cls->name) : text.licenseClass));
  if (greaterThan(born, "    ")) addLine(r, "Born     = " + born);
  if (!licensed.empty()) addLine(r, "Licensed = " + licensed);
  if (!expires.empty()) addLine(r, "Expires  = " + expires);
  if (run.setup.whitePagesEnabled) {
    std::string homeBbs = lookupHomeBbs(run, callsign, "");
    if (!homeBbs.empty()) addLine(r, homeBbs);
  }
  if (localChange == fields::kEditedHere) {
    addLine(r, "");
    addLine(r, "This call's data has been edited at this BBS");
  } else if (localChange == fields::kAddedHere) {
    addLine(r, "");
    addLine(r, "This call was added to the database at this BBS");
  }

  out.summaryLine = text.callsign + " " + text.firstName + text.middleInitial + text.lastName + text.address +
                    text.city + text.state + out.zip + born + std::string(kCrlf);
  return out;
}

}  // namespace zelvano
