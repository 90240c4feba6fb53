#include "samdb/import/uls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

using testing::am;
using testing::en;
using testing::hd;
using testing::Person;
using testing::QuietLog;
using testing::TempDir;
using testing::ulsLine;
using testing::writeFile;
using testing::writeZip;

TEST(UlsDateTest, ParsesDatesAsDates) {
  static const struct {
    const char* text;
    int32_t date;
  } kCases[] = {
      {"01/15/2020", 20200115}, {"1/5/2020", 20200105},  {" 12/31/1999 ", 19991231},
      {"02/29/2020", 20200229}, {"02/29/2019", 0},       {"13/01/2020", 0},
      {"00/10/2020", 0},        {"2020-01-15", 0},       {"", 0},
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
  std::string text = am("1", "K1AA", "E") + two.substr(0, two.size() - 2) + "\n" + "\r\n" +
                     three.substr(0, three.size() - 2);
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

// ---- Record choice and mapping ------------------------------------------------------------

struct Dump {
  std::string hd, en, am;
};

void writeDump(const std::filesystem::path& dir, const Dump& d) {
  writeFile(dir / "HD.dat", d.hd);
  writeFile(dir / "EN.dat", d.en);
  writeFile(dir / "AM.dat", d.am);
}

const Record* find(const std::vector<Record>& records, const std::string& call) {
  auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.callsign == call; });
  return it == records.end() ? nullptr : &*it;
}

Person person(const std::string& last, const std::string& first = "PAT") {
  return Person{last, first, "", "", "1 MAIN ST", "SPRINGFIELD", "IL", "62701"};
}

// The full read on many threads says it of each file of each source, in the order read.
TEST(UlsImportTest, SaysOnceOfEachFileThatItsLayoutChanged) {
  TempDir tmp;
  std::string grownHd, grownEn;
  for (int i = 1; i <= 40; ++i) {
    std::string usi = std::to_string(i);
    grownHd += ulsLine("HD", 61, {{2, usi}, {5, "K1A" + usi}, {6, "A"}, {8, "01/01/2020"}});
    grownEn += en(usi, "", person("P" + usi));
  }
  writeFile(tmp / "weekly/HD.dat", grownHd);
  writeFile(tmp / "weekly/EN.dat", grownEn);
  writeFile(tmp / "weekly/AM.dat", am("1", "", "E"));
  writeFile(tmp / "daily/HD.dat", grownHd);
  QuietLog q;
  UlsReadOptions options;
  options.threads = 4;
  UlsImportResult result = importUls({tmp / "weekly", tmp / "daily"}, q.log, "", options);
  EXPECT_EQ(result.records.size(), 40u);
  const std::string changed = ": the layout has changed: its lines have 61 fields, the documented HD layout 59; "
                              "the fields are read by their documented positions\n";
  EXPECT_EQ(q.text(), (tmp / "weekly/HD.dat").string() + changed + (tmp / "daily/HD.dat").string() + changed);
  EXPECT_EQ(q.log.defects(), 0u);
}

TEST(UlsImportTest, ChoosesTheActiveLicenceOfEachCallSign) {
  TempDir tmp;
  Dump d;
  // W1AA reissued: the new holder's active licence comes first, the former holder's expired one
  // after it. W2BB has two active licences: the later grant wins. W3CC has only an expired
  // licence, W4DD only a cancelled one. W5EE stays active in its grace period.
  d.hd = hd("11", "W1AA", "A", "03/01/2021", "03/01/2031") + hd("10", "W1AA", "E", "01/01/1999", "01/01/2009") +
         hd("20", "W2BB", "A", "05/05/2010", "05/05/2020") + hd("21", "W2BB", "A", "06/06/2016", "06/06/2026") +
         hd("30", "W3CC", "E", "01/01/2001", "01/01/2011") + hd("40", "W4DD", "C", "01/01/2015", "01/01/2025") +
         hd("50", "W5EE", "A", "02/02/2012", "02/02/2022");
  for (const char* usi : {"10", "11", "20", "21", "30", "40", "50"}) {
    d.en += en(usi, "", person(std::string("HOLDER") + usi));
    d.am += am(usi, "", "E");
  }
  writeDump(tmp.path(), d);
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  EXPECT_EQ(q.text(), "");

  std::vector<std::pair<std::string, std::string>> got;
  for (const Record& rec : r.records) got.emplace_back(rec.callsign, rec.last);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"W1AA", "HOLDER11"}, {"W2BB", "HOLDER21"}, {"W5EE", "HOLDER50"}}));
  EXPECT_EQ(find(r.records, "W1AA")->recordNumber, 11);
  EXPECT_EQ(r.counts.licences, 7u);
  EXPECT_EQ(r.counts.active, 4u);
  EXPECT_EQ(r.counts.records, 3u);
  EXPECT_EQ(r.counts.callsWithoutActive, 2u);
}

