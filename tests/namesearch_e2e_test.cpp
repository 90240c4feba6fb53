// Whole name searches: zelvano against samdb serve, replies compared byte for byte.

#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

// Fills a small database with made-up holders, sends one search per request and checks the reply
// text. Row builders make the records and a matching report builder makes the text expected for
// them, so exact replies can be put together from parts. The tests of long listings instead pick
// the callsigns out of a reply, take the continuation request it offers and send that back, to see
// that the two listings join without a gap. In each test the database and the setup file must be
// in place before the first search.
const char* const kSource = "Information source is the DEC 2026  SAM CallSign database\r\n";

// The last name comes before the first name here, but reports print the first name first: DOE,
// JANE, Q is shown as "JANE Q DOE ".
std::string us(const std::string& call, const std::string& cls, const std::string& last, const std::string& first,
               const std::string& middle = "", const std::string& address = "1 MAIN ST") {
  return row(
      {"US", call, cls, last, first, middle, address, "SPRINGS", "CO", "80901", "", "", "", "", "", "", "0", ""});
}

// The class is fixed at A, which reports show as Advanced.
std::string ve(const std::string& call, const std::string& last, const std::string& first) {
  return row({"VE", call, "A", last, first, "", "2 RUE ELGIN", "OTTAWA", "ON", "K1A 0B1", "", "", "", "", "", "",
              "0", ""});
}

// The report of a record built by us(): no county, no birth year, no optional lines.
std::string usReport(const std::string& call, const std::string& name, const std::string& cls,
                     const std::string& address = "1 MAIN ST") {
  // The name must be passed with its closing blank, while the blank after the address is added
  // here.
  return "Call     = " + call + "\r\nName     = " + name + "\r\nAddress  = " + address +
         " \r\nCity     = SPRINGS CO 80901 \r\nClass    = " + cls + "\r\n";
}

// Every callsign reported in a reply, in order.
std::vector<std::string> reportedCalls(const std::string& reply) {
  std::vector<std::string> calls;
  const std::string label = "Call     = ";
  // Only the labels are searched for, so the text between reports does not matter. A last call
  // without a line break would be taken to the end of the reply.
  for (std::size_t at = reply.find(label); at != std::string::npos; at = reply.find(label, at + 1)) {
    std::size_t start = at + label.size();
    calls.push_back(reply.substr(start, reply.find("\r\n", start) - start));
  }
  return calls;
}

class NameSearchE2eTest : public E2eTest {
 protected:
  // Also checks that the run ended with status 0 and a silent console, so each search in these
  // tests is held to that.
  std::string ask(const std::string& words) {
    Result r = request(words);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, "");
    return reply().value_or("<no reply>");
  }
  std::string completed(const std::string& body) { return body + bannerLine() + "\r\n"; }
};

