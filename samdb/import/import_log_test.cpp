/*
 * Checks the exact bytes the progress line and the import log write to string streams. The clock
 * is a lambda over a local variable, so the tests move time by assignment and need no waiting.
 */
#include "samdb/import/import_log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace samdb {
namespace {

TEST(ProgressLineTest, RedrawsOneLineOnATerminalOnly) {
  std::ostringstream quiet;
  ProgressLine off(quiet, false, [] { return 0.0; });
  off.start("l_amat.zip:HD.dat", 1000);
  off.update(500, 10);
  off.clear();
  EXPECT_EQ(quiet.str(), "");

  double now = 100;
  std::ostringstream tty;
  ProgressLine on(tty, true, [&] { return now; });
  on.start("l_amat.zip:HD.dat", 1000);
  now = 100.05;
  on.update(100, 10);  // too soon to draw again
  // Two seconds after the start, 1,234,567 records make 617,283.5 a second, cut to 617,283, and
  // 500 of 1000 bytes make 50%. The update at 100.05 leaves no trace in the expected text.
  now = 102;
  on.update(500, 1'234'567);
  on.clear();
  EXPECT_EQ(tty.str(),
            "\rl_amat.zip:HD.dat  0 records  0%\x1b[K"
            "\rl_amat.zip:HD.dat  1,234,567 records  617,283/s  50%\x1b[K"
            "\r\x1b[K");
}

TEST(ImportLogTest, ReportsCountsAndLimitsBadLines) {
  std::ostringstream err;
  ProgressLine progress(err, false);
  ImportLog log(err, progress, 2);
  EXPECT_EQ(log.defectSummary(), "no lines skipped");
  for (int line = 1; line <= 4; ++line) log.defect("EN.dat", line, Defect::kFieldCount, "3 fields, expected 30");
  log.defect("HD.dat", 9, Defect::kBarInField, "60 fields, expected 59: a '|' inside a field");
  EXPECT_EQ(err.str(),
            "EN.dat:1: 3 fields, expected 30, skipped\n"
            "EN.dat:2: 3 fields, expected 30, skipped\n"
            "EN.dat: more bad lines, counted only\n"
            "HD.dat:9: 60 fields, expected 59: a '|' inside a field, skipped\n");
  EXPECT_EQ(log.defectSummary(), "5 lines skipped: 4 with a wrong field count, 1 with a '|' inside a field");
  EXPECT_EQ(withCommas(0), "0");
  EXPECT_EQ(withCommas(1000), "1,000");
}

}  // namespace
}  // namespace samdb
