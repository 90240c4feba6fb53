// Whole ZIP requests against samdb serve and the zip index files samdb build writes.

#include <string>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

const std::string kSource = "Information source is the DEC 2026  SAM CallSign database\r\n";
const std::string kNoMatch =
    "Nothing  matching  your  subject search criteria was found.\r\n"
    "You may send another request with an alternate search specification.\r\n\r\n";

// Callsigns KA0AAA, KA0AAB, ... in records-file order.
std::string callsign(int i) {
  std::string call = "KA0";
  for (int d : {i / 676 % 26, i / 26 % 26, i % 26}) call += static_cast<char>('A' + d);
  return call;
}

std::string usRow(const std::string& call, const std::string& zip, const std::string& last = "DOE") {
  return row(
      {"US", call, "E", last, "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", zip, "", "", "", "", "", "", "0", ""});
}

std::string reportOf(const std::string& call, const std::string& zip, const std::string& last = "DOE") {
  return "Call     = " + call + "\r\nName     = JANE Q " + last + " \r\nAddress  = 1 MAIN ST \r\n" +
         "City     = SPRINGS CO " + zip + " \r\nCounty   = EL PASO \r\nClass    = Extra\r\n";
}

std::string summaryOf(const std::string& call, const std::string& zip) {
  return call + " JANE Q DOE 1 MAIN ST SPRINGS CO " + zip + " \r\n";
}

class ZipSearchE2eTest : public E2eTest {
 protected:
  // Records: 2 in 80901 (and one each in 80911 and 81901, same prefix or suffix),
  // 80 in 80903, 250 in 80904; none in 80905.
  void SetUp() override {
    E2eTest::SetUp();
    std::string rows = usRow("N0ZIP", "80901") + usRow("K0ZIP", "80901", "ROE") + usRow("W0ZIP", "80911") +
                       usRow("AB0ZIP", "81901") +
                       row({"VE", "VE3ZIP", "B", "TREMBLAY", "LUC", "", "1 RUE", "OTTAWA", "ON", "K1A 0B1", "", "",
                            "", "", "", "", "0", ""});
    for (int i = 0; i < kCondensed; ++i) rows += usRow(callsign(i), "80903");
    for (int i = kCondensed; i < kCondensed + kList; ++i) rows += usRow(callsign(i), "80904");
    std::string counties;
    for (const char* zip : {"80901", "80903", "80904", "80911"}) counties += std::string(zip) + "\tEL PASO\n";
    startDatabase(rows, counties);
    writeSetup();
  }

  static constexpr int kCondensed = 80;  // about 10,000 characters of reports
  static constexpr int kList = 250;      // about 11,000 characters of summary lines
};

TEST_F(ZipSearchE2eTest, FullReportsWhenTheyFit) {
  Result r = request("ZIP 80901");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(reply(), "\r\n" + reportOf("N0ZIP", "80901") + "\r\n" + reportOf("K0ZIP", "80901", "ROE") + "\r\n" +
                         kSource + bannerLine() + "\r\n");
}

TEST_F(ZipSearchE2eTest, CondensedListWhenReportsOverflow) {
  request("ZIP 80903");
  std::string expected = "Condensed reply, re-request desired name by Callsign for added information\r\n\r\n";
  for (int i = 0; i < kCondensed; ++i) expected += summaryOf(callsign(i), "80903");
  EXPECT_EQ(reply(), expected + "\r\n" + kSource + bannerLine() + "\r\n");
}

TEST_F(ZipSearchE2eTest, CallsignListWhenSummariesOverflow) {
  request("ZIP 80904");
  std::string expected = "Full reply will be too large, List of Callsigns only for Zipcode 80904\r\n\r\n";
  for (int i = 0; i < kList; ++i) {
    if (i % 11 == 10) expected += "\r\n";
    expected += callsign(kCondensed + i) + " ";
  }
  EXPECT_EQ(reply(), expected + "\r\n" + kSource + bannerLine() + "\r\n");
}

TEST_F(ZipSearchE2eTest, NoMatchWithoutSourceLine) {
  // No record; a prefix with no records; no zip word; longer than a zip code; a word
  // whose first characters are not a file name's.
  for (const char* words : {"ZIP 80905", "ZIP 55555", "ZIP", "ZIP 80901-1234", "ZIPCODE ..901"}) {
    SCOPED_TRACE(words);
    Result r = request(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(reply(), kNoMatch + bannerLine() + "\r\n");
  }
}

}  // namespace
}  // namespace zelvano::e2e
