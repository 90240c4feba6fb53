// The nightly import script of the services: what it imports from the drop folder, in
// which order whatever the files' times and names, and that every fault ends it with
// status 1 and a message while the served data stays; a run killed, run twice at once or
// stopped by a full disk ends as an uninterrupted run, once run again.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "samdb/folder/imported_files.h"
#include "samdb/import/import_test_util.h"
#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;
using samdb::testing::am;
using samdb::testing::en;
using samdb::testing::hd;
using samdb::testing::Person;
using samdb::testing::writeZip;

// The counts file of a zip made at `when`.
std::string counts(const std::string& when) { return "File Creation Date: " + when + "\r\nHD.dat 1\r\n"; }
const std::string kSunday = counts("Sun Dec 20 12:03:45 EST 2026");
const std::string kMonday = counts("Mon Dec 21 20:00:00 EST 2026");

// A zip of the drop folder: one licence of K1ABC held by `last`, its counts file (none
// when not given), its file time `age` from now, the last action date of its HD row; or,
// with `from`, a copy of that file of the drop folder.
struct Drop {
  std::string name, last;
  std::optional<std::string> counts;
  int ageHours = 0;
  std::string lastAction = "";
  std::string from = "";
};

class ImportScriptTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    drop_ = root_ / "drop";
    fs::create_directories(drop_);
    startBuilt();
    writeSetup();
  }

  // Served before any import: a folder that samdb build made.
  void startBuilt() {
    startDatabase(
        row({"US", "K1ABC", "E", "BUILT", "BEFORE", "", "", "", "", "", "", "", "", "", "", "", "0", ""}));
  }
  // A new data folder as SetUp made it; the drop folder too, with `emptyDrop`.
  void startAgain(bool emptyDrop) {
    stopDatabase();
    fs::remove_all(dataDir_);
    fs::create_directories(dataDir_);
    startBuilt();
    if (!emptyDrop) return;
    fs::remove_all(drop_);
    fs::create_directories(drop_);
  }

  std::vector<std::string> scriptEnvironment() const {
    return {"SAMDB=" + samdbProgram().string(), "SAMDB_DATA=" + dataDir_.string(), "SAMDB_DROP=" + drop_.string(),
            "SAMDB_FETCH=no"};
  }
  Result runScript() { return runProgram("/bin/sh", {SAMDB_IMPORT_SCRIPT}, root_, scriptEnvironment()); }
  // The script started in a session of its own, so that a kill reaches samdb too.
  pid_t startScript() {
    return startProgram("/usr/bin/setsid", {"/bin/sh", SAMDB_IMPORT_SCRIPT}, root_, scriptEnvironment(),
                        ::open("/dev/null", O_RDONLY | O_CLOEXEC), ::open("/dev/null", O_WRONLY | O_CLOEXEC),
                        ::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }

  void drop(const Drop& d) {
    fs::path file = drop_ / d.name;
    if (!d.from.empty()) {
      // Copied again over itself, as a sysop's cp does: the same bytes, a new file time.
      fs::copy_file(drop_ / d.from, root_ / "copy.zip", fs::copy_options::overwrite_existing);
      fs::rename(root_ / "copy.zip", file);
    } else {
      Person p;
      p.last = d.last;
      p.first = "JO";
      samdb::testing::Entries entries{{"HD.dat", samdb::testing::ulsLine("HD", 59,
                                                                         {{2, "1"},
                                                                          {5, "K1ABC"},
                                                                          {6, "A"},
                                                                          {7, "HA"},
                                                                          {8, "01/02/2020"},
                                                                          {9, "01/02/2030"},
                                                                          {44, d.lastAction}})},
                                      {"EN.dat", en("1", "K1ABC", p)},
                                      {"AM.dat", am("1", "K1ABC", "E")}};
      if (d.counts) entries.emplace_back("counts", *d.counts);
      writeZip(file, entries);
    }
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(d.ageHours));
  }

  // What the data folder serves, and its record of the files imported without the times.
  std::string folderState() {
    std::string view = samdb::testing::servedAnswers(dataDir_);
    if (std::optional<std::string> text = readFile(dataDir_ / samdb::kImportedFilesFile)) {
      samdb::ImportedFiles record = samdb::parseImportedFiles(*text, "record");
      record.licencesId.clear();
      if (record.weekly) record.weekly->applied.clear();
      for (samdb::ImportedFile& f : record.dailies) f.applied.clear();
      view += samdb::importedFilesText(record);
    }
    return view;
  }

  // A zip in the drop folder with one licence of `call`, changed now or `age` from now.
  void dropZip(const std::string& name, const std::string& call, const std::string& last, std::chrono::hours age) {
    Person p;
    p.last = last;
    p.first = "JO";
    writeZip(drop_ / name, {{"HD.dat", hd("1", call, "A", "01/02/2020", "01/02/2030")},
                            {"EN.dat", en("1", call, p)},
                            {"AM.dat", am("1", call, "E")}});
    if (age.count() != 0) fs::last_write_time(drop_ / name, fs::file_time_type::clock::now() + age);
  }

  // The reply to QTH K1ABC once it holds `text` (the server reopens after the script
  // ended), or as it stands after a bounded wait.
  std::string replyHolding(const std::string& text) {
    std::string got;
    // At least 5 seconds in all, 250 rounds of 20 ms plus the requests. After that the last reply
    // is returned as it is, and the caller's search for the name fails.
    for (int i = 0; i < 250; ++i) {
      request("K1ABC");
      got = reply().value_or("");
      if (got.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return got;
  }

  fs::path drop_;
};

TEST_F(ImportScriptTest, WeeklyDumpThenDailyFilesThenNothingNew) {
  drop({"l_amat.zip", "WEEKLY", kSunday, -2});
  // The newest Gazetteer file goes with the full import.
  for (const char* year : {"2020", "2024"})
    writeZip(drop_ / (std::string(year) + "_Gaz_zcta_national.zip"),
             {{std::string(year) + "_Gaz_zcta_national.txt",
               "GEOID\tINTPTLAT\tINTPTLONG\n62701\t39.78\t-89.65\n"}});
  Result full = runScript();
  ASSERT_EQ(full.status, 0) << full.console;
  EXPECT_NE(full.output.find("samdb import-uls: full import of l_amat.zip (made 2026-12-20 12:03:45 EST)"),
            std::string::npos)
      << full.output;
  EXPECT_NE(full.output.find(" --gazetteer " + (drop_ / "2024_Gaz_zcta_national.zip").string() + "\n"),
            std::string::npos)
      << full.output;
  EXPECT_NE(full.output.find("  zip points: 1 zip area\n"), std::string::npos) << full.output;
  EXPECT_NE(replyHolding("WEEKLY").find("WEEKLY"), std::string::npos);

  drop({"l_am_mon.zip", "DAILY", kMonday});
  Result update = runScript();
  ASSERT_EQ(update.status, 0) << update.console;
  EXPECT_NE(update.output.find("updated in"), std::string::npos) << update.output;
  EXPECT_NE(replyHolding("DAILY").find("DAILY"), std::string::npos);

  Result again = runScript();
  EXPECT_EQ(again.status, 0) << again.console;
  EXPECT_NE(again.output.find("nothing new for " + dataDir_.string()), std::string::npos) << again.output;

  // samdb status shows the weekly dump and the daily file applied.
  Result status = runProgram(samdbProgram(), {"status", "--data", dataDir_.string()}, root_, {});
  EXPECT_NE(status.output.find("  weekly dump: l_amat.zip, made 2026-12-20 12:03:45 EST, imported "),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("  daily files: 1 applied since:\n               l_am_mon.zip, made 2026-12-21 "
                               "20:00:00 EST, imported "),
            std::string::npos)
      << status.output;

  // A new weekly dump: a full import, without the daily file older than it.
  drop({"l_amat.zip", "NEWWEEK", counts("Sun Dec 27 12:03:45 EST 2026")});
  Result next = runScript();
  ASSERT_EQ(next.status, 0) << next.console;
  EXPECT_NE(next.output.find("l_am_mon.zip (made 2026-12-21 20:00:00 EST) is not newer than the weekly dump"),
            std::string::npos)
      << next.output;
  EXPECT_NE(replyHolding("NEWWEEK").find("NEWWEEK"), std::string::npos);
}

// Each scenario starts from a new data folder and an empty drop folder; the files of each
// step join those already there, and the script runs once a step.
TEST_F(ImportScriptTest, DailyFilesAreTakenByTheirOwnDates) {
  const Drop weekly{"l_amat.zip", "WEEKLY", kSunday};
  const Drop monday{"l_am_mon.zip", "MONDAY", kMonday, -48};
  struct Step {
    std::vector<Drop> drops;
    std::vector<std::string> says;
    const char* serves;
  };
  struct Scenario {
    const char* name;
    std::vector<Step> steps;
  } scenarios[] = {
      {"a daily file fetched before the weekly dump",
       {{{monday, weekly}, {"full import of l_amat.zip"}, "MONDAY"}}},
      {"the same weekly dump copied again",
       {{{weekly, monday}, {}, "MONDAY"},
        {{{"l_amat.zip", "", std::nullopt, 1, "", "l_amat.zip"}},
         {"l_amat.zip (made 2026-12-20 12:03:45 EST) is the weekly dump imported on",
          "l_am_mon.zip (made 2026-12-21 20:00:00 EST) was applied on", "nothing new for"},
         "MONDAY"}}},
      {"a daily file older than the weekly dump",
       {{{weekly, {"l_am_sat.zip", "SATURDAY", counts("Sat Dec 19 20:00:00 EST 2026"), 1}},
         {"l_am_sat.zip (made 2026-12-19 20:00:00 EST) is not newer than the weekly dump l_amat.zip (made "
          "2026-12-20 12:03:45 EST), which holds its changes: skipped"},
         "WEEKLY"}}},
      {"the same file twice",
       {{{weekly, monday, {"l_am_mon2.zip", "", std::nullopt, 0, "", "l_am_mon.zip"}},
         {"l_am_mon2.zip (made 2026-12-21 20:00:00 EST) is the same file as l_am_mon.zip: applied once"},
         "MONDAY"}}},
      {"counts missing, empty and unparsable: dated by the HD rows, whatever the file times",
       {{{weekly,
          {"l_am_mon.zip", "MONDAY", std::nullopt, 0, "12/21/2026"},
          {"l_am_tue.zip", "TUESDAY", "", -24, "12/22/2026"},
          {"l_am_wed.zip", "WEDNESDAY", "garbage\r\n", -48, "12/23/2026"}},
         {"l_am_mon.zip: it holds no counts file; dated 2026-12-21 by the latest date of its HD rows",
          "l_am_tue.zip: its counts file is empty; dated 2026-12-22",
          "l_am_wed.zip: its counts file does not begin with its creation date (\"garbage\"); dated 2026-12-23"},
         "WEDNESDAY"}}},
      {"two daily files of one date",
       {{{weekly, {"l_am_mon.zip", "MONA", kMonday}, {"l_am_thu.zip", "MONB", kMonday, -5}},
         {"l_am_mon.zip and l_am_thu.zip are both made 2026-12-21 20:00:00 EST, with other contents: both "
          "applied, "
          "l_am_mon.zip first"},
         "MONB"}}},
      {"a weekly dump older than the one imported",
       {{{weekly}, {}, "WEEKLY"},
        {{{"l_amat.zip", "OLDWEEK", counts("Sun Dec 13 12:03:45 EST 2026"), 1}},
         {"l_amat.zip (made 2026-12-13 12:03:45 EST) is older than the weekly dump imported on"},
         "WEEKLY"}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    startAgain(true);
    for (const Step& step : scenario.steps) {
      for (const Drop& d : step.drops) drop(d);
      Result r = runScript();
      ASSERT_EQ(r.status, 0) << r.console << r.output;
      for (const std::string& line : step.says)
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\nin:\n" << r.output;
      std::string reply = replyHolding(step.serves);
      EXPECT_NE(reply.find(std::string("K1ABC")), std::string::npos);
      EXPECT_NE(reply.find(step.serves), std::string::npos) << reply;
    }
  }
}

TEST_F(ImportScriptTest, AKilledRunTwoRunsAtOnceAndAFullDiskEndAsAnUninterruptedRun) {
  for (const Drop& d : {Drop{"l_amat.zip", "WEEKLY", kSunday}, Drop{"l_am_mon.zip", "MONDAY", kMonday},
                        Drop{"l_am_tue.zip", "TUESDAY", counts("Tue Dec 22 20:00:00 EST 2026"), -9}})
    drop(d);
  const std::string before = folderState();
  Result whole = runScript();
  ASSERT_EQ(whole.status, 0) << whole.console;
  const std::string after = folderState();
  ASSERT_NE(after, before);
  auto wait = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };

  // Killed at some moment of the run (the moments differ in what they interrupt).
  for (int ms : {0, 2, 5, 10, 20, 40, 80, 160}) {
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    startAgain(false);
    pid_t script = startScript();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(-script, SIGKILL);
    wait(script);
    std::string state = folderState();
    EXPECT_TRUE(state == before || state == after) << "not a whole build";
    Result next = runScript();
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_EQ(folderState(), after);
  }

  {
    SCOPED_TRACE("two runs at once");
    startAgain(false);
    pid_t first = startScript(), second = startScript();
    EXPECT_EQ(wait(first), 0);
    EXPECT_EQ(wait(second), 0);
    EXPECT_EQ(folderState(), after);
  }

  {
    SCOPED_TRACE("a full disk (a file size limit: writes fail)");
    startAgain(false);
    Result full = runProgram("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 16; exec /bin/sh " SAMDB_IMPORT_SCRIPT},
                             root_, scriptEnvironment());
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.console.find("the served data is unchanged"), std::string::npos) << full.console;
    EXPECT_EQ(folderState(), before);
    Result next = runScript();
    EXPECT_EQ(next.status, 0) << next.console;
    EXPECT_EQ(folderState(), after);
  }
}

