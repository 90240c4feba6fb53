#pragma once
// Changing a copy of a finished sam.db in place, for an update of a data folder (the
// tables: samdb/folder/store.h).

#include <map>

#include "samdb/folder/store.h"

namespace samdb {

// Changes a copy of a finished build in place: records and call changes replaced one by
// one, the counts, feature bits and edition brought up to date by finish(). Destroying an
// unfinished updater leaves a file that must be thrown away.
class StoreUpdater {
 public:
  explicit StoreUpdater(const std::filesystem::path& file);
  ~StoreUpdater();

  // Removes the record and its call changes; returns its stored CallRecord, none when
  // there is no such record. A record added later under the same number takes the place
  // of its rows: those of them that stay the same are not touched.
  std::optional<std::string> removeRecord(int64_t number);
  // `point`: the record's own point, none for its zip's.
  void addRecord(Database db, int64_t number, std::string_view callsign, std::string_view nameKey,
                 std::string_view callRecord, const std::optional<GeoPoint>& point = std::nullopt);
  // The points of the zip areas, all of them in place of those the build had.
  void replaceZipPoints(const std::vector<ZipPoint>& points);
  void addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number);
  // The number of another record of `db` with that callsign, if any.
  std::optional<int64_t> holderOf(Database db, std::string_view callsign, int64_t number);
  void putText(const char* key, std::string_view value);
  void finish(std::string_view edition, std::string_view buildId);
  int64_t count(Database db) const { return counts_[db == Database::kVE ? 1 : 0]; }

 private:
  void count(std::string_view callRecord, Database db, int step);
  // The rows of a removed record, still in place until a record of its number takes them
  // or finish() deletes them.
  struct Removed {
    std::string callsign, nameKey;
  };
  void removeName(int64_t number, const Removed& r);
  void removePoint(int64_t number);

  std::map<int64_t, Removed> removed_;
  std::unique_ptr<SQLite::Database> db_;
  std::unique_ptr<SQLite::Statement> get_, remove_, removeName_, removeChanges_, record_, name_, change_, holder_,
      replace_, replaceKeepingCall_, removePoint_, addPoint_;
  bool ownPoints_ = false;  // record_points may hold a row
  std::array<int64_t, 3> dated_{};
  int64_t counts_[2] = {0, 0};
};

}  // namespace samdb
