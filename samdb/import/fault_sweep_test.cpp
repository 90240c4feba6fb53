// Every file operation of a full import, an update, a local edit and a build over an
// existing data folder fails in turn; in a second sweep the process is killed (SIGKILL)
// at each of them from the first flush on, where the new build is put in place. Each run
// leaves the folder wholly as it was or wholly the new build: a reader sees the records,
// zip index files, licences and edits of one or of the other, never a mix. A failure
// names the file and the reason and leaves no new file behind; what a kill leaves the
// next command removes. The folder is one of links into its build (this samdb's) or of
// plain files (an earlier samdb's, taken over by the run).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "samdb/build/build.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/faulty_file_system.h"
#include "samdb/folder/store.h"
#include "samdb/import/fcc_files.h"
#include "samdb/import/import_command.h"
#include "samdb/import/import_test_util.h"
#include "samdb/import/licence_state.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::am;
using testing::en;
using testing::FaultyFileSystem;
using testing::hd;
using testing::readFile;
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
enum class Layout { kLinks, kPlainFiles };

const char* nameOf(Change change) {
  static const char* const kNames[] = {"FullImport", "Update", "LocalSet", "Build"};
  return kNames[static_cast<int>(change)];
}
void PrintTo(Change change, std::ostream* out) { *out << nameOf(change); }

// What a reader of the folder sees, without the identities that each build draws anew:
// every answer of sam.db and the zip index files, the licences, whether the licence files
// belong to sam.db, the local edits, and any other file.
std::string folderView(const fs::path& dir) {
  std::string view = testing::servedAnswers(dir);
  UlsStateIds base, changed;
  std::string baseBytes = readFile(dir / kLicencesFile), changedBytes = readFile(dir / kChangedLicencesFile);
  if (!baseBytes.empty()) view += "licences " + ulsStateBytes(parseUlsState(baseBytes, base), {}) + "\n";
  if (!changedBytes.empty()) view += "changed " + ulsStateBytes(parseUlsState(changedBytes, changed), {}) + "\n";
  bool belong = changed.id == storedText(dir / kDatabaseFile, kLicencesKey) && changed.baseId == base.id;
  view += std::string("licence files ") + (belong ? "belong" : "do not belong") + " to sam.db\n";
  for (const auto& [name, bytes] : testing::folderFiles(dir))
    if (name == kImportedFilesFile) {
      // The files imported, without when; the record must belong to sam.db.
      ImportedFiles record = parseImportedFiles(bytes, name);
      view += std::string("imported files ") +
              (record.licencesId == storedText(dir / kDatabaseFile, kLicencesKey) ? "belong" : "do not belong") +
              " to sam.db\n";
      record.licencesId.clear();
      if (record.weekly) record.weekly->applied.clear();
      for (ImportedFile& f : record.dailies) f.applied.clear();
      view += name + " " + importedFilesText(record) + "\n";
    } else if (name != kDatabaseFile && name != kLockFile && !name.starts_with("ZI.") &&
               !name.starts_with("uls-licences") && name.find(".new-") == std::string::npos) {
      view += name + " " + bytes + "\n";
    }
  return view;
}

// Names in DIR that a finished command does not leave: new files, and builds other than
// the one served.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".new-") != std::string::npos) out.push_back(e.path().filename());
  fs::path served =
      fs::is_symlink(dir / kCurrentLink) ? fs::read_symlink(dir / kCurrentLink).filename() : fs::path();
  if (fs::is_directory(dir / kBuildsFolder))
    for (const auto& e : fs::directory_iterator(dir / kBuildsFolder))
      if (e.path().filename() != served) out.push_back(kBuildsFolder / e.path().filename());
  return out;
}

// The files of `from` as plain files of a new folder `to`, as an earlier samdb left them.
void copyAsPlainFiles(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& [name, bytes] : testing::folderFiles(from)) testing::writeFile(to / name, bytes);
}

