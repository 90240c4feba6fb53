/*
 * Checks the parsers of the Canadian list and of both counties forms on small texts written in
 * place, comparing what they return, log or throw with exact values. The parsers take text, so one
 * test alone touches the disk: it covers the path from readCanadaList down into a zip archive. A
 * QuietLog collects the messages, and an empty q.text() shows that nothing was reported.
 */
#include "samdb/import/other_sources.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

using testing::QuietLog;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;

// qual_b and qual_c are among these 18 columns though the parser asks for neither, so extra
// columns are covered as well.
const std::string kHeader =
    "callsign;first_name;surname;address_line;city;prov_cd;postal_code;qual_a;qual_b;qual_c;qual_d;"
    "qual_e;club_name;club_name_2;club_address;club_city;club_prov_cd;club_postal_code\r\n";

TEST(CanadaListTest, MapsPersonsAndClubs) {
  // The byte order mark in front must not spoil the name of the first column, callsign. The
  // literal is split before "bec" because a hex escape takes in every hex digit that follows, and
  // b, e and c are such digits.
  std::string text = "\xEF\xBB\xBF" + kHeader +
                     "VA3AAA;Marie;Tremblay;1 rue Principale;Qu\xC3\xA9"
                     "bec;QC;G1A0A1;A;;;D;;;;;;;\r\n" +
                     "VE3BBB;  JOHN  ;  SMITH  ;2 King St;Toronto;ON;M5V 2T6;;;;;E;;;;;;\r\n" +
                     "VE7CCC;Ann;Lee;3 Main;Victoria;BC;v8w 1a1;A;B;;;;;;;;;\r\n" +
                     "VE1DDD;Pat;Roe;4 Trustee Rd;Halifax;NS;B3H1A1;A;;;;;Halifax Amateur;Radio Club;"
                     "5 Club Ave;Dartmouth;NS;B2Y 1A1\r\n" +
                     "VE2EEE;Lou;Noel;6 Rue;Laval;QC;BAD;A;;;;;Club Sans Adresse;;;;;\r\n";
  QuietLog q;
  std::vector<Record> r = parseCanadaList(text, "amateur_delim.txt", q.log);
  EXPECT_EQ(q.text(), "");
  ASSERT_EQ(r.size(), 5u);
  // Row by row: a D beside an A gives class A; E alone gives H; qual_b is ignored, so A gives B; a
  // club has class C even with a qualification; a club without an address takes the personal one,
  // whose postal code "BAD" becomes empty.
  static const struct {
    const char* call;
    char cls;
    const char *last, *first, *address, *city, *state, *zip;
  } kExpected[] = {
      {"VA3AAA", 'A', "TREMBLAY", "MARIE", "1 RUE PRINCIPALE", "QUEBEC", "QC", "G1A 0A1"},
      {"VE3BBB", 'H', "SMITH", "JOHN", "2 KING ST", "TORONTO", "ON", "M5V 2T6"},
      {"VE7CCC", 'B', "LEE", "ANN", "3 MAIN", "VICTORIA", "BC", "V8W 1A1"},
      {"VE1DDD", 'C', "HALIFAX AMATEUR RADIO CLUB", "", "5 CLUB AVE", "DARTMOUTH", "NS", "B2Y 1A1"},
      {"VE2EEE", 'C', "CLUB SANS ADRESSE", "", "6 RUE", "LAVAL", "QC", ""},
  };
  for (std::size_t i = 0; i < r.size(); ++i) {
    const auto& e = kExpected[i];
    SCOPED_TRACE(e.call);
    EXPECT_EQ(r[i].db, Database::kVE);
    EXPECT_EQ(r[i].callsign, e.call);
    EXPECT_EQ(r[i].licenseClass, e.cls);
    EXPECT_EQ(r[i].last, e.last);
    EXPECT_EQ(r[i].first, e.first);
    EXPECT_EQ(r[i].address, e.address);
    EXPECT_EQ(r[i].city, e.city);
    EXPECT_EQ(r[i].state, e.state);
    EXPECT_EQ(r[i].zip, e.zip);
    // The list gives no record number, so it stays 0.
    EXPECT_EQ(r[i].recordNumber, 0);
  }
}

TEST(CanadaListTest, FindsColumnsByNameAndRefusesAMissingOne) {
  // Columns in another order are found by name.
  std::string reordered =
      "surname;callsign;first_name;address_line;city;prov_cd;postal_code;qual_a;qual_b;"
      "qual_c;qual_d;qual_e;club_name;club_name_2;club_address;club_city;club_prov_cd;"
      "club_postal_code\nDOE;VE9ZZ;JAN;;;NB;;A;;;;;;;;;;\n";
  QuietLog q;
  std::vector<Record> r = parseCanadaList(reordered, "list.txt", q.log);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].callsign + " " + r[0].last, "VE9ZZ DOE");

  std::string lacking = kHeader;
  // Removes the 7 characters of ";qual_e", separator included, so the rest of the header stays
  // well formed.
  lacking.replace(lacking.find(";qual_e"), 7, "");
  try {
    parseCanadaList(lacking, "list.txt", q.log);
    FAIL() << "a header without qual_e was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "list.txt: the header lacks the column qual_e");
  }
}

