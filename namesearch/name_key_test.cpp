/*
 * Checks the name-search helpers on plain text, mostly with tables of cases and with no platform
 * or database. A request passes through parseNameSearch and then buildNameKey, sharing one prefix
 * string: the first may set it, the second may replace it and reads the class from it. Expected
 * keys are spelled out with their NUL fill, because the parts are joined without separators and a
 * byte too many or too few would shift those that follow.
 */
#include "namesearch/name_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/run_error.h"

namespace zelvano {
namespace {

std::string nuls(std::size_t n) { return std::string(n, '\0'); }

// Visible form of key bytes for failure messages.
std::string shown(const std::string& bytes) {
  // A real "." looks the same as a NUL here, so this form serves messages and cannot replace a
  // comparison of the bytes themselves.
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0) out += '.';
    else out += static_cast<char>(c);
  }
  return out;
}

// One request and what both calls make of it. The search fields are expected after the fill-ins,
// so a request of one word has first name "A" and middle " ".
struct KeyCase {
  const char* word1;
  const char* word2;
  const char* word3;
  const char* word4;
  // The prefix after buildNameKey; in a class search its first character is also the expected
  // class.
  const char* prefix;
  bool continuation;
  bool classSearch;
  const char* first;   // searchFirst
  const char* middle;  // searchMiddle
  const char* last;    // searchLast
  int matchLevel;
  // A std::string, since a const char* would end at the first NUL.
  std::string key;
};

// A full key has 21 + 12 + 2 = 35 bytes. "EFIND JANE DOE" has FIND at index 1, so the prefix is
// "E", a class search, and the first-name part becomes 12 NULs while searchFirst stays "JANE". In
// "XEMORE" the text before MORE has two characters, so no class is taken.
TEST(NameKeyTest, RequestFormsAndKeys) {
  // 3 letters and 18 NULs fill the 21 bytes of the last-name part. A leading blank takes a place
  // before it is removed: " DOE" is cut at 21 with 17 NULs, then trimmed to 20 bytes.
  const std::string doeLast = "DOE" + nuls(18);
  // The first-name and middle parts of a request with a last name alone: "A" filled to 12 bytes,
  // then a NUL middle filled to 2.
  const std::string onlyLast = "A" + nuls(11) + nuls(2);
  const KeyCase cases[] = {
      {"FIND", "DOE", "", "", "", false, false, "A", " ", "DOE", 1, doeLast + onlyLast},
      {"FIND", "JANE", "DOE", "", "", false, false, "JANE", " ", "DOE", 2, doeLast + "JANE" + nuls(8) + nuls(2)},
      {"FIND", "JANE", "Q", "DOE", "", false, false, "JANE", "Q", "DOE", 3,
       doeLast + "JANE" + nuls(8) + "Q" + nuls(1)},
      {"FIND", "JANE", "QUINN", "DOE", "", false, false, "JANE", "QUINN", "DOE", 3,
       doeLast + "JANE" + nuls(8) + "Q" + nuls(1)},
      // A class search leaves the first name out of the key, not out of the match.
      {"EFIND", "JANE", "DOE", "", "E", false, true, "JANE", " ", "DOE", 2, doeLast + nuls(12) + nuls(2)},
      {"VEFIND", "DOE", "", "", "VE", false, false, "A", " ", "DOE", 1, doeLast + onlyLast},
      {"XYFIND", "DOE", "", "", "XY", false, false, "A", " ", "DOE", 1, doeLast + onlyLast},
      {"VEMORE", "JANE", "DOE", "", "VE", true, false, "JANE", " ", "DOE", 2,
       doeLast + "JANE" + nuls(8) + nuls(2)},
      // The continuation of a class search: the class again, from the record it names.
      {"EMORE", "JANE", "DOE", "", "E", true, true, "JANE", " ", "DOE", 2, doeLast + "JANE" + nuls(8) + nuls(2)},
      {"EMORE", "JANE", "Q", "DOE", "E", true, true, "JANE", "Q", "DOE", 3,
       doeLast + "JANE" + nuls(8) + "Q" + nuls(1)},
      {"XEMORE", "JANE", "DOE", "", "", true, false, "JANE", " ", "DOE", 2, doeLast + "JANE" + nuls(8) + nuls(2)},
      {"MORE", "JANE", "Q", "DOE", "", true, false, "JANE", "Q", "DOE", 3,
       doeLast + "JANE" + nuls(8) + "Q" + nuls(1)},
      {"FIND", "ANN_MARIE", "DOE", "", "", false, false, "ANN MARIE", " ", "DOE", 2,
       doeLast + "ANN MARIE" + nuls(3) + nuls(2)},
      {"FIND", "ANN-MARIE", "DOE", "", "", false, false, "ANN MARIE", " ", "DOE", 2,
       doeLast + "ANN MARIE" + nuls(3) + nuls(2)},
      {"FIND", "VAN_DER_BERGHE_OSTERWALD", "", "", "", false, false, "A", " ", "VAN DER BERGHE OSTERWALD", 1,
       "VAN DER BERGHE OSTERW" + onlyLast},
      // Leading blanks leave the key parts, which then come out shorter.
      {"FIND", "_DOE", "", "", "", false, false, "A", " ", " DOE", 1, "DOE" + nuls(17) + onlyLast},
      {"FIND", "_JO", "-Q", "DOE", "", false, false, " JO", " Q", "DOE", 3, doeLast + "JO" + nuls(9) + nuls(1)},
      {"FIND", "", "", "", "", false, false, "A", " ", "", 1, nuls(20) + onlyLast},
      {"FIND", "___", "", "", "", false, false, "A", " ", "   ", 1, nuls(18) + onlyLast},
      {"FIND", "\xC9LOISE", "M\xDCLLER", "", "", false, false, "\xC9LOISE", " ", "M\xDCLLER", 2,
       "M\xDCLLER" + nuls(15) + "\xC9LOISE" + nuls(6) + nuls(2)},
      {"?FIND", "DOE", "", "", "?", false, true, "A", " ", "DOE", 1, doeLast + nuls(12) + nuls(2)},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.word1) + " " + c.word2 + " " + c.word3 + " " + c.word4);
    // Starts empty for every case, because a request word such as "MORE" leaves the prefix as it
    // was and would otherwise show the previous case's.
    std::string prefix;
    NameSearchRequest r = parseNameSearch(c.word2, c.word3, c.word4, c.word1, prefix);
    std::string key = buildNameKey(r, prefix);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(r.continuation, c.continuation);
    EXPECT_EQ(r.classSearch, c.classSearch);
    if (c.classSearch) {
      EXPECT_EQ(r.searchClass, c.prefix[0]);
    }
    EXPECT_EQ(r.searchFirst, c.first);
    EXPECT_EQ(r.searchMiddle, c.middle);
    EXPECT_EQ(r.searchLast, c.last);
    EXPECT_EQ(r.matchLevel, c.matchLevel);
    // The readable form comes first for the failure message; the raw comparison after it decides.
    EXPECT_EQ(shown(key), shown(c.key));
    EXPECT_EQ(key, c.key);
  }
}

