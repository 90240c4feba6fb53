// `samdb import-uls --update` over a data folder: daily files drawn from the input
// applied to a folder that a full import of a small weekly dump built (with local edits),
// one file operation of the update failing (byte 0: the nth; 0 none). Sections of the
// rest (fuzz_support.h): HD.dat, EN.dat and AM.dat of a first daily folder, then of a
// second. An update that fails leaves the folder serving what it served (or, failing
// after the switch, the new build whole); one that succeeds serves what a full import of
// the weekly dump and the same daily files serves.

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/faulty_file_system.h"
#include "samdb/import/import_command.h"
#include "samdb/import/import_test_util.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using samdb::testing::am;
using samdb::testing::en;
using samdb::testing::hd;
using samdb::testing::writeFile;
using zelvano::fuzz::fail;
using zelvano::fuzz::require;

samdb::testing::Person at(const std::string& last, const std::string& street, const std::string& zip) {
  return samdb::testing::Person{last, "PAT", "Q", "", street, "SPRINGFIELD", "IL", zip};
}

samdb::ImportOptions options(const fs::path& out, std::vector<fs::path> sources, bool update) {
  samdb::ImportOptions o;
  o.sources = std::move(sources);
  o.out = out;
  o.edition = "JAN 2026";
  o.update = update;
  o.allowShrink = true;  // a full import has no earlier build to compare with
  o.threads = 1;
  return o;
}

// What a reader of the folder is given: the database's answers, the zip index files and
// the local edits.
std::string served(const fs::path& dir) {
  return samdb::testing::servedAnswers(dir) + "edits " + samdb::testing::readFile(dir / samdb::kLocalEditsFile);
}

// The weekly dump, and the folder a full import of it built, with local edits.
struct Weekly {
  Weekly() {
    writeFile(dir / "weekly/HD.dat", hd("1", "K1AA", "A", "01/01/2020", "01/01/2030") +
                                         hd("2", "K1AB", "A", "01/01/2020") + hd("3", "W1OLD", "E", "01/01/2000") +
                                         hd("4", "K1GONE", "A", "02/02/2019"));
    writeFile(dir / "weekly/EN.dat",
              en("1", "", at("ONE", "1 OLD ST", "62701")) + en("2", "", at("TWO", "2 ST", "62702")) +
                  en("3", "", at("THREE", "3 ST", "62701")) + en("4", "", at("FOUR", "4 ST", "10001")));
    writeFile(dir / "weekly/AM.dat",
              am("1", "", "E", "W1OLD") + am("2", "", "T") + am("3", "", "G") + am("4", "", "G"));
    samdb::PosixFileSystem files;
    std::ostringstream out, err;
    samdb::runImport(options(dir / "built", {dir / "weekly"}, false), out, err, false, files);
    samdb::runLocal(samdb::LocalAction::kSet, dir / "built", "K1AB", {"city=Kent"}, samdb::testing::noReload(),
                    out, files);
    samdb::runLocal(samdb::LocalAction::kAdd, dir / "built", "N0ADD", {"last=Doe", "zip=62701"},
                    samdb::testing::noReload(), out, files);
    answers = served(dir / "built");
  }
  zelvano::testing::TempDir dir{"zelvano-fuzz"};
  std::string answers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Weekly weekly;
  if (size < 1) return 0;
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data + 1, size - 1));
  zelvano::testing::TempDir tmp("zelvano-fuzz");
  std::vector<fs::path> dailies;
  const char* names[] = {"HD.dat", "EN.dat", "AM.dat"};
  for (std::size_t d = 0; d < 2 && d * 3 < parts.size(); ++d) {
    fs::path folder = tmp / ("daily" + std::to_string(d));
    for (std::size_t k = 0; k < 3; ++k)
      writeFile(folder / names[k], d * 3 + k < parts.size() ? std::string(parts[d * 3 + k]) : std::string());
    dailies.push_back(folder);
  }
  const fs::path updated = tmp / "updated", full = tmp / "full";
  fs::copy(weekly.dir / "built", updated, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  samdb::PosixFileSystem disk;
  samdb::testing::FaultyFileSystem files(disk);
  files.failAt(data[0], ENOSPC);
  std::ostringstream out, err;
  std::string updateFailure;
  try {
    samdb::runImport(options(updated, dailies, true), out, err, false, files);
  } catch (const std::exception& e) {
    updateFailure = e.what();
  }
  const std::string now = served(updated);
  // A failure before the switch leaves the folder as it was; one after it (the flush of
  // the folder) is reported with the new build served.
  if (!updateFailure.empty() && now == weekly.answers) return 0;
  fs::create_directories(full);
  fs::copy_file(updated / samdb::kLocalEditsFile, full / samdb::kLocalEditsFile);
  std::vector<fs::path> all{weekly.dir / "weekly"};
  all.insert(all.end(), dailies.begin(), dailies.end());
  samdb::testing::FaultyFileSystem noSyncs(disk);  // fails nothing, and makes no flush
  try {
    samdb::runImport(options(full, all, false), out, err, false, noSyncs);
  } catch (const std::exception& e) {
    fail(std::string("a full import refuses daily files an update took: ") + e.what());
  }
  require(now == served(full), updateFailure.empty()
                                   ? "an update serves otherwise than a full import of the same files"
                                   : "a failed update left a mix of two builds: " + updateFailure);
  return 0;
}
