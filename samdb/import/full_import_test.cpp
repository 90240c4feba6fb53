// A full import on many threads writes what it writes on one, and with its sorts in scratch
// runs what it writes with them in memory; a stopped import, a busy folder and local edits
// made record by record leave the folder as a sysop expects.

#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <thread>

#include "samdb/build/build.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/faulty_file_system.h"
#include "samdb/folder/store.h"
#include "samdb/import/import_command.h"
#include "samdb/import/import_test_util.h"
#include "samdb/import/licence_state.h"
#include "samdb/local/local_edits.h"
#include "samdb/util/stop_signals.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::am;
using testing::en;
using testing::hd;
using testing::Person;
using testing::readFile;
using testing::servedAnswers;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;

const LocalOptions kNoReload = testing::noReload();

// A weekly dump of more rows than one batch of the readers holds: reissued calls, call
// changes, clubs, rows without EN or AM, a broken line; a daily file over it.
void writeDump(const fs::path& dir) {
  // HD, EN and AM rows grow side by side, one HD row for each licence, with EN and AM rows left
  // out at intervals so that some licences reach the import with a partner row missing.
  std::string h, e, a;
  for (int i = 1; i <= 9000; ++i) {
    // The digit comes from i % 10 and the two letters from i / 260 and i / 10, so a call comes
    // round again after 6760 licences: i = 1 and i = 6761 are both K1AA, under the licence numbers
    // 1001 and 7761. That is how one call gets two holders.
    std::string usi = std::to_string(1000 + i), call = "K" + std::to_string(i % 10) +
                                                       std::string(1, char('A' + i / 260 % 26)) +
                                                       char('A' + i / 10 % 26);
    bool earlier = i % 7 == 0;  // the call's earlier holder, expired
    // The test for 7 comes first: i = 217 is a multiple of both 7 and 31 and gets the status E
    // with the early date, not C.
    h += hd(usi, call, earlier ? "E" : (i % 31 == 0 ? "C" : "A"), earlier ? "01/01/2001" : "02/02/2020");
    // A licence at a multiple of 53 gets no EN row, which the import has to report as served
    // without a name. The zips run from 60000 to 60899, and the counties file below knows two of
    // them.
    if (i % 53 != 0)
      e += en(usi, "",
              Person{"NAME" + std::to_string(i % 300), "PAT", "Q", "", std::to_string(i) + " MAIN ST", "TOWN",
                     "IL", std::to_string(60000 + i % 900), "", i % 40 == 0 ? "B" : "I",
                     i % 40 == 0 ? "CLUB " + std::to_string(i) : ""});
    // The AM row is missing at multiples of 61, and at multiples of 11 it names an earlier call,
    // such as W1OLD for i = 11.
    if (i % 61 != 0) a += am(usi, "", "E", i % 11 == 0 ? "W" + std::to_string(i % 10) + "OLD" : "");
    // The broken line stands halfway through the rows, away from both ends of the file, so its
    // report has good rows before and after it.
    if (i == 4500) e += "EN|broken\r\n";
  }
  writeFile(dir / "weekly/HD.dat", h);
  writeFile(dir / "weekly/EN.dat", e);
  writeFile(dir / "weekly/AM.dat", a);
  // The daily file both changes licences of the dump and adds one: 1003 is the licence of i = 3,
  // K3AA, and the new 20000 gives K3AA as its earlier call.
  writeZip(dir / "mon.zip",
           {{"HD.dat", hd("1014", "K4BA", "C", "02/02/2020") + hd("20000", "N1NEW", "A", "05/05/2026")},
            {"EN.dat", en("1003", "", Person{"MOVED", "PAT", "", "", "9 NEW RD", "ATLANTA", "GA", "30301"}) +
                           en("20000", "", Person{"NEW", "ANN", "", "", "1 ST", "TROY", "NY", "12180"})},
            {"AM.dat", am("20000", "", "T", "K3AA")}});
  writeFile(dir / "counties.tsv", "60001\tCook\n60002\tLake\n");
}

