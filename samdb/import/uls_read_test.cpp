/*
 * Runs the licence import end to end: each test writes small HD, EN and AM files into a temporary
 * folder, as plain files or a zip, passes them to importUls and compares the records with what the
 * rows should give, often with the counts and the log text too. The rows of one licence meet by
 * their identifier alone, so many EN and AM rows here leave the call sign empty. Records come back
 * by rising identifier, which the checks that index into them rely on. The log gathers text over
 * all reads of a test, so its exact text is compared.
 */
#include "samdb/import/uls_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

using testing::am;
using testing::en;
using testing::hd;
using testing::Person;
using testing::QuietLog;
using testing::TempDir;
using testing::ulsLine;
using testing::writeFile;
using testing::writeZip;

struct Dump {
  std::string hd, en, am;
};

// Writes all three files even when a text is empty, so a source that should lack one of them has
// to delete it afterwards.
void writeDump(const std::filesystem::path& dir, const Dump& d) {
  writeFile(dir / "HD.dat", d.hd);
  writeFile(dir / "EN.dat", d.en);
  writeFile(dir / "AM.dat", d.am);
}

// Gives the first record with this call sign, or null when none has it; the pointer goes into the
// vector and lasts only as long as that stays unchanged.
const Record* find(const std::vector<Record>& records, const std::string& call) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.callsign == call; });
  return it == records.end() ? nullptr : &*it;
}

Person person(const std::string& last, const std::string& first = "PAT") {
  return Person{last, first, "", "", "1 MAIN ST", "SPRINGFIELD", "IL", "62701"};
}

// The full read on many threads says it of each file of each source, in the order read.
TEST(UlsImportTest, SaysOnceOfEachFileThatItsLayoutChanged) {
  TempDir tmp;
  std::string grownHd, grownEn;
  for (int i = 1; i <= 40; ++i) {
    std::string usi = std::to_string(i);
    // The line is built with 61 fields instead of 59 while the values stay at their usual
    // positions, so the rows can still be read in full.
    grownHd += ulsLine("HD", 61, {{2, usi}, {5, "K1A" + usi}, {6, "A"}, {8, "01/01/2020"}});
    grownEn += en(usi, "", person("P" + usi));
  }
  writeFile(tmp / "weekly/HD.dat", grownHd);
  writeFile(tmp / "weekly/EN.dat", grownEn);
  // Only licence 1 gets an AM row; the other 39 must become records without one.
  writeFile(tmp / "weekly/AM.dat", am("1", "", "E"));
  writeFile(tmp / "daily/HD.dat", grownHd);
  // The daily folder holds HD alone, which is enough for a daily source. Its rows carry the same
  // 40 identifiers, so they replace the weekly ones and the count stays 40, not 80.
  QuietLog q;
  UlsReadOptions options;
  options.threads = 4;
  UlsImportResult result = importUls({tmp / "weekly", tmp / "daily"}, q.log, "", options);
  EXPECT_EQ(result.records.size(), 40u);
  const std::string changed =
      ": the layout has changed: its lines have 61 fields, the documented HD layout 59; "
      "the fields are read by their documented positions\n";
  EXPECT_EQ(q.text(), (tmp / "weekly/HD.dat").string() + changed + (tmp / "daily/HD.dat").string() + changed);
  // The note on the layout is not a defect: no line was skipped for it.
  EXPECT_EQ(q.log.defects(), 0u);
}

TEST(UlsImportTest, ChoosesTheActiveLicenceOfEachCallSign) {
  TempDir tmp;
  Dump d;
  // W1AA reissued: the new holder's active licence comes first, the former holder's expired one
  // after it. W2BB has two active licences: the later grant wins. W3CC has only an expired
  // licence, W4DD only a cancelled one. W5EE stays active in its grace period.
  d.hd = hd("11", "W1AA", "A", "03/01/2021", "03/01/2031") + hd("10", "W1AA", "E", "01/01/1999", "01/01/2009") +
         hd("20", "W2BB", "A", "05/05/2010", "05/05/2020") + hd("21", "W2BB", "A", "06/06/2016", "06/06/2026") +
         hd("30", "W3CC", "E", "01/01/2001", "01/01/2011") + hd("40", "W4DD", "C", "01/01/2015", "01/01/2025") +
         hd("50", "W5EE", "A", "02/02/2012", "02/02/2022");
  for (const char* usi : {"10", "11", "20", "21", "30", "40", "50"}) {
    d.en += en(usi, "", person(std::string("HOLDER") + usi));
    d.am += am(usi, "", "E");
  }
  writeDump(tmp.path(), d);
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  EXPECT_EQ(q.text(), "");

  std::vector<std::pair<std::string, std::string>> got;
  for (const Record& rec : r.records) got.emplace_back(rec.callsign, rec.last);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"W1AA", "HOLDER11"},
                                                                   {"W2BB", "HOLDER21"},
                                                                   {"W5EE", "HOLDER50"}}));
  // The record number is the licence's identifier, here 11 and not the lower 10 of the expired
  // licence.
  EXPECT_EQ(find(r.records, "W1AA")->recordNumber, 11);
  EXPECT_EQ(r.counts.licences, 7u);
  // Licences 11, 20, 21 and 50 are active. W2BB holds two of them but gives one record, hence 4
  // active and 3 records; W3CC and W4DD are the 2 calls without an active one.
  EXPECT_EQ(r.counts.active, 4u);
  EXPECT_EQ(r.counts.records, 3u);
  EXPECT_EQ(r.counts.callsWithoutActive, 2u);
}

