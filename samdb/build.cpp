/*
 * Writes a SAM data folder, a SQLite database with its zip index files, as a new build or as an
 * update to a copy of the live one. Builder takes records in any order, checks them, packs their
 * bytes into an Arena and, at commit(), numbers them and feeds them by rising number to
 * FolderWriter. FolderWriter stores records at once but keeps name keys, zip references and call
 * changes in memory, to sort and write them in its own commit(). updateDataFolder() instead
 * removes and adds records in the copy and rewrites the zip index files they touch. Both routes
 * pass checkShrink() before NewFiles::commit().
 */
#include "samdb/build.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <future>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"
#include "samdb/builder.h"
#include "samdb/call_record_codec.h"
#include "samdb/data_folder.h"
#include "samdb/parallel.h"
#include "samdb/records_file.h"
#include "samdb/store.h"
#include "samdb/utf8.h"
#include "samdb/zip_index.h"

namespace samdb {

namespace fs = std::filesystem;
namespace sam = zelvano::sam;

namespace {

constexpr std::size_t kCountyLimit = sam::kShortReply - sam::kShortResult - 1;

// Record bytes kept in large chunks: no copy of everything when the store grows.
class Arena {
 public:
  // A chunk index and a byte offset instead of a pointer. It stays valid while chunks_ grows,
  // since chunks are only added and appended to.
  struct Ref {
    uint32_t chunk, offset;
  };
  // Puts both pieces end to end in one chunk, so that at() can return each as one view. A pair
  // that does not fit in what is left of the last chunk opens a new one, and the old tail stays
  // unused: with 100 bytes left, a pair of 101 bytes goes to offset 0 of the next chunk.
  Ref add(std::string_view a, std::string_view b) {
    std::size_t n = a.size() + b.size();
    if (chunks_.empty() || chunks_.back().size() + n > kChunk) {
      chunks_.emplace_back();
      // Reserving the full size up front keeps the appends below from moving the chunk's bytes, as
      // long as the pair itself is no larger than kChunk.
      chunks_.back().reserve(kChunk);
    }
    std::string& c = chunks_.back();
    Ref ref{static_cast<uint32_t>(chunks_.size() - 1), static_cast<uint32_t>(c.size())};
    c.append(a);
    c.append(b);
    return ref;
  }
  std::string_view at(Ref ref, std::size_t offset, std::size_t length) const {
    return std::string_view(chunks_[ref.chunk]).substr(ref.offset + offset, length);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{8} << 20;
  std::vector<std::string> chunks_;
};

struct Entry {
  Arena::Ref ref;       // the CallRecord, then the name key
  int32_t number;       // 0 until numbered
  // The caller's own index for the record, turned into text by Origins when an error has to name
  // it.
  uint32_t origin;
  // Only the key's length is kept: the record before it has the fixed size sam::rec::kSize.
  uint16_t keyLength;
  Database db;
};

struct ZipRef {
  uint32_t number;
  uint16_t suffix;
  uint8_t file;
};

struct Change {
  std::string oldCall;
  // Index into Builder::State::entries. Changes are pushed as entries are, so it rises through the
  // list, which the binary search in Builder::commit() needs.
  uint32_t entry;
};

}  // namespace

// ---- Writing a new data folder -------------------------------------------------------

namespace {

// Where a record's name sits among the name keys kept for the name order.
struct NameRef {
  uint64_t prefix;  // the key's first 8 bytes, big-endian: most comparisons end here
  uint32_t offset;
  uint16_t length;
  std::array<char, 6> call;  // blank-padded
  int32_t number;
};

struct WrittenChange {
  // The caller's sort key for the change, apart from the record number. Builder passes the entry
  // index, so changes are written in the order the records were given.
  uint64_t order;
  std::string oldCall, newCall;
  int32_t number;
};

}  // namespace

struct FolderWriter::State {
  FileSystem* files = nullptr;
  fs::path outDir;
  unsigned threads = 1;
  BuildProgress progress;
  std::unique_ptr<NewFiles> out;
  fs::path dbFile;
  std::unique_ptr<StoreWriter> store;
  std::string keys;  // the name keys, one after another
  std::vector<NameRef> names;
  std::vector<ZipRef> zips;
  std::vector<WrittenChange> changes;
  std::vector<CountyEntry> counties;
  std::size_t zipPoints = 0;
  std::string edition, licencesId, buildId = newBuildId();
  std::array<int64_t, 3> dated{};
  int64_t counts[2] = {0, 0};
  // Highest number added so far. Starting at 0, it also makes add() refuse zero and negative
  // numbers.
  int64_t lastNumber = 0;
  SideFiles sideFiles;
  bool allowShrink = false;