class FullImportTest : public ::testing::Test {
 protected:
  void SetUp() override { writeDump(tmp_.path()); }

  ImportOptions options(const fs::path& out, unsigned threads) const {
    ImportOptions o;
    // The dump has to come before the daily file that changes it. No Canadian list or Gazetteer
    // file is given, and `reload` stays false.
    o.sources = {tmp_ / "weekly", tmp_ / "mon.zip"};
    o.out = out;
    o.counties = tmp_ / "counties.tsv";
    o.edition = "JAN 2026";
    o.threads = threads;
    return o;
  }
  std::string import(const ImportOptions& o, FileSystem& files) {
    // The summary on `out` is dropped and the log on `err` returned. With `terminal` false no
    // progress line mixes into it, so the logs of two imports can be compared as text.
    std::ostringstream out, err;
    runImport(o, out, err, false, files);
    return err.str();
  }
  // The licence file without its identity, which each import makes anew.
  static std::string licencesOf(const fs::path& dir) {
    // The file is parsed and written out again with an empty identity, which leaves the licences
    // themselves to be compared. The ids only satisfy the parser.
    UlsStateIds ids;
    return ulsStateBytes(parseUlsState(readFile(dir / kLicencesFile), ids), {});
  }

  PosixFileSystem files_;
  TempDir tmp_;
};

TEST_F(FullImportTest, ManyThreadsWriteWhatOneWrites) {
  const fs::path one = tmp_ / "one", many = tmp_ / "many";
  // The folders are made beforehand so that the local edits already lie there when the import
  // starts. K2BA is also a call of the dump (i = 262), so that add meets an FCC record, while
  // N0ADD has none.
  for (const fs::path& dir : {one, many}) {
    fs::create_directories(dir);
    writeFile(dir / kLocalEditsFile,
              "action\tdb\tcallsign\tfield\tvalue\timported\nset\tUS\tK1AA\tcity\tKENT\t\n"
              "add\tUS\tK2BA\tlast\tLOCAL\t\nadd\tUS\tN0ADD\tlast\tDOE\t\n");
  }
  std::string logOne = import(options(one, 1), files_);
  std::string logMany = import(options(many, 8), files_);
  // The logs must agree in order as well as in content, so messages found on several threads have
  // to come out as one thread would give them.
  EXPECT_EQ(logOne, logMany);
  EXPECT_NE(logOne.find("EN.dat:"), std::string::npos) << logOne;
  EXPECT_NE(logOne.find("served without a name (no EN row):"), std::string::npos) << logOne;
  EXPECT_EQ(servedAnswers(one), servedAnswers(many));
  EXPECT_EQ(licencesOf(one), licencesOf(many));
  EXPECT_EQ(readFile(one / kLocalEditsFile), readFile(many / kLocalEditsFile));
  // Two equally empty folders would pass the comparisons above; the count shows that the dump was
  // really served.
  BuildInput served = loadBuildInput(one / kDatabaseFile);
  EXPECT_GT(served.records.size(), 5000u);
}

// With sorts that hold a few rows each, every table of the import goes through scratch
// runs: the folder is the same as with sorts held in memory, on one thread or several.
TEST_F(FullImportTest, SortsInScratchRunsWriteWhatSortsInMemoryWrite) {
  const fs::path held = tmp_ / "held";
  fs::create_directories(held);
  const std::string edits =
      "action\tdb\tcallsign\tfield\tvalue\timported\nset\tUS\tK1AA\tcity\tKENT\t\n"
      "add\tUS\tK2BA\tlast\tLOCAL\t\n";
  writeFile(held / kLocalEditsFile, edits);
  // This log, made on two threads, is also the measure for one and three threads below, so neither
  // the thread count nor the spilling may change a message.
  const std::string log = import(options(held, 2), files_);
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const fs::path spilled = tmp_ / ("spilled" + std::to_string(threads));
    fs::create_directories(spilled);
    writeFile(spilled / kLocalEditsFile, edits);
    ImportOptions o = options(spilled, threads);
    // Far less than the dump's 9000 licences need, so the sorts cannot stay in memory as they do
    // under the default kSortMemory.
    o.sortMemory = 2048;
    EXPECT_EQ(import(o, files_), log);
    EXPECT_EQ(servedAnswers(spilled), servedAnswers(held));
    EXPECT_EQ(licencesOf(spilled), licencesOf(held));
    EXPECT_EQ(readFile(spilled / kLocalEditsFile), readFile(held / kLocalEditsFile));
  }
}