TEST(NameKeyTest, LongWordsAreCutInTheKeyOnly) {
  // Longer than any key part, so all three cuts show at once: 21, 12 and 1 byte plus a NUL. The
  // matching copy must keep its 60 characters, since records are compared with it and not with the
  // key.
  std::string sixty(60, 'X');
  std::string prefix;
  NameSearchRequest r = parseNameSearch(sixty, sixty, sixty, "FIND", prefix);
  std::string key = buildNameKey(r, prefix);
  EXPECT_EQ(key, std::string(21, 'X') + std::string(12, 'X') + "X" + nuls(1));
  EXPECT_EQ(r.searchLast, sixty);
  EXPECT_EQ(r.lastKey, std::string(21, 'X'));
}

TEST(NameKeyTest, SecondSearchKeepsTheLastName) {
  std::string prefix;
  NameSearchRequest r = parseNameSearch("JANE", "Q", "DOE", "FIND", prefix);
  buildNameKey(r, prefix);
  prepareSecondSearchKey(r);
  // The key is built a second time from words already filled. "DOE" with its 18 NULs gets 20 more
  // and is cut back to the same 21 bytes, so the last-name part does not change.
  EXPECT_EQ(buildNameKey(r, prefix), "DOE" + nuls(18) + "A" + nuls(11) + nuls(2));
  EXPECT_EQ(r.matchLevel, 1);
  // Harmless to the second search, as match level 1 skips the first-name test.
  EXPECT_EQ(r.searchFirst, "JANE");  // the matching copies stay
}

