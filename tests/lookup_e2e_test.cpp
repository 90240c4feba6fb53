// Whole callsign and information requests against samdb serve, with white pages.

#include <string>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

// Shared by the callsign replies; the information file's reply says "will be" and spells out its
// own line.
const std::string kSource = "\r\nInformation source is the DEC 2026  SAM CallSign database\r\n\r\n";
const std::string kTrailer = "73 de the sysop\r\n";

// Runs the base SetUp first, then gives every test the same three records, white pages, setup and
// trailer. W1NEW and VE3ABC have no white pages entry, and K9ZZZ has nothing else.
class LookupE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // Dates are a day of the year and a year. For N0CALL, 67 and 362 are December 28, 1967; 308
    // and 29 are November 4, 2029; 218 and 96 are August 5, 1996. W1NEW's licence year 121 counts
    // from 1900, giving 2021.
    startDatabase(row({"US", "N0CALL", "E", "DOE", "JANE", "Q", "1 MAIN ST", "SPRINGS", "CO", "80901", "67", "362",
                       "308", "29", "218", "96", "0", ""}) +
                      row({"US", "W1NEW", "G", "HOLLOWAY", "GRACE", "M", "2 LAKE ST", "SPRINGS", "CO", "80901",
                           "54", "100", "364", "29", "41", "121", "0", "WA1OLD"}) +
                      row({"VE", "VE3ABC", "A", "TREMBLAY", "MARIE", "", "976 ELM ST", "OTTAWA", "ON", "K1A 0B1",
                           "", "", "", "", "", "", "0", ""}),
                  "80901\tEL PASO\n");
    // The slash at the end is needed, as the file names are appended straight to this string.
    const std::string wp = (root_ / "wp").string() + "/";
    writeFile(wp + "5L.WP", "C~WB5MNL Q~WB5BBS N~AL\r\nC~N0CALL Q~W0BBS.#SCO.CO.USA.NOAM N~JANE\r\n");
    writeFile(wp + "9Z.WP", "C~K9ZZZ Q~K9BBS.#CHI.IL.USA.NOAM N~BOB Z~60601 O~261201 E~271201 L~LAKESIDE IL\r\n");
    writeSetup(wp, "X");
    writeFile(dataDir_ / "ZELVANO.TRL", kTrailer);
  }
};

// The request is in lower case and the reply in upper. The county comes from the zip code's line
// in the county list, the home BBS from the Q~ field in the white pages.
TEST_F(LookupE2eTest, FoundCallsign) {
  request("n0call");
  EXPECT_EQ(reply(),
            "Call     = N0CALL\r\n"
            "Name     = JANE Q DOE \r\n"
            "Address  = 1 MAIN ST \r\n"
            "City     = SPRINGS CO 80901 \r\n"
            "County   = EL PASO \r\n"
            "Class    = Extra\r\n"
            "Born     = December 28, 1967\r\n"
            "Licensed = August 5, 1996\r\n"
            "Expires  = November 4, 2029\r\n"
            "Home BBS = W0BBS.#SCO.CO.USA.NOAM\r\n" +
                kSource + kTrailer + bannerLine() + "\r\n");
}

// WA1OLD has no record of its own; it stands only in the last column of W1NEW's row, and the reply
// gives both calls.
TEST_F(LookupE2eTest, ChangedCallsignIsFollowed) {
  request("WA1OLD");
  EXPECT_EQ(reply(),
            "New Call = W1NEW\r\n"
            "Old Call = WA1OLD\r\n"
            "Name     = GRACE M HOLLOWAY \r\n"
            "Address  = 2 LAKE ST \r\n"
            "City     = SPRINGS CO 80901 \r\n"
            "County   = EL PASO \r\n"
            "Class    = General\r\n"
            "Born     = April 10, 1954\r\n"
            "Licensed = February 10, 2021\r\n"
            "Expires  = December 30, 2029\r\n"
            "Home BBS = No Wpage data on file\r\n" +
                kSource + kTrailer + bannerLine() + "\r\n");
}

// The empty date columns leave out the Born, Licensed and Expires lines, and there is no County
// line. The postal code has no space after it, unlike a zip code.
TEST_F(LookupE2eTest, CanadianCallsign) {
  request("VE3ABC");
  EXPECT_EQ(reply(),
            "Call     = VE3ABC\r\n"
            "Name     = MARIE TREMBLAY \r\n"
            "Address  = 976 ELM ST \r\n"
            "City     = OTTAWA ON K1A 0B1\r\n"
            "Class    = Advanced\r\n"
            "Home BBS = No Wpage data on file\r\n" +
                kSource + kTrailer + bannerLine() + "\r\n");
}

// The values come from the tagged fields of 9Z.WP: O~261201 becomes "Last on" and E~271201
// "Expires", both printed as they stand.
TEST_F(LookupE2eTest, UnknownCallsignWithWhitePagesEntry) {
  request("K9ZZZ");
  EXPECT_EQ(reply(),
            "Call     = K9ZZZ Not in the SAM CallSign database at this time \r\n"
            "Information found in Wpages is:\r\n"
            "Call     = K9ZZZ\r\n"
            "Name     = BOB\r\n"
            "Home BBS = K9BBS.#CHI.IL.USA.NOAM\r\n"
            "Zipcode  = 60601\r\n"
            "Location = LAKESIDE IL\r\n"
            "Last on  = 261201\r\n"
            "Expires  = 271201\r\n" +
                kSource + kTrailer + bannerLine() + "\r\n");
}

// The file's text comes first and unchanged, followed by the source line, trailer and banner.
TEST_F(LookupE2eTest, InformationFile) {
  writeFile(dataDir_ / "ZELVANO.REP", "Send QTH and a callsign.\r\nQTH ZIP 80901 lists a zip code.\r\n");
  request("?");
  EXPECT_EQ(reply(),
            "Send QTH and a callsign.\r\n"
            "QTH ZIP 80901 lists a zip code.\r\n"
            "\r\nInformation source will be the DEC 2026  SAM CallSign database\r\n\r\n" +
                kTrailer + bannerLine() + "\r\n");
}

}  // namespace
}  // namespace zelvano::e2e
