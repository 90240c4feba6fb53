#include "zipsearch/zip_search.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "protocol/little_endian.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

using namespace std::string_literals;

// --- byte builders ---

std::string entry(int16_t suffix, int32_t number) {
  std::string e(sam::kZipEntry, '|');
  le::setU16(e, sam::kZipSuffix, static_cast<uint16_t>(suffix));
  le::setU32(e, sam::kZipRecordNumber, static_cast<uint32_t>(number));
  return e;
}

std::string blanksTo(std::string bytes, std::size_t size) {
  bytes.resize(size, ' ');
  return bytes;
}

// A holder of zip `zip` at 1 MAIN ST, ALBANY NY, under record number `number`.
testdb::TestRecord holder(int32_t number, std::string callsign, std::string zip, std::string last = "DOE",
                          std::string first = "JOHN") {
  testdb::TestRecord r;
  r.number = number;
  r.callsign = std::move(callsign);
  r.zip = std::move(zip);
  r.last = std::move(last);
  r.first = std::move(first);
  r.address = "1 MAIN ST";
  r.city = "ALBANY";
  r.state = "NY";
  return r;
}

// The record numbers scanZipPiece hands on, in order.
std::vector<int32_t> numbersIn(std::string_view piece, std::string_view key) {
  std::vector<int32_t> numbers;
  scanZipPiece(piece, key, [&](int32_t n) { numbers.push_back(n); });
  return numbers;
}

// --- pure pieces ---

TEST(ZipIndexFileNameTest, FirstTwoCharactersAfterDataPath) {
  struct Case {
    std::string_view path, word, name;
  } cases[] = {
      {"C:\\SAM\\", "12345", "C:\\SAM\\ZI.12"},
      {"", "12345", "ZI.12"},
      {"/sam/", "98", "/sam/ZI.98"},
      {"", "", "ZI."},
      {"", "7", "ZI.7"},
      {"", "AB1", "ZI.AB"},
      {"", "ab", "ZI.ab"},
      {"", "12/..", "ZI.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(zipIndexFileName(c.path, c.word), std::string(c.name));
  }
  // Characters that could lead the name elsewhere open nothing.
  const std::string refused[] = {"..",
                                 "./",
                                 ".\\",
                                 "/1",
                                 "\\1",
                                 "1/",
                                 "1\\",
                                 "1.",
                                 ".",
                                 "/",
                                 "-1",
                                 "1 ",
                                 "\0"
                                 "1"s,
                                 "1\0"s,
                                 "\xC4"
                                 "1",
                                 ":1"};
  for (const std::string& word : refused) {
    SCOPED_TRACE(word);
    EXPECT_EQ(zipIndexFileName("C:\\SAM\\", word), std::nullopt);
  }
}

TEST(ZipKeyTest, LastThreeCharactersAsANumber) {
  struct Case {
    std::string_view text;
    std::optional<int16_t> value;
  } values[] = {
      {"345", 345},
      {"000", 0},
      {"", 0},
      {"ABC", 0},
      {" 12", 12},
      {"  7", 7},
      {"12A", 12},
      {"1-2", 1},
      {"+12", 12},
      {"-12", -12},
      {"-", 0},
      {".", 0},
      {"1.5", 2},
      {"2.5", 2},
      {"3.5", 4},
      {"0.5", 0},
      {".5", 0},
      {"-.5", 0},
      {"1.4", 1},
      {"1E2", 100},
      {"1D2", 100},
      {"1e2", 100},
      {"1E", 1},
      {"1E+", 1},
      {"E12", 0},
      {"3E4", 30000},
      {"&H1", 0},
      {"1,5", 1},
      {"4E4", std::nullopt},
      {"9E9", std::nullopt},
      {"9D9", std::nullopt},
  };
  for (const Case& c : values) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(zipSuffixValue(c.text), c.value);
  }

  struct KeyCase {
    std::string_view word;
    std::optional<std::string> key;
  } keys[] = {
      {"12345", "|\x59\x01"s}, {"", "|\0\0"s}, {"12", "|\x0c\0"s}, {"12345-6789", "|\x15\x03"s},  // 789
      {"12-12", "|\xf4\xff"s},                                                                    // -12
      {"129E9", std::nullopt},
  };
  for (const KeyCase& c : keys) {
    SCOPED_TRACE(std::string(c.word));
    EXPECT_EQ(zipKey(c.word), c.key);
  }
}

