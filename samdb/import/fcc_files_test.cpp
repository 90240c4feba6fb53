/*
 * Checks the choice of files for an import, the text of the folder's record, the dating of zip
 * archives and the digest of their bytes. The planning tests build their file descriptions in
 * memory through `file()` and turn them into record entries with `done()`, so dates and digests
 * are set by hand. Their plans are then flattened to strings by `names()` and `joined()`, which
 * lets one comparison cover both content and order. The dating test instead writes real archives
 * to a temporary folder and has them examined, and the last test feeds `Digest` directly.
 */
#include "samdb/import/fcc_files.h"

#include <gtest/gtest.h>

#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

using testing::hd;
using testing::writeZip;

// A file made at `made` ("2026-12-20 12:03:45 EST", a day "2026-12-19", or "" for none).
FccFile file(const std::string& name, const std::string& made, const std::string& digest) {
  FccFile f;
  f.path = "/drop/" + name;
  f.name = name;
  if (!made.empty()) f.made = parseDateText(made);
  // The length of the text decides the source: "2026-12-19" has 10 characters, a day without a
  // time, and counts as dated by the HD rows; longer text such as "2026-12-20 12:03:45 EST" counts
  // as dated by the counts member.
  f.datedBy = made.empty() ? DatedBy::kNone : made.size() == 10 ? DatedBy::kHdRows : DatedBy::kCounts;
  if (f.datedBy != DatedBy::kCounts) f.countsProblem = "it holds no counts file";
  f.digest = digest;
  return f;
}

// The applied time is the same for every entry, so a line quoting 2026-12-21 03:00:00 took it from
// the record and not from the plan being made.
ImportedFile done(const FccFile& f) { return {f.made, f.datedBy, f.digest, "2026-12-21 03:00:00", f.name}; }

