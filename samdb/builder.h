#pragma once
// A build fed one record at a time, so that a large records file never sits in memory
// as Records. buildDataFolder (samdb/build.h) is a Builder fed from a BuildInput. Every
// build ends in a FolderWriter, which an import also feeds directly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "samdb/data_folder.h"
#include "samdb/file_system.h"
#include "samdb/record.h"

namespace samdb {

// Names where a record came from, for fault texts: `where` as "records.tsv:12" or
// "record 12", `ref` as "line 12" or "record 12". The argument is the origin passed to add.
struct Origins {
  std::function<std::string(std::size_t origin)> where;
  std::function<std::string(std::size_t origin)> ref;
};

// Further files of the data folder (name, bytes), put in place with a build or update.
using SideFiles = std::vector<std::pair<std::string, std::string>>;

// What a build holds.
struct BuildSummary {
  int64_t usRecords = 0, veRecords = 0, callChanges = 0, counties = 0;
  std::string edition;
  int64_t zipPoints = 0;
};

// Told where a long build is: `phase` ("writing sam.db names") with the count done of
// `total`, at its start and now and then. It may throw to stop the build, which then
// leaves the data folder as it was.
using BuildProgress = std::function<void(const std::string& phase, uint64_t done, uint64_t total)>;

// A new data folder outDir written straight from records given by rising record number,
// each checked and in its stored form, with its CallRecord and name key. The counties,
// call changes, zip index files and side files follow in commit(), which puts everything
// in place. Destroying it without commit() leaves the live files as they were.
class FolderWriter {
 public:
  // `threads` may sort the name order side by side.
  FolderWriter(FileSystem& files, std::filesystem::path outDir, unsigned threads = 1, BuildProgress progress = {});
  ~FolderWriter();

  // `previous`: the callsign the record replaced (a call change when neither empty nor its
  // own); `order` ranks that call change among the others, which keep that order.
  void add(Database db, int64_t number, std::string_view callRecord, std::string_view nameKey,
           std::string_view previous, uint64_t order);
  // The own point of the record added last.
  void addRecordPoint(GeoPoint point);
  void setCounties(std::vector<CountyEntry> counties);
  // Writes the points into sam.db at once (once per build).
  void setZipPoints(std::vector<ZipPoint> points);
  // Checked by Builder::setEdition; empty: the build's month and year.
  void setEdition(std::string edition);
  void setLicencesId(std::string id);
  void addSideFile(std::string name, std::string bytes);
  // A further file of the data folder written piece by piece; closed before commit().
  std::unique_ptr<OutputFile> createSideFile(const std::string& name);
  // Lets commit() replace a build with one that serves fewer than half its records.
  void setAllowShrink(bool allow);
  // Refuses a build that shrinks the folder (ShrinkRefused), unless allowed.
  BuildSummary commit();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

class Builder {
 public:
  // Builds into the data folder outDir (samdb/data_folder.h) through `files`.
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

// Changes to an existing data folder: records that go and records that replace them or
// join, each with its record number, as stored by a build (checked, upper case, cut).
struct DataUpdate {
  std::vector<int64_t> removed;  // record numbers whose records (and call changes) go
  std::vector<Record> added;     // an existing record of the same number is replaced
  std::optional<std::vector<ZipPoint>> zipPoints;  // in place of the build's; none: kept
  std::string edition;           // empty: the update's month and year
  SideFiles sideFiles;
  std::string licencesId;        // the licence file the updated sam.db goes with
  bool allowShrink = false;      // may serve fewer than half the records of the build it changes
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

// `samdb build`: the records file (and counties file) into outDir. Faults are
// std::runtime_error texts naming the file, line and column.
BuildSummary buildFromFiles(const std::filesystem::path& recordsFile,
                            const std::filesystem::path& countiesFile,  // empty: none
                            const std::string& edition, const std::filesystem::path& outDir, FileSystem& files,
                            bool allowShrink = false, std::vector<ZipPoint> zipPoints = {});

// A new build of a data folder serves no records, or fewer than half, where the build it
// replaces serves some: refused unless the sysop allows it. The text gives both counts.
class ShrinkRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ShrinkRefused when a build of `records` records would replace the build of the
// data folder DIR and serve fewer than half of its records, unless `allow`. A folder
// without a readable build is never refused.
void checkShrink(FileSystem& files, const std::filesystem::path& dir, int64_t records, bool allow);

// "DEC 2026 " for the current local month.
std::string currentEdition();

}  // namespace samdb