TEST(ScanZipPieceTest, EveryOccurrenceCounts) {
  struct Case {
    std::string name, piece;
    std::vector<int32_t> numbers;
    std::string key = "|\x59\x01";
  } cases[] = {
      {"empty", "", {}},
      {"none", entry(346, 1) + entry(344, 2), {}},
      {"packed", entry(345, 1) + entry(346, 2) + entry(345, 3), {1, 3}},
      {"duplicate", entry(345, 9) + entry(345, 9), {9, 9}},
      // A record number whose bytes hold the key gives a false hit inside the entry.
      {"inside", entry(100, 0x0001597C) + entry(345, 5), {0x01597C00, 5}},
      {"last entry of a full piece", blanksTo(std::string(6993, ' ') + entry(345, 7), 7000), {7}},
      {"gaps", " x" + entry(345, 4) + "||" + entry(345, 6), {4, 6}},
      // Only a key that overlaps itself, as bars do, can hit one byte after a hit.
      {"overlapping",
       "||||||||    ",
       {0x7C7C7C7C, 0x7C7C7C7C, 0x207C7C7C, 0x20207C7C, 0x2020207C, 0x20202020},
       "|||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbersIn(c.piece, c.key), c.numbers);
  }
}

TEST(ScanZipPieceTest, HitInTheLastSixBytesIsError5) {
  const std::string key = "|\x59\x01";
  std::string full = entry(345, 1);
  // Every cut of one entry: no key, then too short for the record number, then whole.
  for (std::size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    std::string piece = std::string(10, ' ') + full.substr(0, length);
    if (length < 3) {
      EXPECT_TRUE(numbersIn(piece, key).empty());
    } else if (length < 7) {
      try {
        numbersIn(piece, key);
        ADD_FAILURE() << "no error";
      } catch (const RunError& e) {
        EXPECT_EQ(e.number, 5);
      }
    } else {
      EXPECT_EQ(numbersIn(piece, key), std::vector<int32_t>{1});
    }
  }
  // Bars alone: overlapping hits until one is too close to the end, each handed on
  // before the next is looked at.
  std::vector<int32_t> before;
  EXPECT_THROW(scanZipPiece(std::string(10, '|'), "|||", [&](int32_t n) { before.push_back(n); }), RunError);
  EXPECT_EQ(before.size(), 4u);
}

// --- the three reply forms ---

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

TEST(ZipReplyTest, ChoosesTheMostDetailedFormThatFits) {
  const std::string condensedHead = std::string(kCondensedHeader) + "\r\n\r\n";
  const std::string listHead = std::string(kCallListHeader) + "12345\r\n\r\n";
  struct Match {
    std::size_t reportLength, summaryLength;
  };
  struct Case {
    std::string name;
    std::vector<Match> matches;
    enum { kFull, kCondensed, kList } chosen;
  } cases[] = {
      {"small", {{100, 40}, {100, 40}}, Case::kFull},
      // 2 + 7,498 = 7,500 characters still take the next report.
      {"full at the limit", {{7498, 40}, {100, 40}}, Case::kFull},
      {"full past the limit", {{7499, 40}, {100, 40}}, Case::kCondensed},
      {"full dropped for good", {{7499, 40}, {1, 40}, {1, 40}}, Case::kCondensed},
      // 78 + 7,422 = 7,500.
      {"condensed at the limit", {{7499, 7422}, {1, 40}}, Case::kCondensed},
      {"condensed past the limit", {{7499, 7423}, {1, 40}}, Case::kList},
      {"condensed header alone", {{7499, 0}, {1, 0}}, Case::kList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipReply reply("12345");
    std::string full, condensed = condensedHead, list = listHead;
    char letter = 'A';
    for (const Match& m : c.matches) {
      std::string report = repeated(letter, m.reportLength);
      std::string summary = m.summaryLength ? repeated(letter, m.summaryLength - 2) + "\r\n" : "";
      std::string call = "K" + std::string(1, letter);
      reply.addMatch(call, report, summary);
      full += "\r\n" + report;
      condensed += summary;
      list += call + " ";
      ++letter;
    }
    EXPECT_EQ(reply.matchCount(), static_cast<int>(c.matches.size()));
    std::string expected = c.chosen == Case::kFull ? full : c.chosen == Case::kCondensed ? condensed : list;
    EXPECT_EQ(reply.text(), expected);
  }
}

TEST(ZipReplyTest, CallsignListBreaksBeforeEvery11th) {
  ZipReply reply("12345");
  std::string expected = std::string(kCallListHeader) + "12345\r\n\r\n";
  for (int i = 1; i <= 25; ++i) {
    std::string call = "K" + std::to_string(100 + i);
    reply.addMatch(call, repeated('R', 7600), repeated('S', 7600));
    if (i == 11 || i == 22) expected += "\r\n";
    expected += call + " ";
  }
  EXPECT_EQ(reply.text(), expected);  // lines of 10, 11 and 4
  EXPECT_FALSE(reply.wantsReport());
}

TEST(ZipReplyTest, NothingMatched) {
  ZipReply reply("12345");
  EXPECT_EQ(reply.text(), kNoMatchText);
  EXPECT_TRUE(reply.wantsReport());
  EXPECT_FALSE(reply.condensedOverflowed());
}

// --- whole searches over the fake platform ---

class ZipSearchTest : public ::testing::Test {
 protected:
  ZipSearchTest() : run(fake) {
    run.setup.samDataPath = "C:\\SAM\\";
    run.request.replyFileName = "U1.OUT";
    run.databaseInfo.replace(4, 9, "DEC 2026 ");
    db.counties = {{"12345", "ALBANY"}};
    db.install(fake);
  }

  // count records K1000.. of one zip, numbered from first.
  void addRecords(int32_t first, int count, const std::string& zip) {
    for (int i = 0; i < count; ++i) db.records.push_back(holder(first + i, "K" + std::to_string(1000 + i), zip));
  }
  void putIndex(const std::string& name, std::string_view bytes) { fake.putFile("sam/" + name, bytes); }

  std::string search(std::string_view zipWord) {
    searchZip(run, zipWord);
    return fake.fileBytes("U1.OUT").value_or("<no reply file>");
  }

  // Record numbers and options of the function-5 calls, in order.
  std::vector<std::pair<int32_t, int>> fetches() const {
    std::vector<std::pair<int32_t, int>> out;
    for (const std::string& r : fake.muxRequests())
      if (sam::requestFunction(r) == sam::kFnReadByNumber)
        if (std::optional<sam::RecordByNumber> read = sam::readReadByNumberRequest(r))
          out.emplace_back(read->number, read->option);
    return out;
  }

  FakePlatform fake;
  testdb::FakeDatabase db;
  zelvano::Run run;
};

const std::string kSource = "Information source is the DEC 2026  SAM CallSign database\r\n";

std::string reportOf(const std::string& call, bool county = true) {
  return "Call     = " + call + "\r\nName     = JOHN DOE \r\nAddress  = 1 MAIN ST \r\n" +
         "City     = ALBANY NY 12345 \r\n" + (county ? "County   = ALBANY \r\n" : "");
}

TEST_F(ZipSearchTest, FullReportsOfTheMatchingRecords) {
  db.records = {holder(1, "N0AAA", "12345"),
                holder(2, "n0bbb", "12345", "ROE", "JANE"),  // the reply is upper-cased
                holder(3, "N0CCC", "12399")};                // same suffix, another zip
  // Entries: two matches, another zip, a number with no record, a false hit inside an
  // entry's record number, and the first record again.
  putIndex("ZI.12", entry(345, 1) + entry(345, 2) + entry(345, 3) + entry(345, 77) + entry(100, 0x0001597C) +
                        entry(345, 1) + "       ");
  std::string expected = "\r\n" + reportOf("N0AAA") + "\r\n" +
                         "Call     = N0BBB\r\nName     = JANE ROE \r\nAddress  = 1 MAIN ST \r\n"
                         "City     = ALBANY NY 12345 \r\nCounty   = ALBANY \r\n" +
                         "\r\n" + reportOf("N0AAA") + "\r\n" + kSource;
  EXPECT_EQ(search("12345"), expected);
  using F = std::pair<int32_t, int>;
  EXPECT_EQ(fetches(), (std::vector<F>{{1, 0}, {2, 0}, {3, 0}, {77, 0}, {0x01597C00, 0}, {1, 0}}));
  EXPECT_EQ(run.sizeLimit, 7500u);
  EXPECT_EQ(run.lastFileOpened, "U1.OUT");
  EXPECT_EQ(fake.freeSlot(), 1);  // index and reply file closed
}

TEST_F(ZipSearchTest, CondensedListWhenTheReportsOverflow) {
  const int kCount = 100;  // about 11,000 characters of reports, 4,400 of summaries
  addRecords(1, kCount, "12345");
  std::string index;
  for (int i = 0; i < kCount; ++i) index += entry(345, 1 + i);
  putIndex("ZI.12", index + "       ");
  std::string expected = std::string(kCondensedHeader) + "\r\n\r\n";
  for (int i = 0; i < kCount; ++i)
    expected += "K" + std::to_string(1000 + i) + " JOHN DOE 1 MAIN ST ALBANY NY 12345 \r\n";
  EXPECT_EQ(search("12345"), expected + "\r\n" + kSource);
}

TEST_F(ZipSearchTest, CallsignListWhenTheSummariesOverflowToo) {
  const int kCount = 250;
  addRecords(1, kCount, "12345");
  std::string index;
  for (int i = 0; i < kCount; ++i) index += entry(345, 1 + i);
  putIndex("ZI.12", index + "       ");
  std::string expected = std::string(kCallListHeader) + "12345\r\n\r\n";
  for (int i = 0; i < kCount; ++i) {
    if (i % 11 == 10) expected += "\r\n";
    expected += "K" + std::to_string(1000 + i) + " ";
  }
  EXPECT_EQ(search("12345"), expected + "\r\n" + kSource);

  // Summaries of 43 characters: 78 + 43 x 173 = 7,517, so the 174th match drops the
  // condensed reply, and every later record is fetched with option 127.
  std::vector<std::pair<int32_t, int>> calls = fetches();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].second, i < 174 ? 0 : 127);
  }
}

