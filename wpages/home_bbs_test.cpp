/*
 * Checks the white-pages lookup from the inside out. Table-driven tests first cover the pure
 * steps: callsign to bucket digit, digit to file name, file contents to answer text. The fixture
 * tests then run lookupHomeBbs whole against an in-memory platform, where the steps are joined by
 * file access, run.lastFileOpened and the catching of RunError. The order of platform calls inside
 * a lookup matters here, because the failure test picks the failing call by its position.
 */
#include "wpages/home_bbs.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "platform/run_error.h"

namespace zelvano {
namespace {

std::string crlfLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) (text += l) += "\r\n";
  return text;
}

TEST(HomeBbsTest, BucketDigitBySecondLastCharacter) {
  struct Case {
    std::string callsign;
    std::optional<char> digit;
  };
  // Letters are tested at the edges of their groups, so a shifted table shows up: B gives 1 but C
  // gives 2. N0CALL is filed by its second-last character, L, under 5. The byte 80h is a literal
  // of its own, since a following A would be read as part of the hex escape; the embedded NUL
  // needs the explicit length.
  static const Case kCases[] = {
      {"N0CALL", '5'},
      {"W1AW", '1'},
      {"K9Z0", '9'},
      {"AA00", '0'},
      {"A99A", '0'},
      {"XAX", '1'},
      {"XBX", '1'},
      {"XCX", '2'},
      {"XEX", '2'},
      {"XFX", '3'},
      {"XHX", '3'},
      {"XIX", '4'},
      {"XKX", '4'},
      {"XLX", '5'},
      {"XNX", '5'},
      {"XOX", '6'},
      {"XQX", '6'},
      {"XRX", '7'},
      {"XTX", '7'},
      {"XUX", '8'},
      {"XWX", '8'},
      {"AXA", '9'},
      {"AZA", '9'},
      {"A[A", '9'},
      {"A`A", '9'},
      {"AaA", '9'},
      {"AzA", '9'},
      {"K", '4'},
      {"7", '0'},
      {"", std::nullopt},
      {"A/A", std::nullopt},
      {"A-A", std::nullopt},
      {"A@A", std::nullopt},
      {"A{A", std::nullopt},
      {"A A", std::nullopt},
      {"A\x80"
       "A",
       std::nullopt},
      {std::string("A\0A", 3), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.callsign);
    EXPECT_EQ(bucketDigit(c.callsign), c.digit);
  }
}

TEST(HomeBbsTest, FileNames) {
  struct Case {
    const char* layout;
    std::string callsign;
    std::optional<std::string> name;
  };
  // Both of the last two characters must pass: N0CAL. has a valid bucket from its L, yet the final
  // dot may not enter a path. W1AZ9 gives 99.WP, the first 9 from Z and the second from the
  // callsign itself.
  static const Case kCases[] = {
      {"", "N0CALL", "C:\\WP\\5L.WP"}, {"X", "N0CALL", "C:\\WP\\5L.WP"}, {"S", "N0CALL", "C:\\WP\\0L.WP"},
      {"S", "A/A", std::nullopt},  // outside the table under every layout
      {"", "K", "C:\\WP\\4K.WP"},      {"", "W1AZ9", "C:\\WP\\99.WP"},   {"", "N0CALL/", std::nullopt},
      {"", "N0CAL.", std::nullopt},    {"", "N0CA\\", std::nullopt},     {"S", "N0CAL.", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.callsign + " layout " + c.layout);
    EXPECT_EQ(whitePagesFileName("C:\\WP\\", c.layout, c.callsign), c.name);
  }
}