TEST(UlsImportTest, MapsTheFieldsOfARecord) {
  static const struct {
    const char* name;
    Person who;
    const char* opClass;
    const char* expectClass;
    const char* last;
    const char* first;
    const char* middle;
    const char* address;
    const char* zip;
  } kCases[] = {
      {"individual", {"Doe", "John", "q", "Jr", "12 Elm St", "Boston", "MA", "021081234"}, "E", "E",
       "DOE JR", "JOHN", "Q", "12 ELM ST", "02108"},
      {"po box only", {"ROE", "ANN", "", "", "", "SALEM", "OR", "97301", "4711"}, "T", "T", "ROE", "ANN", "",
       "PO BOX 4711", "97301"},
      {"club", {"", "", "", "", "5 RADIO RD", "ERIE", "PA", "16501", "", "B", "ERIE AMATEUR RADIO CLUB"}, "",
       "C", "ERIE AMATEUR RADIO CLUB", "", "", "5 RADIO RD", "16501"},
      {"military", {"", "", "", "", "1 BASE", "DOVER", "DE", "19901", "", "M", "DOVER AFB RC"}, "", "M",
       "DOVER AFB RC", "", "", "1 BASE", "19901"},
      {"races", {"", "", "", "", "2 EOC", "AUSTIN", "TX", "73301", "", "R", "TRAVIS RACES"}, "", "R",
       "TRAVIS RACES", "", "", "2 EOC", "73301"},
      {"technician plus, foreign zip", {"LEE", "KIM", "", "", "9 RUE", "PARIS", "", "75001X", ""}, "P", "P", "LEE",
       "KIM", "", "9 RUE", "75001"},
      {"short zip", {"LEE", "KIM", "", "", "9 RUE", "X", "", "K1A 0", ""}, "G", "G", "LEE", "KIM", "", "9 RUE", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    writeDump(tmp.path(), {hd("7", "K7AB", "A", "01/02/1995", "12/31/2031"), en("7", "K7AB", c.who),
                           am("7", "K7AB", c.opClass)});
    QuietLog q;
    UlsImportResult r = importUls({tmp.path()}, q.log);
    ASSERT_EQ(r.records.size(), 1u);
    const Record& rec = r.records[0];
    EXPECT_EQ(rec.db, Database::kUS);
    EXPECT_EQ(std::string(1, rec.licenseClass), c.expectClass);
    EXPECT_EQ(rec.last, c.last);
    EXPECT_EQ(rec.first, c.first);
    EXPECT_EQ(rec.middle, c.middle);
    EXPECT_EQ(rec.address, c.address);
    EXPECT_EQ(rec.zip, c.zip);
    EXPECT_EQ(rec.licenseDay, 2);
    EXPECT_EQ(rec.licenseYear, 95);
    EXPECT_EQ(rec.expiryDay, 365);
    EXPECT_EQ(rec.expiryYear, 31);
    EXPECT_EQ(rec.birthYear, "");
    EXPECT_EQ(rec.birthDay, 0);
    EXPECT_EQ(rec.localChange, 0);
  }
}

TEST(UlsImportTest, ReadsOtherEncodingsAsPlainLetters) {
  TempDir tmp;
  Person latin1{"Mu\xF1oz", "Jos\xE9", "", "", "1 Calle \xD1", "San Jos\xE9", "CA", "95101"};
  Person utf8{"Bj\xC3\xB6rk", "\xC3\x89lise", "", "", "", "Ume\xC3\xA5", "MN", "55401", "3"};
  writeDump(tmp.path(), {hd("1", "n1aa", "A", "") + hd("2", "N1AB ", "A", ""),
                         en("1", "", latin1) + en("2", "", utf8), am("1", "", "e") + am("2", "", "G")});
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].callsign, "N1AA");
  EXPECT_EQ(r.records[0].last + "/" + r.records[0].first + "/" + r.records[0].address + "/" + r.records[0].city,
            "MUNOZ/JOSE/1 CALLE N/SAN JOSE");
  EXPECT_EQ(r.records[0].licenseClass, 'E');
  EXPECT_EQ(r.records[0].licenseDay, 0);
  EXPECT_EQ(r.records[1].callsign, "N1AB");
  EXPECT_EQ(r.records[1].last + "/" + r.records[1].first + "/" + r.records[1].city, "BJORK/ELISE/UMEA");
}

