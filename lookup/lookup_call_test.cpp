/*
 * Runs lookupCall against a fake platform and a fake database and compares the reply file byte for
 * byte. The platform also logs the database functions asked, which shows what a lookup costs and
 * in which order: 4 asks for a record, 21 for a county, 23 for the new callsign and 24 for the old
 * one. The callsign tests share the fixture's setup; the information test builds a fresh platform
 * and run for each of its cases.
 */
#include "lookup/lookup_call.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fake_platform.h"
#include "protocol/ascii.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

using testdb::crlfLines;
using testdb::FakeDatabase;
using testdb::TestRecord;

// The two blanks before SAM are expected: one ends the edition text, the other begins the text
// that sourceLine puts after it.
const std::string kSource = "Information source is the DEC 2026  SAM CallSign database\r\n\r\n";
const std::string kInfoSource = "Information source will be the DEC 2026  SAM CallSign database\r\n\r\n";

// Holds the line end that belongs to the text itself. writeReply adds another, so tests without a
// white-pages entry expect one more CR LF before kSource.
std::string notFound(const std::string& callsign) {
  return "Call     = " + callsign + " Not in the SAM CallSign database at this time \r\n";
}

TestRecord usRecord(std::string callsign) {
  TestRecord r;
  r.callsign = std::move(callsign);
  r.licenseClass = 'E';
  r.last = "DOE";
  r.first = "JANE";
  r.address = "1 ELM ST";
  r.city = "DENVER";
  r.state = "CO";
  r.zip = "80202";
  r.birthYear = "61";
  return r;
}

class LookupCallTest : public ::testing::Test {
 protected:
  LookupCallTest() {
    // K0NEW is there as the target of the call-change tests.
    db.records = {usRecord("N0CALL"), usRecord("K0NEW")};
    db.counties = {{"80202", "DENVER"}};
    db.install(platform);
    run.request.replyFileName = "U123.OUT";
    run.setup.whitePagesPath = "NO";
    // 13 characters and 87 blanks make 100; the edition shown in the source line is cut from this.
    run.databaseInfo = "    DEC 2026 " + std::string(87, ' ');
    run.features = {true, true, true, true};
  }

  // Runs a callsign request; returns the callsign as lookupCall left it.
  std::string ask(std::string callsign) {
    lookupCall(run, callsign, " ");
    platform.closeAll();  // as the dispatcher does when it completes the reply
    return callsign;
  }
  // The substitute text equals no expected body, so a reply that was not written fails the
  // comparison with a readable message.
  std::string body() { return platform.fileBytes("U123.OUT").value_or("(no reply file)"); }
  void enableWhitePages() {
    run.setup.whitePagesPath = "C:\\WP\\";
    run.setup.whitePagesEnabled = true;
  }
  long calls(int function) {
    return std::count(platform.muxFunctions().begin(), platform.muxFunctions().end(), function);
  }

  // Declared before run, which is constructed from it and has to be destroyed first.
  FakePlatform platform;
  FakeDatabase db;
  // Qualified because testing::Test has a member function named Run, which would hide the type
  // inside the fixture.
  zelvano::Run run{platform};
};

TEST_F(LookupCallTest, FoundCallsignGetsTheReport) {
  // The old content must be gone from the body, which proves that the reply file is started afresh
  // and not appended to.
  platform.putFile("U123.OUT", "an earlier answer\r\n");
  EXPECT_EQ(ask("n0call"), "N0CALL");
  EXPECT_EQ(body(), crlfLines({"Call     = N0CALL", "Name     = JANE DOE ", "Address  = 1 ELM ST ",
                               "City     = DENVER CO 80202 ", "County   = DENVER ", "Class    = Extra",
                               "Born     = 1961", ""}) +
                        kSource);
  // The old callsign (24) is asked for although there is none, since the program cannot know that
  // beforehand.
  EXPECT_EQ(platform.muxFunctions(), (std::vector<int>{4, 21, 24}));
  EXPECT_EQ(run.requestPrefix, "");
  EXPECT_EQ(run.lastFileOpened, "U123.OUT");
}

