#pragma once
// Changing a built data folder in place: records removed, replaced or added, on a copy of
// its sam.db and of the zip index files they touch, put in place under the same switch
// as a build (samdb/build/folder_writer.h).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "samdb/build/folder_writer.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/file_system.h"
#include "samdb/folder/record.h"

namespace samdb {

// Changes to an existing data folder: records that go and records that replace them or
// join, each with its record number, as stored by a build (checked, upper case, cut).
struct DataUpdate {
  std::vector<int64_t> removed;                    // record numbers whose records (and call changes) go
  std::vector<Record> added;                       // an existing record of the same number is replaced
  std::optional<std::vector<ZipPoint>> zipPoints;  // in place of the build's; none: kept
  std::string edition;                             // empty: the update's month and year
  SideFiles sideFiles;
  std::string licencesId;    // the licence file the updated sam.db goes with
  bool allowShrink = false;  // may serve fewer than half the records of the build it changes
};

// The start of an update of DIR, made before its changes are known: the new build begun
// and DIR/sam.db being copied into it meanwhile. Destroyed unused, it removes the new
// build and leaves DIR untouched.
class PendingUpdate {
 public:
  PendingUpdate(const std::filesystem::path& outDir, FileSystem& files);
  ~PendingUpdate();

 private:
  friend BuildSummary updateDataFolder(const DataUpdate& update, PendingUpdate& pending);
  FileSystem& files_;
  std::filesystem::path dir_, live_;
  NewFiles out_;
  std::filesystem::path copy_;
  std::unique_ptr<PendingCopy> copied_;  // goes before out_, which removes what it wrote
};

// Applies the changes to a copy of DIR/sam.db and of the zip index files they touch,
// then puts them (and the side files) in place as new files of the data folder; a
// failure before the switch leaves DIR untouched. Throws std::runtime_error
// (ShrinkRefused for a shrink that was not allowed).
BuildSummary updateDataFolder(const DataUpdate& update, PendingUpdate& pending);
BuildSummary updateDataFolder(const DataUpdate& update, const std::filesystem::path& outDir, FileSystem& files);

}  // namespace samdb
