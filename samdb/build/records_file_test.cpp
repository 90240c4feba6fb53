/*
 * Feeds short texts held in memory through readRecords and readCounties and compares the parsed
 * values or the complete fault text. Most record cases start from one good header and one good
 * line; parse collects the records with their line numbers, and faultOf turns an exception into
 * its text. Fault texts are matched to the letter, so rewording a message in the reader or in
 * checkRecord means changing the cases here.
 */
#include "samdb/build/records_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace samdb {
namespace {

const std::string kHeader =
    "db\tcallsign\tclass\tlast\tfirst\tmiddle\taddress\tcity\tstate\tzip\tbirth_year\tbirth_day\t"
    "expiry_day\texpiry_year\tlicense_day\tlicense_year\tlocal_change\tprevious_callsign\n";
// The 18 fields stand in the order of kHeader, which goodWith counts on when it replaces one by
// position: 9 is the zip, 13 the expiry year.
const std::string kGood =
    "US\tK1ABC\tE\tDoe\tJane\tQ\t1 Main St\tSpringfield\tIL\t62701\t62\t97\t300\t4\t58\t81\t1\tWA1XYZ\n";

std::vector<std::pair<Record, long>> parse(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::pair<Record, long>> out;
  readRecords(in, "recs.tsv", [&](Record&& r, long line) { out.emplace_back(std::move(r), line); });
  return out;
}

// Catches InputError alone, so another kind of exception fails the test instead of passing for a
// fault text. Input that parses gives "no fault", which no case expects.
std::string faultOf(const std::string& text) {
  try {
    parse(text);
  } catch (const InputError& e) {
    return e.what();
  }
  return "no fault";
}

// kGood with one column replaced.
std::string goodWith(std::size_t column, const std::string& value) {
  // Left on, the LF would belong to the last field and be doubled by the one added on return.
  std::string line = kGood.substr(0, kGood.size() - 1);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  fields[column] = value;
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "\t" : "") + fields[i];
  return out + "\n";
}

// Covers in one input the byte-order mark, a line of nothing but CR LF, both kinds of line ending
// and a VE record whose numbers are left empty.
TEST(RecordsFileTest, ReadsEveryColumn) {
  auto records = parse("\xEF\xBB\xBF" + kHeader + "\r\n" + kGood.substr(0, kGood.size() - 1) + "\r\n" +
                       "VE\tVA3AB\t\tRoy\tAnne\t\t2 Rue\tOttawa\tON\tK1A 0B1\t\t\t\t\t\t\t0\t\n");
  ASSERT_EQ(records.size(), 2u);
  const Record& r = records[0].first;
  EXPECT_EQ(records[0].second, 3);  // the empty line 2 is skipped
  EXPECT_EQ(r.db, Database::kUS);
  EXPECT_EQ(r.callsign, "K1ABC");
  EXPECT_EQ(r.licenseClass, 'E');
  EXPECT_EQ(r.last + "|" + r.first + "|" + r.middle, "Doe|Jane|Q");
  EXPECT_EQ(r.address + "|" + r.city + "|" + r.state + "|" + r.zip, "1 Main St|Springfield|IL|62701");
  EXPECT_EQ(r.birthYear, "62");
  EXPECT_EQ(r.birthDay, 97);
  EXPECT_EQ(r.expiryDay, 300);
  EXPECT_EQ(r.expiryYear, 4);
  EXPECT_EQ(r.licenseDay, 58);
  EXPECT_EQ(r.licenseYear, 81);
  EXPECT_EQ(r.localChange, 1);
  EXPECT_EQ(r.previousCallsign, "WA1XYZ");
  const Record& v = records[1].first;
  EXPECT_EQ(records[1].second, 4);
  EXPECT_EQ(v.db, Database::kVE);
  EXPECT_EQ(v.licenseClass, ' ');
  EXPECT_EQ(v.zip, "K1A 0B1");
  // numberField yields no negative value, so a sum of 0 means that each of the three is 0.
  EXPECT_EQ(v.birthDay + v.expiryYear + v.licenseDay, 0);
}