TEST(NameKeyTest, RecordNumberFromTheTrimmedReply) {
  struct Case {
    std::string reply;
    std::optional<int32_t> number;  // nothing: RunError 5
  };
  // The number sits at offset 8, low byte first: 5 + 1 * 256 = 261. The length 4 is given because
  // the literal holds NULs and would otherwise stop after two bytes.
  const std::string twelve = nuls(8) + std::string("\x05\x01\x00\x00", 4);
  // Trimming stops at the first NUL, which is not a blank, so offsets count from there however
  // many blanks lead. Blanks after the number do no harm.
  const Case cases[] = {
      {std::string(1000, ' '), std::nullopt},                    // unanswered
      {std::string(989, ' ') + twelve.substr(1), std::nullopt},  // 11 bytes left
      {std::string(988, ' ') + twelve, 261},
      {"   " + twelve + std::string(985, ' '), 261},
      {nuls(8) + "\xFF\xFF\xFF\xFF", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.size());
    std::string trimmed = trimReply(c.reply);
    if (c.number) {
      EXPECT_EQ(recordNumberFromReply(trimmed), *c.number);
      continue;
    }
    try {
      recordNumberFromReply(trimmed);
      // Reached only when nothing was thrown; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "no run error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number, 5);
    }
  }
}

TEST(NameKeyTest, TimeRule) {
  struct Case {
    const char* start;
    const char* check;
    bool cut;
  };
  // A start at second 50 puts the deadline at 80. 10:16:19 counts as 19 + 60 = 79 and goes on, and
  // so does 10:17:19, because a later minute adds 60 just once. From second 10 the deadline is 40,
  // which the 60 of 10:16:00 already passes.
  const Case cases[] = {
      {"10:15:50", "10:15:59", false}, {"10:15:50", "10:16:19", false},  // 79 of 80
      {"10:15:50", "10:16:20", true},  {"10:15:10", "10:15:39", false},
      {"10:15:10", "10:15:40", true},  {"10:15:10", "10:16:00", true},  // any later minute
      {"10:15:10", "11:15:39", false},                                  // the hour is not looked at
      {"10:15:50", "10:17:19", false},  // a later minute is judged like the next one
      {"23:59:45", "00:00:14", false}, {"23:59:45", "00:00:15", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.check);
    EXPECT_EQ(timeLimitReached(startSearchClock(c.start), c.check), c.cut);
  }
  SearchClock clock = startSearchClock("10:15:50");
  EXPECT_EQ(clock.startMinute, 15);
  // 50 + 30, not wrapped at 60, since the check adds 60 to the seconds of another minute.
  EXPECT_EQ(clock.deadlineSecond, 80);
}

TEST(NameKeyTest, ContinuationLines) {
  struct Case {
    const char* prefix;
    const char* first;
    const char* middle;
    const char* last;
    const char* line;
  };
  // A middle of "Q " brings its own separating blank, so an empty middle leaves no double blank
  // before the last name. Blanks inside a name are replaced one for one: two give "__".
  const Case cases[] = {
      {"", "JANE ", "Q ", "DOE ", "QTH MORE JANE Q DOE\r\n"},
      {"VE", "JANE ", "Q ", "DOE ", "QTH VEMORE JANE Q DOE\r\n"},
      {"E", "JANE ", "", "DOE ", "QTH EMORE JANE DOE\r\n"},
      {"", "MARY ANN ", "", "DOE ", "QTH MORE MARY_ANN DOE\r\n"},
      {"", " MARY  ANN  ", "", "DE LA CRUZ ", "QTH MORE MARY__ANN DE_LA_CRUZ\r\n"},
      {"", "", "", "DOE ", "QTH MORE _ DOE\r\n"},
      {"", "  ", "Q ", "DOE ", "QTH MORE _ Q DOE\r\n"},
      {"", "", "", "", "QTH MORE _ \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(continuationLine(c.prefix, c.first, c.middle, c.last), c.line);
  }
}

TEST(NameKeyTest, SecondSearchHeadings) {
  struct Case {
    const char* commandLine;
    // Holds NULs as the real key word does; the heading takes the text before the first, or the
    // whole word when it fills its 21 bytes.
    std::string lastKey;
    const char* header;
  };
  // In "@U1 *" the star is the last character, so nothing was sent and the first line is left out.
  // Trailing blanks of a request are kept, which gives three blanks before "found" in the second
  // case.
  const Case cases[] = {
      {"@U1 *FIND JANE DOE", "DOE" + nuls(18),
       "Your data request FIND JANE DOE found nothing\r\n"
       "A second search for Lastname DOE found the following\r\n"},
      {"@U1 *FIND DOE  ", "DOE" + nuls(18),
       "Your data request FIND DOE   found nothing\r\n"
       "A second search for Lastname DOE found the following\r\n"},
      {"@U1 *", std::string(21, 'X'),
       "A second search for Lastname XXXXXXXXXXXXXXXXXXXXX found the following\r\n"},
      {"@U1 *FIND", nuls(20),
       "Your data request FIND found nothing\r\n"
       "A second search for Lastname  found the following\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(secondSearchHeader(c.commandLine, c.lastKey), c.header);
  }
}

}  // namespace
}  // namespace zelvano