std::string names(const ImportPlan& plan) {
  std::string out;
  for (const FccFile& f : plan.sources) out += (out.empty() ? "" : " ") + f.name;
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The dates are set around the weekly dump: Saturday's file is about 16 hours older than it,
// Monday's and Tuesday's are newer. Each has its own digest, so no two of them pass for the same
// file.
const FccFile kWeekly = file("l_amat.zip", "2026-12-20 12:03:45 EST", "w1");
const FccFile kSat = file("l_am_sat.zip", "2026-12-19 20:00:00 EST", "d0");
const FccFile kMon = file("l_am_mon.zip", "2026-12-21 20:00:00 EST", "d1");
const FccFile kTue = file("l_am_tue.zip", "2026-12-22 20:00:00 EST", "d2");

TEST(FccFilesTest, WhatAnImportTakesAndWhy) {
  ImportedFiles weeklyOnly;
  weeklyOnly.weekly = done(kWeekly);
  // Copied before Monday's file is added, so `weeklyOnly` stays a record without daily files.
  ImportedFiles withMonday = weeklyOnly;
  withMonday.dailies.push_back(done(kMon));
  // Both dumps carry the same name as `kWeekly` and differ from it in date and digest, so a plan
  // that went by the name would fail these cases.
  const FccFile newWeekly = file("l_amat.zip", "2026-12-27 12:03:45 EST", "w2");
  const FccFile oldWeekly = file("l_amat.zip", "2026-12-13 12:03:45 EST", "w0");
  // `full` and `sources` must match exactly, while `says` gives parts of the lines: a case can
  // leave out lines that it is not about.
  struct Case {
    const char* name;
    ImportMode mode;
    std::optional<ImportedFiles> before;
    std::vector<FccFile> files;
    bool full;
    const char* sources;
    std::vector<std::string> says;  // parts of the lines, in order
  } cases[] = {
      {"nothing recorded: the daily files in their own order, the older one skipped",
       ImportMode::kNewOnly,
       std::nullopt,
       {kWeekly, kTue, kSat, kMon},
       true,
       "l_amat.zip l_am_mon.zip l_am_tue.zip",
       {"full import of l_amat.zip (made 2026-12-20 12:03:45 EST): the folder records no weekly dump",
        "l_am_sat.zip (made 2026-12-19 20:00:00 EST) is not newer than the weekly dump l_amat.zip (made "
        "2026-12-20 "
        "12:03:45 EST), which holds its changes: skipped"}},
      {"the same weekly dump again: only the daily file not applied yet",
       ImportMode::kNewOnly,
       withMonday,
       {kWeekly, kMon, kTue},
       false,
       "l_am_tue.zip",
       {"l_amat.zip (made 2026-12-20 12:03:45 EST) is the weekly dump imported on 2026-12-21 03:00:00: not "
        "imported "
        "again",
        "l_am_mon.zip (made 2026-12-21 20:00:00 EST) was applied on 2026-12-21 03:00:00: skipped"}},
      {"an older weekly dump is skipped, the daily files still count",
       ImportMode::kNewOnly,
       weeklyOnly,
       {oldWeekly, kMon},
       false,
       "l_am_mon.zip",
       {"l_amat.zip (made 2026-12-13 12:03:45 EST) is older than the weekly dump imported on 2026-12-21 03:00:00, "
        "l_amat.zip (made 2026-12-20 12:03:45 EST): skipped"}},
      {"a newer weekly dump: a full import, the daily files before it skipped",
       ImportMode::kNewOnly,
       withMonday,
       {newWeekly, kMon},
       true,
       "l_amat.zip",
       {"full import of l_amat.zip (made 2026-12-27 12:03:45 EST): newer than the weekly dump imported before",
        "l_am_mon.zip (made 2026-12-21 20:00:00 EST) is not newer than the weekly dump l_amat.zip (made "
        "2026-12-27"}},
      {"a full import asked for an older dump",
       ImportMode::kFull,
       withMonday,
       {oldWeekly, kMon},
       true,
       "l_amat.zip l_am_mon.zip",
       {"is older than the weekly dump imported before, l_amat.zip (made 2026-12-20 12:03:45 EST): imported as "
        "asked"}},
      {"the same file twice, under two names",
       ImportMode::kUpdate,
       weeklyOnly,
       {kMon, file("mon-copy.zip", "2026-12-21 20:00:00 EST", "d1")},
       false,
       "l_am_mon.zip",
       {"mon-copy.zip (made 2026-12-21 20:00:00 EST) is the same file as l_am_mon.zip: applied once"}},
      {"two files of one date with other contents",
       ImportMode::kUpdate,
       weeklyOnly,
       {file("l_am_mon2.zip", "2026-12-21 20:00:00 EST", "d9"), kMon},
       false,
       "l_am_mon.zip l_am_mon2.zip",
       {"l_am_mon.zip and l_am_mon2.zip are both made 2026-12-21 20:00:00 EST, with other contents: both applied, "
        "l_am_mon.zip first"}},
      {"dated by the HD rows, and a file with no date goes last",
       ImportMode::kUpdate,
       weeklyOnly,
       {file("undated.zip", "", "d7"), file("hd.zip", "2026-12-20", "d8"), kMon},
       false,
       "hd.zip l_am_mon.zip undated.zip",
       {"hd.zip: it holds no counts file; dated 2026-12-20 by the latest date of its HD rows",
        "undated.zip: it holds no counts file; its HD rows carry no date either: it has no date",
        "undated.zip is applied after the daily files that have a date"}},
      {"a daily file older than one applied already",
       ImportMode::kUpdate,
       withMonday,
       {file("late.zip", "2026-12-21 08:00:00 EST", "d5")},
       false,
       "late.zip",
       {"late.zip (made 2026-12-21 08:00:00 EST) is not newer than l_am_mon.zip, applied before: applied after "
        "it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This time is two days after the one `done()` records, which keeps the new import apart from
    // the earlier one in the lines.
    ImportPlan plan = planImport(c.mode, c.before, c.files, "2026-12-23 03:00:00");
    EXPECT_EQ(plan.full, c.full);
    EXPECT_EQ(names(plan), c.sources);
    std::string lines = joined(plan.lines);
    // Each search starts where the last part was found, so the parts must appear in the order
    // given, with other text allowed between them.
    std::size_t at = 0;
    for (const std::string& part : c.says) {
      std::size_t found = lines.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << "\nin:\n" << lines;
      // After a part that is missing the position stays put, so the parts after it are still
      // looked for and reported on their own.
      if (found != std::string::npos) at = found;
    }
  }
}

TEST(FccFilesTest, TheRecordKeepsTheWeeklyDumpAndEveryDailyFileApplied) {
  ImportedFiles before;
  before.weekly = done(kWeekly);
  before.dailies.push_back(done(kMon));
  // The weekly dump is the recorded one, so its entry must stay as it was, with its old applied
  // time; Tuesday's file is added after Monday's, as `dailies[1]`, with the new time.
  ImportPlan plan = planImport(ImportMode::kNewOnly, before, {kWeekly, kTue}, "2026-12-23 03:00:00");
  ASSERT_EQ(plan.record.dailies.size(), 2u);
  EXPECT_EQ(plan.record.weekly, before.weekly);
  EXPECT_EQ(plan.record.dailies[1].applied, "2026-12-23 03:00:00");
  // The plan leaves this id unset; it is filled in here because the first line of the text carries
  // it.
  plan.record.licencesId = "20261223-030000.1";
  std::string text = importedFilesText(plan.record);
  // After the first line, each line holds the kind, the date, what dated it, the digest, the
  // applied time and the name, separated by tabs. The name comes last.
  EXPECT_EQ(text,
            "samdb-imported\t1\t20261223-030000.1\n"
            "weekly\t2026-12-20 12:03:45 EST\tcounts\tw1\t2026-12-21 03:00:00\tl_amat.zip\n"
            "daily\t2026-12-21 20:00:00 EST\tcounts\td1\t2026-12-21 03:00:00\tl_am_mon.zip\n"
            "daily\t2026-12-22 20:00:00 EST\tcounts\td2\t2026-12-23 03:00:00\tl_am_tue.zip\n");
  EXPECT_EQ(parseImportedFiles(text, "f"), plan.record);
  // Every shorter prefix is refused, as is any line the record never holds.
  for (std::size_t n = 0; n < text.size(); ++n) {
    SCOPED_TRACE(n);
    // A prefix that ends with a newline is made of whole lines and may be a valid shorter record,
    // so it is left out. The test of `n > 0` keeps the index in range and lets the empty text
    // through to be refused.
    if (n > 0 && text[n - 1] == '\n') continue;
    EXPECT_THROW(parseImportedFiles(text.substr(0, n), "f"), std::runtime_error);
  }
  // In turn: another number in the first line, a date that does not parse, an empty date said to
  // come from the counts, a daily line one field short with a weekly line after it, and an unknown
  // kind of line.
  for (const char* bad : {"samdb-imported\t2\tx\n", "samdb-imported\t1\tx\nweekly\tnot a date\tcounts\ta\tb\tc\n",
                          "samdb-imported\t1\tx\ndaily\t\tcounts\ta\tb\tc\n",
                          "samdb-imported\t1\tx\ndaily\t\tnone\ta\tb\nweekly\t\tnone\ta\tb\tc\n",
                          "samdb-imported\t1\tx\nmonthly\t\tnone\ta\tb\tc\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseImportedFiles(bad, "f"), std::runtime_error);
  }
}

TEST(FccFilesTest, AZipIsDatedByItsCountsElseByItsHdRows) {
  testing::TempDir dir;
  // The latest date that may count is 12/19/2026, in the second row. The 2040 date in the first
  // row is an expiry date; if it were taken, the cases dated by rows would give 2040-01-02 instead
  // of 2026-12-19.
  const std::string rows =
      hd("1", "K1ABC", "A", "01/02/2020", "01/02/2040") +
      testing::ulsLine("HD", 59, {{2, "2"}, {5, "K1XYZ"}, {6, "A"}, {8, "03/04/2021"}, {44, "12/19/2026"}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* made;
    DatedBy by;
    const char* problem;
  } cases[] = {
      {"counts",
       {{"HD.dat", rows}, {"counts", "File Creation Date: Sun Dec 20 12:03:45 EST 2026\r\nHD 2\r\n"}},
       "2026-12-20 12:03:45 EST",
       DatedBy::kCounts,
       ""},
      {"no counts", {{"HD.dat", rows}}, "2026-12-19", DatedBy::kHdRows, "it holds no counts file"},
      {"empty counts",
       {{"HD.dat", rows}, {"counts", ""}},
       "2026-12-19",
       DatedBy::kHdRows,
       "its counts file is empty"},
      {"unparsable counts",
       {{"HD.dat", rows}, {"counts", "garbage\n"}},
       "2026-12-19",
       DatedBy::kHdRows,
       "its counts file does not begin with its creation date (\"garbage\")"},
      {"no dates at all", {{"HD.dat", ""}, {"counts", "\n"}}, "", DatedBy::kNone, "its counts file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same path, so the archive must be examined before the next round
    // replaces it.
    writeZip(dir / "f.zip", c.entries);
    FccFile f = examineFccFile(dir / "f.zip");
    EXPECT_EQ(f.name, "f.zip");
    // A missing date is turned into empty text, to match the case whose `made` is "".
    EXPECT_EQ(f.made ? f.made->text() : "", c.made);
    EXPECT_EQ(f.datedBy, c.by);
    EXPECT_EQ(f.countsProblem, c.problem);
    // The digest is there whether or not a date was found.
    EXPECT_EQ(f.digest.size(), 16u);
  }
  // The same bytes have the same digest under any name; other bytes another.
  writeZip(dir / "a.zip", {{"HD.dat", rows}});
  // A copy of the file, not a second archive from the same entries, so the two are equal byte for
  // byte.
  std::filesystem::copy_file(dir / "a.zip", dir / "b.zip");
  writeZip(dir / "c.zip", {{"HD.dat", rows + rows}});
  EXPECT_EQ(examineFccFile(dir / "a.zip").digest, examineFccFile(dir / "b.zip").digest);
  EXPECT_NE(examineFccFile(dir / "a.zip").digest, examineFccFile(dir / "c.zip").digest);
  EXPECT_THROW(examineFccFile(dir / "missing.zip"), std::runtime_error);
}

TEST(FccFilesTest, TheDigestDoesNotDependOnHowTheBytesCome) {
  std::string bytes;
  for (int k = 0; k < 1000; ++k) bytes += static_cast<char>(k * 7);
  Digest whole;
  whole.feed(bytes);
  // The sizes lie around the 32 bytes that `Digest` can hold back between calls: 31 and 33 shift
  // against that block at each call, 32 fits it exactly, and 999 leaves a last piece of one byte.
  for (std::size_t piece : {1, 5, 31, 32, 33, 999}) {
    SCOPED_TRACE(piece);
    Digest parts;
    // `substr` cuts the last piece to what is left: with 33, thirty pieces cover 990 bytes and the
    // last one has 10.
    for (std::size_t at = 0; at < bytes.size(); at += piece) parts.feed(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(parts.hex(), whole.hex());
  }
  Digest shorter;
  // 1000 bytes are 31 blocks of 32 and 8 more, so dropping the last byte changes just the
  // incomplete end, which must count in the digest too.
  shorter.feed(std::string_view(bytes).substr(0, 999));
  EXPECT_NE(shorter.hex(), whole.hex());
}

}  // namespace
}  // namespace samdb
