/*
 * Applies removals and additions of records to a copy of sam.db inside one transaction that runs
 * from the constructor to finish(). A removal takes effect at once for the counts, call changes
 * and own point, but the records and names rows stay, noted in removed_. An addition under the
 * same number then updates those rows, and finish() deletes the ones not taken over, writes the
 * meta values, commits and closes. To replace a record, a caller therefore calls removeRecord
 * before addRecord and adds its call changes again.
 */
#include "samdb/folder/store_updater.h"

#include <time.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <stdexcept>

#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/store_schema.h"

namespace samdb {

StoreUpdater::StoreUpdater(const std::filesystem::path& file) {
  // Without OPEN_CREATE a missing file makes this throw instead of leaving an empty database
  // behind.
  db_ = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE);
  // The file is a copy that is thrown away on failure, so no journal is needed. The pages
  // that the changes of a daily file touch (scattered over the name order) stay in a
  // cache of 32 MiB; beyond it SQLite writes them to the copy before the commit.
  db_->exec(
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
      "PRAGMA cache_size = -32768; PRAGMA temp_store = FILE;");
  try {
    checkFormat(*db_);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
  // The counts go on from those of the build, so the records need not be counted again; the order
  // is the one featureBits expects.
  dated_ = {metaNumber(*db_, "birth_days"), metaNumber(*db_, "license_dates"), metaNumber(*db_, "expiry_dates")};
  counts_[0] = metaNumber(*db_, "us_count");
  counts_[1] = metaNumber(*db_, "ve_count");
  db_->exec("BEGIN");
  // Must precede the prepare calls below: the two statements on record_points cannot be prepared
  // while the table is missing.
  db_->exec(kPointSchema);
  ownPoints_ = hasRows(*db_, "record_points");
  auto prepare = [&](const char* sql) { return std::make_unique<SQLite::Statement>(*db_, sql); };
  get_ = prepare("SELECT data, db, namekey, callsign FROM records WHERE number = ?1");
  remove_ = prepare("DELETE FROM records WHERE number = ?1");
  removeName_ = prepare("DELETE FROM names WHERE namekey = ?1 AND callsign = ?2 AND number = ?3");
  name_ = prepare(kInsertName);
  removeChanges_ = prepare("DELETE FROM call_changes WHERE number = ?1");
  record_ = prepare(kInsertRecord);
  change_ = prepare(kInsertCallChange);
  holder_ = prepare("SELECT number FROM records WHERE callsign = ?1 AND db = ?2 AND number != ?3");
  // The callsign index is left alone where the callsign stays.
  replace_ = prepare("UPDATE records SET db = ?2, callsign = ?3, namekey = ?4, data = ?5 WHERE number = ?1");
  // Leaves out ?3, yet its highest parameter is ?5, so insertRecord can still bind all five.
  replaceKeepingCall_ = prepare("UPDATE records SET db = ?2, namekey = ?4, data = ?5 WHERE number = ?1");
  removePoint_ = prepare("DELETE FROM record_points WHERE number = ?1");
  addPoint_ = prepare(kInsertRecordPoint);
}

void StoreUpdater::removePoint(int64_t number) {
  removePoint_->bind(1, number);
  removePoint_->exec();
  removePoint_->reset();
}

// Defined here, where the SQLite types are complete. Members go in reverse order of declaration,
// so the statements are finalized before the database closes.
StoreUpdater::~StoreUpdater() = default;

// Rows of removed records are still in the table and have to be skipped: if 7 and 12 hold the
// callsign and 12 was removed, asking for 7 finds none.
std::optional<int64_t> StoreUpdater::holderOf(Database which, std::string_view callsign, int64_t number) {
  holder_->bind(1, std::string(callsign));
  holder_->bind(2, which == Database::kVE ? 1 : 0);
  holder_->bind(3, number);
  std::optional<int64_t> out;
  while (!out && holder_->executeStep())
    if (int64_t other = holder_->getColumn(0).getInt64(); !removed_.count(other)) out = other;
  holder_->reset();
  return out;
}

// `step` is -1 for a removal and +1 for an addition, so replacing a record by one with the same
// dates and database leaves the totals as they were.
void StoreUpdater::count(std::string_view callRecord, Database which, int step) {
  const std::array<bool, 3> dates = datesOf(callRecord);
  for (std::size_t k = 0; k < dates.size(); ++k)
    if (dates[k]) dated_[k] += step;
  counts_[which == Database::kVE ? 1 : 0] += step;
}

void StoreUpdater::removeName(int64_t number, const Removed& r) {
  removeName_->bind(1, static_cast<const void*>(r.nameKey.data()), static_cast<int>(r.nameKey.size()));
  removeName_->bind(2, r.callsign);
  removeName_->bind(3, number);
  removeName_->exec();
  removeName_->reset();
}

std::optional<std::string> StoreUpdater::removeRecord(int64_t number) {
  // A second removal would otherwise find the row still in place and lower the counts twice.
  if (removed_.count(number)) return std::nullopt;
  get_->bind(1, number);
  std::optional<std::string> data;
  if (get_->executeStep()) {
    data = blobOf(get_->getColumn(0));
    count(*data, get_->getColumn(1).getInt() == 1 ? Database::kVE : Database::kUS, -1);
    // Keeps the callsign and key as stored, because removeName needs the old values to find the
    // names row after the records row has been updated.
    removed_.emplace(number, Removed{get_->getColumn(3).getString(), blobOf(get_->getColumn(2))});
  }
  get_->reset();
  if (!data) return std::nullopt;
  removeChanges_->bind(1, number);
  removeChanges_->exec();
  removeChanges_->reset();
  // Spares a delete per record in a build where no record has its own point.
  if (ownPoints_) removePoint(number);
  return data;
}

void StoreUpdater::addRecord(Database which, int64_t number, std::string_view callsign, std::string_view nameKey,
                             std::string_view callRecord, const std::optional<GeoPoint>& point) {
  if (point) {
    // The rows of a removed record are gone already; a record of that number is replaced.
    removePoint(number);
    insertRecordPoint(*addPoint_, number, *point);
    ownPoints_ = true;
  }
  // A number that is in the file but was not removed first goes to the else branch, where the
  // INSERT fails on the primary key and throws.
  if (auto old = removed_.find(number); old != removed_.end()) {
    const Removed& r = old->second;
    insertRecord(r.callsign == callsign ? *replaceKeepingCall_ : *replace_, which, number, callsign, nameKey,
                 callRecord);
    // When just the record data changed, the names row is left alone. Otherwise the old row goes
    // first: names ignores case in callsigns, so a change from "k1ab" to "K1AB" would collide with
    // it.
    if (r.nameKey != nameKey || r.callsign != callsign) {
      removeName(number, r);
      insertName(*name_, nameKey, callsign, number);
    }
    // Keeps finish() from deleting the row just updated. `r` refers into this entry and is not
    // valid afterwards.
    removed_.erase(old);
  } else {
    insertRecord(*record_, which, number, callsign, nameKey, callRecord);
    insertName(*name_, nameKey, callsign, number);
  }
  count(callRecord, which, +1);
}

void StoreUpdater::addCallChange(std::string_view oldCall, std::string_view newCall, int64_t number) {
  insertCallChange(*change_, oldCall, newCall, number);
}

// The zip is the primary key, so a zip given twice in `points` makes the insert throw.
void StoreUpdater::replaceZipPoints(const std::vector<ZipPoint>& points) {
  db_->exec("DELETE FROM zip_points");
  SQLite::Statement add(*db_, kInsertZipPoint);
  for (const ZipPoint& p : points) insertZipPoint(add, p.zip, p.point);
}

void StoreUpdater::putText(const char* key, std::string_view value) { putMeta(*db_, key, value); }

void StoreUpdater::finish(std::string_view edition, std::string_view buildId) {
  // What is left here was removed and not added again; removeRecord has already deleted its call
  // changes and own point.
  for (const auto& [number, r] : removed_) {
    removeName(number, r);
    remove_->bind(1, number);
    remove_->exec();
    remove_->reset();
  }
  removed_.clear();
  // SQLite refuses to close a connection that still has prepared statements, so they go before
  // db_. The updater cannot make further changes after this.
  get_.reset();
  remove_.reset();
  removeName_.reset();
  removeChanges_.reset();
  record_.reset();
  name_.reset();
  change_.reset();
  holder_.reset();
  replace_.reset();
  replaceKeepingCall_.reset();
  removePoint_.reset();
  addPoint_.reset();
  // Written after any putText, so a value put earlier under this key, or under one that
  // putBuildMeta sets, is replaced.
  putMeta(*db_, kUpdatedAtKey, std::to_string(::time(nullptr)));
  putBuildMeta(*db_, edition, dated_, counts_[0], counts_[1], buildId);
  db_->exec("COMMIT");
  db_.reset();
}

}  // namespace samdb