TEST(UlsImportTest, MapsTheFieldsOfARecord) {
  static const struct {
    const char* name;
    // The values stand in this order: last name, first name, middle initial, suffix, street, city,
    // state, zip, PO box, then the applicant type letter and the entity name. Trailing ones may be
    // left out.
    Person who;
    const char* opClass;
    // With no operator class the letter comes from the applicant type: B gives C, while M and R
    // stay as they are.
    const char* expectClass;
    // The suffix is joined to the last name, so Doe with Jr gives DOE JR; a club's entity name
    // also lands here, with first and middle left empty.
    const char* last;
    const char* first;
    const char* middle;
    // The street, or PO BOX and the number when there is no street.
    const char* address;
    // The first five digits: 021081234 gives 02108 and 75001X gives 75001. K1A 0 does not start
    // with five digits and gives an empty zip.
    const char* zip;
  } kCases[] = {
      {"individual",
       {"Doe", "John", "q", "Jr", "12 Elm St", "Boston", "MA", "021081234"},
       "E",
       "E",
       "DOE JR",
       "JOHN",
       "Q",
       "12 ELM ST",
       "02108"},
      {"po box only",
       {"ROE", "ANN", "", "", "", "SALEM", "OR", "97301", "4711"},
       "T",
       "T",
       "ROE",
       "ANN",
       "",
       "PO BOX 4711",
       "97301"},
      {"club",
       {"", "", "", "", "5 RADIO RD", "ERIE", "PA", "16501", "", "B", "ERIE AMATEUR RADIO CLUB"},
       "",
       "C",
       "ERIE AMATEUR RADIO CLUB",
       "",
       "",
       "5 RADIO RD",
       "16501"},
      {"military",
       {"", "", "", "", "1 BASE", "DOVER", "DE", "19901", "", "M", "DOVER AFB RC"},
       "",
       "M",
       "DOVER AFB RC",
       "",
       "",
       "1 BASE",
       "19901"},
      {"races",
       {"", "", "", "", "2 EOC", "AUSTIN", "TX", "73301", "", "R", "TRAVIS RACES"},
       "",
       "R",
       "TRAVIS RACES",
       "",
       "",
       "2 EOC",
       "73301"},
      {"technician plus, foreign zip",
       {"LEE", "KIM", "", "", "9 RUE", "PARIS", "", "75001X", ""},
       "P",
       "P",
       "LEE",
       "KIM",
       "",
       "9 RUE",
       "75001"},
      {"short zip",
       {"LEE", "KIM", "", "", "9 RUE", "X", "", "K1A 0", ""},
       "G",
       "G",
       "LEE",
       "KIM",
       "",
       "9 RUE",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no file of the case before is read.
    TempDir tmp;
    writeDump(tmp.path(), {hd("7", "K7AB", "A", "01/02/1995", "12/31/2031"), en("7", "K7AB", c.who),
                           am("7", "K7AB", c.opClass)});
    QuietLog q;
    UlsImportResult r = importUls({tmp.path()}, q.log);
    ASSERT_EQ(r.records.size(), 1u);
    const Record& rec = r.records[0];
    EXPECT_EQ(rec.db, Database::kUS);
    EXPECT_EQ(std::string(1, rec.licenseClass), c.expectClass);
    EXPECT_EQ(rec.last, c.last);
    EXPECT_EQ(rec.first, c.first);
    EXPECT_EQ(rec.middle, c.middle);
    EXPECT_EQ(rec.address, c.address);
    EXPECT_EQ(rec.zip, c.zip);
    // Dates are kept as the day of the year and a two-digit year: 01/02/1995 is day 2 of 95, and
    // 12/31/2031 is day 365 of 31, as 2031 is no leap year.
    EXPECT_EQ(rec.licenseDay, 2);
    EXPECT_EQ(rec.licenseYear, 95);
    EXPECT_EQ(rec.expiryDay, 365);
    EXPECT_EQ(rec.expiryYear, 31);
    EXPECT_EQ(rec.birthYear, "");
    EXPECT_EQ(rec.birthDay, 0);
    EXPECT_EQ(rec.localChange, 0);
  }
}

TEST(UlsImportTest, ReadsOtherEncodingsAsPlainLetters) {
  TempDir tmp;
  // One byte for each accented letter here, two in the UTF-8 person below; both must end as the
  // bare capital. A hex escape in C++ takes in all hex digits after it, so the letter that follows
  // one must not be a to f.
  Person latin1{"Mu\xF1oz", "Jos\xE9", "", "", "1 Calle \xD1", "San Jos\xE9", "CA", "95101"};
  Person utf8{"Bj\xC3\xB6rk", "\xC3\x89lise", "", "", "", "Ume\xC3\xA5", "MN", "55401", "3"};
  // The lower-case call, the trailing space and the lower-case class must all be tidied by the
  // read. The empty grant date becomes day 0.
  writeDump(tmp.path(), {hd("1", "n1aa", "A", "") + hd("2", "N1AB ", "A", ""),
                         en("1", "", latin1) + en("2", "", utf8), am("1", "", "e") + am("2", "", "G")});
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].callsign, "N1AA");
  EXPECT_EQ(r.records[0].last + "/" + r.records[0].first + "/" + r.records[0].address + "/" + r.records[0].city,
            "MUNOZ/JOSE/1 CALLE N/SAN JOSE");
  EXPECT_EQ(r.records[0].licenseClass, 'E');
  EXPECT_EQ(r.records[0].licenseDay, 0);
  EXPECT_EQ(r.records[1].callsign, "N1AB");
  EXPECT_EQ(r.records[1].last + "/" + r.records[1].first + "/" + r.records[1].city, "BJORK/ELISE/UMEA");
}

