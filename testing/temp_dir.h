#pragma once
// Test-only: a folder of its own under the temporary directory, for the tests of both
// programs. Removed with all it holds, also when a test took away write permission.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace zelvano::testing {

// A new folder "PREFIX-XXXXXX" under the temporary directory, as a canonical path.
inline std::filesystem::path makeTempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder from " + pattern);
  return std::filesystem::canonical(pattern);
}

// Removes `dir` and all below it, giving folders back the owner's permissions first.
inline void removeTree(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir, ec);
}

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zelvano-test") : path_(makeTempDir(prefix)) {}
  ~TempDir() { removeTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zelvano::testing
