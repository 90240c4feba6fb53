/*
 * Writes a whole data folder as new files and puts them in place in one last step. Records come
 * through add in rising number order; each goes into the new sam.db at once and leaves short
 * entries in up to three sorts: for the name order, the zip index files and the call changes.
 * commit first refuses a build that shrinks too far, then reads the sorts back in order, completes
 * and closes sam.db, writes the index and side files, and only then switches. Everything set or
 * added has to come before commit, which uses up the sorts and the store and so can run only once.
 */
#include "samdb/build/folder_writer.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <future>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"
#include "samdb/build/folder_writer.h"
#include "samdb/build/records_file.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/folder/store_writer.h"
#include "samdb/folder/zip_index.h"
#include "samdb/util/parallel.h"
#include "samdb/util/spill_sort.h"
#include "samdb/util/utf8.h"

namespace samdb {

namespace fs = std::filesystem;
namespace sam = zelvano::sam;

namespace {

constexpr std::size_t kCountyLimit = sam::kShortReply - sam::kShortResult - 1;

// The sorts of a build, each within its memory limit (samdb/util/spill_sort.h).
//
// A record's name: its name key, then its callsign blank-padded to 6 bytes and its number
// (4 bytes, big-endian), in the name order.
struct NameRecordOrder {
  // 6 bytes of callsign and 4 of number. The name key in front varies in length, so the fields are
  // found by counting from the end.
  static constexpr std::size_t kTail = 10;
  static std::string_view key(std::string_view r) { return r.substr(0, r.size() - kTail); }
  // Keys shorter than 8 bytes are padded with zeros, not with the callsign.
  static uint64_t prefix(std::string_view r) { return leadingBytes(key(r)); }
  // The key is compared by itself first. Compared as whole strings, key "AB" followed by callsign
  // K1A would come after key "ABC", since K is above C, and a shorter name would lose its place
  // before a longer one.
  static bool less(std::string_view a, std::string_view b) {
    if (int c = key(a).compare(key(b)); c != 0) return c < 0;
    return a.substr(a.size() - kTail) < b.substr(b.size() - kTail);
  }
};

// A zip index entry: the file (1 byte), the zip's suffix (2) and the record number (4),
// big-endian, in that order.
struct ZipRecordOrder {
  static uint64_t prefix(std::string_view r) { return leadingBytes(r); }
  // Plain byte order is enough: the fields have fixed widths and are big-endian, so it sorts by
  // file, then suffix, then number.
  static bool less(std::string_view a, std::string_view b) { return a < b; }
};

// A call change: its order (8 bytes, big-endian) and a count that keeps changes of one
// order as they came (4), the record number (4), the old callsign, a NUL, the new one.
struct ChangeRecordOrder {
  static uint64_t prefix(std::string_view r) { return leadingBytes(r); }
  // The first 12 bytes are the order and the running count. The count differs for each change, so
  // the rest never has to decide.
  static bool less(std::string_view a, std::string_view b) { return a.substr(0, 12) < b.substr(0, 12); }
};

}  // namespace

// ---- Writing a new data folder -------------------------------------------------------

struct FolderWriter::State {
  // Not owned: the FileSystem has to outlive the writer.
  FileSystem* files = nullptr;
  fs::path outDir;
  unsigned threads = 1;
  BuildProgress progress;
  std::unique_ptr<NewFiles> out;
  fs::path dbFile;
  std::unique_ptr<StoreWriter> store;
  std::unique_ptr<SpillSort<NameRecordOrder>> names;
  std::unique_ptr<SpillSort<ZipRecordOrder>> zips;
  std::unique_ptr<SpillSort<ChangeRecordOrder>> changes;
  std::string record;  // the one being added to a sort
  std::vector<CountyEntry> counties;
  // Only a count for the summary; the points themselves are already in the store.
  std::size_t zipPoints = 0;
  std::string edition, licencesId, buildId = newBuildId();
  // How many records have each of the three dates, in the order datesOf gives them.
  std::array<int64_t, 3> dated{};
  // Records added so far: US at index 0, VE at index 1.
  int64_t counts[2] = {0, 0};
  // The number of the last record added. Starting at 0, it makes 1 the lowest number that add
  // accepts.
  int64_t lastNumber = 0;
  SideFiles sideFiles;
  bool allowShrink = false;