  // Runs a step against the store and turns an SQLite exception into a std::runtime_error that
  // names the database file. Other exceptions pass through as they are.
  template <typename F>
  void sql(F&& step) {
    try {
      step();
    } catch (const SQLite::Exception& e) {
      throw std::runtime_error(dbFile.string() + ": " + e.what());
    }
  }
  void tell(const std::string& phase, uint64_t done, uint64_t total) const {
    if (progress) progress(phase, done, total);
  }
  void writeNames();
  void writeCounties();
  void writeZipIndexFiles();
};

FolderWriter::FolderWriter(FileSystem& files, fs::path outDir, unsigned threads, BuildProgress progress)
    : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.files = &files;
  s.outDir = std::move(outDir);
  s.threads = std::max(1u, threads);
  s.progress = std::move(progress);
  // NewFiles hands out the path the database is written to, so it has to exist before the store is
  // opened on that path.
  s.out = std::make_unique<NewFiles>(files, s.outDir);
  s.dbFile = s.out->add(kDatabaseFile);
  s.sql([&] { s.store = std::make_unique<StoreWriter>(s.dbFile); });
}

FolderWriter::~FolderWriter() {
  // The store's file goes before the new files are removed.
  s_->store.reset();
}

// Stores one record and notes what commit() needs for the name order, the zip index files and the
// call changes. Numbers must rise strictly from call to call, with gaps allowed; previous may be
// empty, and order only ranks the call changes.
void FolderWriter::add(Database db, int64_t number, std::string_view callRecord, std::string_view nameKey,
                       std::string_view previous, uint64_t order) {
  namespace rec = sam::rec;
  State& s = *s_;
  if (number <= s.lastNumber) throw std::logic_error("records out of number order");
  s.lastNumber = number;
  std::string_view call = zelvano::ascii::trimBlanks(callRecord.substr(rec::kCallsign, rec::kCallsignLen));
  s.sql([&] { s.store->addRecord(db, number, call, nameKey, callRecord); });
  ++s.counts[db == Database::kVE ? 1 : 0];
  const std::array<bool, 3> dates = datesOf(callRecord);
  for (std::size_t k = 0; k < dates.size(); ++k) s.dated[k] += dates[k];
  uint64_t prefix = 0;
  // Packs the key's first 8 bytes with the first one highest and zeros for missing ones, so that
  // comparing the integers ranks keys as comparing their bytes would. "AB" gives
  // 0x4142000000000000, below 0x4143000000000000 for "AC".
  for (std::size_t k = 0; k < 8; ++k)
    prefix = prefix << 8 | (k < nameKey.size() ? static_cast<unsigned char>(nameKey[k]) : 0);
  NameRef name{prefix, static_cast<uint32_t>(s.keys.size()), static_cast<uint16_t>(nameKey.size()),
               {' ', ' ', ' ', ' ', ' ', ' '}, static_cast<int32_t>(number)};
  // The rest of the array stays blank, which writeNames() relies on to find the callsign's end.
  // The callsign must fit in the 6 bytes.
  std::copy(call.begin(), call.end(), name.call.begin());
  s.keys.append(nameKey);
  s.names.push_back(name);
  // A change is noted only when an earlier callsign is given and differs from the present one. The
  // strings are copied, as the views belong to the caller.
  if (!previous.empty() && previous != call)
    s.changes.push_back({order, std::string(previous), std::string(call), static_cast<int32_t>(number)});
  if (db == Database::kUS) {
    // A US record whose zip gives no slot is still stored, but gets no entry in a zip index file.
    if (auto slot = zipSlot(usZipOf(callRecord)))
      s.zips.push_back({static_cast<uint32_t>(number), slot->suffix, static_cast<uint8_t>(slot->file)});
  }
}

// The point goes to the record last given to add(), so this must be called before the next add().
void FolderWriter::addRecordPoint(GeoPoint point) {
  State& s = *s_;
  s.sql([&] { s.store->addRecordPoint(s.lastNumber, point); });
}

void FolderWriter::setCounties(std::vector<CountyEntry> counties) { s_->counties = std::move(counties); }
void FolderWriter::setZipPoints(std::vector<ZipPoint> points) {
  // Written at once, so that they are not held beside the records.
  State& s = *s_;
  for (const ZipPoint& p : points) s.sql([&] { s.store->addZipPoint(p.zip, p.point); });
  // Added up rather than set, so that points given in several calls are all counted in the
  // summary.
  s.zipPoints += points.size();
}
void FolderWriter::setEdition(std::string edition) { s_->edition = std::move(edition); }
void FolderWriter::setLicencesId(std::string id) { s_->licencesId = std::move(id); }
// Held in memory until commit(), unlike createSideFile(), which gives the caller a file among the
// new ones to write now.
void FolderWriter::addSideFile(std::string name, std::string bytes) {
  s_->sideFiles.emplace_back(std::move(name), std::move(bytes));
}
std::unique_ptr<OutputFile> FolderWriter::createSideFile(const std::string& name) { return s_->out->create(name); }
void FolderWriter::setAllowShrink(bool allow) { s_->allowShrink = allow; }

// Sorts the noted names by key, then callsign, then number, and adds them to the store in that
// order. Numbers are unique, so no two names tie and the result does not depend on how the threads
// split the sort.
void FolderWriter::State::writeNames() {
  const std::string phase = "writing sam.db: the name order";
  tell(phase, 0, names.size());
  auto key = [&](const NameRef& n) { return std::string_view(keys).substr(n.offset, n.length); };
  parallelSort(names, threads, [&](const NameRef& a, const NameRef& b) {
    // Equal prefixes of keys shorter than 8 bytes may still differ in length.
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (int c = key(a).compare(key(b)); c != 0) return c < 0;
    if (int c = std::string_view(a.call.data(), 6).compare(std::string_view(b.call.data(), 6)); c != 0) return c < 0;
    return a.number < b.number;
  });
  for (std::size_t k = 0; k < names.size(); ++k) {
    const NameRef& n = names[k];
    std::string_view call(n.call.data(), 6);
    // The callsign ends at the first blank: "K1AB  " gives "K1AB". A full one of 6 bytes has none,
    // so find() gives npos and substr() takes it whole.
    sql([&] { store->addName(key(n), call.substr(0, call.find(' ')), n.number); });
    // Reports after each 65536 names; the first time is at k = 65535, with 65536 done.
    if (k % 65536 == 65535) tell(phase, k + 1, names.size());
  }
  // Swapping with empty objects gives the memory back before the later steps, which clear() would
  // not promise. The keys must outlast the loop above, as key() returns views into them.
  std::vector<NameRef>().swap(names);
  std::string().swap(keys);
}

// Checks and stores the counties: each zip must have a slot and come once, and the county must not
// be blank. Errors count the entries from 1.
void FolderWriter::State::writeCounties() {
  std::unordered_map<std::string, std::size_t> seen;
  for (std::size_t k = 0; k < counties.size(); ++k) {
    const CountyEntry& c = counties[k];
    if (!zipSlot(c.zip))
      throw std::runtime_error("county " + std::to_string(k + 1) + ": zip \"" + c.zip + "\" is not 5 digits");
    if (!seen.emplace(c.zip, k).second)
      throw std::runtime_error("county " + std::to_string(k + 1) + ": zip \"" + c.zip + "\" given twice");
    std::string county = zelvano::ascii::upper(zelvano::ascii::trimBlanks(c.county));
    if (county.empty())
      throw std::runtime_error("county " + std::to_string(k + 1) + ": empty county for zip \"" + c.zip + "\"");
    // Cut to what a short reply holds with its NUL, never inside a UTF-8 character.
    county.resize(utf8Prefix(county, kCountyLimit));
    sql([&] { store->addCounty(c.zip, county); });
  }
}

// Sorts the zip references by file, suffix and number, then cuts the list into one run per file in
// a single pass.
void FolderWriter::State::writeZipIndexFiles() {
  const std::string phase = "writing the zip index files";
  tell(phase, 0, zips.size());
  parallelSort(zips, threads, [](const ZipRef& a, const ZipRef& b) {
    return std::tie(a.file, a.suffix, a.number) < std::tie(b.file, b.suffix, b.number);
  });
  std::size_t at = 0;
  for (int f = 0; f < kZipIndexFiles; ++f) {
    std::vector<ZipEntry> list;
    // at moves only forward, so each file's run starts where the one before it ended. A file
    // without entries is written too, from an empty list.
    for (; at < zips.size() && zips[at].file == f; ++at)
      list.push_back({zips[at].suffix, static_cast<int32_t>(zips[at].number)});
    out->write(zipIndexName(f), zipIndexBytes(std::move(list)));
    tell(phase, at, zips.size());
  }
}

// Ends the build: names, counties and call changes go into the store, which is finished and let go
// before the zip index and side files are written. The new files take their places only at
// s.out->commit(), the last step that can change the folder.
BuildSummary FolderWriter::commit() {
  State& s = *s_;
  // Done first, since the record counts are already known: a refused build is spared the sorting
  // and writing below.
  checkShrink(*s.files, s.outDir, s.counts[0] + s.counts[1], s.allowShrink);
  s.writeNames();
  s.tell("writing sam.db: counties, call changes and indexes", 0, s.counties.size() + s.changes.size());
  s.writeCounties();
  // Stable, so that changes with equal order keep the order they were added in.
  std::stable_sort(s.changes.begin(), s.changes.end(),
                   [](const WrittenChange& a, const WrittenChange& b) { return a.order < b.order; });
  for (const WrittenChange& c : s.changes) s.sql([&] { s.store->addCallChange(c.oldCall, c.newCall, c.number); });
  std::string edition = s.edition.empty() ? currentEdition() : s.edition;
  // Pads a short edition with blanks and cuts a long one.
  edition.resize(sam::kEditionLength, ' ');
  s.sql([&] {
    if (!s.licencesId.empty()) s.store->putText(kLicencesKey, s.licencesId);
    s.store->finish(edition, s.dated, s.counts[0], s.counts[1], s.buildId);
  });
  // The store must let go of its file before s.out->commit() puts that file in place.
  s.store.reset();
  s.writeZipIndexFiles();
  for (const auto& [name, bytes] : s.sideFiles) s.out->write(name, bytes);
  s.tell("putting the new files in place", 0, 0);
  s.out->commit();
  return BuildSummary{s.counts[0], s.counts[1], static_cast<int64_t>(s.changes.size()),
                      static_cast<int64_t>(s.counties.size()), edition, static_cast<int64_t>(s.zipPoints)};
}

// ---- A build of records given in any order ----------------------------------------------

struct Builder::State {
  FileSystem* files = nullptr;
  fs::path outDir;
  Origins origins;
  Arena arena;
  std::vector<Entry> entries;
  std::vector<Change> changes;
  std::vector<std::pair<uint32_t, GeoPoint>> points;  // the own points, by entry
  std::vector<CountyEntry> counties;
  std::vector<ZipPoint> zipPoints;
  std::string edition;
  std::vector<std::pair<std::string, std::string>> sideFiles;
  std::string licencesId;
  bool allowShrink = false;