TEST_F(LookupCallTest, UnknownCallsignWithoutWhitePages) {
  EXPECT_EQ(ask("W9XYZ"), "W9XYZ");
  EXPECT_EQ(body(), notFound("W9XYZ") + "\r\n" + kSource);
  EXPECT_EQ(platform.muxFunctions(), (std::vector<int>{4, 23}));
}

TEST_F(LookupCallTest, UnknownCallsignWithWhitePagesEntry) {
  enableWhitePages();
  platform.putFile("WP/9Z.WP", "C~W9XYZ Q~W9BBS.#CHI.IL.USA.NOAM N~BOB Z~60601 L~CHICAGO IL\r\n");
  ask("W9XYZ");
  EXPECT_EQ(body(), notFound("W9XYZ") +
                        crlfLines({"Information found in Wpages is:", "Call     = W9XYZ", "Name     = BOB",
                                   "Home BBS = W9BBS.#CHI.IL.USA.NOAM", "Zipcode  = 60601",
                                   "Location = CHICAGO IL", "Last on  = ", "Expires  = ", ""}) +
                        kSource);
  // The white-pages file is read in between, but writeReply sets the name again when it reopens
  // the reply.
  EXPECT_EQ(run.lastFileOpened, "U123.OUT");
}

TEST_F(LookupCallTest, ChangedCallsignIsFollowed) {
  db.newCalls = {{"N0OLD", "K0NEW"}};
  db.oldCalls = {{"K0NEW", "N0OLD"}};
  EXPECT_EQ(ask("N0OLD"), "K0NEW");
  // Two lines of 18 characters (11 for the label, 5 for the callsign, 2 for CR LF) and the first
  // two of the Name line make 38.
  EXPECT_EQ(body().substr(0, 38), "New Call = K0NEW\r\nOld Call = N0OLD\r\nNa");
  // The miss on N0OLD costs 4 and 23, the hit on K0NEW costs 4, 21 and 24.
  EXPECT_EQ(platform.muxFunctions(), (std::vector<int>{4, 23, 4, 21, 24}));
}

TEST_F(LookupCallTest, CallChangesAreNotAskedWithoutTheFeature) {
  // The change is in the database on purpose: with the flag off it must not be followed.
  db.newCalls = {{"N0OLD", "K0NEW"}};
  run.features.hasCallChanges = false;
  EXPECT_EQ(ask("N0OLD"), "N0OLD");
  EXPECT_EQ(body(), notFound("N0OLD") + "\r\n" + kSource);
}

TEST_F(LookupCallTest, ChainOfEightChangesIsFollowed) {
  // Links K0C0 to K0C1 and so on up to K0C8, exactly as many changes as are followed; only the
  // last callsign has a record.
  for (int i = 0; i < 8; ++i) db.newCalls["K0C" + std::to_string(i)] = "K0C" + std::to_string(i + 1);
  db.records.push_back(usRecord("K0C8"));
  EXPECT_EQ(ask("K0C0"), "K0C8");
  EXPECT_EQ(body().substr(0, 17), "New Call = K0C8\r\n");
}

// After eight changes, an even number, the two-callsign cycle is back at N0AAA, so that is the
// callsign left and shown.
TEST_F(LookupCallTest, CycleOfChangesEndsWithNotFound) {
  db.newCalls = {{"N0AAA", "N0BBB"}, {"N0BBB", "N0AAA"}};
  EXPECT_EQ(ask("N0AAA"), "N0AAA");
  EXPECT_EQ(body(), notFound("N0AAA") + "\r\n" + kSource);
  // One record request before the first change and one after each of the eight.
  EXPECT_EQ(calls(4), 9);
  EXPECT_EQ(calls(23), 8);
}