  template <typename F>
  void sql(F&& step) {
    try {
      step();
    } catch (const SQLite::Exception& e) {
      // Kept before the text is put together, as the string work could change errno.
      int error = errno;
      throw std::runtime_error(dbFile.string() + ": " + sqliteFailureText(e, error));
    }
  }
  void tell(const std::string& phase, uint64_t done, uint64_t total) const {
    if (progress) progress(phase, done, total);
  }
  void writeNames();
  void writeCounties();
  void writeCallChanges();
  void writeZipIndexFiles();
};

FolderWriter::FolderWriter(FileSystem& files, fs::path outDir, unsigned threads, BuildProgress progress,
                           std::size_t sortMemory)
    : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.files = &files;
  s.outDir = std::move(outDir);
  // A thread count of 0 is taken as 1.
  s.threads = std::max(1u, threads);
  s.progress = std::move(progress);
  // Each sort gets the full sortMemory as its limit, so the three together may hold up to three
  // times that.
  s.names = std::make_unique<SpillSort<NameRecordOrder>>(sortMemory, s.threads);
  s.zips = std::make_unique<SpillSort<ZipRecordOrder>>(sortMemory, s.threads);
  s.changes = std::make_unique<SpillSort<ChangeRecordOrder>>(sortMemory, s.threads);
  s.out = std::make_unique<NewFiles>(files, s.outDir);
  s.dbFile = s.out->add(kDatabaseFile);
  s.sql([&] { s.store = std::make_unique<StoreWriter>(s.dbFile); });
}

FolderWriter::~FolderWriter() {
  // The store's file goes before the new files are removed.
  s_->store.reset();
}

void FolderWriter::add(Database db, int64_t number, std::string_view callRecord, std::string_view nameKey,
                       std::string_view previous, uint64_t order) {
  namespace rec = sam::rec;
  State& s = *s_;
  // Equal numbers are refused as well as falling ones, so no record number can come twice. A
  // logic_error, because the caller has to sort and number the records beforehand.
  if (number <= s.lastNumber) throw std::logic_error("records out of number order");
  s.lastNumber = number;
  std::string_view call = zelvano::ascii::trimBlanks(callRecord.substr(rec::kCallsign, rec::kCallsignLen));
  s.sql([&] { s.store->addRecord(db, number, call, nameKey, callRecord); });
  ++s.counts[db == Database::kVE ? 1 : 0];
  const std::array<bool, 3> dates = datesOf(callRecord);
  for (std::size_t k = 0; k < dates.size(); ++k) s.dated[k] += dates[k];
  std::string& r = s.record;
  r.assign(nameKey);
  r.append(call);
  // Relies on a callsign of at most 6 characters; a longer one would make this unsigned difference
  // wrap round.
  r.append(6 - call.size(), ' ');
  // Big-endian, so that byte order is number order: 100000000 becomes 05 F5 E1 00.
  putBigEndian(r, static_cast<uint64_t>(number), 4);
  s.names->add(r);
  // A previous callsign equal to the present one is no change and is left out.
  if (!previous.empty() && previous != call) {
    r.clear();
    putBigEndian(r, order, 8);
    // The count before this change is added, so the first gets 0. It keeps changes of equal order
    // in the sequence they came.
    putBigEndian(r, s.changes->count(), 4);
    putBigEndian(r, static_cast<uint64_t>(number), 4);
    r.append(previous);
    r += '\0';
    r.append(call);
    s.changes->add(r);
  }
  if (db == Database::kUS) {
    // A US zip without a slot only means no index entry; the record itself is already stored. Zip
    // 62701 goes to file 62 with suffix 701.
    if (auto slot = zipSlot(usZipOf(callRecord))) {
      r.clear();
      putBigEndian(r, static_cast<uint64_t>(slot->file), 1);
      putBigEndian(r, slot->suffix, 2);
      putBigEndian(r, static_cast<uint64_t>(number), 4);
      s.zips->add(r);
    }
  }
}