  // These views point into the arena and need no copy. The key starts right after the record's
  // kSize bytes, as add() wrote them.
  std::string_view callRecord(const Entry& e) const { return arena.at(e.ref, 0, sam::rec::kSize); }
  std::string_view nameKey(const Entry& e) const { return arena.at(e.ref, sam::rec::kSize, e.keyLength); }
  std::string_view callsign(const Entry& e) const {
    return zelvano::ascii::trimBlanks(arena.at(e.ref, sam::rec::kCallsign, sam::rec::kCallsignLen));
  }

  [[noreturn]] void fail(std::size_t origin, const std::string& column, const std::string& message) const {
    throw InputError(origins.where(origin) + ":" + column + ": " + message);
  }

  void checkCallsigns() const;
  void number();
};

Builder::Builder(FileSystem& files, fs::path outDir, Origins origins) : s_(std::make_unique<State>()) {
  s_->files = &files;
  s_->outDir = std::move(outDir);
  s_->origins = std::move(origins);
}

Builder::~Builder() = default;

// Checks the record as given, then keeps only its packed form. A record number of 0 means that
// number() will choose one. Clashes between records are looked for in commit(), once they are all
// in.
void Builder::add(const Record& record, std::size_t origin) {
  State& s = *s_;
  if (auto fault = checkRecord(record)) s.fail(origin, fault->column, fault->message);
  // The bound also keeps the cast of the index to uint32_t below exact.
  if (s.entries.size() >= INT32_MAX) s.fail(origin, "callsign", "too many records");
  Record r = storedRecord(record);
  std::string data = encodeCallRecord(r);
  std::string key = nameOrderKey(r.db, r.last, r.first, r.middle);
  auto index = static_cast<uint32_t>(s.entries.size());
  s.entries.push_back({s.arena.add(data, key), static_cast<int32_t>(r.recordNumber),
                       static_cast<uint32_t>(origin), static_cast<uint16_t>(key.size()), r.db});
  if (!r.previousCallsign.empty() && r.previousCallsign != r.callsign) s.changes.push_back({r.previousCallsign, index});
  if (r.point) s.points.emplace_back(index, *r.point);
}

void Builder::addSideFile(std::string name, std::string bytes) {
  s_->sideFiles.emplace_back(std::move(name), std::move(bytes));
}

void Builder::setLicencesId(std::string id) { s_->licencesId = std::move(id); }

void Builder::setAllowShrink(bool allow) { s_->allowShrink = allow; }

void Builder::setCounties(std::vector<CountyEntry> counties) { s_->counties = std::move(counties); }

void Builder::setZipPoints(std::vector<ZipPoint> points) { s_->zipPoints = std::move(points); }

// Refuses too long an edition here, since FolderWriter::commit() would cut it without a word.
void Builder::setEdition(std::string edition) {
  if (edition.size() > sam::kEditionLength)
    throw std::runtime_error("edition \"" + edition + "\" longer than 9 characters");
  s_->edition = std::move(edition);
}

// Finds records of one database with the same callsign by sorting indexes so that equals become
// neighbours. The index is the last sort key, so the error falls on the record given later: if
// entries 3 and 7 clash, 7 is reported and the message points to 3. A US and a VE record may share
// a callsign.
void Builder::State::checkCallsigns() const {
  std::vector<uint32_t> byCall(entries.size());
  for (uint32_t i = 0; i < byCall.size(); ++i) byCall[i] = i;
  auto key = [&](uint32_t i) { return std::make_tuple(entries[i].db, callsign(entries[i]), i); };
  std::sort(byCall.begin(), byCall.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  for (std::size_t k = 1; k < byCall.size(); ++k) {
    const Entry& a = entries[byCall[k - 1]];
    const Entry& b = entries[byCall[k]];
    if (a.db == b.db && callsign(a) == callsign(b))
      fail(b.origin, "callsign",
           "callsign \"" + std::string(callsign(b)) + "\" already on " + origins.ref(a.origin) +
               (b.db == Database::kVE ? " (VE)" : " (US)"));
  }
}

// Gives each entry without a number the lowest free one from kFirstBuildNumber up, in the order
// given. Numbers that came with records are kept and must be unique. If the first number is F, and
// F and F+2 are taken, the unnumbered entries get F+1, F+3, F+4 and so on.
void Builder::State::number() {
  std::vector<uint32_t> given;
  for (uint32_t i = 0; i < entries.size(); ++i)
    if (entries[i].number != 0) given.push_back(i);
  std::sort(given.begin(), given.end(), [&](uint32_t a, uint32_t b) {
    return std::pair(entries[a].number, a) < std::pair(entries[b].number, b);
  });
  for (std::size_t k = 1; k < given.size(); ++k) {
    const Entry& a = entries[given[k - 1]];
    const Entry& b = entries[given[k]];
    if (a.number == b.number)
      fail(b.origin, "record_number",
           "record number " + std::to_string(b.number) + " already on " + origins.ref(a.origin));
  }
  // 64 bits wide, so that it can step past INT32_MAX and be tested against it instead of
  // overflowing.
  int64_t next = kFirstBuildNumber;
  // Position in the sorted given numbers. As next only rises, this does not move back, and the
  // list is walked once for all entries together.
  std::size_t skip = 0;
  for (Entry& e : entries) {
    if (e.number != 0) continue;
    // Passes over taken numbers: each hit raises next by one and looks again, until next is not
    // among the given ones.
    for (;;) {
      while (skip < given.size() && entries[given[skip]].number < next) ++skip;
      if (skip < given.size() && entries[given[skip]].number == next) ++next;
      else break;
    }
    if (next > INT32_MAX) fail(e.origin, "record_number", "no record number left");
    e.number = static_cast<int32_t>(next++);
  }
}

// Hands the checked and numbered records to a FolderWriter by rising number, as its add() demands.
// Counties, zip points and side files are moved out of the state, so a Builder is good for one
// commit.
BuildSummary Builder::commit() {
  State& s = *s_;
  s.checkCallsigns();
  s.number();
  std::vector<uint32_t> byNumber(s.entries.size());
  for (uint32_t i = 0; i < byNumber.size(); ++i) byNumber[i] = i;
  std::sort(byNumber.begin(), byNumber.end(),
            [&](uint32_t a, uint32_t b) { return s.entries[a].number < s.entries[b].number; });
  FolderWriter w(*s.files, s.outDir);
  w.setCounties(std::move(s.counties));
  w.setZipPoints(std::move(s.zipPoints));
  w.setEdition(s.edition);
  w.setLicencesId(s.licencesId);
  w.setAllowShrink(s.allowShrink);
  for (auto& [name, bytes] : s.sideFiles) w.addSideFile(std::move(name), std::move(bytes));
  // The changes are in entry order: each entry finds its own by a binary search.
  for (uint32_t i : byNumber) {
    const Entry& e = s.entries[i];
    auto change = std::lower_bound(s.changes.begin(), s.changes.end(), i,
                                   [](const Change& c, uint32_t entry) { return c.entry < entry; });
    std::string_view previous =
        change != s.changes.end() && change->entry == i ? std::string_view(change->oldCall) : std::string_view();
    // The entry index i goes along as the order, so call changes come out in the order the records
    // were given, not by number.
    w.add(e.db, e.number, s.callRecord(e), s.nameKey(e), previous, i);
    auto point = std::lower_bound(s.points.begin(), s.points.end(), i,
                                  [](const std::pair<uint32_t, GeoPoint>& p, uint32_t entry) { return p.first < entry; });
    if (point != s.points.end() && point->first == i) w.addRecordPoint(point->second);
  }
  return w.commit();
}

namespace {

// An update works on a copy of the live database, so there must be one to start from.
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
    // A file that no change touches is neither read nor written, so the live one stays in use.
    if (leave.empty() && join.empty()) continue;
    std::sort(leave.begin(), leave.end());
    std::sort(join.begin(), join.end(), zipEntryOrder);
    // A file that gives no content counts as an empty list; the joining entries alone then make up
    // the new one.
    std::vector<ZipEntry> list = parseZipIndex(files.read(dir / zipIndexName(f)).value_or(""));
    std::vector<ZipEntry> entries;
    entries.reserve(list.size() + join.size());
    auto next = join.begin();
    for (const ZipEntry& e : list) {
      // Matched by record number alone. The filter covers the old list and not join, so a record
      // replaced within the same file loses its old entry and keeps its new one.
      if (std::binary_search(leave.begin(), leave.end(), e.number)) continue;
      // Joining entries that sort before e go in first. With a, c, e in the file, c leaving and d
      // joining, the result is a, d, e. This needs the old list to be in zipEntryOrder already.
      for (; next != join.end() && zipEntryOrder(*next, e); ++next) entries.push_back(*next);
      entries.push_back(e);
    }
    entries.insert(entries.end(), next, join.end());
    out.write(zipIndexName(f), zipIndexBytes(std::move(entries)));
  }
}

}  // namespace