TEST(UlsImportTest, AppliesDailyFilesInOrder) {
  TempDir tmp;
  auto weekly = tmp / "weekly", mon = tmp / "mon", tue = tmp / "tue";
  writeDump(weekly, {hd("1", "K1AA", "A", "01/01/2015") + hd("2", "K2BB", "A", "01/01/2015") +
                         hd("3", "W3OLD", "A", "01/01/2015"),
                     en("1", "", person("ONE")) + en("2", "", person("TWO")) + en("3", "", person("THREE")),
                     am("1", "", "E") + am("2", "", "E") + am("3", "", "G")});
  // Monday: K1AA moves, K2BB is cancelled, a new licence K4NEW, W3OLD becomes K3NEW.
  writeDump(mon, {hd("2", "K2BB", "C", "01/01/2015") + hd("4", "K4NEW", "A", "06/01/2024") +
                      hd("3", "K3NEW", "A", "06/02/2024"),
                  en("1", "", Person{"ONE", "PAT", "", "", "2 NEW RD", "AKRON", "OH", "44301"}) +
                      en("4", "", person("FOUR")),
                  am("4", "", "T") + am("3", "", "E", "W3OLD")});
  // Tuesday: only an HD row changes for K4NEW (upgraded to active with a new grant) and an
  // AM row for K1AA: the rows of other kinds stay as they were.
  writeDump(tue, {hd("4", "K4NEW", "A", "06/03/2024"), "", am("1", "", "A")});
  // Removed so that Tuesday has no EN file at all, rather than an empty one; a daily source may
  // lack a kind.
  std::filesystem::remove(tue / "EN.dat");

  QuietLog q;
  UlsImportResult r = importUls({weekly, mon, tue}, q.log);
  EXPECT_EQ(q.text(), "");
  std::vector<std::string> calls;
  for (const Record& rec : r.records) calls.push_back(rec.callsign);
  // K2BB is gone because its Monday row is cancelled. K3NEW stands before K4NEW by identifier, 3
  // before 4, though Monday lists them the other way round.
  EXPECT_EQ(calls, (std::vector<std::string>{"K1AA", "K3NEW", "K4NEW"}));
  // The address comes from Monday's EN row and the class from Tuesday's AM row, so each kind of
  // row is replaced on its own.
  EXPECT_EQ(find(r.records, "K1AA")->address, "2 NEW RD");
  EXPECT_EQ(find(r.records, "K1AA")->licenseClass, 'A');
  EXPECT_EQ(find(r.records, "K3NEW")->previousCallsign, "W3OLD");
  EXPECT_EQ(find(r.records, "K3NEW")->licenseClass, 'E');
  EXPECT_EQ(find(r.records, "K4NEW")->last, "FOUR");
  // June 3 of the leap year 2024: 31 + 29 + 31 + 30 + 31 = 152 days before June, plus 3.
  EXPECT_EQ(find(r.records, "K4NEW")->licenseDay, 155);
  EXPECT_EQ(r.counts.callChanges, 1u);
}

