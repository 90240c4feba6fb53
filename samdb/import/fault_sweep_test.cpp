// Every file operation of a full import, an update, a local edit and a build over an
// existing data folder fails in turn. Each run either succeeds, or names the file and the
// failure and leaves no new file behind; a failure before the renames leaves every
// file of the folder as it was. The renames that put the new files in place are one
// after another, not one step: a failure among them leaves each file either as it was
// or as the run made it, and the table says so.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "samdb/builder.h"
#include "samdb/data_folder.h"
#include "samdb/faulty_file_system.h"
#include "samdb/import/commands.h"
#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::am;
using testing::en;
using testing::FaultyFileSystem;
using testing::hd;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;
using Op = FaultyFileSystem::Op;
using Files = std::map<std::string, std::string>;  // name, bytes

testing::Person at(const std::string& last, const std::string& street, const std::string& city,
                   const std::string& zip) {
  return testing::Person{last, "PAT", "", "", street, city, "IL", zip};
}

enum class Change { kFullImport, kUpdate, kLocalSet, kBuild };

const char* nameOf(Change change) {
  static const char* const kNames[] = {"FullImport", "Update", "LocalSet", "Build"};
  return kNames[static_cast<int>(change)];
}
void PrintTo(Change change, std::ostream* out) { *out << nameOf(change); }

// An existing data folder (a full import with a local edit), and what runs over it.
class ExistingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(tmp_ / "weekly/HD.dat",
              hd("1", "K1AA", "A", "01/01/2020") + hd("2", "K1AB", "A", "01/01/2020") + hd("3", "W1OLD", "E", "01/01/2000"));
    writeFile(tmp_ / "weekly/EN.dat", en("1", "", at("ONE", "1 OLD ST", "SPRINGFIELD", "62701")) +
                                          en("2", "", at("TWO", "2 ST", "SPRINGFIELD", "62702")) +
                                          en("3", "", at("THREE", "3 ST", "CHICAGO", "60601")));
    writeFile(tmp_ / "weekly/AM.dat", am("1", "", "E", "W1OLD") + am("2", "", "T") + am("3", "", "G"));
    writeFile(tmp_ / "counties.tsv", "62701\tSangamon\n");
    // K1AB moves to another zip and city; N1NEW is new, in another zip area.
    writeZip(tmp_ / "mon.zip", {{"HD.dat", hd("4", "N1NEW", "A", "05/05/2026")},
                                {"EN.dat", en("2", "", at("TWO", "22 NEW RD", "ATLANTA", "30301")) +
                                               en("4", "", at("NEW", "4 ST", "NEW YORK", "10001"))},
                                {"AM.dat", am("4", "", "E")}});
    writeFile(tmp_ / "records.tsv",
              "db\tcallsign\tclass\tlast\tfirst\tmiddle\taddress\tcity\tstate\tzip\tbirth_year\tbirth_day\t"
              "expiry_day\texpiry_year\tlicense_day\tlicense_year\tlocal_change\tprevious_callsign\n"
              "US\tK9ZZ\tE\tZED\t\t\t9 ST\tPEORIA\tIL\t61602\t\t\t\t\t\t\t0\t\n");
    PosixFileSystem files;
    std::ostringstream out, err;
    runImport(options({tmp_ / "weekly"}), out, err, false, files);
    runLocal(LocalAction::kSet, existing(), "K1AB", {"city=Kent"}, testing::noReload(), out, files);
    before_ = testing::folderFiles(existing());
  }

  fs::path existing() const { return tmp_ / "existing"; }
  fs::path work() const { return tmp_ / "work"; }

  ImportOptions options(std::vector<fs::path> sources, bool update = false) const {
    ImportOptions o;
    o.sources = std::move(sources);
    o.out = existing();
    o.counties = update ? fs::path() : tmp_ / "counties.tsv";
    o.edition = "JAN 2026";
    o.update = update;
    return o;
  }

  // The run over the data folder `dir`.
  void run(Change which, FileSystem& files, const fs::path& dir) const {
    std::ostringstream out, err;
    switch (which) {
      case Change::kFullImport:
      case Change::kUpdate: {
        bool update = which == Change::kUpdate;
        ImportOptions o = options(update ? std::vector<fs::path>{tmp_ / "mon.zip"}
                                         : std::vector<fs::path>{tmp_ / "weekly", tmp_ / "mon.zip"},
                                  update);
        o.out = dir;
        runImport(o, out, err, false, files);
        break;
      }
      case Change::kLocalSet: runLocal(LocalAction::kSet, dir, "K1AA", {"address=9 Elm St"}, testing::noReload(), out, files); break;
      case Change::kBuild: buildFromFiles(tmp_ / "records.tsv", {}, "", dir, files); break;
    }
  }

  TempDir tmp_;
  Files before_;  // the files of the existing folder
};