TEST(RecordsFileTest, ColumnsInAnyOrder) {
  // The names of kHeader backwards, so a reader going by position would take the empty
  // previous_callsign for db.
  std::string header =
      "previous_callsign\tlocal_change\tlicense_year\tlicense_day\texpiry_year\texpiry_day\t"
      "birth_day\tbirth_year\tzip\tstate\tcity\taddress\tmiddle\tfirst\tlast\tclass\tcallsign\tdb\n";
  auto records = parse(header + "\t3\t\t\t\t\t\t\t62701\tIL\tX\tY\t\tJOHN\tSMITH\tT\tN0CALL\tUS\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first.callsign, "N0CALL");
  EXPECT_EQ(records[0].first.last, "SMITH");
  EXPECT_EQ(records[0].first.localChange, 3);
}

// The place after the line number is an index where the shape is wrong and a name where one column
// is at fault. A name added to the 18 is column 19; a line of 2 fields is short from column 3.
TEST(RecordsFileTest, FaultsNameFileLineAndColumn) {
  // Class "EX" is stopped in readRecord by its length, "5" by checkRecord, with the same wording.
  // The two VE lines show rules that follow the database: a zip may have 7 characters instead of
  // 5, and a birth year is refused.
  struct Case {
    std::string text, fault;
  } cases[] = {
      {"", "recs.tsv:1:1: no header line"},
      {"db\tcallsign\n", "recs.tsv:1:class: missing column"},
      {kHeader.substr(0, kHeader.size() - 1) + "\tnotes\n", "recs.tsv:1:19: unknown column \"notes\""},
      {"db\t" + kHeader, "recs.tsv:1:2: column \"db\" named twice"},
      {kHeader + kGood + "US\tK1ABD\n", "recs.tsv:3:3: expected 18 columns, found 2"},
      {kHeader + kGood.substr(0, kGood.size() - 1) + "\textra\n", "recs.tsv:2:19: expected 18 columns, found 19"},
      {kHeader + goodWith(0, "DX"), "recs.tsv:2:db: unknown database \"DX\" (US or VE)"},
      {kHeader + goodWith(1, "K1ABCDE"), "recs.tsv:2:callsign: callsign \"K1ABCDE\" longer than 6 characters"},
      {kHeader + goodWith(1, ""), "recs.tsv:2:callsign: empty callsign"},
      {kHeader + goodWith(1, "K1-AB"),
       "recs.tsv:2:callsign: callsign \"K1-AB\" holds a character other than a letter or digit"},
      {kHeader + goodWith(2, "EX"), "recs.tsv:2:class: unknown class \"EX\" (one letter A-Z or empty)"},
      {kHeader + goodWith(2, "5"), "recs.tsv:2:class: unknown class \"5\" (one letter A-Z or empty)"},
      {kHeader + goodWith(8, "ILL"), "recs.tsv:2:state: state \"ILL\" longer than 2 characters"},
      {kHeader + goodWith(9, "627011234"), "recs.tsv:2:zip: zip \"627011234\" longer than 5 characters"},
      {kHeader + goodWith(10, "1962"), "recs.tsv:2:birth_year: birth_year \"1962\" is not two digits"},
      {kHeader + goodWith(11, "9x"), "recs.tsv:2:birth_day: bad number \"9x\" (0 to 32767)"},
      {kHeader + goodWith(11, "-1"), "recs.tsv:2:birth_day: bad number \"-1\" (0 to 32767)"},
      {kHeader + goodWith(13, "256"), "recs.tsv:2:expiry_year: bad number \"256\" (0 to 255)"},
      {kHeader + goodWith(16, "2"), "recs.tsv:2:local_change: bad local_change \"2\" (0, 1 or 3)"},
      {kHeader + goodWith(17, "WA1XYZZ"),
       "recs.tsv:2:previous_callsign: callsign \"WA1XYZZ\" longer than 6 characters"},
      {kHeader + goodWith(3, "D\xE9"), "recs.tsv:2:last: not UTF-8 text"},
      {kHeader + goodWith(6, "1 MAIN\rST"), "recs.tsv:2:address: control character 0Dh"},
      {kHeader + "VE\tVA3AB\t\tRoy\tAnne\t\t2 Rue\tOttawa\tON\tK1A 0B1X\t\t\t\t\t\t\t0\t\n",
       "recs.tsv:2:zip: zip \"K1A 0B1X\" longer than 7 characters"},
      {kHeader + "VE\tVA3AB\t\tRoy\tAnne\t\t2 Rue\tOttawa\tON\tK1A 0B1\t50\t\t\t\t\t\t0\t\n",
       "recs.tsv:2:birth_year: a VE record holds no birth year"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(faultOf(c.text), c.fault);
  }
}

// latitude and longitude, optional together: a point of the record's own.
TEST(RecordsFileTest, APointOfItsOwn) {
  const std::string header = kHeader.substr(0, kHeader.size() - 1) + "\tlatitude\tlongitude\n";
  const std::string good = kGood.substr(0, kGood.size() - 1);
  auto records = parse(header + good + "\t42.3601\t-71.0589\n" + good + "\t\t\n");
  ASSERT_EQ(records.size(), 2u);
  // Points are held in millionths of a degree: 42.3601 becomes 42360100.
  EXPECT_EQ(records[0].first.point, (GeoPoint{42360100, -71058900}));
  // Columns left empty on a line and columns absent from the header both give no point.
  EXPECT_FALSE(records[1].first.point);
  EXPECT_FALSE(parse(kHeader + kGood).at(0).first.point);

  struct Case {
    std::string text, fault;
  } cases[] = {
      {kHeader.substr(0, kHeader.size() - 1) + "\tlatitude\n" + good + "\t42\n",
       "recs.tsv:1:longitude: missing column"},
      {header + good + "\t91\t-71\n", "recs.tsv:2:latitude: bad latitude \"91\" (decimal degrees, -90 to 90)"},
      {header + good + "\t42\t-181\n",
       "recs.tsv:2:longitude: bad longitude \"-181\" (decimal degrees, -180 to 180)"},
      {header + good + "\t42\t\n", "recs.tsv:2:longitude: bad longitude \"\" (decimal degrees, -180 to 180)"},
      {header + good + "\tN42\t-71\n", "recs.tsv:2:latitude: bad latitude \"N42\" (decimal degrees, -90 to 90)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(faultOf(c.text), c.fault);
  }
}

// Four lines give two entries: the header and the line of nothing but CR LF are skipped, in a text
// that mixes both endings.
TEST(RecordsFileTest, Counties) {
  std::istringstream in("zip\tcounty\r\n62701\tSangamon County\r\n\r\n70112\tOrleans Parish\n");
  auto counties = readCounties(in, "c.tsv");
  ASSERT_EQ(counties.size(), 2u);
  EXPECT_EQ(counties[1].zip, "70112");
  EXPECT_EQ(counties[1].county, "Orleans Parish");

  struct Case {
    std::string text, fault;
  } faults[] = {
      {"62701\n", "c.tsv:1:2: expected 2 columns, found 1"},
      {"6270\tX\n", "c.tsv:1:zip: zip \"6270\" is not 5 digits"},
      {"62701\t \n", "c.tsv:1:county: empty county"},
      {"62701\tA\n62701\tB\n", "c.tsv:2:zip: zip \"62701\" already on line 1"},
      {"62701\t" + std::string(96, 'A') + "\n",
       "c.tsv:1:county: county \"" + std::string(96, 'A') + "\" longer than 95 characters"},
  };
  for (const Case& c : faults) {
    SCOPED_TRACE(c.text);
    std::istringstream bad(c.text);
    try {
      readCounties(bad, "c.tsv");
      // Reached when readCounties returns normally; without it an accepted bad text would go
      // unnoticed, since the comparison sits in the handler.
      ADD_FAILURE() << "no fault";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), c.fault);
    }
  }
}

}  // namespace
}  // namespace samdb