// Starts copying the live database on construction. updateDataFolder() waits for the copy, so a
// caller can prepare the changes in the meantime.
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

// Applies the removals and then the additions to the copied database, and rewrites the zip index
// files they touch. Removals come first so that a callsign freed by one can be taken by an added
// record.
BuildSummary updateDataFolder(const DataUpdate& update, PendingUpdate& pending) {
  FileSystem& files = pending.files_;
  const fs::path& outDir = pending.dir_;
  const fs::path& temp = pending.copy_;
  NewFiles& out = pending.out_;
  // The copy must be complete before StoreUpdater opens it.
  pending.copied_->wait();
  BuildSummary summary;
  // By zip index file: the numbers whose entries leave it, the entries that join it.
  std::vector<std::vector<int32_t>> leaving(kZipIndexFiles);
  std::vector<std::vector<ZipEntry>> joining(kZipIndexFiles);
  // Takes the zip from the stored record being removed, since the update names removed records by
  // number alone.
  auto dropZip = [&](const std::string& data, int64_t number) {
    if (auto slot = zipSlot(usZipOf(data)))
      leaving[static_cast<std::size_t>(slot->file)].push_back(static_cast<int32_t>(number));
  };
  try {
    // Scoped to the try block, so it is gone before the files are put in place.
    StoreUpdater u(temp);
    auto remove = [&](int64_t number) {
      if (auto data = u.removeRecord(number)) dropZip(*data, number);
    };
    for (int64_t number : update.removed) remove(number);
    for (const Record& given : update.added) {
      if (auto fault = checkRecord(given))
        throw std::runtime_error(given.callsign + ": " + fault->column + ": " + fault->message);
      // Builder would number such a record itself, but an update has to say which record it adds
      // or replaces. The upper bound keeps the casts to int32_t exact.
      if (given.recordNumber <= 0 || given.recordNumber > INT32_MAX)
        throw std::runtime_error(given.callsign + ": no record number");
      // Makes an added record replace the one with its number, zip index entry included.
      remove(given.recordNumber);
      Record r = storedRecord(given);
      // Checked against the store as it stands now: an added record can take a callsign only after
      // its former holder has been removed or replaced.
      if (auto other = u.holderOf(r.db, r.callsign, r.recordNumber))
        throw std::runtime_error("record " + std::to_string(r.recordNumber) + ": callsign \"" + r.callsign +
                                 "\" already on record " + std::to_string(*other) +
                                 (r.db == Database::kVE ? " (VE)" : " (US)"));
      u.addRecord(r.db, r.recordNumber, r.callsign, nameOrderKey(r.db, r.last, r.first, r.middle),
                  encodeCallRecord(r), r.point);
      if (!r.previousCallsign.empty() && r.previousCallsign != r.callsign)
        u.addCallChange(r.previousCallsign, r.callsign, r.recordNumber);
      if (r.db == Database::kUS)
        if (auto slot = zipSlot(r.zip))
          joining[static_cast<std::size_t>(slot->file)].push_back({slot->suffix, static_cast<int32_t>(r.recordNumber)});
    }
    std::string edition = update.edition.empty() ? currentEdition() : update.edition;
    // Tested before resize(), which would cut the text silently.
    if (edition.size() > sam::kEditionLength)
      throw std::runtime_error("edition \"" + edition + "\" longer than 9 characters");
    edition.resize(sam::kEditionLength, ' ');
    // An empty licences id and absent zip points both mean that the update leaves those parts as
    // copied.
    if (!update.licencesId.empty()) u.putText(kLicencesKey, update.licencesId);
    if (update.zipPoints) u.replaceZipPoints(*update.zipPoints);
    // The zip index files are written while SQLite commits; no other file operation is
    // made meanwhile.
    auto zipIndexes = std::async(std::launch::async, [&] { rewriteZipIndexes(leaving, joining, outDir, out, files); });
    // Should this throw, unwinding still waits for the other thread, because the destructor of a
    // future from std::async blocks. The lists that thread holds by reference therefore outlive
    // it.
    u.finish(edition, newBuildId());
    // Rethrows an exception from the other thread. It has to come before the side files are
    // written, as both use out.
    zipIndexes.get();
    summary.usRecords = u.count(Database::kUS);
    summary.veRecords = u.count(Database::kVE);
    summary.edition = edition;
  } catch (const SQLite::Exception& e) {
    throw std::runtime_error(temp.string() + ": " + e.what());
  }
  // The counts are known only after the update has run. Refusing here is still in time, since
  // out.commit() has not been reached.
  checkShrink(files, outDir, summary.usRecords + summary.veRecords, update.allowShrink);
  for (const auto& [name, bytes] : update.sideFiles) out.write(name, bytes);
  out.commit();
  return summary;
}