// The point goes to the record added last, so this has to follow its add before the next one.
void FolderWriter::addRecordPoint(GeoPoint point) {
  State& s = *s_;
  s.sql([&] { s.store->addRecordPoint(s.lastNumber, point); });
}

void FolderWriter::setCounties(std::vector<CountyEntry> counties) { s_->counties = std::move(counties); }
void FolderWriter::setZipPoints(std::vector<ZipPoint> points) {
  // Written at once, so that they are not held beside the records.
  State& s = *s_;
  for (const ZipPoint& p : points) s.sql([&] { s.store->addZipPoint(p.zip, p.point); });
  s.zipPoints += points.size();
}
void FolderWriter::setEdition(std::string edition) { s_->edition = std::move(edition); }
void FolderWriter::setLicencesId(std::string id) { s_->licencesId = std::move(id); }
void FolderWriter::addSideFile(std::string name, std::string bytes) {
  // Held in memory until commit writes it, whereas createSideFile opens the new file at once for
  // the caller to fill.
  s_->sideFiles.emplace_back(std::move(name), std::move(bytes));
}
std::unique_ptr<OutputFile> FolderWriter::createSideFile(const std::string& name) { return s_->out->create(name); }
void FolderWriter::setAllowShrink(bool allow) { s_->allowShrink = allow; }

void FolderWriter::State::writeNames() {
  const std::string phase = "writing sam.db: the name order";
  tell(phase, 0, names->count());
  names->finish();
  auto reader = names->reader();
  uint64_t k = 0;
  for (std::string_view r; reader.next(r); ++k) {
    // Cuts the tail apart as add built it: the callsign starts 10 bytes from the end, the number 4
    // bytes from the end.
    std::string_view call = r.substr(r.size() - NameRecordOrder::kTail, 6);
    auto number = static_cast<int64_t>(getBigEndian(r, r.size() - 4, 4));
    // The padding is cut at the first blank. A callsign of 6 characters has none, and then find's
    // npos keeps all of it.
    sql([&] { store->addName(NameRecordOrder::key(r), call.substr(0, call.find(' ')), number); });
    // Progress is told once in 65536 names, first when k is 65535.
    if (k % 65536 == 65535) tell(phase, k + 1, names->count());
  }
  names.reset();
}

void FolderWriter::State::writeCallChanges() {
  changes->finish();
  auto reader = changes->reader();
  for (std::string_view r; reader.next(r);) {
    // The number follows 8 bytes of order and 4 of count, so it is at 12 and the callsigns start
    // at 16. The reading here has to match the writing in add.
    auto number = static_cast<int64_t>(getBigEndian(r, 12, 4));
    std::string_view calls = r.substr(16);
    std::size_t nul = calls.find('\0');
    sql([&] { store->addCallChange(calls.substr(0, nul), calls.substr(nul + 1), number); });
  }
}

void FolderWriter::State::writeCounties() {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < counties.size(); ++k) {
    const CountyEntry& c = counties[k];
    if (!zipSlot(c.zip))
      throw std::runtime_error("county " + std::to_string(k + 1) + ": zip \"" + c.zip + "\" is not 5 digits");
    if (!seen.emplace(c.zip, k).second)
      throw std::runtime_error("county " + std::to_string(k + 1) + ": zip \"" + c.zip + "\" given twice");
    std::string county = zelvano::ascii::upper(zelvano::ascii::trimBlanks(c.county));
    // Checked after trimming, so a county of nothing but blanks is refused too.
    if (county.empty())
      throw std::runtime_error("county " + std::to_string(k + 1) + ": empty county for zip \"" + c.zip + "\"");
    // Cut to what a short reply holds with its NUL, never inside a UTF-8 character.
    county.resize(utf8Prefix(county, kCountyLimit));
    sql([&] { store->addCounty(c.zip, county); });
  }
}