// An existing data folder (a full import with a local edit), and what runs over it.
class ExistingFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(tmp_ / "weekly/HD.dat", hd("1", "K1AA", "A", "01/01/2020") + hd("2", "K1AB", "A", "01/01/2020") +
                                          hd("3", "W1OLD", "E", "01/01/2000"));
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

  // Makes `to` a copy of existing() in that layout, links and all.
  void copyExisting(Layout layout, const fs::path& to) const {
    fs::remove_all(to);
    if (layout == Layout::kPlainFiles) copyAsPlainFiles(existing(), to);
    else fs::copy(existing(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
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
    o.threads = 2;  // a run of hundreds: no pool of every CPU's threads each time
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
      case Change::kLocalSet:
        runLocal(LocalAction::kSet, dir, "K1AA", {"address=9 Elm St"}, testing::noReload(), out, files);
        break;
      case Change::kBuild: buildFromFiles(tmp_ / "records.tsv", {}, "", dir, files); break;
    }
  }

  TempDir tmp_;
  Files before_;  // the files of the existing folder
};

class FaultSweepTest : public ExistingFolderTest,
                       public ::testing::WithParamInterface<std::tuple<Change, Layout>> {
 protected:
  void SetUp() override {
    ExistingFolderTest::SetUp();
    change_ = std::get<0>(GetParam());
    layout_ = std::get<1>(GetParam());
    old_ = folderView(existing());
    PosixFileSystem real;
    FaultyFileSystem counted(real);
    copyExisting(layout_, work());
    run(change_, counted, work());
    new_ = folderView(work());
    ASSERT_NE(new_, old_);
    calls_ = counted.calls();
  }

  // The folder is wholly the old or wholly the new build; true for the new.
  bool wholeBuild(const fs::path& dir) const {
    std::string now = folderView(dir);
    EXPECT_TRUE(now == old_ || now == new_) << "a mixed folder";
    return now == new_;
  }

  // What the next command does first: it removes what an earlier one left.
  void nextCommand(const fs::path& dir) const {
    PosixFileSystem real;
    NewFiles next(real, dir);
  }

  Change change_ = Change::kFullImport;
  Layout layout_ = Layout::kLinks;
  std::string old_, new_;                      // folderView before and after the change
  std::vector<FaultyFileSystem::Call> calls_;  // of the change without a fault
};

TEST_P(FaultSweepTest, EveryFailedOperationLeavesTheFolderWhole) {
  PosixFileSystem real;
  const std::string reason = std::strerror(ENOSPC);
  const fs::path currentLink = work() / kCurrentLink;
  std::set<Op> failedKinds;
  std::size_t switchFailed = 0, failedAfterSwitch = 0;
  bool restore = true;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    // A folder of links that a failed run left as it was is the same folder again; one of
    // plain files may have been taken over on the way.
    if (restore || layout_ == Layout::kPlainFiles) copyExisting(layout_, work());
    FaultyFileSystem files(real);
    files.failAt(n, ENOSPC);
    std::string fault;
    try {
      run(change_, files, work());
    } catch (const std::exception& e) {
      fault = e.what();
    }
    if (files.calls().size() < n) {  // a run with no Nth operation: the sweep is complete
      EXPECT_EQ(fault, "");
      EXPECT_GT(n, 10u);
      break;
    }
    const FaultyFileSystem::Call& failed = files.calls()[n - 1];
    failedKinds.insert(failed.op);
    bool isNew = wholeBuild(work());
    if (fault.empty()) {
      // Only removing what is no longer needed may fail without failing the run.
      EXPECT_TRUE(failed.op == Op::kOpen || failed.op == Op::kRemove) << failed.path;
      EXPECT_TRUE(isNew);
    } else {
      EXPECT_NE(fault.find(failed.path.string()), std::string::npos) << fault;
      EXPECT_NE(fault.find(reason), std::string::npos) << fault;
      if (failed.op == Op::kRename && failed.path == currentLink) ++switchFailed;
      if (isNew) {
        // Only the flush of the folder after the switch fails a run that switched.
        EXPECT_EQ(failed.op, Op::kSync) << fault;
        EXPECT_EQ(failed.path, work()) << fault;
        ++failedAfterSwitch;
      } else {
        EXPECT_EQ(leftovers(work()), std::vector<std::string>{}) << fault;
      }
    }
    nextCommand(work());
    EXPECT_EQ(leftovers(work()), std::vector<std::string>{});
    EXPECT_EQ(folderView(work()), isNew ? new_ : old_);
    restore = isNew;
  }
  // The sweep reached every kind of operation, the switch and the flush after it.
  EXPECT_EQ(failedKinds, (std::set<Op>{Op::kOpen, Op::kWrite, Op::kSync, Op::kRename, Op::kLink, Op::kRemove}));
  EXPECT_EQ(switchFailed, layout_ == Layout::kPlainFiles ? 2u : 1u);
  EXPECT_GT(failedAfterSwitch, 0u);
}

