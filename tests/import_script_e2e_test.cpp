// The nightly import script of the services: what it imports from the drop folder, and
// that every fault ends it with status 1 and a message while the served data stays.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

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

class ImportScriptTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    drop_ = root_ / "drop";
    fs::create_directories(drop_);
    // Served before any import: a folder that samdb build made.
    startDatabase(row({"US", "K1ABC", "E", "BUILT", "BEFORE", "", "", "", "", "", "", "", "", "", "", "", "0", ""}));
    writeSetup();
  }

  Result runScript() {
    return runProgram("/bin/sh", {SAMDB_IMPORT_SCRIPT}, root_,
                      {"SAMDB=" + samdbProgram().string(), "SAMDB_DATA=" + dataDir_.string(),
                       "SAMDB_DROP=" + drop_.string(), "SAMDB_FETCH=no"});
  }

  // A zip in the drop folder with one licence of `call`, changed now or `age` from now.
  void dropZip(const std::string& name, const std::string& call, const std::string& last,
               std::chrono::hours age) {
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
  dropZip("l_amat.zip", "K1ABC", "WEEKLY", std::chrono::hours(-2));
  // The newest Gazetteer file goes with the full import.
  for (const char* year : {"2020", "2024"})
    writeZip(drop_ / (std::string(year) + "_Gaz_zcta_national.zip"),
             {{std::string(year) + "_Gaz_zcta_national.txt",
               "GEOID\tINTPTLAT\tINTPTLONG\n62701\t39.78\t-89.65\n"}});
  Result full = runScript();
  ASSERT_EQ(full.status, 0) << full.console;
  EXPECT_NE(full.output.find("samdb-import: full import of " + (drop_ / "l_amat.zip").string()), std::string::npos)
      << full.output;
  EXPECT_NE(full.output.find(" --gazetteer " + (drop_ / "2024_Gaz_zcta_national.zip").string() + "\n"),
            std::string::npos)
      << full.output;
  EXPECT_NE(full.output.find("  zip points: 1 zip area\n"), std::string::npos) << full.output;
  EXPECT_NE(replyHolding("WEEKLY").find("WEEKLY"), std::string::npos);

  dropZip("l_am_mon.zip", "K1ABC", "DAILY", std::chrono::hours(0));
  Result update = runScript();
  ASSERT_EQ(update.status, 0) << update.console;
  EXPECT_NE(update.output.find("samdb-import: update with " + (drop_ / "l_am_mon.zip").string()), std::string::npos)
      << update.output;
  EXPECT_NE(replyHolding("DAILY").find("DAILY"), std::string::npos);

  Result again = runScript();
  EXPECT_EQ(again.status, 0) << again.console;
  EXPECT_NE(again.output.find("no new files"), std::string::npos) << again.output;

  // A new weekly dump: a full import, without the daily file older than it.
  dropZip("l_amat.zip", "K1ABC", "NEWWEEK", std::chrono::hours(0));
  Result next = runScript();
  ASSERT_EQ(next.status, 0) << next.console;
  EXPECT_EQ(next.output.find("l_am_mon.zip"), std::string::npos) << next.output;
  EXPECT_NE(replyHolding("NEWWEEK").find("NEWWEEK"), std::string::npos);
}

TEST_F(ImportScriptTest, AFaultEndsWithStatusOneAndLeavesTheServedData) {
  request("K1ABC");
  const std::string before = reply().value_or("");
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
    fs::remove_all(drop_);
    fs::create_directories(drop_);
    c.arrange();
    Result r = runScript();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("the served data is unchanged"), std::string::npos) << r.console;
    request("K1ABC");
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
    EXPECT_NE(r.console.find("cannot write " ), std::string::npos) << r.console;
  }
  request("K1ABC");
  EXPECT_NE(reply().value_or("").find("BUILT"), std::string::npos);
}

}  // namespace
}  // namespace zelvano::e2e