TEST(UlsImportTest, AppliesDailyFilesInOrder) {
  TempDir tmp;
  auto weekly = tmp / "weekly", mon = tmp / "mon", tue = tmp / "tue";
  writeDump(weekly, {hd("1", "K1AA", "A", "01/01/2015") + hd("2", "K2BB", "A", "01/01/2015") +
                         hd("3", "W3OLD", "A", "01/01/2015"),
                     en("1", "", person("ONE")) + en("2", "", person("TWO")) + en("3", "", person("THREE")),
                     am("1", "", "E") + am("2", "", "E") + am("3", "", "G")});
  // Monday: K1AA moves, K2BB is cancelled, a new licence K4NEW, W3OLD becomes K3NEW.
  writeDump(mon, {hd("2", "K2BB", "C", "01/01/2015") + hd("4", "K4NEW", "A", "06/01/2024") +
                      hd("3", "K3NEW", "A", "06/02/2024"),
                  en("1", "", Person{"ONE", "PAT", "", "", "2 NEW RD", "AKRON", "OH", "44301"}) +
                      en("4", "", person("FOUR")),
                  am("4", "", "T") + am("3", "", "E", "W3OLD")});
  // Tuesday: only an HD row changes for K4NEW (upgraded to active with a new grant) and an
  // AM row for K1AA: the rows of other kinds stay as they were.
  writeDump(tue, {hd("4", "K4NEW", "A", "06/03/2024"), "", am("1", "", "A")});
  std::filesystem::remove(tue / "EN.dat");

  QuietLog q;
  UlsImportResult r = importUls({weekly, mon, tue}, q.log);
  EXPECT_EQ(q.text(), "");
  std::vector<std::string> calls;
  for (const Record& rec : r.records) calls.push_back(rec.callsign);
  EXPECT_EQ(calls, (std::vector<std::string>{"K1AA", "K3NEW", "K4NEW"}));
  EXPECT_EQ(find(r.records, "K1AA")->address, "2 NEW RD");
  EXPECT_EQ(find(r.records, "K1AA")->licenseClass, 'A');
  EXPECT_EQ(find(r.records, "K3NEW")->previousCallsign, "W3OLD");
  EXPECT_EQ(find(r.records, "K3NEW")->licenseClass, 'E');
  EXPECT_EQ(find(r.records, "K4NEW")->last, "FOUR");
  EXPECT_EQ(find(r.records, "K4NEW")->licenseDay, 155);
  EXPECT_EQ(r.counts.callChanges, 1u);
}

TEST(UlsImportTest, KeepsOneSuccessorForAnOldCallSign) {
  // W1OLD went to K1AB and later, after a reissue, to K1CD: the later change is kept; a
  // previous call equal to the call itself is no change.
  TempDir tmp;
  writeDump(tmp.path(), {hd("1", "K1AB", "A", "01/01/2010") + hd("2", "K1CD", "A", "01/01/2020") +
                             hd("3", "K1EF", "A", "01/01/2020"),
                         en("1", "", person("A")) + en("2", "", person("B")) + en("3", "", person("C")),
                         am("2", "", "E", "W1OLD") + am("1", "", "E", "W1OLD") + am("3", "", "E", "K1EF")});
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  EXPECT_EQ(find(r.records, "K1AB")->previousCallsign, "");
  EXPECT_EQ(find(r.records, "K1CD")->previousCallsign, "W1OLD");
  EXPECT_EQ(find(r.records, "K1EF")->previousCallsign, "");
  EXPECT_EQ(r.counts.callChanges, 1u);
}

TEST(UlsImportTest, SkipsBadLinesAndGoesOn) {
  TempDir tmp;
  std::string hdRows = hd("1", "K1AA", "A", "") + hd("x", "K1AB", "A", "") + hd("3", "TOOLONG1", "A", "") +
                       hd("4", "K1AD", "A", "");
  std::string enRows = en("1", "", person("ONE")) + "EN|4|||K1AD|L||DOE, \r\nJO|JO||DOE||||||||||||||||||||\r\n";
  writeDump(tmp.path(), {hdRows, enRows, am("1", "", "E") + am("4", "", "E")});
  QuietLog q;
  UlsImportResult r = importUls({tmp.path()}, q.log);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[1].callsign, "K1AD");
  EXPECT_EQ(r.records[1].last, "");  // its EN row was broken
  EXPECT_EQ(r.counts.withoutEntity, 1u);
  std::string hdFile = (tmp.path() / "HD.dat").string(), enFile = (tmp.path() / "EN.dat").string();
  EXPECT_EQ(q.text(), hdFile + ":2: bad unique system identifier 'x', skipped\n" + hdFile +
                          ":3: bad call sign 'TOOLONG1', skipped\n" + enFile +
                          ":2: broken line end: the record goes on over 2 lines, skipped\n");
  EXPECT_EQ(q.log.count(Defect::kBadValue), 2u);
  EXPECT_EQ(q.log.count(Defect::kBrokenLine), 1u);
}

