#pragma once
// The file operations samdb makes on a data folder, behind one interface: the real ones
// (PosixFileSystem) and, in tests, a fake that makes any one of them fail.
//
// A failure throws std::runtime_error naming the file and the operating system's reason:
// "FILE: cannot WHAT: REASON" (throwFileError), or for createDirectories the
// std::filesystem::filesystem_error of the standard library.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/util/fd.h"

namespace samdb {

// A file being written piece by piece, so that a large one never sits whole in memory.
// Destroying it unclosed leaves a file that must be thrown away.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual void append(std::string_view bytes) = 0;
  // Writes what is buffered and closes the file ("cannot write").
  virtual void close() = 0;
};

// The bytes of a file mapped into memory for reading, while it lives. Its pages are read
// from the file as they are first used.
class MappedFile {
 public:
  virtual ~MappedFile() = default;
  virtual std::string_view bytes() const = 0;
  // The pages wholly inside `part` (a piece of bytes()) need not stay in memory: used again,
  // they are read again. Safe on several threads at once.
  virtual void forget(std::string_view /*part*/) const {}
};

// A lock taken on a file; released when it goes.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// A copy begun by FileSystem::startCopy. Destroying it waits for the copy to end.
class PendingCopy {
 public:
  virtual ~PendingCopy() = default;
  // Returns when the copy is whole; throws what copy() throws.
  virtual void wait() = 0;
};

class FileSystem {
 public:
  // What a path names, a symbolic link itself (not followed).
  enum class Kind { kNone, kFile, kDirectory, kLink, kOther };

  virtual ~FileSystem() = default;

  // Creates FILE, or empties it, and writes `bytes` into it ("cannot create", "cannot write").
  virtual void write(const std::filesystem::path& file, std::string_view bytes) = 0;
  // Creates FILE, or empties it, for writing piece by piece ("cannot create").
  virtual std::unique_ptr<OutputFile> create(const std::filesystem::path& file) = 0;
  // The bytes of FILE; none when there is no such file ("cannot open", "cannot read").
  virtual std::optional<std::string> read(const std::filesystem::path& file) = 0;
  // FILE mapped into memory, for a large file read in place; none when there is no such
  // file ("cannot open", "cannot read"). The file must not change while it is mapped.
  virtual std::unique_ptr<MappedFile> map(const std::filesystem::path& file) = 0;
  // Writes a copy of FROM as TO, replacing it ("cannot copy file").
  virtual void copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // copy() of FROM as TO, made while the caller goes on where the file system allows (the
  // real one: on a thread of its own), else at once. The caller makes no other operation
  // on TO until wait().
  virtual std::unique_ptr<PendingCopy> startCopy(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);
  // What was written to FILE reaches the disk ("cannot sync").
  virtual void syncFile(const std::filesystem::path& file) = 0;
  // syncFile of each of FILES, side by side where the file system allows.
  virtual void syncFiles(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& file : files) syncFile(file);
  }
  // The names created, renamed and removed in DIR reach the disk ("cannot sync").
  virtual void syncDirectory(const std::filesystem::path& dir) = 0;
  // Renames FROM over TO, replacing it; a failure names TO ("cannot rename into place").
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // False when there was no such file ("cannot remove").
  virtual bool remove(const std::filesystem::path& file) = 0;
  // Removes the folder DIR and everything in it; false when there was none ("cannot remove").
  virtual bool removeFolder(const std::filesystem::path& dir) = 0;
  // A symbolic link LINK to TARGET, which is taken from LINK's folder when relative
  // ("cannot create link").
  virtual void symlink(const std::filesystem::path& target, const std::filesystem::path& link) = 0;
  // TO as another name of the file that FROM names (a symbolic link followed); where the
  // file system cannot give a file two names, a copy ("cannot link", "cannot copy file").
  virtual void link(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The names in DIR ("cannot open").
  virtual std::vector<std::string> list(const std::filesystem::path& dir) = 0;
  // DIR and the folders on the way to it, where missing ("cannot create directories").
  virtual void createDirectories(const std::filesystem::path& dir) = 0;
  // True for a regular file, also one reached through symbolic links; never fails.
  virtual bool isFile(const std::filesystem::path& path) = 0;
  // Never fails: kNone for a path that cannot be examined.
  virtual Kind kindOf(const std::filesystem::path& path) = 0;
  // The target of the symbolic link LINK as written; none when LINK is no symbolic link
  // or cannot be read. Never fails.
  virtual std::optional<std::filesystem::path> readLink(const std::filesystem::path& link) = 0;
  // Takes the lock of FILE (created where missing), held until the returned lock goes;
  // `holder` is written into FILE meanwhile and emptied on release. When another process
  // holds it: waits for it with `wait`, else returns no lock and sets `heldBy` to what
  // that process wrote ("cannot lock").
  virtual std::unique_ptr<HeldLock> lock(const std::filesystem::path& file, std::string_view holder, bool wait,
                                         std::string& heldBy) = 0;
};

class PosixFileSystem final : public FileSystem {
 public:
  void write(const std::filesystem::path& file, std::string_view bytes) override;
  std::unique_ptr<OutputFile> create(const std::filesystem::path& file) override;
  std::optional<std::string> read(const std::filesystem::path& file) override;
  std::unique_ptr<MappedFile> map(const std::filesystem::path& file) override;
  void copy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::unique_ptr<PendingCopy> startCopy(const std::filesystem::path& from,
                                         const std::filesystem::path& to) override;
  void syncFile(const std::filesystem::path& file) override;
  void syncFiles(const std::vector<std::filesystem::path>& files) override;
  void syncDirectory(const std::filesystem::path& dir) override;
  void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool remove(const std::filesystem::path& file) override;
  bool removeFolder(const std::filesystem::path& dir) override;
  void symlink(const std::filesystem::path& target, const std::filesystem::path& link) override;
  void link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::vector<std::string> list(const std::filesystem::path& dir) override;
  void createDirectories(const std::filesystem::path& dir) override;
  bool isFile(const std::filesystem::path& path) override;
  Kind kindOf(const std::filesystem::path& path) override;
  std::optional<std::filesystem::path> readLink(const std::filesystem::path& link) override;
  std::unique_ptr<HeldLock> lock(const std::filesystem::path& file, std::string_view holder, bool wait,
                                 std::string& heldBy) override;
};

}  // namespace samdb