// SIGTERM at any file operation before the new files are put in place stops the import:
// it says so, and the folder is as it was, with no new file left.
TEST_F(FullImportTest, AStoppedImportLeavesTheFolderAsItWas) {
  const fs::path dir = tmp_ / "data";
  import(options(dir, 2), files_);
  const auto before = testing::folderFiles(dir);
  std::size_t stopped = 0;
  // The loop has no bound of its own: it ends at the first import that is not stopped. Each pass
  // starts from the same folder, because a stopped import has to leave it equal to `before`.
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("signal at operation " + std::to_string(n));
    testing::FaultyFileSystem files(files_);
    bool renamed = false;
    // The signal is raised inside the n-th file operation, while the StopSignals of runImport is
    // in force; without it SIGTERM would end the test process.
    files.onCall([&](std::size_t call, testing::FaultyFileSystem::Op) {
      if (call == n && !renamed) ::raise(SIGTERM);
    });
    std::string fault;
    try {
      import(options(dir, 2), files);
    } catch (const CommandStopped& e) {
      fault = e.what();
    }
    // Whether the renames had begun is read from the recorded calls after the import, as it
    // decides if an unstopped import is allowed.
    for (const auto& c : files.calls()) renamed = renamed || c.op == testing::FaultyFileSystem::Op::kRename;
    if (fault.empty()) {
      // The signal came once the renames had begun, or after the last operation.
      EXPECT_TRUE(renamed || files.calls().size() < n);
      break;
    }
    ++stopped;
    EXPECT_EQ(fault, "stopped by SIGTERM: the import was stopped; " + dir.string() +
                         " is as it was, its new files removed");
    EXPECT_EQ(testing::folderFiles(dir), before);
  }
  // Without a lower bound the test would pass even if the first signal went unnoticed and no stop
  // was ever checked.
  EXPECT_GT(stopped, 5u);
}

TEST_F(FullImportTest, OneWriterAtATime) {
  const fs::path dir = tmp_ / "data";
  import(options(dir, 2), files_);
  std::string error;
  {
    // An optional lets the test give the lock up at a chosen moment, while the waiting thread is
    // running, instead of at the end of the scope.
    std::optional<FolderLock> held;
    held.emplace(files_, dir, "samdb import-uls --out " + dir.string(), false);
    try {
      std::ostringstream out;
      runLocal(LocalAction::kSet, dir, "K1AA", {"city=X"}, kNoReload, out, files_);
    } catch (const FolderBusy& e) {
      error = e.what();
    }
    // The holder is this test itself, so the message has to carry the command given to the
    // FolderLock and the number of this process.
    EXPECT_EQ(error, dir.string() + " is being changed by `samdb import-uls --out " + dir.string() +
                         "` (process " + std::to_string(::getpid()) +
                         "): try again when it has finished, or add --wait to wait for it");
    EXPECT_THROW(import(options(dir, 2), files_), FolderBusy);
    // With --wait the local edit goes on once the lock is given up.
    auto waiting = std::thread([&] {
      std::ostringstream out;
      LocalOptions wait = kNoReload;
      wait.wait = true;
      runLocal(LocalAction::kSet, dir, "K1AA", {"city=X"}, wait, out, files_);
    });
    // The thread may reach the lock before or after this line; the edit must succeed either way,
    // so the test does not depend on timing.
    held.reset();
    waiting.join();
  }
  // The first attempt to set X was refused, so the value can only come from the edit that waited.
  EXPECT_EQ(recordsWithCallsign(dir / kDatabaseFile, "K1AA").at(0).city, "X");
  EXPECT_EQ(readFile(dir / kLockFile), "");
}