// With downloads on and no network (a curl that always fails), the files of the drop
// folder are imported all the same, the failed downloads told, and the run ends 0.
TEST_F(ImportScriptTest, FailedDownloadsAreToldAndTheDropFolderIsImported) {
  const fs::path bin = root_ / "bin";
  writeFile(bin / "curl", "#!/bin/sh\necho 'curl: (6) Could not resolve host' >&2\nexit 6\n");
  fs::permissions(bin / "curl", fs::perms::owner_all);
  std::vector<std::string> env = scriptEnvironment();
  env.back() = "SAMDB_FETCH=yes";
  env.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
  drop({"l_amat.zip", "WEEKLY", kSunday});
  Result r = runProgram("/bin/sh", {SAMDB_IMPORT_SCRIPT}, root_, env);
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find(
                "samdb-import: cannot download https://data.fcc.gov/download/pub/uls/complete/l_amat.zip; "
                "going on with the files in " +
                drop_.string()),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.output.find("samdb-import: imported what " + drop_.string() +
                          " holds; these downloads failed and are tried again next time:\n  "
                          "https://data.fcc.gov/download/pub/uls/complete/l_amat.zip\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(replyHolding("WEEKLY").find("WEEKLY"), std::string::npos);

  // With nothing in the drop folder, a failed download is a failure.
  fs::remove(drop_ / "l_amat.zip");
  Result none = runProgram("/bin/sh", {SAMDB_IMPORT_SCRIPT}, root_, env);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.console.find("holds no l_amat.zip and no daily file l_am_DAY.zip (and downloads failed)"),
            std::string::npos)
      << none.console;
}