class FaultSweepTest : public ExistingFolderTest, public ::testing::WithParamInterface<Change> {
 protected:
  // Makes work() hold the existing folder again, from what it holds now.
  void restore(const Files& now) const {
    for (const auto& [name, bytes] : now)
      if (!before_.count(name)) fs::remove(work() / name);
    for (const auto& [name, bytes] : before_)
      if (auto it = now.find(name); it == now.end() || it->second != bytes) writeFile(work() / name, bytes);
  }
};

TEST_P(FaultSweepTest, EveryFailedOperationLeavesTheFolderWhole) {
  PosixFileSystem real;
  const std::string reason = std::strerror(ENOSPC);
  std::set<Op> failedKinds;
  std::size_t failedInSwitch = 0;
  fs::copy(existing(), work());
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    FaultyFileSystem files(real);
    files.failAt(n, ENOSPC);
    std::string fault;
    try {
      run(GetParam(), files, work());
    } catch (const std::exception& e) {
      fault = e.what();
    }
    const Files after = testing::folderFiles(work());
    for (const auto& [name, bytes] : after) EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
    if (files.calls().size() < n) {  // a run with no Nth operation: the sweep is complete
      EXPECT_EQ(fault, "");
      EXPECT_GT(n, 10u);
      break;
    }
    const FaultyFileSystem::Call& failed = files.calls()[n - 1];
    failedKinds.insert(failed.op);
    if (fault.empty()) {
      // Only listing what killed builds left may fail without failing the run.
      EXPECT_EQ(failed.op, Op::kOpen);
      EXPECT_EQ(failed.path, work());
    } else {
      EXPECT_NE(fault.find(failed.path.string()), std::string::npos) << fault;
      EXPECT_NE(fault.find(reason), std::string::npos) << fault;
      if (files.renamed().empty()) {
        EXPECT_EQ(after, before_) << fault;
      } else {
        // The failure came in the switch: a later rename, or the flush of the folder
        // after the last one.
        EXPECT_TRUE(failed.op == Op::kRename || failed.op == Op::kSync) << fault;
        ++failedInSwitch;
      }
    }
    // Each file is as it was, or holds what the run renamed into its place.
    std::set<std::string> names;
    for (const auto& [name, bytes] : before_) names.insert(name);
    for (const auto& [name, bytes] : after) names.insert(name);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      auto moved = files.renamed().find(work() / name);
      auto now = after.find(name);
      ASSERT_NE(now, after.end());
      EXPECT_EQ(now->second, moved != files.renamed().end() ? moved->second : before_.at(name));
    }
    restore(after);
  }
  // The sweep reached every kind of operation, and the switch.
  EXPECT_EQ(failedKinds, (std::set<Op>{Op::kOpen, Op::kWrite, Op::kSync, Op::kRename, Op::kRemove}));
  EXPECT_GT(failedInSwitch, 0u);
}

std::string changeName(const ::testing::TestParamInfo<Change>& info) { return nameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Changes, FaultSweepTest,
                         ::testing::Values(Change::kFullImport, Change::kUpdate, Change::kLocalSet, Change::kBuild),
                         changeName);

// SQLite writes sam.db itself, outside the file operations: a write it cannot make (here
// past a file-size limit, as on a full disk) leaves the folder as it was too.
TEST_F(ExistingFolderTest, AFailedDatabaseWriteLeavesTheFolderWhole) {
  PosixFileSystem files;
  const auto liveSize = static_cast<rlim_t>(fs::file_size(existing() / kDatabaseFile));
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // A full import writes a new sam.db from nothing; an update grows a copy of the live one.
  std::string many;
  for (int i = 0; i < 400; ++i) many += hd(std::to_string(1000 + i), "N" + std::to_string(1000 + i), "A", "01/01/2021");
  writeZip(tmp_ / "many.zip", {{"HD.dat", many}});
  for (const auto& [name, limit, sources, update] :
       {std::tuple{"full import", rlim_t{16384}, std::vector<fs::path>{tmp_ / "weekly"}, false},
        std::tuple{"update", liveSize, std::vector<fs::path>{tmp_ / "many.zip"}, true}}) {
    SCOPED_TRACE(name);
    rlimit capped = unlimited;
    capped.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    std::string fault;
    try {
      std::ostringstream out, err;
      runImport(options(sources, update), out, err, false, files);
    } catch (const std::exception& e) {
      fault = e.what();
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_NE(fault.find((existing() / kDatabaseFile).string() + ".new-"), std::string::npos) << fault;
    EXPECT_EQ(testing::folderFiles(existing()), before_);
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

}  // namespace
}  // namespace samdb