void FolderWriter::State::writeZipIndexFiles() {
  const std::string phase = "writing the zip index files";
  const uint64_t total = zips->count();
  tell(phase, 0, total);
  zips->finish();
  auto reader = zips->reader();
  std::string_view r;
  // r is always the first entry not yet used, and more tells whether there is one. The entries are
  // sorted by file, so a single pass serves all files and only one file's list is in memory at a
  // time.
  bool more = reader.next(r);
  uint64_t done = 0;
  for (int f = 0; f < kZipIndexFiles; ++f) {
    std::vector<ZipEntry> list;
    for (; more && static_cast<int>(getBigEndian(r, 0, 1)) == f; more = reader.next(r), ++done)
      list.push_back({static_cast<uint16_t>(getBigEndian(r, 1, 2)), static_cast<int32_t>(getBigEndian(r, 3, 4))});
    // Written even when the list is empty, so that the folder has every index file.
    out->write(zipIndexName(f), zipIndexBytes(std::move(list)));
    tell(phase, done, total);
  }
  zips.reset();
}

BuildSummary FolderWriter::commit() {
  State& s = *s_;
  // Before anything else, so that a refusal does not cost the time of writing the names and
  // indexes.
  checkShrink(*s.files, s.outDir, s.counts[0] + s.counts[1], s.allowShrink);
  s.writeNames();
  // Read here because the sort is gone by the time the summary is made.
  const auto callChanges = static_cast<int64_t>(s.changes->count());
  s.tell("writing sam.db: counties, call changes and indexes", 0, s.counties.size() + s.changes->count());
  s.writeCounties();
  s.writeCallChanges();
  s.changes.reset();
  // An edition that is too long throws here, before the store is finished.
  std::string edition = storedEdition(s.edition);
  s.sql([&] {
    if (!s.licencesId.empty()) s.store->putText(kLicencesKey, s.licencesId);
    s.store->finish(edition, s.dated, s.counts[0], s.counts[1], s.buildId);
  });
  // sam.db is closed before it is put in place with the other files.
  s.store.reset();
  s.writeZipIndexFiles();
  for (const auto& [name, bytes] : s.sideFiles) s.out->write(name, bytes);
  s.tell("putting the new files in place", 0, 0);
  // The switch. A fault in any step above leaves the earlier build in place.
  s.out->commit();
  return BuildSummary{s.counts[0], s.counts[1],
                      callChanges, static_cast<int64_t>(s.counties.size()),
                      edition,     static_cast<int64_t>(s.zipPoints)};
}

// Refuses a build with fewer than half the records of the live one. Against 5 served records, 2
// are refused (4 < 5) and 3 pass (6 >= 5); exactly half passes. There is nothing to compare, and
// so no refusal, when the folder has no sam.db yet or servedRecords gives no count.
void checkShrink(FileSystem& files, const fs::path& dir, int64_t records, bool allow) {
  fs::path live = dir / kDatabaseFile;
  if (allow || !files.isFile(live)) return;
  std::optional<int64_t> served = servedRecords(live);
  if (!served || records * 2 >= *served) return;
  auto count = [](int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
  throw ShrinkRefused(dir.string() + ": refused: the new build would serve " + count(records) +
                      " where the one it replaces serves " + count(*served) +
                      " (fewer than half: a source cut short or empty?); the folder is as it was; add "
                      "--allow-shrink to replace it all the same");
}

void checkEdition(const std::string& edition) {
  if (edition.size() > sam::kEditionLength)
    throw std::runtime_error("edition \"" + edition + "\" longer than 9 characters");
}

std::string storedEdition(std::string edition) {
  if (edition.empty()) edition = currentEdition();
  // The check has to come before resize, which would otherwise cut a long edition without a word.
  checkEdition(edition);
  edition.resize(sam::kEditionLength, ' ');
  return edition;
}

std::string currentEdition() {
  static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Three letters, a blank, four digits and a closing blank make the 9 characters, as in "DEC 2026
  // ". The month is that of the machine's local time zone.
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_year + 1900) + " ";
}

}  // namespace samdb