TEST_F(LookupCallTest, CanadianCallsignUsesTheCanadianLayout) {
  TestRecord ve;
  ve.callsign = "VE3ABC";
  ve.licenseClass = 'A';
  ve.last = "SMITH";
  ve.first = "JANE";
  ve.city = "OTTAWA";
  ve.state = "ON";
  ve.zip = "K1A 0B1";
  ve.canadian = true;
  db.records.push_back(ve);
  ask("VE3ABC");
  EXPECT_EQ(run.requestPrefix, "VE");
  EXPECT_EQ(body(), crlfLines({"Call     = VE3ABC", "Name     = JANE SMITH ",
                               "Address  =  ", "City     = OTTAWA ON K1A 0B1", "Class    = Advanced", ""}) +
                        kSource);
  // The Canadian layout asks for neither county nor old callsign, so the record request stands
  // alone.
  EXPECT_EQ(platform.muxFunctions(), (std::vector<int>{4}));
}

TEST_F(LookupCallTest, OddCallsignsGetTheNotFoundLine) {
  enableWhitePages();
  // An entry exists for N0CALL, so the request C~N0CALL checks that a callsign containing the
  // entry's own tag does not match it.
  platform.putFile("WP/5L.WP", "C~N0CALL Q~W0BBS N~JOHN\r\n");
  const std::string kNoEntry = "Home BBS = No Wpage data on file";
  struct Case {
    std::string callsign;
    std::string whitePages;  // what follows the not-found line
  };
  // The second callsign is written as two literals because b would otherwise be read as another
  // digit of the hex escape.
  const Case kCases[] = {
      {"/", ""},
      {std::string("A\x01"
                   "b"),
       ""},
      {std::string(50, '9'), kNoEntry},
      {"..\\..\\X", kNoEntry},  // looked up as 9X.WP under the white-pages path
      {"..\\..\\", ""},
      {"C~N0CALL", kNoEntry},
      {"\xff\xfe", ""},
      {"N0CALL/P", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.callsign);
    // The callsign comes back upper-cased even when nothing is found, and the not-found line shows
    // that form.
    std::string upper = ascii::upper(c.callsign);
    EXPECT_EQ(ask(c.callsign), upper);
    EXPECT_EQ(body(), notFound(upper) + c.whitePages + "\r\n" + kSource);
  }
}

TEST_F(LookupCallTest, InformationFile) {
  run.setup.samDataPath = "C:\\SAM\\";
  const std::string kLong(100000, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string body;
    // The reply file when the information file was read, the path of the information file when it
    // is missing.
    std::string lastFile;
  };
  const Case kCases[] = {
      {"lines", "Send QTH and a callsign\r\nQTH ZIP 12345\nlast line without break",
       crlfLines({"Send QTH and a callsign", "QTH ZIP 12345", "last line without break", ""}) + kInfoSource,
       "U123.OUT"},
      {"very long line", kLong + "\r\n", kLong + "\r\n\r\n" + kInfoSource, "U123.OUT"},
      {"no lines", "", "\r\n" + kInfoSource, "U123.OUT"},
      {"missing", std::nullopt,
       crlfLines({"File not available", "The Information file has not been provided by the sysop at this time"}) +
           kInfoSource,
       "C:\\SAM\\ZELVANO.REP"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    zelvano::Run r(p);
    r.request.replyFileName = "U123.OUT";
    r.setup.samDataPath = "C:\\SAM\\";
    r.databaseInfo = run.databaseInfo;
    // Puts something into the SAM folder, so that the missing case lacks the file and not the
    // folder too.
    p.putFile("SAM/keep", "");
    if (c.file) p.putFile("SAM/ZELVANO.REP", *c.file);
    // The mode argument selects the information answer; this variable exists because lookupCall
    // takes the callsign by reference.
    std::string unused = "?";
    lookupCall(r, unused, "?");
    EXPECT_EQ(p.fileBytes("U123.OUT"), c.body);
    EXPECT_EQ(r.lastFileOpened, c.lastFile);
    EXPECT_TRUE(p.muxFunctions().empty());
  }
}

}  // namespace
}  // namespace zelvano
