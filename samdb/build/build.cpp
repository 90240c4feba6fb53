/*
 * Collects records given in any order and turns them into a data folder through FolderWriter.
 * Builder::add() checks a record, gets its stored forms from readyForStore() and keeps the bytes
 * in an Arena, with a small Entry beside them. The entry's index ties the parts together, as call
 * changes and points refer to it. Builder::commit() rejects clashing callsigns and numbers,
 * numbers the remaining entries and passes them on by rising number. buildDataFolder() and
 * buildFromFiles() fill a Builder from memory and from files, and differ in how errors name a
 * record.
 */
#include "samdb/build/build.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "protocol/ascii.h"
#include "protocol/sam_layout.h"
#include "samdb/build/records_file.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/store.h"

namespace samdb {

namespace fs = std::filesystem;
namespace sam = zelvano::sam;

namespace {

// Record bytes kept in large chunks: no copy of everything when the store grows.
class Arena {
 public:
  struct Ref {
    uint32_t chunk, offset;
  };
  // The two pieces share a chunk, so one Ref finds both: the record at its offset and the key
  // right behind it. A pair that would take the chunk past kChunk starts a new one.
  Ref add(std::string_view a, std::string_view b) {
    std::size_t n = a.size() + b.size();
    if (chunks_.empty() || chunks_.back().size() + n > kChunk) {
      chunks_.emplace_back();
      // Without the reservation the string would copy its bytes again each time it outgrew its
      // buffer.
      chunks_.back().reserve(kChunk);
    }
    std::string& c = chunks_.back();
    Ref ref{static_cast<uint32_t>(chunks_.size() - 1), static_cast<uint32_t>(c.size())};
    c.append(a);
    c.append(b);
    return ref;
  }
  // Returns a view into the chunk, which must not outlive the arena. offset counts from the start
  // of the pair, not of the chunk.
  std::string_view at(Ref ref, std::size_t offset, std::size_t length) const {
    return std::string_view(chunks_[ref.chunk]).substr(ref.offset + offset, length);
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{8} << 20;
  std::vector<std::string> chunks_;
};

struct Entry {
  Arena::Ref ref;  // the CallRecord, then the name key
  int32_t number;  // 0 until numbered
  // Handed back to Origins for error texts; it plays no part in the order or the numbering.
  uint32_t origin;
  uint16_t keyLength;
  Database db;
};

struct Change {
  std::string oldCall;
  // Rises through the list, because add() pushes at most one change for each new entry.
  uint32_t entry;
};

}  // namespace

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

  std::string_view callRecord(const Entry& e) const { return arena.at(e.ref, 0, sam::rec::kSize); }
  std::string_view nameKey(const Entry& e) const { return arena.at(e.ref, sam::rec::kSize, e.keyLength); }
  std::string_view callsign(const Entry& e) const {
    return zelvano::ascii::trimBlanks(arena.at(e.ref, sam::rec::kCallsign, sam::rec::kCallsignLen));
  }

  // Puts place and column before the message: with the labels of buildDataFolder(), origin 2 and
  // column "callsign" give "record 3:callsign: " and then the text.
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

void Builder::add(const Record& record, std::size_t origin) {
  State& s = *s_;
  if (auto fault = checkRecord(record)) s.fail(origin, fault->column, fault->message);
  if (s.entries.size() >= INT32_MAX) s.fail(origin, "callsign", "too many records");
  // Must live to the end of the method, as the three references below point into it.
  StoreReady ready = readyForStore(record);
  const Record& r = ready.stored;
  const std::string& data = ready.callRecord;
  const std::string& key = ready.nameKey;
  auto index = static_cast<uint32_t>(s.entries.size());
  s.entries.push_back({s.arena.add(data, key), static_cast<int32_t>(r.recordNumber), static_cast<uint32_t>(origin),
                       static_cast<uint16_t>(key.size()), r.db});
  // Compares the stored forms, not the texts as given, so a difference that storing removes counts
  // as no change.
  if (!r.previousCallsign.empty() && r.previousCallsign != r.callsign)
    s.changes.push_back({r.previousCallsign, index});
  if (r.point) s.points.emplace_back(index, *r.point);
}

void Builder::addSideFile(std::string name, std::string bytes) {
  s_->sideFiles.emplace_back(std::move(name), std::move(bytes));
}

void Builder::setLicencesId(std::string id) { s_->licencesId = std::move(id); }

void Builder::setAllowShrink(bool allow) { s_->allowShrink = allow; }

void Builder::setCounties(std::vector<CountyEntry> counties) { s_->counties = std::move(counties); }

void Builder::setZipPoints(std::vector<ZipPoint> points) { s_->zipPoints = std::move(points); }

void Builder::setEdition(std::string edition) {
  checkEdition(edition);
  s_->edition = std::move(edition);
}

// Sorting by database, callsign and index puts duplicates side by side in the order given, so a is
// the earlier record and b the later. With three alike, the second is the one reported.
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
           "callsign \"" + std::string(callsign(b)) + "\" already on " + origins.ref(a.origin) + " (" +
               databaseName(b.db) + ")");
  }
}

