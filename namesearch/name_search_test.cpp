#include "namesearch/name_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "lookup/record_report.h"
#include "platform/fake_platform.h"
#include "protocol/sam_layout.h"
#include "samapi/fake_database.h"
#include "samapi/sam_api.h"

namespace zelvano {
namespace {

using testdb::TestRecord;

const std::string kCrlfText(kCrlf);

// Whole searches against the fake database's name order, served through the fake's
// multiplex handler.
class NameSearchTest : public ::testing::Test {
 protected:
  NameSearchTest() : run_(fake_) {
    run_.request.replyFileName = "U1.OUT";
    run_.databaseInfo = "    DEC 2026 " + std::string(87, ' ');
    db_.install(fake_);
  }

  void add(std::vector<TestRecord> records, bool ve = false) {
    for (TestRecord& r : records) {
      r.canadian = ve;
      db_.records.push_back(std::move(r));
    }
  }

  // Runs the request words (word 1 first) as a fresh request; the reply file's bytes.
  std::string search(const std::string& words) {
    std::vector<std::string> w(4);
    std::size_t n = 0;
    bool inWord = false;
    for (char c : words) {
      if (static_cast<unsigned char>(c) < 0x20) continue;
      if (c == ' ') {
        inWord = false;
        continue;
      }
      if (!inWord && w[n].size() > 0 && ++n == 4) break;
      inWord = true;
      w[n] += c;
    }
    run_.request.commandLine = "@U1 *" + words;
    run_.requestPrefix.clear();
    if (fake_.fileExists("U1.OUT")) fake_.deleteFile("U1.OUT");
    functionsBefore_ = fake_.muxFunctions().size();
    searchNames(run_, w[1], w[2], w[3], w[0]);
    return fake_.fileBytes("U1.OUT").value_or("<no reply file>");
  }

  // Calls of a function made by the last search.
  int calls(int function) const {
    const std::vector<int>& f = fake_.muxFunctions();
    return static_cast<int>(std::count(f.begin() + functionsBefore_, f.end(), function));
  }

  // CR LF and the report of each record, as the listing holds them.
  std::string listing(const std::vector<TestRecord>& records) {
    std::string text;
    for (const TestRecord& r : records) {
      std::string reply = testdb::recordReply(r, sam::kNameReply);
      text += kCrlfText + reportRecord(run_, r.callsign, reply, reply).report;
    }
    return text;
  }
  // The body of an answer that listed something.
  std::string answer(const std::string& text) {
    return text + kCrlfText + informationSourceLine(run_) + kCrlfText;
  }
  static std::string cut(std::string_view message, const std::string& continuation) {
    return kCrlfText + std::string(message) + kCrlfText + continuation;
  }

  const TestRecord& holder(const std::string& call) const {
    for (const TestRecord& r : db_.records)
      if (r.callsign == call) return r;
    throw std::runtime_error("no holder " + call);
  }
  std::vector<TestRecord> holders(const std::vector<std::string>& calls) const {
    std::vector<TestRecord> out;
    for (const std::string& c : calls) out.push_back(holder(c));
    return out;
  }