TEST(CanadaListTest, SkipsBadLines) {
  std::string text = kHeader + "VE3AAA;A;B;;;ON;;A;;;;;;;;;\r\n" +  // 17 fields
                     "VE3TOOLONG;A;B;;;ON;;A;;;;;;;;;;\r\n" + "VE3BBB;A;B;;;ON;;A;;;;;;;;;;\r\n" +
                     "VE3BBB;C;D;;;ON;;A;;;;;;;;;;\r\n";
  QuietLog q;
  std::vector<Record> r = parseCanadaList(text, "list.txt", q.log);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].last, "B");
  EXPECT_EQ(q.text(),
            "list.txt:2: 17 fields, expected 18, skipped\n"
            "list.txt:3: bad call sign 'VE3TOOLONG', skipped\n"
            "list.txt:5: call sign VE3BBB already on line 4, skipped\n");
}

TEST(CanadaListTest, ReadsTheListFromItsZip) {
  TempDir tmp;
  // The readme comes first and also ends in .txt, so the list must be found by its name; the
  // fallback to a sole text file couldn't choose here.
  writeZip(tmp / "amateur_delim.zip", {{"readme_amat_delim.txt", "about"},
                                       {"amateur_delim.txt", kHeader + "VE3AAA;A;B;;;ON;;A;;;;;;;;;;\r\n"}});
  QuietLog q;
  EXPECT_EQ(readCanadaList(tmp / "amateur_delim.zip", q.log).size(), 1u);
}

const std::string kCensusHeader =
    "\xEF\xBB\xBFOID_ZCTA5_20|GEOID_ZCTA5_20|NAMELSAD_ZCTA5_20|AREALAND_ZCTA5_20|AREAWATER_ZCTA5_20|MTFCC_ZCTA5_"
    "20|"
    "CLASSFP_ZCTA5_20|FUNCSTAT_ZCTA5_20|OID_COUNTY_20|GEOID_COUNTY_20|NAMELSAD_COUNTY_20|AREALAND_COUNTY_20|"
    "AREAWATER_COUNTY_20|MTFCC_COUNTY_20|CLASSFP_COUNTY_20|FUNCSTAT_COUNTY_20|AREALAND_PART|AREAWATER_PART\r\n";

// Fills the 18 columns of kCensusHeader; parseCounties reads the zip, the county and the land area
// in column 17.
std::string censusRow(const std::string& zip, const std::string& county, const std::string& land) {
  return "1|" + zip + "|ZCTA5 " + zip + "|0|0|G6350|B5|S|2|01003|" + county + "|0|0|G4020|H1|A|" + land + "|0\r\n";
}

TEST(CountiesTest, TakesTheLargestLandOverlapOfACensusZip) {
  // Three rows compete for 36511 and the 9000 of Mobile wins. The last row has the larger area for
  // 70112, 999 against 42, yet loses since its name folds to nothing. The row with an empty zip is
  // dropped without a log line.
  std::string text =
      kCensusHeader + censusRow("36511", "Baldwin County", "5000") + censusRow("36511", "Mobile County", "9000") +
      censusRow("36511", "Escambia County", "100") + censusRow("70112", "Orleans Parish", "42") +
      censusRow("99801", "Juneau City and Borough", "7") + censusRow("", "Baldwin County", "123456") +
      censusRow("88001",
                "Do\xC3\xB1"
                "a Ana County",
                "1") +
      censusRow("12345", "County", "1") + censusRow("70112", "\xE5\x8C\x97", "999");
  QuietLog q;
  std::vector<CountyEntry> c = parseCounties(text, "tab20.txt", q.log);
  // A name with nothing in plain letters is a bad line: skipped, and it takes no zip's place.
  EXPECT_EQ(q.text(), "tab20.txt:10: a county name with nothing in plain letters, skipped\n");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : c) got.emplace_back(e.zip, e.county);
  // A parish and a borough keep their full names, and the name "County" alone isn't cut to
  // nothing.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"12345", "COUNTY"},
                                                                   {"36511", "MOBILE"},
                                                                   {"70112", "ORLEANS PARISH"},
                                                                   {"88001", "DONA ANA"},
                                                                   {"99801", "JUNEAU CITY AND BOROUGH"}}));

  // The zip column is still there, so the text is taken as the Census form and fails on the
  // missing column.
  std::string noLand = kCensusHeader;
  noLand.replace(noLand.find("|AREALAND_PART"), 14, "");
  EXPECT_THROW(parseCounties(noLand, "tab20.txt", q.log), std::runtime_error);
}

TEST(CountiesTest, ReadsTheTabFormByTheRulesOfTheCountiesFile) {
  QuietLog q;
  std::vector<CountyEntry> c = parseCounties(
      "zip\tcounty\r\n88001\tDo\xC3\xB1"
      "a Ana\r\n\r\n36511\tBaldwin\r\n",
      "c.tsv", q.log);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : c) got.emplace_back(e.zip, e.county);
  // The pairs come out by zip, not in the order of the text, and the blank line is passed over.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"36511", "BALDWIN"}, {"88001", "DONA ANA"}}));
  // A bad line, or text that is not UTF-8, ends the read, naming the line and the column.
  static const struct {
    const char* text;
    const char* fault;
  } kBad[] = {
      {"36511\tBaldwin\r\n1234\tShort\r\n", "c.tsv:2:zip: zip \"1234\" is not 5 digits"},
      {"36511\tBald\xE9win\n", "c.tsv:1:county: not UTF-8 text"},
      {"\xEF\xBB\xBFzip\tcounty\r\n36511\tBaldwin\r\n\r\n70112\t\xE5\x8C\x97\r\n",
       "c.tsv:4:county: county \"\xE5\x8C\x97\" has nothing in plain letters"},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.text);
    try {
      parseCounties(b.text, "c.tsv", q.log);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), b.fault);
    }
  }
  // In the tab form a fault is thrown and not logged, so the log is still empty after the bad
  // texts.
  EXPECT_EQ(q.text(), "");
}

}  // namespace
}  // namespace samdb
