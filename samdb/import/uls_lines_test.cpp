#include "samdb/import/uls_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

using testing::am;
using testing::QuietLog;
using testing::ulsLine;

TEST(UlsDateTest, ParsesDatesAsDates) {
  static const struct {
    const char* text;
    int32_t date;
  } kCases[] = {
      {"01/15/2020", 20200115}, {"1/5/2020", 20200105}, {" 12/31/1999 ", 19991231},
      {"02/29/2020", 20200229}, {"02/29/2019", 0},      {"13/01/2020", 0},
      {"00/10/2020", 0},        {"2020-01-15", 0},      {"", 0},
      {"01/15/20", 0},          {"01/15/1899", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseUlsDate(c.text), c.date);
  }
  EXPECT_EQ(dayOfYear(20200301), 61);
  EXPECT_EQ(dayOfYear(20190301), 60);
  EXPECT_EQ(dayOfYear(20201231), 366);
}

// What a line reader hands on: the USI field of each record, and the log text.
struct ReadResult {
  std::vector<std::string> usis;
  std::string log;
};

ReadResult readLines(const std::vector<std::string>& chunks, std::size_t width = 18) {
  QuietLog q;
  ReadResult out;
  UlsLineReader reader("AM.dat", "AM", width, q.log,
                       [&](const UlsFields& f, uint64_t) { out.usis.emplace_back(f.at(2)); });
  for (const auto& c : chunks) reader.feed(c);
  reader.finish();
  out.log = q.text();
  return out;
}

TEST(UlsLineReaderTest, HandsOnRecordsWhateverTheChunks) {
  std::string two = am("2", "K1AB", "T"), three = am("3", "K1AC", "G");
  // CR LF, then LF, an empty line, and no line end at the end.
  std::string text =
      am("1", "K1AA", "E") + two.substr(0, two.size() - 2) + "\n" + "\r\n" + three.substr(0, three.size() - 2);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    ReadResult r = readLines({text.substr(0, cut), text.substr(cut)});
    EXPECT_EQ(r.usis, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(r.log, "");
  }
}

TEST(UlsLineReaderTest, ReportsAndSkipsBadLines) {
  std::string good = am("9", "K9AA", "E");
  static const struct {
    const char* name;
    std::string line;
    const char* report;
  } kCases[] = {
      {"bar in a field", "AM|5|||K5A|B|A|R|||||||||||\r\n",
       "AM.dat:2: 19 fields, expected 18: a '|' inside a field, skipped\n"},
      {"too few fields", "AM|5|||K5A|E\r\n", "AM.dat:2: 6 fields, expected 18, skipped\n"},
      {"broken line end", "AM|5|||K5A|E|||||\r\nmore of it||||||||\r\n",
       "AM.dat:2: broken line end: the record goes on over 2 lines, skipped\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReadResult r = readLines({good + c.line + good});
    EXPECT_EQ(r.usis, (std::vector<std::string>{"9", "9"}));
    EXPECT_EQ(r.log, c.report);
  }
  EXPECT_EQ(readLines({"tail of a line||\r\n" + good}).log,
            "AM.dat:1: broken line end: not the start of a record, skipped\n");

  // A line that does not end is not held whole, whether it ends later or never.
  std::string endless = "AM|1|" + std::string(kMaxUlsLine, 'x');
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < endless.size(); at += 4096) chunks.push_back(endless.substr(at, 4096));
  chunks.push_back("\r\n" + good);
  ReadResult later = readLines(chunks);
  EXPECT_EQ(later.usis, (std::vector<std::string>{"9"}));
  EXPECT_EQ(later.log, "AM.dat:1: broken line end: no line end within 65,536 bytes, skipped\n");
  EXPECT_EQ(readLines({good + endless}).log,
            "AM.dat:2: broken line end: no line end within 65,536 bytes, skipped\n");
}

TEST(UlsLineReaderTest, LearnsAGrownLayoutFromMostLinesAndSaysSo) {
  // A file whose every line has two fields more than documented is read, and the log says
  // so once; in a short file the documented count holds.
  std::string grown;
  for (int i = 0; i < 40; ++i) grown += ulsLine("AM", 20, {{2, std::to_string(i)}});
  ReadResult r = readLines({grown});
  EXPECT_EQ(r.usis.size(), 40u);
  EXPECT_EQ(r.log,
            "AM.dat: the layout has changed: its lines have 20 fields, the documented AM layout 18; the fields "
            "are read by their documented positions\n");
  EXPECT_EQ(readLines({ulsLine("AM", 19, {{2, "1"}})}).usis.size(), 0u);
}

}  // namespace
}  // namespace samdb