// A real kill at each rename, link and flush of a folder from the first flush on, and at
// the first removal after the switch: the folder is whole, and the next command removes
// what the killed one left and runs as usual.
TEST_P(FaultSweepTest, AKillAtAnyStepOfTheSwitchLeavesTheFolderWhole) {
  PosixFileSystem real;
  const fs::path currentLink = work() / kCurrentLink;
  std::size_t killed = 0, killedNew = 0;
  bool flushing = false, switched = false;
  for (std::size_t n = 1; n <= calls_.size(); ++n) {
    const FaultyFileSystem::Call& call = calls_[n - 1];
    bool folderSync = call.op == Op::kSync && fs::is_directory(call.path);
    flushing = flushing || call.op == Op::kSync;
    bool kill = flushing && (call.op == Op::kRename || folderSync || (switched && call.op == Op::kRemove));
    if (call.op == Op::kRemove && switched) switched = false;  // one removal after each switch
    if (call.op == Op::kRename && call.path == currentLink) switched = true;
    if (!kill) continue;
    SCOPED_TRACE("kill at operation " + std::to_string(n) + " on " + call.path.string());
    copyExisting(layout_, work());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FaultyFileSystem files(real);
      files.onCall([n](std::size_t k, Op) {
        if (k == n) ::raise(SIGKILL);
      });
      try {
        run(change_, files, work());
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ++killed;
    killedNew += wholeBuild(work());
    // The next command: the same change again, on a folder that holds what the kill left.
    FaultyFileSystem next(real);
    run(change_, next, work());
    EXPECT_EQ(leftovers(work()), std::vector<std::string>{});
    EXPECT_EQ(folderView(work()), new_);
  }
  EXPECT_GT(killed, 3u);
  EXPECT_GT(killedNew, 0u);
  EXPECT_LT(killedNew, killed);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Change, Layout>>& info) {
  return std::string(nameOf(std::get<0>(info.param))) +
         (std::get<1>(info.param) == Layout::kPlainFiles ? "OverPlainFiles" : "");
}

// Taking over a folder of plain files is the same for every change: one of them shows it.
INSTANTIATE_TEST_SUITE_P(Changes, FaultSweepTest,
                         ::testing::Values(std::tuple{Change::kFullImport, Layout::kLinks},
                                           std::tuple{Change::kUpdate, Layout::kLinks},
                                           std::tuple{Change::kLocalSet, Layout::kLinks},
                                           std::tuple{Change::kBuild, Layout::kLinks},
                                           std::tuple{Change::kUpdate, Layout::kPlainFiles}),
                         caseName);

// SQLite writes sam.db itself, outside the file operations: a write it cannot make (here
// past a file-size limit, as on a full disk) leaves the folder as it was too.
TEST_F(ExistingFolderTest, AFailedDatabaseWriteLeavesTheFolderWhole) {
  PosixFileSystem files;
  const auto liveSize = static_cast<rlim_t>(fs::file_size(existing() / kDatabaseFile));
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit unlimited{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  // A full import writes a new sam.db from nothing; an update grows a copy of the live one.
  std::string many;
  for (int i = 0; i < 400; ++i)
    many += hd(std::to_string(1000 + i), "N" + std::to_string(1000 + i), "A", "01/01/2021");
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
    EXPECT_NE(fault.find((existing() / kBuildsFolder).string() + "/"), std::string::npos) << fault;
    EXPECT_NE(fault.find(std::string("/") + kDatabaseFile + ": "), std::string::npos) << fault;
    EXPECT_EQ(testing::folderFiles(existing()), before_);
  }
  ::sigaction(SIGXFSZ, &old, nullptr);
}

}  // namespace
}  // namespace samdb