// The continuation request a cut reply carries, without "QTH " and the line break; empty
// when the reply has none.
std::string continuationIn(const std::string& reply) {
  std::size_t at = reply.find("\r\nQTH ");
  if (at == std::string::npos) return {};
  // Skips the line break (2) and "QTH " (4). The line break in the pattern makes sure that QTH
  // begins a line.
  at += 6;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

TEST_F(NameSearchE2eTest, PlainClassAndVeSearches) {
  startDatabase(us("N0AAA", "E", "DOE", "JANE", "Q") + us("N0BBB", "T", "DOE", "JANET") +
                us("N0CCC", "E", "DOE", "JOHN") + us("N0EEE", "G", "DOE JR", "JANE") +
                us("N0FFF", "E", "DOEBLER", "JANE") + ve("VE3AAA", "DOE", "JANE") + ve("VE3BBB", "DOE", "PAUL"));
  writeSetup();

  // DOE JOHN is the first miss; DOE JR passes with its blank; DOEBLER is the second miss.
  EXPECT_EQ(ask("FIND JANE DOE"), completed("\r\n" + usReport("N0AAA", "JANE Q DOE ", "Extra") + "\r\n" +
                                            usReport("N0BBB", "JANET DOE ", "Technician") + "\r\n" +
                                            usReport("N0EEE", "JANE DOE JR ", "General") + "\r\n" + kSource));

  // Class E: last names beginning with DOE, the first name not in the key.
  EXPECT_EQ(ask("EFIND DOE"), completed("\r\n" + usReport("N0AAA", "JANE Q DOE ", "Extra") + "\r\n" +
                                        usReport("N0CCC", "JOHN DOE ", "Extra") + "\r\n" +
                                        usReport("N0FFF", "JANE DOEBLER ", "Extra") + "\r\n" + kSource));

  // VE3AAA is a JANE DOE too, yet the exact reply to FIND JANE DOE above leaves it out: VE records
  // are listed by the VE search.
  EXPECT_EQ(ask("VEFIND DOE"),
            completed("\r\nCall     = VE3AAA\r\nName     = JANE DOE \r\nAddress  = 2 RUE ELGIN \r\n"
                      "City     = OTTAWA ON K1A 0B1\r\nClass    = Advanced\r\n"
                      "\r\nCall     = VE3BBB\r\nName     = PAUL DOE \r\nAddress  = 2 RUE ELGIN \r\n"
                      "City     = OTTAWA ON K1A 0B1\r\nClass    = Advanced\r\n"
                      "\r\n" +
                      std::string(kSource)));

  // A reply that found nothing has no source line, and its doubled blanks are part of the text
  // compared.
  EXPECT_EQ(ask("?FIND DOE"),
            completed("Sorry nothing  matching  your  subject search criteria was found.\r\n"
                      "You may enter another request with an alternate search specification.\r\n"
                      "Special ?FIND searches check the closest name to your criteria and then will\r\n"
                      "continue for 25 more listings looking for the Class you requested. Try again\r\n"
                      "\r\n"));
}

TEST_F(NameSearchE2eTest, SecondSearchByLastName) {
  startDatabase(us("N0AAA", "E", "DOE", "ANN") + us("N0BBB", "T", "DOE", "BOB") +
                us("N0CCC", "E", "DOEBLER", "CARL") + us("N0DDD", "E", "DOEHRING", "DAN"));
  writeSetup();
  // The second search takes the last name as a whole: DOEBLER and DOEHRING are left out, although
  // EFIND DOE in the test above does list DOEBLER.
  EXPECT_EQ(ask("FIND ZED DOE"), completed("Your data request FIND ZED DOE found nothing\r\n"
                                           "A second search for Lastname DOE found the following\r\n"
                                           "\r\n" +
                                           usReport("N0AAA", "ANN DOE ", "Extra") + "\r\n" +
                                           usReport("N0BBB", "BOB DOE ", "Technician") + "\r\n" + kSource));
  // The only word is already the last name, but the second search is still announced before the
  // reply says that nothing was found.
  EXPECT_EQ(ask("FIND SMITH"),
            completed("Your data request FIND SMITH found nothing\r\n"
                      "A second search for Lastname SMITH found the following\r\n"
                      "Sorry nothing  matching  your  subject search criteria was found.\r\n"
                      "You may enter another request with an alternate search specification.\r\n"
                      "\r\n"));
}

// Forty holders of one last name with blanks in it: the listing is cut by size, and its
// continuation request, sent back, lists the rest.
TEST_F(NameSearchE2eTest, CutBySizeAndContinued) {
  std::string rows;
  std::vector<std::string> calls;
  for (int i = 0; i < 40; ++i) {
    // Adding 100 and dropping the first digit gives two digits each time: 7 becomes 107 and then
    // "07". Names thus sort in the order of their numbers, where a plain 10 would come before 2.
    std::string n = std::to_string(100 + i).substr(1);
    calls.push_back("K0A" + n);
    rows += us("K0A" + n, "E", "DE LA CRUZ", "ANN M" + n, "Q", "1234 LONG AVENUE OF THE PINES " + n);
  }
  // DEAN sorts behind DE LA CRUZ, because a blank comes before a letter. The continued listing
  // must stop short of it.
  startDatabase(rows + us("N0ZZZ", "E", "DEAN", "ZED"));
  writeSetup();

  // Underscores stand for the blanks inside a name, so that first and last name remain one word
  // each.
  std::string first = ask("FIND ANN_M DE_LA_CRUZ");
  std::vector<std::string> listed = reportedCalls(first);
  // These two must end the test on failure: back() needs an entry, and the ranges below must stay
  // inside calls. The second also proves that the listing was cut.
  ASSERT_GT(listed.size(), 1u);
  ASSERT_LT(listed.size(), calls.size());
  EXPECT_EQ(listed, std::vector<std::string>(calls.begin(), calls.begin() + listed.size()));
  // Drops "K0A", so K0A33 gives 33, the number that also ends the first name.
  std::string n = listed.back().substr(3);
  std::string cutLines =
      "\r\nMaximum response size has been reached, to continue listing from this point\r\n"
      "QTH MORE ANN_M" +
      n + " Q DE_LA_CRUZ\r\n\r\n" + kSource;
  EXPECT_TRUE(first.ends_with(cutLines + bannerLine() + "\r\n")) << first;
  // The listing passed 5000 characters with its last report, not before.
  std::size_t listing = first.size() - cutLines.size() - bannerLine().size() - 2;
  // A report here has 146 characters and the line break before it 2, so 34 reports make 5032 and
  // 33 make 4884. The two checks below therefore accept a cut after the 34th report only.
  std::size_t lastReport =
      usReport(listed.back(), "ANN M" + n + " Q DE LA CRUZ ", "Extra", "1234 LONG AVENUE OF THE PINES " + n)
          .size() +
      2;
  EXPECT_GT(listing, 5000u);
  EXPECT_LE(listing - lastReport, 5000u);

  std::string rest = ask("MORE ANN_M" + n + " Q DE_LA_CRUZ");
  // The continuation begins with the last record already listed, hence the - 1: after a cut at
  // K0A33 it lists K0A33 to K0A39.
  EXPECT_EQ(reportedCalls(rest), std::vector<std::string>(calls.begin() + listed.size() - 1, calls.end()));
  EXPECT_EQ(rest.find("Maximum response"), std::string::npos);
}

// A class search cut by size: its continuation, sent back, lists the same class from
// the record where the listing was cut.
TEST_F(NameSearchE2eTest, ClassSearchContinuation) {
  std::string rows;
  std::vector<std::string> extras;
  for (int i = 0; i < 60; ++i) {
    std::string n = std::to_string(100 + i).substr(1);
    // Two of every three records are Extra, 40 of the 60. The Technicians lie between them in name
    // order, so the search has to pass over them without ending.
    bool extra = i % 3 != 2;
    if (extra) extras.push_back("K3E" + n);
    rows += us((extra ? "K3E" : "K3T") + n, extra ? "E" : "T", "BIGNAME", "QUINN" + n, "Q",
               "4321 LONG STREET NAME FOR SIZE " + n);
  }
  // A class search takes last names that begin with the word, so BIGNAMES would match too; its
  // class T must keep it out.
  startDatabase(rows + us("N0ZZZ", "T", "BIGNAMES", "ZED"));
  writeSetup();

  std::string first = ask("EFIND BIGNAME");
  std::vector<std::string> listed = reportedCalls(first);
  ASSERT_GT(listed.size(), 1u);
  ASSERT_LT(listed.size(), extras.size());
  EXPECT_EQ(listed, std::vector<std::string>(extras.begin(), extras.begin() + listed.size()));
  std::string more = continuationIn(first);
  // The class letter has to survive in the offered request. With plain MORE the rest would not be
  // held to class E.
  EXPECT_EQ(more, "EMORE QUINN" + listed.back().substr(3) + " Q BIGNAME") << first;
  EXPECT_EQ(reportedCalls(ask(more)), std::vector<std::string>(extras.begin() + listed.size() - 1, extras.end()));
}

// A holder without a first name (a club) still gives a continuation request that lists
// on from the record where the listing was cut.
TEST_F(NameSearchE2eTest, ContinuationFromEmptyFirstName) {
  std::string rows;
  std::vector<std::string> calls;
  for (int i = 0; i < 60; ++i) {
    std::string n = std::to_string(100 + i).substr(1);
    calls.push_back("K2C" + n);
    // The whole club name goes into the last name, and the first and middle names stay empty. The
    // numbers at its end keep the records apart and in order.
    rows += us("K2C" + n, "E", "ABLE RADIO CLUB " + n, "", "", "4321 LONG STREET NAME FOR SIZE");
  }
  startDatabase(rows + us("N0ZZZ", "E", "ADAMS", "ZED"));
  writeSetup();
  std::string first = ask("FIND ABLE");
  std::vector<std::string> listed = reportedCalls(first);
  ASSERT_GT(listed.size(), 1u);
  ASSERT_LT(listed.size(), calls.size());
  std::string more = continuationIn(first);
  // A lone underscore holds the place of the empty first name; without it ABLE_RADIO_CLUB_ and its
  // number would be the first of the words, not the second.
  EXPECT_EQ(more, "MORE _ ABLE_RADIO_CLUB_" + listed.back().substr(3)) << first;
  EXPECT_EQ(reportedCalls(ask(more)), std::vector<std::string>(calls.begin() + listed.size() - 1, calls.end()));
}

// Names with odd characters come back in a continuation request that works.
TEST_F(NameSearchE2eTest, OddNamesAndWords) {
  std::string rows;
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(100 + i).substr(1);
    // The first name holds a two-byte UTF-8 letter and a blank, the last name an apostrophe. The
    // escape ends at 96 because R is no hexadecimal digit.
    rows += us("K1B" + n, "E", "O'NEIL", "J\xC3\x96RG " + n, "", "4321 LONG STREET NAME FOR SIZE " + n);
  }
  startDatabase(rows);
  writeSetup();
  std::string first = ask("FIND O'NEIL");
  std::string more = continuationIn(first);
  // Only the beginning is fixed here; how the odd characters are written is left open, as long as
  // the request finds K1B records again.
  ASSERT_TRUE(more.starts_with("MORE ")) << first;
  std::string rest = ask(more);
  EXPECT_NE(rest.find("Call     = K1B"), std::string::npos) << more << "\n" << rest;

  // Searches with no usable name, with bytes above 127 and with words of 60 characters. What they
  // find is not checked, only that each run ends well and its reply is complete down to the banner
  // line.
  for (const std::string& words :
       {std::string("FIND"), std::string("FIND ___"), std::string("EFIND - - -"),
        std::string("VEMORE \xFF\x80 \xC9"), "FIND " + std::string(60, 'X'), "MORE " + std::string(60, '_')}) {
    SCOPED_TRACE(words);
    std::string reply = ask(words);
    EXPECT_TRUE(reply.ends_with(bannerLine() + "\r\n")) << reply;
  }
}

}  // namespace
}  // namespace zelvano::e2e
