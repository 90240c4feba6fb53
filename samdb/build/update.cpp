/*
 * Applies a DataUpdate to an existing data folder by editing a copy of its database and rewriting
 * the zip index files that the changes touch. PendingUpdate starts the copy early, and
 * updateDataFolder waits for it, removes and adds records through a StoreUpdater, and collects by
 * index file which entries leave and join. While the database finishes, a second thread merges
 * those lists into new index files. The shrink check and the side files come last, then one commit
 * puts the new files in place. An exception before that commit leaves the clean-up to NewFiles,
 * owned by the PendingUpdate.
 */
#include "samdb/build/update.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <stdexcept>

#include "protocol/sam_layout.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/store.h"
#include "samdb/folder/store_updater.h"
#include "samdb/folder/zip_index.h"

namespace samdb {

namespace fs = std::filesystem;
namespace sam = zelvano::sam;

namespace {

fs::path liveDatabase(const fs::path& dir, FileSystem& files) {
  fs::path live = dir / kDatabaseFile;
  if (!files.isFile(live)) throw std::runtime_error(live.string() + ": no such database file");
  return live;
}

// Writes the new zip index files that changes touch, by file: the numbers whose entries
// leave it, the entries that join it. A file holds its entries in order: those that
// stay, with the joining ones merged in.
void rewriteZipIndexes(std::vector<std::vector<int32_t>>& leaving, std::vector<std::vector<ZipEntry>>& joining,
                       const fs::path& dir, NewFiles& out, FileSystem& files) {
  for (int f = 0; f < kZipIndexFiles; ++f) {
    std::vector<int32_t>& leave = leaving[static_cast<std::size_t>(f)];
    std::vector<ZipEntry>& join = joining[static_cast<std::size_t>(f)];
    // An untouched file gets no new version, so the live one stays in use.
    if (leave.empty() && join.empty()) continue;
    // The binary search below needs the numbers in order, and the merge needs the joining entries
    // in the order of the file.
    std::sort(leave.begin(), leave.end());
    std::sort(join.begin(), join.end(), zipEntryOrder);
    // Reads the live file, not the new one; a missing file counts as an empty list.
    std::vector<ZipEntry> list = parseZipIndex(files.read(dir / zipIndexName(f)).value_or(""));
    std::vector<ZipEntry> entries;
    entries.reserve(list.size() + join.size());
    auto next = join.begin();
    for (const ZipEntry& e : list) {
      // Only entries already in the file are dropped. A replaced record has its number in both
      // lists: its old entry goes here and its new one comes in from join.
      if (std::binary_search(leave.begin(), leave.end(), e.number)) continue;
      // With A and C in the file and B and D joining, B goes in before C, and D is left for the
      // insert after the loop.
      for (; next != join.end() && zipEntryOrder(*next, e); ++next) entries.push_back(*next);
      entries.push_back(e);
    }
    entries.insert(entries.end(), next, join.end());
    out.write(zipIndexName(f), zipIndexBytes(std::move(entries)));
  }
}

}  // namespace

// The initialisers run in the order the members are declared. A folder without a database is
// refused before out_ creates anything, and the copy starts last, once its target path is known
// and cleared.
PendingUpdate::PendingUpdate(const fs::path& outDir, FileSystem& files)
    : files_(files),
      dir_(outDir),
      live_(liveDatabase(outDir, files)),
      out_(files, outDir),
      copy_(out_.add(kDatabaseFile)),
      copied_(files.startCopy(live_, copy_)) {}

PendingUpdate::~PendingUpdate() = default;

BuildSummary updateDataFolder(const DataUpdate& update, const fs::path& outDir, FileSystem& files) {
  PendingUpdate pending(outDir, files);
  return updateDataFolder(update, pending);
}

BuildSummary updateDataFolder(const DataUpdate& update, PendingUpdate& pending) {
  FileSystem& files = pending.files_;
  const fs::path& outDir = pending.dir_;
  const fs::path& temp = pending.copy_;
  NewFiles& out = pending.out_;
  // The updater must not open the database before the copy is complete.
  pending.copied_->wait();
  BuildSummary summary;
  // By zip index file: the numbers whose entries leave it, the entries that join it.
  std::vector<std::vector<int32_t>> leaving(kZipIndexFiles);
  std::vector<std::vector<ZipEntry>> joining(kZipIndexFiles);
  auto dropZip = [&](const std::string& data, int64_t number) {
    // A record whose zip gives no slot has no index entry to take out.
    if (auto slot = zipSlot(usZipOf(data)))
      leaving[static_cast<std::size_t>(slot->file)].push_back(static_cast<int32_t>(number));
  };
  try {
    StoreUpdater u(temp);
    auto remove = [&](int64_t number) {
      if (auto data = u.removeRecord(number)) dropZip(*data, number);
    };
    // Removals go first, so that a callsign they free can be given to an added record.
    for (int64_t number : update.removed) remove(number);
    for (const Record& given : update.added) {
      if (auto fault = checkRecord(given))
        throw std::runtime_error(given.callsign + ": " + fault->column + ": " + fault->message);
      // Zip entries hold the number as int32_t, so 2147483648 is refused here rather than cut by
      // the casts below.
      if (given.recordNumber <= 0 || given.recordNumber > INT32_MAX)
        throw std::runtime_error(given.callsign + ": no record number");
      // Takes out the record that holds this number, with its zip entry; a number not in use yet
      // passes through without effect.
      remove(given.recordNumber);
      StoreReady ready = readyForStore(given);
      const Record& r = ready.stored;
      if (auto other = u.holderOf(r.db, r.callsign, r.recordNumber))
        throw std::runtime_error("record " + std::to_string(r.recordNumber) + ": callsign \"" + r.callsign +
                                 "\" already on record " + std::to_string(*other) + " (" + databaseName(r.db) +
                                 ")");
      u.addRecord(r.db, r.recordNumber, r.callsign, ready.nameKey, ready.callRecord, r.point);
      // A previous callsign equal to the present one is no change and gets no row.
      if (!r.previousCallsign.empty() && r.previousCallsign != r.callsign)
        u.addCallChange(r.previousCallsign, r.callsign, r.recordNumber);
      if (r.db == Database::kUS)
        if (auto slot = zipSlot(r.zip))
          joining[static_cast<std::size_t>(slot->file)].push_back(
              {slot->suffix, static_cast<int32_t>(r.recordNumber)});
    }
    std::string edition = storedEdition(update.edition);
    // An empty id leaves the value that came with the copied database.
    if (!update.licencesId.empty()) u.putText(kLicencesKey, update.licencesId);
    if (update.zipPoints) u.replaceZipPoints(*update.zipPoints);
    // The zip index files are written while SQLite commits; no other file operation is
    // made meanwhile.
    auto zipIndexes =
        std::async(std::launch::async, [&] { rewriteZipIndexes(leaving, joining, outDir, out, files); });
    // If this throws, the future's destructor waits for the writing thread, so the locals it
    // refers to outlive it.
    u.finish(edition, newBuildId());
    // Waits for the index files and rethrows here what stopped their writing.
    zipIndexes.get();
    summary.usRecords = u.count(Database::kUS);
    summary.veRecords = u.count(Database::kVE);
    summary.edition = edition;
  } catch (const SQLite::Exception& e) {
    // Kept before the strings are built, as their allocations may change errno.
    int error = errno;
    throw std::runtime_error(temp.string() + ": " + sqliteFailureText(e, error));
  }
  // The updater's scope has ended, and nothing is live yet: a refusal here still leaves the folder
  // as it was.
  checkShrink(files, outDir, summary.usRecords + summary.veRecords, update.allowShrink);
  for (const auto& [name, bytes] : update.sideFiles) out.write(name, bytes);
  out.commit();
  return summary;
}

}  // namespace samdb