TEST(UlsImportTest, ReadsAZipLikeAFolder) {
  TempDir tmp;
  Dump d{hd("1", "K1AA", "A", "01/01/2020") + hd("2", "K1AB", "A", "01/01/2020"),
         en("1", "", person("ONE")) + en("2", "", person("TWO")), am("1", "", "E") + am("2", "", "G")};
  writeDump(tmp / "folder", d);
  writeZip(tmp / "l_amat.zip", {{"AM.dat", d.am}, {"counts", "x"}, {"EN.dat", d.en}, {"HD.dat", d.hd}});
  QuietLog q;
  UlsImportResult fromZip = importUls({tmp / "l_amat.zip"}, q.log);
  UlsImportResult fromFolder = importUls({tmp / "folder"}, q.log);
  ASSERT_EQ(fromZip.records.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fromZip.records[i].callsign, fromFolder.records[i].callsign);
    EXPECT_EQ(fromZip.records[i].last, fromFolder.records[i].last);
  }
  EXPECT_EQ(q.text(), "");

  writeZip(tmp / "partial.zip", {{"HD.dat", d.hd}, {"EN.dat", d.en}});
  EXPECT_THROW(importUls({tmp / "partial.zip"}, q.log), std::runtime_error);
  writeFile(tmp / "not.zip", "HD|1|");
  EXPECT_THROW(importUls({tmp / "not.zip"}, q.log), std::runtime_error);

  // A damaged download: one byte of a stored entry changed, found only by its CRC.
  writeZip(tmp / "damaged.zip", {{"HD.dat", d.hd}, {"EN.dat", d.en}, {"AM.dat", d.am}}, true);
  std::string bytes = testing::readFile(tmp / "damaged.zip");
  bytes[bytes.find("K1AB")] = 'J';
  writeFile(tmp / "damaged.zip", bytes);
  EXPECT_THROW(importUls({tmp / "damaged.zip"}, q.log), std::runtime_error);
}

// Three licences: one with names, two without; an identifier past 2^31 and an expiry of -1.
std::vector<UlsLicence> someLicences() {
  std::vector<UlsLicence> out(3);
  out[0].usi = 7;
  out[0].call = {'K', '1', 'A', 'A', ' ', ' '};
  out[0].status = 'A';
  out[0].applicant = 'I';
  out[0].operatorClass = 'E';
  out[0].flags = UlsLicence::kHasEntity | UlsLicence::kChosen;
  out[0].grant = 20200101;
  out[0].setFields({"DOE", "JANE", "Q", "1 MAIN ST", "SPRINGFIELD", "IL", "62701", "W1OLD"});
  out[1].usi = 8;
  out[1].call = {'W', '1', 'O', 'L', 'D', ' '};
  out[1].status = 'E';
  out[2].usi = 99999999;
  out[2].call = {'N', '1', 'X', 'Y', 'Z', ' '};
  out[2].expiry = 21551231;
  return out;
}

TEST(UlsStateTest, KeepsLicencesInAFixedLittleEndianLayout) {
  using namespace std::string_literals;
  const std::vector<UlsLicence> licences = someLicences();
  const std::string bytes = ulsStateBytes(licences, {"ID", "BASE"});
  const std::string header = "SAMDBULS" "\x03\0\0\0" "\x02\0\0\0" "ID" "\x04\0\0\0" "BASE" "\x03\0\0\0"s;
  const std::string first = "\x07\0\0\0" "K1AA  " "AIE\x05" "\xA5\x3A\x34\x01" "\0\0\0\0" "\x30\0\0\0"s;
  EXPECT_EQ(bytes.substr(0, header.size() + first.size()), header + first);
  EXPECT_EQ(bytes.substr(header.size() + first.size(), 4), "DOE\0"s);
  const std::string last = "\xFF\xE0\xF5\x05" "N1XYZ " "   \0" "\0\0\0\0" "\x7F\xD8\x48\x01" "\0\0\0\0"s;
  EXPECT_EQ(bytes.substr(bytes.size() - last.size()), last);
  EXPECT_EQ(bytes.size(), header.size() + 3 * first.size() + licences[0].text.size());
  UlsStateIds ids;
  EXPECT_EQ(parseUlsState(bytes, ids), licences);
  EXPECT_EQ(ids.id, "ID");
  EXPECT_EQ(ids.baseId, "BASE");
  EXPECT_EQ(parseUlsState(ulsStateBytes({}, {"", ""}), ids), std::vector<UlsLicence>());
  EXPECT_EQ(ids.id + ids.baseId, "");
}

