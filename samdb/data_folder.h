#pragma once
// A data folder: the files samdb serves and keeps from one import to the next, and the
// one way their new versions take their place.
//
//   sam.db                  the database (samdb/store.h)
//   ZI.00 to ZI.99          the zip index files (samdb/zip_index.h)
//   uls-licences.bin        every licence of the last full FCC import (samdb/import/uls.h)
//   uls-licences-daily.bin  the licences that daily updates changed since
//   local-edits.tsv         the edits made at this BBS (samdb/import/local_edits.h)
//   samdb.lock              held by the one command that writes the folder (FolderLock)
//
// A new version of a file is written beside it as NAME.new-PID (PID the writing process).
// When all of them are complete each is flushed to the disk, they are renamed over the
// live files one after another, in the order they were written, and the folder is flushed.
// A failure before the first rename leaves every live file as it was. The renames are
// not one step: when one fails, the files renamed before it are new, the others old.
// Files NAME.new-PID whose process is gone are what a killed build left; the next build
// or update removes them.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/file_system.h"

namespace samdb {

inline constexpr const char* kDatabaseFile = "sam.db";
inline constexpr int kZipIndexFiles = 100;
inline constexpr const char* kLicencesFile = "uls-licences.bin";
inline constexpr const char* kChangedLicencesFile = "uls-licences-daily.bin";
inline constexpr const char* kLocalEditsFile = "local-edits.tsv";
inline constexpr const char* kLockFile = "samdb.lock";

// "ZI.07" for file 7.
std::string zipIndexName(int file);

// New versions of files of the data folder DIR, put in place together by commit().
class NewFiles {
 public:
  // Creates DIR where it is missing and removes what killed builds left in it.
  NewFiles(FileSystem& files, std::filesystem::path dir);
  // Without commit(), removes the new files: the live ones stay as they were.
  ~NewFiles();
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // The file that will replace DIR/NAME, for a writer of its own (SQLite); a file left
  // under that name is removed first.
  std::filesystem::path add(const std::string& name);
  // Writes the new DIR/NAME.
  void write(const std::string& name, std::string_view bytes);
  // The new DIR/NAME, written piece by piece; closed before commit().
  std::unique_ptr<OutputFile> create(const std::string& name);
  // Flushes each new file to the disk, renames each over its live file in turn, and
  // flushes the folder. When a rename fails, the new files not yet renamed are removed.
  void commit();

 private:
  struct File {
    std::filesystem::path temp, live;
  };
  std::filesystem::path track(const std::string& name);
  void removeFrom(std::size_t first) noexcept;
  void removeQuietly(const std::filesystem::path& file) noexcept;

  FileSystem& files_;
  std::filesystem::path dir_;
  std::string tag_;
  std::vector<File> pending_;
};

// A data folder has one writer at a time: a full import, an update or a local edit holds
// the flock of DIR/samdb.lock while it runs, with "PID COMMAND" written in the file.
class FolderBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FolderLock {
 public:
  // Takes the lock of DIR (created where missing) for `command`, as the sysop typed it.
  // When another process holds it: waits for it with `wait`, else throws FolderBusy
  // naming that process and its command.
  FolderLock(FileSystem& files, const std::filesystem::path& dir, const std::string& command, bool wait);

 private:
  std::unique_ptr<HeldLock> held_;
};

}  // namespace samdb