// Builds from records already in memory. They have no line numbers, so errors name them by
// position from 1: index 0 is "record 1".
void buildDataFolder(const BuildInput& input, const fs::path& outDir, FileSystem& files, const SideFiles& sideFiles) {
  auto label = [](std::size_t i) { return "record " + std::to_string(i + 1); };
  Builder b(files, outDir, Origins{label, label});
  for (std::size_t i = 0; i < input.records.size(); ++i) b.add(input.records[i], i);
  b.setCounties(input.counties);
  b.setZipPoints(input.zipPoints);
  b.setEdition(input.edition);
  b.setLicencesId(input.licencesId);
  for (const auto& [name, bytes] : sideFiles) b.addSideFile(name, bytes);
  b.commit();
}

BuildSummary buildFromFiles(const fs::path& recordsFile, const fs::path& countiesFile, const std::string& edition,
                            const fs::path& outDir, FileSystem& files, bool allowShrink,
                            std::vector<ZipPoint> zipPoints) {
  std::vector<CountyEntry> counties;
  if (!countiesFile.empty()) counties = readCountiesFile(countiesFile);
  auto lines = std::make_shared<std::vector<uint32_t>>();
  std::string name = recordsFile.string();
  Origins origins{[lines, name](std::size_t i) { return name + ":" + std::to_string((*lines)[i]); },
                  [lines](std::size_t i) { return "line " + std::to_string((*lines)[i]); }};
  Builder b(files, outDir, origins);
  // Set before the records are read, so that too long an edition fails early.
  b.setEdition(edition);
  b.setAllowShrink(allowShrink);
  readRecordsFile(recordsFile, [&](Record&& r, long line) {
    // Noted before add(), whose error messages look this line up.
    lines->push_back(static_cast<uint32_t>(line));
    b.add(r, lines->size() - 1);
  });
  b.setCounties(std::move(counties));
  b.setZipPoints(std::move(zipPoints));
  return b.commit();
}

// Guards a live folder against being replaced by a much smaller one. It passes when the caller
// allows shrinking, when there is no live database, and when the live count can't be had.
void checkShrink(FileSystem& files, const fs::path& dir, int64_t records, bool allow) {
  fs::path live = dir / kDatabaseFile;
  if (allow || !files.isFile(live)) return;
  std::optional<int64_t> served = servedRecords(live);
  // Doubling the new count avoids rounding a half: with 1001 served, 500 gives 1000 and is
  // refused, while 501 gives 1002 and passes.
  if (!served || records * 2 >= *served) return;
  auto count = [](int64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
  throw ShrinkRefused(dir.string() + ": refused: the new build would serve " + count(records) +
                      " where the one it replaces serves " + count(*served) +
                      " (fewer than half: a source cut short or empty?); the folder is as it was; add "
                      "--allow-shrink to replace it all the same");
}

// Month and year in local time: tm_mon 2 and tm_year 124 give "MAR 2024 ". The closing blank
// brings the text to 9 characters.
std::string currentEdition() {
  static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_year + 1900) + " ";
}

}  // namespace samdb
