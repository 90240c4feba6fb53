#pragma once
// The zip index files ZI.00 to ZI.99 of one build, opened together with its sam.db, so
// that the server answers a zip search from the files of the build it serves however the
// data folder's links change, and after that build's folder is removed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "samdb/util/fd.h"

namespace samdb {

class ZipIndexFiles {
 public:
  // Opens FOLDER/ZI.00 to FOLDER/ZI.99, one descriptor each. A name missing, or one that
  // is not a plain file, is a file the build lacks. Throws std::runtime_error for a file
  // that is there and cannot be opened.
  explicit ZipIndexFiles(const std::filesystem::path& folder);

  // True when the build has ZI.nn (n = `file`).
  bool has(int file) const;
  // Up to `length` bytes of ZI.nn (n = `file`) from `offset`, fewer only at its end;
  // nothing when the build lacks the file or a read fails. Thread-safe.
  std::optional<std::string> read(int file, uint64_t offset, std::size_t length) const;

 private:
  std::vector<Fd> files_;  // by number; -1 for a file the build lacks
};

}  // namespace samdb