TEST(UlsImportTest, KeepsOneSuccessorForAnOldCallSign) {
  // W1OLD went to K1AB and later, after a reissue, to K1CD: the later change is kept; a
  // previous call equal to the call itself is no change.
  TempDir tmp;
  // The AM row of licence 2 stands before that of licence 1, so simply keeping the last row read
  // would give W1OLD to K1AB and fail.
  writeDump(tmp.path(), {hd("1", "K1AB", "A", "01/01/2010") + hd("2", "K1CD", "A", "01/01/2020") +
                             hd("3", "K1EF", "A", "01/01/2020"),
                         en("1", "", person("A")) + en("2", "", person("B")) + en("3", "", person("C")),
                         am("2", "", "E", "W1OLD") + am("1", "", "E", "W1OLD") + am("3", "", "E", "K1EF")});
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  EXPECT_EQ(find(r.records, "K1AB")->previousCallsign, "");
  EXPECT_EQ(find(r.records, "K1CD")->previousCallsign, "W1OLD");
  EXPECT_EQ(find(r.records, "K1EF")->previousCallsign, "");
  // Neither the dropped change to K1AB nor the one from K1EF to itself is counted.
  EXPECT_EQ(r.counts.callChanges, 1u);
}

TEST(UlsImportTest, SkipsBadLinesAndGoesOn) {
  TempDir tmp;
  std::string hdRows = hd("1", "K1AA", "A", "") + hd("x", "K1AB", "A", "") + hd("3", "TOOLONG1", "A", "") +
                       hd("4", "K1AD", "A", "");
  std::string enRows = en("1", "", person("ONE")) + "EN|4|||K1AD|L||DOE, \r\nJO|JO||DOE||||||||||||||||||||\r\n";
  writeDump(tmp.path(), {hdRows, enRows, am("1", "", "E") + am("4", "", "E")});
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[1].callsign, "K1AD");
  EXPECT_EQ(r.records[1].last, "");  // its EN row was broken
  EXPECT_EQ(r.counts.withoutEntity, 1u);
  std::string hdFile = (tmp.path() / "HD.dat").string(), enFile = (tmp.path() / "EN.dat").string();
  // HD messages come before EN ones, in line order, even though the files are split side by side.
  EXPECT_EQ(q.text(), hdFile + ":2: bad unique system identifier 'x', skipped\n" + hdFile +
                          ":3: bad call sign 'TOOLONG1', skipped\n" + enFile +
                          ":2: broken line end: the record goes on over 2 lines, skipped\n");
  EXPECT_EQ(q.log.count(Defect::kBadValue), 2u);
  EXPECT_EQ(q.log.count(Defect::kBrokenLine), 1u);
}

TEST(UlsImportTest, ReadsAZipLikeAFolder) {
  TempDir tmp;
  Dump d{hd("1", "K1AA", "A", "01/01/2020") + hd("2", "K1AB", "A", "01/01/2020"),
         en("1", "", person("ONE")) + en("2", "", person("TWO")), am("1", "", "E") + am("2", "", "G")};
  writeDump(tmp / "folder", d);
  // The entries are not in HD, EN, AM order and one is of no known kind; neither may matter.
  writeZip(tmp / "l_amat.zip", {{"AM.dat", d.am}, {"counts", "x"}, {"EN.dat", d.en}, {"HD.dat", d.hd}});
  QuietLog q;
  UlsImportResult fromZip = importUls({tmp / "l_amat.zip"}, q.log);
  UlsImportResult fromFolder = importUls({tmp / "folder"}, q.log);
  ASSERT_EQ(fromZip.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fromZip.records[i].callsign, fromFolder.records[i].callsign);
    EXPECT_EQ(fromZip.records[i].last, fromFolder.records[i].last);
  }
  // Compared before the failing reads below, which share this log.
  EXPECT_EQ(q.text(), "");

  // A weekly dump must hold all three kinds, so one without AM is refused.
  writeZip(tmp / "partial.zip", {{"HD.dat", d.hd}, {"EN.dat", d.en}});
  EXPECT_THROW(importUls({tmp / "partial.zip"}, q.log), std::runtime_error);
  writeFile(tmp / "not.zip", "HD|1|");
  EXPECT_THROW(importUls({tmp / "not.zip"}, q.log), std::runtime_error);

  // A damaged download: one byte of a stored entry changed, found only by its CRC.
  writeZip(tmp / "damaged.zip", {{"HD.dat", d.hd}, {"EN.dat", d.en}, {"AM.dat", d.am}}, true);
  std::string bytes = testing::readFile(tmp / "damaged.zip");
  // The search finds the call only because the entry is stored uncompressed. Swapping one letter
  // keeps every length and offset in the archive as it was.
  bytes[bytes.find("K1AB")] = 'J';
  writeFile(tmp / "damaged.zip", bytes);
  EXPECT_THROW(importUls({tmp / "damaged.zip"}, q.log), std::runtime_error);
}

}  // namespace
}  // namespace samdb
