/*
 * Gives tests a scratch directory removed along with its object, records with filled-in fields,
 * and whole-file byte reads and writes.
 */
#pragma once
// Helpers shared by the samdb tests: a scoped temporary directory and record makers.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "samdb/record.h"

namespace samdb::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X characters in place, so it needs this writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "samdb-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would remove the directory while the original still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline Record person(std::string callsign, std::string last, std::string first = "",
                     std::string middle = "", Database db = Database::kUS) {
  Record r;
  r.db = db;
  r.callsign = std::move(callsign);
  r.last = std::move(last);
  r.first = std::move(first);
  r.middle = std::move(middle);
  r.licenseClass = 'E';
  r.address = "1 MAIN ST";
  r.city = "SPRINGFIELD";
  // State and zip follow db together: kVE gives ON with K1A 0B1, anything else IL with 62701.
  r.state = db == Database::kVE ? "ON" : "IL";
  r.zip = db == Database::kVE ? "K1A 0B1" : "62701";
  return r;
}

inline std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace samdb::testing