TEST(UlsStateTest, RefusesEveryCutFileAndOtherBytes) {
  const std::string bytes = ulsStateBytes(someLicences(), {"ID", "BASE"});
  UlsStateIds ids;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    try {
      parseUlsState(std::string_view(bytes).substr(0, n), ids);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  }
  const std::size_t count = 26, second = count + 4 + 26 + 48;  // offsets in `bytes`
  static const struct {
    const char* name;
    std::size_t at;
    char byte;
    const char* fault;
  } kBad[] = {
      {"another magic", 0, 's', "not a licence file of samdb"},
      {"another layout", 8, '\x02', "a licence file of layout 2, not 3"},
      {"a licence count too large", count, '\x7F', "a wrong licence count"},
      {"identifiers out of order", second, '\x07', "licences out of order"},
      {"a name without its NUL", second - 1, 'X', "licence 7: broken names"},
      // What no import writes: each would give a record the store refuses, or a date
      // that is no day of the year.
      {"an identifier of 2,130,706,439", count + 4 + 3, '\x7F', "licence 2130706439: an identifier outside 1 to 99,999,999"},
      {"a call sign with a sign in it", count + 4 + 5, '%', "licence 7: a broken call sign"},
      {"a call sign with a gap", count + 4 + 4 + 2, ' ', "licence 7: a broken call sign"},
      {"March 57", count + 4 + 14 + 1, '\x3B', "licence 7: a broken date"},
      {"class 0", count + 4 + 12, '0', "licence 7: a broken class"},
      {"a zip of letters", second - 9, 'X', "licence 7: broken names"},
  };
  for (const auto& b : kBad) {
    SCOPED_TRACE(b.name);
    std::string changed = bytes;
    changed[b.at] = b.byte;
    try {
      parseUlsState(changed, ids);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), b.fault);
    }
  }
  try {
    parseUlsState(bytes + "x", ids);
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bytes after the last licence");
  }
}

// Read in place on many threads, a file gives the licences that parseUlsState gives, and a
// damaged one the fault that comes first in the file: a broken licence before a cut or a
// licence out of order, and the first of two broken ones.
TEST(UlsStateTest, ReadInPlaceOnAnyThreadsTellsTheFirstFault) {
  std::vector<UlsLicence> licences;
  for (uint32_t i = 1; i <= 40000; ++i) {
    UlsLicence l = someLicences()[0];
    l.usi = i;
    licences.push_back(l);
  }
  const std::string bytes = ulsStateBytes(licences, {"ID", ""});
  const std::size_t header = 8 + 4 + 4 + 2 + 4 + 4, each = 26 + licences[0].text.size();
  auto callAt = [&](std::size_t licence) { return header + licence * each + 4; };
  UlsStateIds ids;
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    StoredLicences read = readUlsState(bytes, ids, threads);
    ASSERT_EQ(read.size(), licences.size());
    EXPECT_EQ(heldLicence(read[39999]), licences[39999]);
    std::string twoBroken = bytes;
    twoBroken[callAt(15000)] = '%';
    twoBroken[callAt(35000)] = '%';
    std::string laterOutOfOrder = twoBroken;
    laterOutOfOrder[callAt(36000) - 4] = '\x01';
    const struct {
      const char* name;
      std::string bytes;
      const char* fault;
    } kCases[] = {
        {"two broken", twoBroken, "licence 15001: a broken call sign"},
        {"then cut", twoBroken.substr(0, twoBroken.size() - 1), "licence 15001: a broken call sign"},
        {"then out of order", laterOutOfOrder, "licence 15001: a broken call sign"},
        {"out of order first", std::string(laterOutOfOrder).replace(callAt(1000) - 4, 1, "\x01"),
         "licences out of order"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      try {
        readUlsState(c.bytes, ids, threads);
        ADD_FAILURE() << "read";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.fault);
      }
    }
  }
}

}  // namespace
}  // namespace samdb