// Local edits change only their records; the folder serves what a rebuild of the whole
// folder with the same edits serves.
TEST_F(FullImportTest, LocalEditsServeWhatARebuildServes) {
  const fs::path dir = tmp_ / "data", rebuilt = tmp_ / "rebuilt";
  import(options(dir, 2), files_);
  struct Step {
    LocalAction action;
    const char* call;
    std::vector<std::string> fields;
  };
  // The steps build on each other: the second change of K1AA meets the fields of the first. K2AA
  // is a call of the dump and N0ADD is not, so the two removals cover an edited record and an
  // added one.
  const Step steps[] = {
      {LocalAction::kSet, "K1AA", {"city=Kent", "class=G"}},
      {LocalAction::kAdd, "N0ADD", {"last=Doe", "zip=60001"}},
      {LocalAction::kAdd, "VA3NEW", {"last=Roy"}},
      {LocalAction::kSet, "K1AA", {"previous_callsign=W9OLD"}},
      {LocalAction::kRemove, "N0ADD", {}},
      {LocalAction::kAdd, "N0TWO", {"last=Two"}},
      {LocalAction::kSet, "K2AA", {"zip=60002"}},
      {LocalAction::kRemove, "K2AA", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    // The copy is taken before the step, so both folders start from what the earlier steps left.
    // The old copy must go first, since fs::copy without options fails on files that exist.
    fs::remove_all(rebuilt);
    fs::copy(dir, rebuilt);
    std::ostringstream out;
    runLocal(step.action, dir, step.call, step.fields, kNoReload, out, files_);
    EXPECT_NE(out.str().find(dir.string() + " changed\n"), std::string::npos) << out.str();
    // The whole folder rebuilt with the same edit.
    BuildInput build = loadBuildInput(rebuilt / kDatabaseFile);
    std::vector<LocalEdit> edits = readLocalEdits(files_, rebuilt / kLocalEditsFile);
    if (step.action == LocalAction::kSet) localSet(edits, build, step.call, parseAssignments(step.fields));
    if (step.action == LocalAction::kAdd) localAdd(edits, build, step.call, parseAssignments(step.fields));
    if (step.action == LocalAction::kRemove) localRemove(edits, build, step.call);
    // The rebuild writes the records and the edits file together, so the edit has to have reached
    // both `build` and `edits` by now.
    buildDataFolder(build, rebuilt, files_, {{kLocalEditsFile, localEditsText(edits)}});
    EXPECT_EQ(servedAnswers(dir), servedAnswers(rebuilt));
    EXPECT_EQ(readFile(dir / kLocalEditsFile), readFile(rebuilt / kLocalEditsFile));
  }
}

TEST_F(FullImportTest, LocalCommandsRefuseWhatDoesNotFit) {
  const fs::path dir = tmp_ / "data";
  import(options(dir, 2), files_);
  const auto before = testing::folderFiles(dir);
  // The cases share one folder, and the last relies on the others being refused: had a change of
  // K1AA been taken, it would have a local edit to remove.
  static const struct {
    LocalAction action;
    const char* call;
    std::vector<std::string> fields;
    const char* message;
  } kCases[] = {
      {LocalAction::kSet,
       "K1AA",
       {"class=X"},
       "class: 'X' is not a class of the US database (A, C, E, G, M, N, P, R, T) or empty"},
      {LocalAction::kAdd,
       "VA3ZZ",
       {"class=E"},
       "class: 'E' is not a class of the VE database (A, B, C, H) or empty"},
      {LocalAction::kAdd,
       "KKKK",
       {"last=X"},
       "'KKKK' is not a call sign (one or two prefix characters, the last a "
       "letter, a digit, one to three letters: K1AB, VE3XYZ)"},
      {LocalAction::kSet,
       "K1AA",
       {"city=A VERY LONG NAME OF A TOWN"},
       "city: 'A VERY LONG NAME OF A TOWN' is longer than the 20 characters the record holds: 'A VERY LONG NAME "
       "OF "
       "' fits (--cut cuts it so)"},
      {LocalAction::kRemove, "K1AA", {}, "K1AA has no local edit (samdb local list shows the edits)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    std::ostringstream out;
    try {
      runLocal(c.action, dir, c.call, c.fields, kNoReload, out, files_);
      // ADD_FAILURE lets the case go on, so the folder is still compared after an edit that should
      // have been refused.
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(testing::folderFiles(dir), before);
  }
  LocalOptions cut = kNoReload;
  cut.cut = true;
  std::ostringstream out;
  runLocal(LocalAction::kSet, dir, "K1AA", {"city=A VERY LONG NAME OF A TOWN"}, cut, out, files_);
  EXPECT_NE(out.str().find("K1AA: city: cut to the 20 characters the record holds: 'A VERY LONG NAME OF'"),
            std::string::npos)
      << out.str();
  // The first 20 characters end in a blank, 'A VERY LONG NAME OF ', as the refusal above quotes
  // them; the record serves the 19 without it.
  EXPECT_EQ(recordsWithCallsign(dir / kDatabaseFile, "K1AA").at(0).city, "A VERY LONG NAME OF");
  // The folder of the FCC tables holds no database, so even listing edits there is refused.
  EXPECT_THROW(runLocal(LocalAction::kList, tmp_ / "weekly", "", {}, kNoReload, out, files_), std::runtime_error);
}

// The progress line is drawn on a terminal only.
TEST_F(FullImportTest, ProgressOnlyOnATerminal) {
  auto run = [&](bool terminal) {
    int master = -1, slave = -1, pipeEnds[2] = {-1, -1};
    if (terminal) EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    else EXPECT_EQ(::pipe(pipeEnds), 0);
    int target = terminal ? slave : pipeEnds[1], reader = terminal ? master : pipeEnds[0];
    int saved = ::dup(2);
    // Text still waiting in std::cerr has to leave before descriptor 2 is switched, or it would
    // count as output of the import.
    std::cerr.flush();
    ::dup2(target, 2);
    std::string seen;
    // The output is read while the import runs; a pipe that nobody empties fills up and would
    // block the writer for good.
    std::thread drain([&] {
      char chunk[4096];
      for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;)
        seen.append(chunk, static_cast<std::size_t>(n));
    });
    // As samdb import-uls runs it: a terminal when standard error is one.
    ImportOptions o;
    o.sources = {tmp_ / "weekly"};
    o.out = tmp_ / (terminal ? "tty" : "pipe");
    PosixFileSystem files;
    runImport(o, std::cout, std::cerr, ::isatty(2) == 1, files);
    std::cerr.flush();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(target);
    // The reader ends when the last writing descriptor is closed, so descriptor 2 is restored and
    // `target` closed before the join; otherwise the join would hang.
    drain.join();
    ::close(reader);
    return seen;
  };
  std::string tty = run(true), pipe = run(false);
  // A terminal turns each line end into CR LF, so a bare '\r' would prove nothing here; the test
  // looks for one directly before the progress text.
  EXPECT_NE(tty.find("\rreading HD.dat EN.dat AM.dat"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\rwriting sam.db: the records"), std::string::npos) << tty;
  EXPECT_EQ(pipe.find('\r'), std::string::npos) << pipe;
  // An empty capture would also hold no '\r', so this shows that the log did arrive through the
  // pipe.
  EXPECT_NE(pipe.find("EN.dat"), std::string::npos) << pipe;
}

}  // namespace
}  // namespace samdb
