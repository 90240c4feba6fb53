#pragma once
// For tests: a FileSystem over another one that counts the operations that can fail and
// makes one of them fail. Opening (read, map, list, createDirectories, lock, and the
// start of write, create and copy), writing (the rest of write and copy, and the close of
// a created file), syncing, renaming, linking (symlink, link) and removing (remove,
// removeFolder) are counted one each; the Nth fails with a chosen errno, as the real
// one reports it. A failed write leaves half of its bytes, as a full disk does. Syncs are
// counted but not made (a test needs no disk). isFile, kindOf and readLink are not
// counted. `onCall` runs before each counted operation (a test may stop a run there).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "samdb/folder/file_system.h"

namespace samdb::testing {

class FaultyFileSystem final : public FileSystem {
 public:
  enum class Op { kOpen, kWrite, kSync, kRename, kLink, kRemove };
  struct Call {
    Op op;
    std::filesystem::path path;  // a rename: its target
    bool failed;
  };

  explicit FaultyFileSystem(FileSystem& base) : base_(base) {}

  // Operation `n` (counted from 1) fails with `error`; 0: none fails.
  void failAt(std::size_t n, int error) {
    failAt_ = n;
    error_ = error;
  }
  // Every counted operation so far, in order.
  const std::vector<Call>& calls() const { return calls_; }
  // Called with the number (from 1) and kind of each counted operation before it is made.
  void onCall(std::function<void(std::size_t n, Op op)> hook) { onCall_ = std::move(hook); }

  void write(const std::filesystem::path& file, std::string_view bytes) override;
  std::unique_ptr<OutputFile> create(const std::filesystem::path& file) override;
  std::optional<std::string> read(const std::filesystem::path& file) override;
  std::unique_ptr<MappedFile> map(const std::filesystem::path& file) override;
  void copy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void syncFile(const std::filesystem::path& file) override;
  void syncDirectory(const std::filesystem::path& dir) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool remove(const std::filesystem::path& file) override;
  bool removeFolder(const std::filesystem::path& dir) override;
  void symlink(const std::filesystem::path& target, const std::filesystem::path& link) override;
  void link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::vector<std::string> list(const std::filesystem::path& dir) override;
  void createDirectories(const std::filesystem::path& dir) override;
  bool isFile(const std::filesystem::path& path) override { return base_.isFile(path); }
  Kind kindOf(const std::filesystem::path& path) override { return base_.kindOf(path); }
  std::optional<std::filesystem::path> readLink(const std::filesystem::path& link) override {
    return base_.readLink(link);
  }
  std::unique_ptr<HeldLock> lock(const std::filesystem::path& file, std::string_view holder, bool wait,
                                 std::string& heldBy) override;

  // Counts one operation; true when it is the one that fails.
  bool fails(Op op, const std::filesystem::path& path);
  int error() const { return error_; }

 private:
  std::function<void(std::size_t, Op)> onCall_;
  FileSystem& base_;
  std::size_t failAt_ = 0;
  int error_ = 0;
  std::vector<Call> calls_;
};

}  // namespace samdb::testing