  FakePlatform fake_;
  zelvano::Run run_;
  testdb::FakeDatabase db_;
  std::size_t functionsBefore_ = 0;
};

TestRecord doe(std::string call, std::string first, std::string middle = "", char cls = 'E',
               std::string last = "DOE") {
  TestRecord r;
  r.callsign = std::move(call);
  r.licenseClass = cls;
  r.last = std::move(last);
  r.first = std::move(first);
  r.middle = middle.empty() ? ' ' : middle[0];
  r.address = "1 MAIN ST";
  r.city = "SPRINGS";
  r.state = "CO";
  r.zip = "80901";
  return r;
}

TEST_F(NameSearchTest, StopRulesAndNameTests) {
  struct Case {
    const char* words;
    std::vector<TestRecord> records;
    std::vector<std::string> listed;
    int reads;
  };
  std::vector<TestRecord> thirtyT;
  for (int i = 0; i < 30; ++i)
    thirtyT.push_back(doe("T" + std::to_string(10 + i), "A" + std::to_string(10 + i), "", 'T'));
  thirtyT.push_back(doe("E1", "ZED"));
  const Case cases[] = {
      // The fifth record is read, not tested.
      {"FIND JANE DOE",
       {doe("C1", "JANE"), doe("C2", "JANET"), doe("C3", "JOHN"), doe("C4", "KATE"), doe("C5", "LEE")},
       {"C1", "C2"},
       5},
      // A last name with a blank passes whatever the request.
      {"FIND DOE",
       {doe("C1", "ANN"), doe("C2", "BOB"), doe("C3", "CARL", "", 'E', "DOE JR"),
        doe("C4", "DAN", "", 'E', "DOEBLER"), doe("C5", "ED", "", 'E', "DOEHRING"),
        doe("C6", "FRED", "", 'E', "DOEHRING")},
       {"C1", "C2", "C3"},
       6},
      // A different middle initial is passed over without a miss.
      {"FIND JANE Q DOE",
       {doe("C1", "JANE"), doe("C2", "JANE", "Q"), doe("C3", "JANE", "R"), doe("C4", "JANET"), doe("C5", "JOHN"),
        doe("C6", "KATE"), doe("C7", "LEE")},
       {"C2"},
       6},
      // A continuation lists every DOE from the key on.
      {"MORE JANE DOE",
       {doe("C1", "ANN"), doe("C2", "JANE"), doe("C3", "JOHN"), doe("C4", "KATE"),
        doe("C5", "X", "", 'E', "DOEBLER"), doe("C6", "Y", "", 'E', "DOEHRING"),
        doe("C7", "Z", "", 'E', "DOEHRING")},
       {"C2", "C3", "C4"},
       6},
      // Class search: last names that begin with DOE, four other last names end it.
      {"EFIND DOE",
       {doe("C1", "ANN", "", 'T'), doe("C2", "BOB"), doe("C3", "CY", "", 'E', "DOEBLER"),
        doe("C4", "A", "", 'E', "FOX"), doe("C5", "A", "", 'E', "GREY"), doe("C6", "A", "", 'E', "HILL"),
        doe("C7", "A", "", 'E', "IVES"), doe("C8", "A", "", 'E', "JONES")},
       {"C2", "C3"},
       8},
      // Reads past the end count as other last names.
      {"EFIND JANE DOE", {doe("C1", "JANE", "", 'T'), doe("C2", "JANE"), doe("C3", "JOHN")}, {"C2"}, 8},
      // More than 25 passed over: the class E record is never reached.
      {"EFIND DOE", thirtyT, {}, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    db_.records.clear();
    add(c.records);
    std::string reply = search(c.words);
    EXPECT_EQ(calls(sam::kFnReadByPosition), c.reads);
    EXPECT_EQ(calls(sam::kFnNamePosition), 1);
    if (c.listed.empty()) EXPECT_EQ(reply, nothingFoundText(true) + kCrlfText);
    else EXPECT_EQ(reply, answer(listing(holders(c.listed))));
  }
}

TEST_F(NameSearchTest, SecondSearchByLastName) {
  add({doe("C1", "ANN"), doe("C2", "BOB"), doe("C3", "CARL", "", 'E', "DOE JR"),
       doe("C4", "DAN", "", 'E', "DOEBLER"), doe("C5", "ED", "", 'E', "DOEHRING")});
  EXPECT_EQ(search("FIND JANE DOE"),
            "Your data request FIND JANE DOE found nothing\r\n"
            "A second search for Lastname DOE found the following\r\n" +
                answer(listing(holders({"C1", "C2", "C3"}))));
  EXPECT_EQ(calls(sam::kFnNamePosition), 2);
  EXPECT_EQ(run_.sizeLimit, kSecondSearchSizeLimit);
}

TEST_F(NameSearchTest, NothingFound) {
  add({doe("C1", "ANN", "", 'E', "ADAMS"), doe("C2", "BOB", "", 'E', "SMITH")});
  struct Case {
    const char* words;
    std::string reply;
    int finds;
  };
  const Case cases[] = {
      {"FIND DOE",
       "Your data request FIND DOE found nothing\r\n"
       "A second search for Lastname DOE found the following\r\n" +
           nothingFoundText(false) + kCrlfText,
       2},
      {"MORE JANE DOE", nothingFoundText(false) + kCrlfText, 1},
      {"VEFIND DOE",
       "Your data request VEFIND DOE found nothing\r\n"
       "A second search for Lastname DOE found the following\r\n" +
           nothingFoundText(false) + kCrlfText,
       2},
      // No name words over a database without such records: a read that finds no record
      // never matches, not even the empty last name.
      {"FIND",
       "Your data request FIND found nothing\r\n"
       "A second search for Lastname  found the following\r\n" +
           nothingFoundText(false) + kCrlfText,
       2},
      {"VEFIND",
       "Your data request VEFIND found nothing\r\n"
       "A second search for Lastname  found the following\r\n" +
           nothingFoundText(false) + kCrlfText,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(search(c.words), c.reply);
    EXPECT_EQ(calls(sam::kFnNamePosition), c.finds);
    EXPECT_LE(calls(sam::kFnReadByPosition), 3 * c.finds);
  }
}

TEST_F(NameSearchTest, VeSearchUsesTheVeDatabase) {
  add({doe("N0AAA", "JANE")});
  add({doe("VE3AAA", "JANE"), doe("VE3BBB", "KIM")}, true);
  fake_.setTimes({"10:15:10", "10:15:20", "10:15:40"});
  std::string reply = search("VEFIND DOE");
  EXPECT_EQ(run_.requestPrefix, "VE");
  EXPECT_EQ(reply,
            answer(listing(holders({"VE3AAA", "VE3BBB"})) + cut(kTimeCutMessage, "QTH VEMORE KIM DOE\r\n")));
  for (const std::string& request : fake_.muxRequests())
    if (request[0] == sam::kFnNamePosition || request[0] == sam::kFnReadByPosition) {
      EXPECT_EQ(request[3], 1);
    }
  // Sent back, the continuation stays in the VE database.
  fake_.setTimes({"10:20:00"});
  EXPECT_EQ(search("VEMORE KIM DOE"), answer(listing(holders({"VE3BBB"}))));
}

// The listing is cut once it is longer than the size limit (5000, or 2000 with the
// second search's headings counted); the continuation, sent back, lists the rest.
TEST_F(NameSearchTest, CutBySizeAndContinued) {
  struct Case {
    const char* words;
    std::size_t headerSize;
    std::size_t total;  // listing plus heading
    bool cut;
  };
  const std::size_t header = secondSearchHeader("@U1 *FIND ZED DOE", "DOE").size();
  const Case cases[] = {
      {"FIND DOE", 0, 5000, false},
      {"FIND DOE", 0, 5001, true},
      {"FIND ZED DOE", header, 2000, false},
      {"FIND ZED DOE", header, 2001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + " " + std::to_string(c.total));
    // Holders whose addresses make the listing exactly c.total - headerSize long.
    db_.records.clear();
    std::size_t target = c.total - c.headerSize;
    TestRecord probe = doe("K000", "F000", "Q");
    probe.address = "";
    std::size_t base = listing({probe}).size();
    std::size_t n = (target + base + 34) / (base + 35);
    std::vector<TestRecord> does;
    for (std::size_t i = 0; i < n; ++i) {
      std::string number = std::to_string(1000 + i).substr(1);
      TestRecord h = doe(std::string("K") + number, std::string("F") + number, "Q");
      std::size_t extra = (target - n * base) / n + (i < (target - n * base) % n ? 1 : 0);
      h.address = std::string(extra, 'A');
      does.push_back(h);
    }
    ASSERT_EQ(listing(does).size(), target);
    add(does);
    add({doe("X1", "A", "", 'E', "DOEBLER"), doe("X2", "A", "", 'E', "DOEHRING")});

    std::string reply = search(c.words);
    std::string heading = c.headerSize ? secondSearchHeader(run_.request.commandLine, "DOE") : "";
    const TestRecord& last = does.back();
    if (!c.cut) {
      EXPECT_EQ(reply, heading + answer(listing(does)));
      continue;
    }
    std::string more = "QTH MORE " + last.first + " Q DOE\r\n";
    EXPECT_EQ(reply, heading + answer(listing(does) + cut(kSizeCutMessage, more)));
    EXPECT_EQ(search(more.substr(4, more.size() - 6)), answer(listing({last})));
  }
}

// A class search cut by size ends with a continuation that, sent back, lists the same
// class from the record where the listing was cut.
TEST_F(NameSearchTest, ClassSearchContinuesItsClass) {
  std::vector<TestRecord> extras;
  for (int i = 0; i < 60; ++i) {
    std::string n = std::to_string(100 + i).substr(1);
    TestRecord r = doe("K" + n, "F" + n, "Q", i % 3 == 2 ? 'T' : 'E', "BIGNAME");
    r.address = std::string(35, 'A');
    if (r.licenseClass == 'E') extras.push_back(r);
    add({r});
  }
  add({doe("X1", "A", "", 'E', "BIGNAMES"), doe("X2", "A", "", 'E', "SMALL")});
  // The listing is cut after the first report that takes it past 5000 characters.
  std::size_t cutAt = 1;
  while (cutAt < extras.size() &&
         listing(std::vector<TestRecord>(extras.begin(), extras.begin() + cutAt)).size() <= kNameSizeLimit)
    ++cutAt;
  ASSERT_LT(cutAt, extras.size());
  const TestRecord& named = extras[cutAt - 1];
  std::string more = "EMORE " + named.first + " Q BIGNAME";
  EXPECT_EQ(search("EFIND BIGNAME"),
            answer(listing(std::vector<TestRecord>(extras.begin(), extras.begin() + cutAt)) +
                   cut(kSizeCutMessage, "QTH " + more + "\r\n")));

  std::vector<TestRecord> rest(extras.begin() + cutAt - 1, extras.end());
  rest.push_back(holder("X1"));  // its last name begins with BIGNAME
  EXPECT_EQ(search(more), answer(listing(rest)));
  EXPECT_EQ(run_.requestPrefix, "E");
}

TEST_F(NameSearchTest, CutByTime) {
  add({doe("C1", "ANN"), doe("C2", "BOB"), doe("C3", "CAT"), doe("C4", "A", "", 'E', "DOEBLER"),
       doe("C5", "A", "", 'E', "DOEHRING")});
  struct Case {
    std::vector<std::string> times;  // the start, then one per limit test
    const char* words;
    std::vector<std::string> listed;
    const char* continuation;  // empty: not cut
  };
  const Case cases[] = {
      {{"10:15:50", "10:16:19", "10:16:20"}, "FIND DOE", {"C1", "C2"}, "QTH MORE BOB DOE\r\n"},
      {{"10:15:10", "10:15:40"}, "FIND DOE", {"C1"}, "QTH MORE ANN DOE\r\n"},
      {{"10:15:10", "10:15:39", "10:16:01"}, "FIND DOE", {"C1", "C2"}, "QTH MORE BOB DOE\r\n"},
      {{"10:15:10", "10:15:39"}, "FIND DOE", {"C1", "C2", "C3"}, ""},
      {{"10:15:50", "10:17:19"}, "FIND DOE", {"C1", "C2", "C3"}, ""},
      // Misses are tested too: the cut can come before anything was listed.
      {{"10:15:10", "10:15:45"}, "FIND AL DOE", {}, "QTH MORE ANN DOE\r\n"},
      {{"10:15:10", "10:15:20", "10:15:45"}, "FIND BOB DOE", {"C2"}, "QTH MORE CAT DOE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + (" " + c.times.back()));
    fake_.setTimes(c.times);
    std::string reply = search(c.words);
    std::string text = listing(holders(c.listed));
    if (*c.continuation) text += cut(kTimeCutMessage, c.continuation);
    if (c.listed.empty()) EXPECT_EQ(reply, text + kCrlfText);  // no "Sorry", no second search, no source line
    else EXPECT_EQ(reply, answer(text));
    EXPECT_EQ(calls(sam::kFnNamePosition), 1);
  }
  // Records that fail a class search's test skip the limit test.
  fake_.setTimes({"10:15:10", "10:15:45"});
  EXPECT_EQ(search("TFIND DOE"), nothingFoundText(true) + kCrlfText);
}

TEST_F(NameSearchTest, UnansweredFindEndsTheRun) {
  add({doe("C1", "ANN")});
  db_.unanswered.insert(sam::kFnNamePosition);
  try {
    search("FIND DOE");
    ADD_FAILURE() << "no run error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number, 5);
  }
  EXPECT_FALSE(fake_.fileExists("U1.OUT"));
}

// Whatever the words, the answer is a listing or the "Sorry" lines.
TEST_F(NameSearchTest, OddWords) {
  add({doe("C1", "ANN"), doe("C2", "BOB", "", 'E', "DOE JR"), doe("C3", "A", "", 'E', " ")});
  const std::string sixty(60, 'X');
  const char* const words[] = {"FIND",
                               "EFIND",
                               "VEFIND",
                               "MORE",
                               "VEMORE",
                               "FIND ___",
                               "FIND _ _ _",
                               "FIND - - -",
                               "FIND \xC9\xFF\x80",
                               "MORE ___ ___ ___",
                               "?FIND DOE",
                               "FINDMORE DOE",
                               "MOREFIND DOE"};
  std::vector<std::string> requests(std::begin(words), std::end(words));
  requests.push_back("FIND " + sixty);
  requests.push_back("FIND " + sixty + " " + sixty + " " + sixty);
  for (const std::string& w : requests) {
    SCOPED_TRACE(w);
    std::string reply = search(w);
    bool listed = reply.find("Call     = ") != std::string::npos;
    bool sorry = reply.find(nothingFoundText(false)) != std::string::npos;
    EXPECT_NE(listed, sorry);
    if (listed) {
      EXPECT_TRUE(reply.ends_with(informationSourceLine(run_) + "\r\n"));
    }
  }
}

// A continuation built from a record with odd names, sent back, is a request like any.
TEST_F(NameSearchTest, ContinuationFromOddNames) {
  struct Case {
    TestRecord record;
    const char* words;  // a search that finds it
    bool listedAgain;
  };
  const Case cases[] = {
      {doe("C1", "MARY ANN", "", 'E', "O'NEIL"), "FIND MARY_ANN O'NEIL", true},
      {doe("C2", "JOSE", "M", 'E', "DE LA CRUZ"), "FIND JOSE DE_LA_CRUZ", true},
      {doe("C3", "ANN", "", 'E', "ABCDEFGHIJKLMNOPQRSTU"), "FIND ABCDEFGHIJKLMNOPQRSTUVW", true},
      {doe("C4", "ALEXANDRINAS", "", 'E', "DOE"), "FIND DOE", true},  // first name reads empty
      {doe("C5", "J\xD6RG", "", 'E', "M\xDCLLER"), "FIND J\xD6RG M\xDCLLER", true},
      {doe("C6", "ANN", "", 'E', "SMITH-JONES"), "MORE ANN SMITH-JONES", false},
      {doe("C7", "JANE", "", 'E', ""), "FIND", false},
      {doe("C8", "A\tB", "", 'E', "C\x01D"), "MORE A B C D", false},
      // A first name that fills its field, or none: the request still starts at the record.
      {doe("C9", "ALEXANDRINAS", "Q", 'E', "DOE"), "FIND DOE", true},
      {doe("C10", "", "", 'E', "OAK RADIO CLUB"), "FIND _ OAK_RADIO_CLUB", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    db_.records.clear();
    add({c.record});
    fake_.setTimes({"10:15:10", "10:15:45"});
    std::string first = search(c.words);
    std::size_t at = first.find("QTH ");
    ASSERT_NE(at, std::string::npos) << first;
    std::string more = first.substr(at + 4, first.find("\r\n", at) - at - 4);
    std::string again;
    ASSERT_NO_THROW(again = search(more)) << more;
    bool listed = again.find("Call     = " + c.record.callsign + "\r\n") != std::string::npos;
    if (c.listedAgain) {
      EXPECT_TRUE(listed) << more << "\n" << again;
    }
  }
}

}  // namespace
}  // namespace zelvano
