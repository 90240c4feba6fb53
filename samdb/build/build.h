#pragma once
// Building a data folder: DIR/sam.db and the zip index files DIR/ZI.00 to DIR/ZI.99. A
// Builder is fed one record at a time, so that a large records file never sits in memory
// as Records; buildDataFolder is a Builder fed from a BuildInput. Every build ends in a
// FolderWriter (samdb/build/folder_writer.h), which an import also feeds directly.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "samdb/build/folder_writer.h"
#include "samdb/folder/record.h"

namespace samdb {

// Names where a record came from, for fault texts: `where` as "records.tsv:12" or
// "record 12", `ref` as "line 12" or "record 12". The argument is the origin passed to add.
struct Origins {
  std::function<std::string(std::size_t origin)> where;
  std::function<std::string(std::size_t origin)> ref;
};

class Builder {
 public:
  // Builds into the data folder outDir (samdb/folder/data_folder.h) through `files`.
  Builder(FileSystem& files, std::filesystem::path outDir, Origins origins);
  ~Builder();

  // Checks, stores (upper case, cut) and keeps one record. A fault throws
  // std::runtime_error "WHERE:COLUMN: message".
  void add(const Record& record, std::size_t origin);
  void setCounties(std::vector<CountyEntry> counties);
  void setZipPoints(std::vector<ZipPoint> points);
  // At most 9 characters, padded with blanks; empty: the build's month and year.
  void setEdition(std::string edition);
  // A further file of the data folder (e.g. what a later update needs), written and
  // put in place with the build.
  void addSideFile(std::string name, std::string bytes);
  // Ties the build to the licence file of its import (a meta value of sam.db).
  void setLicencesId(std::string id);
  // Lets commit() replace a build with one that serves fewer than half its records.
  void setAllowShrink(bool allow);

  // Numbers the records (100,000,000 up where none is given, skipping given numbers),
  // refuses a callsign twice in one database or a record number twice, writes sam.db,
  // ZI.00 to ZI.99 and the side files as new files of the data folder and puts them in
  // place. On a fault before the switch nothing of the earlier build is touched.
  BuildSummary commit();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Builds everything as new files of the data folder (samdb/folder/data_folder.h), the side files
// too, and puts them in place only when the whole build is complete; a failure before
// the switch leaves an earlier build untouched. Records are stored upper case and cut
// to their record fields. Throws std::runtime_error.
void buildDataFolder(const BuildInput& input, const std::filesystem::path& outDir, FileSystem& files,
                     const SideFiles& sideFiles = {});

// `samdb build`: the records file (and counties file) into outDir. Faults are
// std::runtime_error texts naming the file, line and column.
BuildSummary buildFromFiles(const std::filesystem::path& recordsFile,
                            const std::filesystem::path& countiesFile,  // empty: none
                            const std::string& edition, const std::filesystem::path& outDir, FileSystem& files,
                            bool allowShrink = false, std::vector<ZipPoint> zipPoints = {});

}  // namespace samdb
