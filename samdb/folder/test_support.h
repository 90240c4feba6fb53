#pragma once
// Helpers shared by the samdb tests: a scoped temporary folder, whole-file reads and
// writes, record makers.

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "samdb/folder/record.h"
#include "testing/temp_dir.h"

namespace samdb::testing {

using zelvano::testing::TempDir;

inline Record person(std::string callsign, std::string last, std::string first = "", std::string middle = "",
                     Database db = Database::kUS) {
  Record r;
  r.db = db;
  r.callsign = std::move(callsign);
  r.last = std::move(last);
  r.first = std::move(first);
  r.middle = std::move(middle);
  r.licenseClass = 'E';
  r.address = "1 MAIN ST";
  r.city = "SPRINGFIELD";
  r.state = db == Database::kVE ? "ON" : "IL";
  r.zip = db == Database::kVE ? "K1A 0B1" : "62701";
  return r;
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the folders on the way.
inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file of a folder as a reader of it sees them (through symbolic links; not the
// folders in it), and its bytes, by name.
inline std::map<std::string, std::string> folderFiles(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (std::filesystem::is_regular_file(e.path())) files[e.path().filename().string()] = readFile(e.path());
  return files;
}

}  // namespace samdb::testing
