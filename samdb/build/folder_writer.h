#pragma once
// Writing a new data folder from records in their stored form: the end of every build
// (samdb/build/build.h), which a full import also feeds directly; and what every build
// and update of a data folder keeps: the shrink check and the edition.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/file_system.h"
#include "samdb/folder/record.h"
#include "samdb/util/spill_sort.h"

namespace samdb {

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
  // `threads` may sort the name order side by side; `sortMemory` bounds the memory of each
  // of its sorts (the name order, the call changes, the zip index entries), beyond which
  // they go through scratch files (samdb/util/spill_sort.h).
  FolderWriter(FileSystem& files, std::filesystem::path outDir, unsigned threads = 1, BuildProgress progress = {},
               std::size_t sortMemory = kSortMemory);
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

// Refuses (std::runtime_error) an edition longer than 9 characters.
void checkEdition(const std::string& edition);
// The edition as a build stores it: `edition`, or currentEdition() when empty, padded with
// blanks to 9 characters; a longer one refused as checkEdition refuses it.
std::string storedEdition(std::string edition);

}  // namespace samdb
