/*
 * Checks the Gazetteer parser on texts built in memory, then the file reader on a plain file and
 * on archives. Each case compares the points, written out as text, and most also compare the exact
 * log, so a change in wording, line numbers or order shows up here. The QuietLog is made anew for
 * each text, which keeps the messages of one case out of the next.
 */
#include "samdb/import/gazetteer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

using testing::QuietLog;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;

// "ZIP LATITUDE LONGITUDE" of each point, one a line.
std::string pointsText(const std::vector<ZipPoint>& points) {
  // Points hold whole millionths of a degree, so 42.357603 prints as 42357603 and no rounding
  // enters the comparison.
  std::string out;
  for (const ZipPoint& p : points)
    out += p.zip + " " + std::to_string(p.point.latitude) + " " + std::to_string(p.point.longitude) + "\n";
  return out;
}

// The blanks after the last name are part of the sample: INTPTLONG is found only if header names
// are trimmed.
const std::string k2020Header =
    "GEOID\tALAND\tAWATER\tALAND_SQMI\tAWATER_SQMI\tINTPTLAT\tINTPTLONG                                  \n";
const std::string kRecentHeader = "GEOID|GEOIDFQ|ALAND|AWATER|ALAND_SQMI|AWATER_SQMI|INTPTLAT|INTPTLONG\r\n";

TEST(GazetteerTest, ReadsBothLayoutsByTheirHeaderNames) {
  // The first layout lists 02108 before 00601 and the others differ in order too, yet all must
  // give the same sorted text. The last one ends in an empty line, which must be passed over
  // without a message.
  static const struct {
    const char* layout;
    std::string text;
  } kCases[] = {
      {"2020, tab-separated", k2020Header + "02108\t393435\t0\t0.152\t0.000\t42.357603\t     -71.064482\n" +
                                  "00601\t166659789\t799296\t64.348\t0.309\t18.180555\t     -66.749961\n"},
      {"recent, '|'-separated, BOM and CR LF",
       "\xEF\xBB\xBF" + kRecentHeader +
           "00601|860Z200US00601|166659789|799296|64.348|0.309|18.180555|-66.749961\r\n" +
           "02108|860Z200US02108|393435|0|0.152|0.000|42.357603|-71.064482\r\n"},
      {"columns in another order, names in another case",
       "intptlong\tgeoid\tintptlat\n -66.749961\t00601\t18.180555\n-71.064482\t02108\t42.357603\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.layout);
    QuietLog q;
    EXPECT_EQ(pointsText(parseGazetteer(c.text, "gaz.txt", q.log)),
              "00601 18180555 -66749961\n02108 42357603 -71064482\n");
    EXPECT_EQ(q.text(), "");
  }
}

TEST(GazetteerTest, ReportsAndSkipsBadLines) {
  std::string text = kRecentHeader +
                     "00601|860Z200US00601|1|2|3|4|18.180555|-66.749961\n"  // line 2: good
                     "00602|860Z200US00602|1|2|3|4|18.36\n"                 // 3: short
                     "00603|860Z200US00603|1|2|3|4|90.5|-67.1\n"            // 4: latitude
                     "00604|860Z200US00604|1|2|3|4|18.4|-180.25\n"          // 5: longitude
                     "00601|860Z200US00601|1|2|3|4|18.2|-66.7\n"            // 6: duplicate
                     "0060|860Z200US0060|1|2|3|4|18.2|-66.7\n"              // 7: zip
                     "00605|860Z200US00605|1|2|3|4|N18.2|-66.7\n"           // 8: not a number
                     "00606|860Z200US00606|1|2|3|4|-90|180|\n"              // 9: good, a blank after
                     "00607|860Z200US00607|1|2|3|4|18|-66|x\n";             // 10: a field too many
  QuietLog q;
  EXPECT_EQ(pointsText(parseGazetteer(text, "gaz.txt", q.log)),
            "00601 18180555 -66749961\n00606 -90000000 180000000\n");
  EXPECT_EQ(q.text(),
            "gaz.txt:3: 7 fields, expected 8, skipped\n"
            "gaz.txt:4: bad latitude '90.5' (decimal degrees, -90 to 90), skipped\n"
            "gaz.txt:5: bad longitude '-180.25' (decimal degrees, -180 to 180), skipped\n"
            "gaz.txt:6: zip area 00601 already on line 2, skipped\n"
            "gaz.txt:7: bad zip area '0060' (5 digits), skipped\n"
            "gaz.txt:8: bad latitude 'N18.2' (decimal degrees, -90 to 90), skipped\n"
            "gaz.txt:10: 9 fields, expected 8, skipped\n");
  EXPECT_EQ(q.log.count(Defect::kFieldCount), 2u);
  EXPECT_EQ(q.log.count(Defect::kBadValue), 5u);
}

TEST(GazetteerTest, AHeaderLackingAColumnGivesNoPoints) {
  // The longitude column renamed.
  QuietLog q;
  std::string text = "GEOID\tINTPTLAT\tINTPTLON\n00601\t18.180555\t-66.749961\n";
  // The row below the header is good in itself, but without a known longitude column no point may
  // be made from it.
  EXPECT_EQ(parseGazetteer(text, "gaz.txt", q.log).size(), 0u);
  EXPECT_EQ(q.text(),
            "gaz.txt:1: the header lacks the column INTPTLONG, skipped\n"
            "gaz.txt: no zip area's point is taken from this file\n");
}

TEST(GazetteerTest, RefusesAFileWithNoneOfItsColumns) {
  // The empty text has no header line at all. In the last text GEOID_ZCTA5_20 merely begins with
  // GEOID, so a column name has to match as a whole.
  for (const std::string& text : {std::string(), std::string("zip\tcounty\n02108\tSuffolk\n"),
                                  std::string("GEOID_ZCTA5_20|NAMELSAD_COUNTY_20\n02108|Suffolk County\n")}) {
    SCOPED_TRACE(text);
    QuietLog q;
    try {
      parseGazetteer(text, "counties.txt", q.log);
      FAIL() << "taken as a Gazetteer file";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "counties.txt: not a Census Gazetteer file of zip areas: its header has none of the columns "
                   "GEOID, INTPTLAT and INTPTLONG");
    }
  }
}

TEST(GazetteerTest, ReadsTheFileOrTheZipHoldingIt) {
  TempDir tmp;
  std::string text = k2020Header + "02108\t393435\t0\t0.152\t0.000\t42.357603\t     -71.064482\n";
  writeFile(tmp / "2020_Gaz_zcta_national.txt", text);
  writeZip(tmp / "2020_Gaz_zcta_national.zip", {{"2020_Gaz_zcta_national.txt", text}});
  writeZip(tmp / "renamed.zip", {{"readme.pdf", "%PDF"}, {"2020_Gaz_zcta_national.txt", text}});
  // renamed.zip has no renamed.txt inside, so the reader has to find the text under another name
  // and pass over the PDF before it.
  for (const char* name : {"2020_Gaz_zcta_national.txt", "2020_Gaz_zcta_national.zip", "renamed.zip"}) {
    SCOPED_TRACE(name);
    QuietLog q;
    EXPECT_EQ(pointsText(readGazetteer(tmp / name, q.log)), "02108 42357603 -71064482\n");
  }
}

}  // namespace
}  // namespace samdb