TEST(HomeBbsTest, TextFromFileContents) {
  const std::string kFull = "C~N0CALL Q~W0BBS.#NOCAL.IL.USA.NOAM N~JOHN Z~12345 L~SPRING FIELD\r\n";
  struct Case {
    const char* name;
    std::string contents;
    const char* mode;
    std::string text;
  };
  // An unterminated record gives empty text, which differs from the "No Wpage data" answer for a
  // callsign that is not found. The home BBS is cut at the next blank but not trimmed, so as the
  // last field it keeps the CR. Location takes the rest of the line, including tags that are also
  // read as fields of their own.
  const Case kCases[] = {
      {"one line", kFull, "", "Home BBS = W0BBS.#NOCAL.IL.USA.NOAM"},
      {"full block", kFull, "NO",
       crlfLines({"Information found in Wpages is:", "Call     = N0CALL", "Name     = JOHN",
                  "Home BBS = W0BBS.#NOCAL.IL.USA.NOAM", "Zipcode  = 12345", "Location = SPRING FIELD",
                  "Last on  = ", "Expires  = "})},
      {"tags in any order, later line",
       "C~K1ABC Q~K1BBS\r\nC~N0CALL L~HOME E~261231 O~261201\x01 Q~W0BBS N~JO\r\n", "NO",
       crlfLines({"Information found in Wpages is:", "Call     = N0CALL", "Name     = JO", "Home BBS = W0BBS",
                  "Zipcode  = ", "Location = HOME E~261231 O~261201\x01 Q~W0BBS N~JO", "Last on  = 261201",
                  "Expires  = 261231"})},
      {"home BBS last keeps its CR", "C~N0CALL N~JOHN Q~W0BBS\r\n", "", "Home BBS = W0BBS\r"},
      {"no home BBS tag", "C~N0CALL N~JOHN\r\n", "", "Home BBS = "},
      {"first tag counts", "C~N0CALL Q~ONE Q~TWO\n", "", "Home BBS = ONE"},
      {"longer callsign is no match", "C~N0CALLX Q~W0BBS\r\n", "", "Home BBS = No Wpage data on file"},
      {"letter case matters", "c~N0CALL Q~W0BBS\r\nC~n0call Q~W0BBS\r\n", "NO",
       "Home BBS = No Wpage data on file"},
      {"empty file", "", "NO", "Home BBS = No Wpage data on file"},
      {"binary file", std::string("\0\xff\r\nC~\0N0CALL \n", 14), "", "Home BBS = No Wpage data on file"},
      {"last line without line feed", "C~K1ABC Q~K1BBS\r\nC~N0CALL Q~W0BBS\r", "", ""},
      {"last line without line feed, full", "C~N0CALL Q~W0BBS", "NO", ""},
      {"anywhere in the file", "junk C~N0CALL Q~W0BBS\n", "", "Home BBS = W0BBS"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(whitePagesText(c.contents, "N0CALL", c.mode), c.text);
  }
}

class HomeBbsLookupTest : public ::testing::Test {
 protected:
  HomeBbsLookupTest() {
    run.setup.whitePagesPath = "C:\\WP\\";
    run.setup.whitePagesEnabled = true;
  }
  FakePlatform platform;
  // Declared after platform because it is built from it. The qualified name is needed: inside a
  // fixture, plain Run would find the member of testing::Test.
  zelvano::Run run{platform};
};

TEST_F(HomeBbsLookupTest, ReadsTheCallsignsFile) {
  platform.putFile("WP/5L.WP", "C~N0CALL Q~W0BBS N~JOHN\r\n");
  // A different home BBS in each file shows which one was read.
  platform.putFile("WP/0L.WP", "C~N0CALL Q~W0BBS.S N~JOHN\r\n");
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), "Home BBS = W0BBS");
  EXPECT_EQ(run.lastFileOpened, "C:\\WP\\5L.WP");
  run.setup.whitePagesLayout = "S";
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), "Home BBS = W0BBS.S");
  EXPECT_EQ(run.lastFileOpened, "C:\\WP\\0L.WP");
}

TEST_F(HomeBbsLookupTest, MissingFileIsNoDataAndStaysMissing) {
  // Makes the WP directory exist, so that just the file is missing; a missing directory would give
  // empty text instead.
  platform.putFile("WP/other.txt", "");
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL", "NO"), "Home BBS = No Wpage data on file");
  EXPECT_FALSE(platform.fileBytes("WP/5L.WP"));
}

TEST_F(HomeBbsLookupTest, NoLookupOutsideTheTable) {
  // The name is refused before lastFileOpened is set, so the earlier value must survive.
  run.lastFileOpened = "EARLIER";
  EXPECT_EQ(lookupHomeBbs(run, "A/A", "NO"), "");
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL/..", "NO"), "");
  EXPECT_EQ(run.lastFileOpened, "EARLIER");
}

TEST_F(HomeBbsLookupTest, FailuresGiveNothingAndLaterCallsWork) {
  platform.putFile("WP/5L.WP", "C~N0CALL Q~W0BBS N~JOHN\r\n");
  struct Case {
    const char* name;
    std::string path;
    int failAt;  // file operation that fails, 0 = none
  };
  // Positions follow the calls of one lookup: close, open, length, read, close. In the last case
  // the answer is already built and must still be dropped.
  static const Case kCases[] = {
      {"no such directory", "C:\\NOWHERE\\", 0},
      {"path through a file", "C:\\WP\\5L.WP\\", 0},
      {"close before opening fails", "C:\\WP\\", 1},
      {"open fails", "C:\\WP\\", 2},
      {"length fails", "C:\\WP\\", 3},
      {"read fails", "C:\\WP\\", 4},
      {"close fails", "C:\\WP\\", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    run.setup.whitePagesPath = c.path;
    if (c.failAt) platform.failFileOperation(c.failAt, 57);
    EXPECT_NO_THROW(EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), ""));
    run.setup.whitePagesPath = "C:\\WP\\";
    // A failed close may leave the slot open; the next lookup recovers by closing it before
    // opening.
    EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), "Home BBS = W0BBS");
  }
}

TEST_F(HomeBbsLookupTest, FileLengthLimit) {
  const std::string line = "C~N0CALL Q~W0BBS\n";
  // The record is 17 bytes, so 32,750 filler bytes reach the limit of 32,767 exactly. Placed at
  // the end, it is found only if the whole file is read.
  platform.putFile("WP/5L.WP", std::string(32767 - line.size(), 'x') + line);
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), "Home BBS = W0BBS");
  platform.putFile("WP/5L.WP", std::string(32768 - line.size(), 'x') + line);
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), "");
  // The slot must also be closed after a file is refused for its length, so a short file works
  // again.
  platform.putFile("WP/5L.WP", line);
  EXPECT_EQ(lookupHomeBbs(run, "N0CALL", ""), "Home BBS = W0BBS");
}

}  // namespace
}  // namespace zelvano
