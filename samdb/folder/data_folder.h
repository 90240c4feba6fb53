#pragma once
// A data folder: the files samdb serves and keeps from one import to the next, and the
// one switch that puts a new build of them in place.
//
//   sam.db                  the database (samdb/folder/store.h)
//   ZI.00 to ZI.99          the zip index files (samdb/folder/zip_index.h)
//   uls-licences.bin        every licence of the last full FCC import (samdb/import/licence_state.h)
//   uls-licences-daily.bin  the licences that daily updates changed since
//   local-edits.tsv         the edits made at this BBS (samdb/local/local_edits.h)
//   uls-imported.tsv        the FCC files imported, by date (samdb/import/fcc_files.h)
//   samdb.lock              held by the one command that writes the folder (FolderLock)
//
// Each of the served files above (not the lock) is a symbolic link NAME ->
// samdb-current/NAME, and samdb-current is a symbolic link to the build being served,
// samdb-builds/ID, a folder that holds one version of every one of them. A new build is
// written as a new folder samdb-builds/ID, the files it does not change linked (hard
// links) from the build it replaces; when it is complete and flushed to the disk, one
// rename of a new samdb-current over the old one switches every file at once, and the
// old build folder is removed. A failure or a kill before that rename leaves the folder
// as it was; after it the folder is wholly the new build. A folder whose served files are
// plain files (made by an earlier samdb) is first turned into this form, without changing
// what it serves. What a killed build left (samdb-builds/ID and NAME.new-PID of a process
// that is gone) is removed by the next build or update.

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/sam_layout.h"
#include "samdb/folder/file_system.h"

namespace samdb {

inline constexpr const char* kDatabaseFile = "sam.db";
using zelvano::sam::kZipIndexFiles;
inline constexpr const char* kLicencesFile = "uls-licences.bin";
inline constexpr const char* kChangedLicencesFile = "uls-licences-daily.bin";
inline constexpr const char* kLocalEditsFile = "local-edits.tsv";
inline constexpr const char* kImportedFilesFile = "uls-imported.tsv";
inline constexpr const char* kLockFile = "samdb.lock";

using zelvano::sam::zipIndexName;
// True for the name of a served file (sam.db, ZI.00, local-edits.tsv, ...).
bool isDataFolderFile(std::string_view name);

inline constexpr const char* kBuildsFolder = "samdb-builds";
inline constexpr const char* kCurrentLink = "samdb-current";

// A new build of the data folder DIR, put in place by commit().
class NewFiles {
 public:
  // Creates DIR where it is missing, removes what killed builds left in it, and creates
  // the folder of the new build.
  NewFiles(FileSystem& files, std::filesystem::path dir);
  // Without commit(), removes the new build: the served files stay as they were.
  ~NewFiles();
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;

  // The file of the new build that will be DIR/NAME, for a writer of its own (SQLite).
  std::filesystem::path add(const std::string& name);
  // Writes the new DIR/NAME.
  void write(const std::string& name, std::string_view bytes);
  // The new DIR/NAME, written piece by piece; closed before commit().
  std::unique_ptr<OutputFile> create(const std::string& name);
  // Links the files of the served build that were not written into the new one, flushes
  // the new files and the folders to the disk, and switches DIR to the new build with one
  // rename; then flushes DIR and removes the old build. A failure before the switch
  // removes the new build; a failure to flush DIR after it is reported, the new build
  // served all the same.
  void commit();

 private:
  std::filesystem::path track(const std::string& name);
  std::filesystem::path buildPath(const std::string& id) const;
  std::optional<std::string> servedBuild();
  std::vector<std::string> servedNames();
  bool linksToCurrent(const std::string& name);
  void placeLink(const std::filesystem::path& target, const std::string& name);
  std::string takeOver(const std::optional<std::string>& served);
  void removeAbandoned() noexcept;
  void removeBuild(const std::string& id) noexcept;
  void removeQuietly(const std::filesystem::path& file) noexcept;

  FileSystem& files_;
  std::filesystem::path dir_;
  std::string tag_;    // ".new-PID"
  std::string build_;  // the ID of the new build
  std::vector<std::string> written_;
  std::vector<std::filesystem::path> placedLinks_;  // made for this build, removed when it fails
  bool switched_ = false;
};

// The process that wrote the build folder `id` ("YYYYMMDD-HHMMSS.PID.N"), as its digits;
// empty for a folder that is no build of samdb.
std::string_view builderOf(std::string_view id);

// The builds in DIR/samdb-builds other than the served one whose writing process is gone,
// by ID ("cannot open").
std::vector<std::string> abandonedBuilds(FileSystem& files, const std::filesystem::path& dir);

// Removes what killed builds left in DIR: builds other than the served one whose process
// is gone, and NAME.new-PID of such a process. Never fails; what cannot be removed stays.
void removeAbandonedFiles(FileSystem& files, const std::filesystem::path& dir) noexcept;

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