// Entries that came with a number keep it, and the others get the free numbers from
// kFirstBuildNumber up, in the order given. If that is F and only F+1 is taken, three unnumbered
// entries get F, F+2 and F+3.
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
  int64_t next = kFirstBuildNumber;
  std::size_t skip = 0;
  // The loop writes only to entries that had no number, so the sorted list in given stays right
  // throughout.
  for (Entry& e : entries) {
    if (e.number != 0) continue;
    for (;;) {
      while (skip < given.size() && entries[given[skip]].number < next) ++skip;
      if (skip < given.size() && entries[given[skip]].number == next) ++next;
      else break;
    }
    if (next > INT32_MAX) fail(e.origin, "record_number", "no record number left");
    e.number = static_cast<int32_t>(next++);
  }
}

// Both checks run before the FolderWriter is made, so clashing records are reported before a new
// file is begun.
BuildSummary Builder::commit() {
  State& s = *s_;
  s.checkCallsigns();
  s.number();
  std::vector<uint32_t> byNumber(s.entries.size());
  for (uint32_t i = 0; i < byNumber.size(); ++i) byNumber[i] = i;
  // FolderWriter::add() refuses a number that is not above the last one. The numbers are unique by
  // now, so the order is fully decided.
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
    // lower_bound() gives the first change at or after entry i, which may belong to a later entry;
    // hence the test for i below.
    auto change = std::lower_bound(s.changes.begin(), s.changes.end(), i,
                                   [](const Change& c, uint32_t entry) { return c.entry < entry; });
    std::string_view previous =
        change != s.changes.end() && change->entry == i ? std::string_view(change->oldCall) : std::string_view();
    w.add(e.db, e.number, s.callRecord(e), s.nameKey(e), previous, i);
    auto point =
        std::lower_bound(s.points.begin(), s.points.end(), i,
                         [](const std::pair<uint32_t, GeoPoint>& p, uint32_t entry) { return p.first < entry; });
    // Has to follow w.add() for the same record, as the point goes to the record added last.
    if (point != s.points.end() && point->first == i) w.addRecordPoint(point->second);
  }
  return w.commit();
}

void buildDataFolder(const BuildInput& input, const fs::path& outDir, FileSystem& files,
                     const SideFiles& sideFiles) {
  auto label = [](std::size_t i) { return "record " + std::to_string(i + 1); };
  // One label serves both uses, since a record in memory has only its position, counted from 1.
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
  // The line of each record, by index. The lambdas share the vector through the pointer, so they
  // see the lines added while reading, also when commit() reports a clash later.
  auto lines = std::make_shared<std::vector<uint32_t>>();
  std::string name = recordsFile.string();
  Origins origins{[lines, name](std::size_t i) { return name + ":" + std::to_string((*lines)[i]); },
                  [lines](std::size_t i) { return "line " + std::to_string((*lines)[i]); }};
  Builder b(files, outDir, origins);
  b.setEdition(edition);
  b.setAllowShrink(allowShrink);
  readRecordsFile(recordsFile, [&](Record&& r, long line) {
    // Pushed first, so that the index given to add() can already be looked up if the record is
    // refused.
    lines->push_back(static_cast<uint32_t>(line));
    b.add(r, lines->size() - 1);
  });
  b.setCounties(std::move(counties));
  b.setZipPoints(std::move(zipPoints));
  return b.commit();
}

}  // namespace samdb