TEST_F(ImportScriptTest, AFaultEndsWithStatusOneAndLeavesTheServedData) {
  request("K1ABC");
  const std::string before = reply().value_or("");
  // If BUILT were missing here, the comparisons with before would hold for a server that never
  // answered properly.
  ASSERT_NE(before.find("BUILT"), std::string::npos);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"an empty drop folder", [] {}, "holds no l_amat.zip and no daily file"},
      {"a half-downloaded weekly dump",
       [&] {
         dropZip("l_amat.zip", "K1ABC", "WEEKLY", std::chrono::hours(-1));
         // A zip keeps its directory at the end, so cutting off the second half leaves a file that
         // cannot be read as an archive.
         fs::resize_file(drop_ / "l_amat.zip", fs::file_size(drop_ / "l_amat.zip") / 2);
       },
       "the import failed"},
      {"a daily file but nothing imported yet",
       [&] { dropZip("l_am_tue.zip", "K1ABC", "DAILY", std::chrono::hours(-1)); },
       "nothing was imported yet and the weekly dump"},
      {"no drop folder", [&] { fs::remove_all(drop_); }, "the drop folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty drop folder, so a file from the case before cannot change
    // which message comes.
    fs::remove_all(drop_);
    fs::create_directories(drop_);
    c.arrange();
    Result r = runScript();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("the served data is unchanged"), std::string::npos) << r.console;
    request("K1ABC");
    // The whole reply is compared, so a change in any line counts, not just in the name.
    EXPECT_EQ(reply().value_or(""), before);
  }
}

TEST_F(ImportScriptTest, AFolderItCannotWriteEndsWithStatusOne) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  dropZip("l_amat.zip", "K1ABC", "WEEKLY", std::chrono::hours(-1));
  for (const fs::path& dir : {dataDir_, drop_}) {
    SCOPED_TRACE(dir.string());
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    Result r = runScript();
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("cannot write "), std::string::npos) << r.console;
  }
  request("K1ABC");
  EXPECT_NE(reply().value_or("").find("BUILT"), std::string::npos);
}

}  // namespace
}  // namespace zelvano::e2e
