// The data folder's switch over a file system that fails one operation: operations drawn
// from the input, three bytes each, on a folder that starts empty or (byte 0, bit 0) with
// plain files as an earlier samdb left them.
//   0 a b  a new build writing the served files picked by the bits of a (sam.db as SQLite
//          writes it, ZI.00, ZI.12, local-edits.tsv, uls-licences.bin, ZI.99 piece by
//          piece), the (b % 48)th file operation failing (none for b = 0; bit 7: EIO,
//          else a full disk)
//   1 a .  what a killed build leaves: a build folder or a NAME.new-PID link of a process
//          that is gone, or a file that is no samdb file
// After each, every served name reads what the last build that was switched to wrote, or
// what the one before it did when a failure came at the switch, and nothing else; after a
// build that met no failure, nothing a killed build left and no earlier build remains.

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/faulty_file_system.h"
#include "samdb/folder/test_support.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zelvano::fuzz::require;
using Files = std::map<std::string, std::string>;

const char* const kNames[] = {samdb::kDatabaseFile, "ZI.00", "ZI.12", samdb::kLocalEditsFile,
                              samdb::kLicencesFile, "ZI.99"};
constexpr const char* kGonePid = "999999999";  // no process has it

// What a reader finds under each served name.
Files view(const fs::path& dir) {
  Files files;
  for (const char* name : kNames)
    if (fs::is_regular_file(dir / name)) files[name] = samdb::testing::readFile(dir / name);
  return files;
}

std::set<std::string> leftovers(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".new-") != std::string::npos)
      names.insert(e.path().filename().string());
  std::error_code ec;
  fs::path served = fs::read_symlink(dir / samdb::kCurrentLink, ec);
  if (fs::is_directory(dir / samdb::kBuildsFolder))
    for (const auto& e : fs::directory_iterator(dir / samdb::kBuildsFolder))
      if (e.path().filename() != served.filename()) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > 3 * 40 + 1) return 0;
  zelvano::testing::TempDir tmp("zelvano-fuzz");
  const fs::path dir = tmp / "data";
  fs::create_directories(dir);
  Files served;
  if (data[0] & 1)
    for (const char* name : {samdb::kDatabaseFile, "ZI.12"}) {
      samdb::testing::writeFile(dir / name, std::string("plain ") + name);
      served[name] = std::string("plain ") + name;
    }
  samdb::PosixFileSystem disk;
  int builds = 0;
  for (std::size_t at = 1; at + 3 <= size; at += 3) {
    const uint8_t op = data[at] % 2, a = data[at + 1], b = data[at + 2];
    if (op == 1) {
      switch (a % 4) {
        case 0:
          samdb::testing::writeFile(dir / samdb::kBuildsFolder /
                                        (std::string("20200101-000000.") + kGonePid + ".1") / "sam.db",
                                    "killed");
          break;
        case 1:
          if (!fs::is_symlink(dir / (std::string("ZI.12.new-") + kGonePid)))
            fs::create_symlink("nowhere", dir / (std::string("ZI.12.new-") + kGonePid));
          break;
        case 2:
          if (!fs::is_symlink(dir / (std::string("samdb-current.new-") + kGonePid)))
            fs::create_symlink("samdb-builds/x", dir / (std::string("samdb-current.new-") + kGonePid));
          break;
        default: samdb::testing::writeFile(dir / "notes.txt", "the sysop's");
      }
      require(view(dir) == served, "a killed build's leftovers changed what is served");
      continue;
    }
    Files next = served;
    samdb::testing::FaultyFileSystem files(disk);
    files.failAt(b == 0 ? 0 : b % 48, b & 0x80 ? EIO : ENOSPC);
    bool failed = false;
    try {
      samdb::NewFiles out(files, dir);
      ++builds;
      for (int k = 0; k < 6; ++k) {
        if (!(a & (1 << k))) continue;
        std::string bytes = "build " + std::to_string(builds) + " " + kNames[k];
        if (k == 0) samdb::testing::writeFile(out.add(kNames[k]), bytes);
        else if (k == 5) {
          std::unique_ptr<samdb::OutputFile> file = out.create(kNames[k]);
          file->append(bytes.substr(0, 3));
          file->append(bytes.substr(3));
          file->close();
        } else out.write(kNames[k], bytes);
        next[kNames[k]] = bytes;
      }
      out.commit();
    } catch (const std::exception&) {
      failed = true;
    }
    Files now = view(dir);
    bool faultMet = false;
    for (const auto& call : files.calls()) faultMet = faultMet || call.failed;
    if (!failed) {
      require(now == next, "a build that succeeded does not serve what it wrote");
      // A removal that failed is left to the next build.
      std::set<std::string> left = faultMet ? std::set<std::string>() : leftovers(dir);
      require(left.empty(), "a build that succeeded left " + (left.empty() ? "" : *left.begin()));
      require(!fs::exists(dir / "notes.txt") || samdb::testing::readFile(dir / "notes.txt") == "the sysop's",
              "a file that is no samdb file was touched");
    } else {
      require(now == served || now == next, "a failed build left a mix of two builds");
    }
    for (const auto& e : fs::directory_iterator(dir))
      require(e.path().filename().string().find(".new-" + std::to_string(::getpid())) == std::string::npos,
              "a failed build left a new link of its own");
    served = now;
  }
  return 0;
}