TEST_F(ZipSearchTest, NothingMatches) {
  db.records = {holder(1, "N0AAA", "12789")};
  putIndex("ZI.12", entry(789, 1) + "       ");
  putIndex("ZI.", entry(0, 5) + "       ");
  putIndex("ZI.99", std::string(7000, '|') + std::string(100, '|'));
  putIndex("ZI.88", "");
  struct Case {
    std::string word;
    int fetches;
  } cases[] = {
      {"12345", 0},       // ZI.12 has no entry for 345
      {"12789-1", 0},     // suffix "9-1" reads as 9
      {"12345-6789", 1},  // entry 789 is fetched, its zip is not the whole word
      {"", 1},            // ZI. and suffix 0: an empty zip word never matches
      {"99345", 0},       // bars only
      {"88345", 0},       // empty file
      {"77345", 0},       // no such file
      {"12/345", 0},      // a name that is refused opens nothing
      {"129E9", 0},       // a suffix no entry can carry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    std::filesystem::remove(fake.dir() / "U1.OUT");
    std::size_t before = fetches().size();
    EXPECT_EQ(search(c.word), std::string(kNoMatchText) + "\r\n");
    EXPECT_EQ(fetches().size() - before, static_cast<std::size_t>(c.fetches));
  }
  EXPECT_FALSE(fake.fileBytes("sam/ZI.77"));
}

TEST_F(ZipSearchTest, PiecesAreSearchedApart) {
  addRecords(1, 4, "12345");
  struct Case {
    std::string name, index;
    std::vector<int32_t> fetched;
  } cases[] = {
      {"7,000 bytes, entry at the end", blanksTo(std::string(6993, ' ') + entry(345, 1), 7000), {1}},
      // The key's last byte is the 7,001st: no piece holds the whole key.
      {"7,001 bytes, key across the boundary", std::string(6998, ' ') + entry(345, 1).substr(0, 3), {}},
      {"14,000 bytes",
       blanksTo(entry(345, 1) + std::string(6986, ' ') + entry(345, 2), 7000) +
           blanksTo(entry(345, 3) + std::string(6986, ' ') + entry(345, 4), 7000),
       {1, 2, 3, 4}},
      {"key across the boundary", std::string(6999, ' ') + entry(345, 1) + "    ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putIndex("ZI.12", c.index);
    std::filesystem::remove(fake.dir() / "U1.OUT");
    std::size_t before = fetches().size();
    search("12345");
    std::vector<int32_t> fetched;
    for (std::size_t i = before; i < fetches().size(); ++i) fetched.push_back(fetches()[i].first);
    EXPECT_EQ(fetched, c.fetched);
  }
}

TEST_F(ZipSearchTest, HitNearThePieceEndStopsTheRunWithError5) {
  addRecords(1, 2, "12345");
  const std::string indexes[] = {
      blanksTo(entry(345, 1) + std::string(6987, ' ') + entry(345, 2).substr(0, 6), 7000),
      entry(345, 1) + entry(345, 2).substr(0, 5),  // truncated mid-entry
  };
  for (const std::string& index : indexes) {
    SCOPED_TRACE(index.size());
    putIndex("ZI.12", index);
    std::size_t before = fetches().size();
    try {
      searchZip(run, "12345");
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_EQ(e.number, 5);
    }
    // The hit ahead of the bad one is fetched before the error.
    EXPECT_EQ(fetches().size() - before, 1u);
    EXPECT_EQ(run.lastFileOpened, "C:\\SAM\\ZI.12");
    EXPECT_FALSE(fake.fileBytes("U1.OUT"));
  }
}

// The index a search reads is the one of the build the server answers from, which the
// data folder's links may no longer lead to.
TEST_F(ZipSearchTest, TheIndexIsReadFromTheServersBuild) {
  addRecords(1, 4, "12345");
  db.servesZipIndex = true;
  int f6Answers = -1;  // F6h calls answered before the server stops answering them; -1: all
  fake.setMuxHandler([&](MuxRegisters& regs, std::string_view request, std::string& reply) {
    if (sam::requestFunction(request) == sam::kFnZipIndexBytes && f6Answers >= 0 && f6Answers-- == 0) return false;
    return db.answer(regs, request, reply);
  });
  const std::string twoPieces = blanksTo(entry(345, 1), 7000) + blanksTo(entry(345, 2), 7000);
  struct Case {
    std::string name;
    std::optional<std::string> served;  // the server's ZI.12; nothing: its build has none
    std::string inFolder;
    std::vector<int32_t> fetched;
    std::vector<uint32_t> offsets;  // of the F6h calls
    int answered = -1;
  } cases[] = {
      {"the server's file, not the folder's", entry(345, 1) + "       ", entry(345, 2) + entry(345, 3), {1}, {0}},
      {"a file the build lacks is empty", std::nullopt, entry(345, 2), {}, {0}},
      {"pieces of 7,000 bytes", twoPieces + entry(345, 3), "", {1, 2, 3}, {0, 7000, 14000}},
      {"a last piece of none", twoPieces, "", {1, 2}, {0, 7000, 14000}},
      {"a key across the boundary", std::string(6998, ' ') + entry(345, 4), "", {}, {0, 7000}},
      // The rest of a file whose server went silent is not taken from the folder.
      {"the server stops answering", twoPieces, twoPieces, {1}, {0, 7000}, 1},
      {"an earlier server: the folder's file", std::nullopt, twoPieces, {1, 2}, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.zipIndex.clear();
    if (c.served) db.zipIndex["12"] = *c.served;
    putIndex("ZI.12", c.inFolder);
    f6Answers = c.answered;
    std::filesystem::remove(fake.dir() / "U1.OUT");
    std::size_t fetchesBefore = fetches().size(), callsBefore = fake.muxRequests().size();
    search("12345");
    std::vector<int32_t> fetched;
    for (std::size_t i = fetchesBefore; i < fetches().size(); ++i) fetched.push_back(fetches()[i].first);
    EXPECT_EQ(fetched, c.fetched);
    std::vector<uint32_t> offsets;
    for (std::size_t i = callsBefore; i < fake.muxRequests().size(); ++i)
      if (auto read = sam::readZipIndexBytesRequest(fake.muxRequests()[i]);
          read && sam::requestFunction(fake.muxRequests()[i]) == sam::kFnZipIndexBytes) {
        EXPECT_EQ(fake.muxRequests()[i], sam::zipIndexBytesRequest("12", read->offset, 7000));
        offsets.push_back(read->offset);
      }
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(fake.freeSlot(), 1);
  }
  // The reply is built as from the folder's file.
  db.zipIndex["12"] = entry(345, 1) + entry(345, 2) + "       ";
  std::filesystem::remove(fake.dir() / "U1.OUT");
  EXPECT_EQ(search("12345"), "\r\n" + reportOf("K1000") + "\r\n" + reportOf("K1001") + "\r\n" + kSource);
  // A data path that leads nowhere is still the run error it was.
  run.setup.samDataPath = "C:\\NOWHERE\\";
  EXPECT_THROW(searchZip(run, "12345"), RunError);
}

TEST_F(ZipSearchTest, MissingDataDirectoryIsARunError) {
  run.setup.samDataPath = "C:\\NOWHERE\\";
  EXPECT_THROW(searchZip(run, "12345"), RunError);
  EXPECT_EQ(run.lastFileOpened, "C:\\NOWHERE\\ZI.12");
  // A refused name opens nothing there, so the answer is the no-match text.
  EXPECT_EQ(search("1.345"), std::string(kNoMatchText) + "\r\n");
}

}  // namespace
}  // namespace zelvano
