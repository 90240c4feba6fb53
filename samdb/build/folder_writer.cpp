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
#include "samdb/util/utf8.h"

namespace samdb {

namespace fs = std::filesystem;
namespace sam = zelvano::sam;

namespace {

constexpr std::size_t kCountyLimit = sam::kShortReply - sam::kShortResult - 1;

struct ZipRef {
  uint32_t number;
  uint16_t suffix;
  uint8_t file;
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
  int64_t lastNumber = 0;
  SideFiles sideFiles;
  bool allowShrink = false;

  template <typename F>
  void sql(F&& step) {
    try {
      step();
    } catch (const SQLite::Exception& e) {
      int error = errno;
      throw std::runtime_error(dbFile.string() + ": " + sqliteFailureText(e, error));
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
  if (number <= s.lastNumber) throw std::logic_error("records out of number order");
  s.lastNumber = number;
  std::string_view call = zelvano::ascii::trimBlanks(callRecord.substr(rec::kCallsign, rec::kCallsignLen));
  s.sql([&] { s.store->addRecord(db, number, call, nameKey, callRecord); });
  ++s.counts[db == Database::kVE ? 1 : 0];
  const std::array<bool, 3> dates = datesOf(callRecord);
  for (std::size_t k = 0; k < dates.size(); ++k) s.dated[k] += dates[k];
  uint64_t prefix = 0;
  for (std::size_t k = 0; k < 8; ++k)
    prefix = prefix << 8 | (k < nameKey.size() ? static_cast<unsigned char>(nameKey[k]) : 0);
  NameRef name{prefix, static_cast<uint32_t>(s.keys.size()), static_cast<uint16_t>(nameKey.size()),
               {' ', ' ', ' ', ' ', ' ', ' '}, static_cast<int32_t>(number)};
  std::copy(call.begin(), call.end(), name.call.begin());
  s.keys.append(nameKey);
  s.names.push_back(name);
  if (!previous.empty() && previous != call)
    s.changes.push_back({order, std::string(previous), std::string(call), static_cast<int32_t>(number)});
  if (db == Database::kUS) {
    if (auto slot = zipSlot(usZipOf(callRecord)))
      s.zips.push_back({static_cast<uint32_t>(number), slot->suffix, static_cast<uint8_t>(slot->file)});
  }
}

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
  s_->sideFiles.emplace_back(std::move(name), std::move(bytes));
}
std::unique_ptr<OutputFile> FolderWriter::createSideFile(const std::string& name) { return s_->out->create(name); }
void FolderWriter::setAllowShrink(bool allow) { s_->allowShrink = allow; }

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
    sql([&] { store->addName(key(n), call.substr(0, call.find(' ')), n.number); });
    if (k % 65536 == 65535) tell(phase, k + 1, names.size());
  }
  std::vector<NameRef>().swap(names);
  std::string().swap(keys);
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
    if (county.empty())
      throw std::runtime_error("county " + std::to_string(k + 1) + ": empty county for zip \"" + c.zip + "\"");
    // Cut to what a short reply holds with its NUL, never inside a UTF-8 character.
    county.resize(utf8Prefix(county, kCountyLimit));
    sql([&] { store->addCounty(c.zip, county); });
  }
}

void FolderWriter::State::writeZipIndexFiles() {
  const std::string phase = "writing the zip index files";
  tell(phase, 0, zips.size());
  parallelSort(zips, threads, [](const ZipRef& a, const ZipRef& b) {
    return std::tie(a.file, a.suffix, a.number) < std::tie(b.file, b.suffix, b.number);
  });
  std::size_t at = 0;
  for (int f = 0; f < kZipIndexFiles; ++f) {
    std::vector<ZipEntry> list;
    for (; at < zips.size() && zips[at].file == f; ++at)
      list.push_back({zips[at].suffix, static_cast<int32_t>(zips[at].number)});
    out->write(zipIndexName(f), zipIndexBytes(std::move(list)));
    tell(phase, at, zips.size());
  }
}

BuildSummary FolderWriter::commit() {
  State& s = *s_;
  checkShrink(*s.files, s.outDir, s.counts[0] + s.counts[1], s.allowShrink);
  s.writeNames();
  s.tell("writing sam.db: counties, call changes and indexes", 0, s.counties.size() + s.changes.size());
  s.writeCounties();
  std::stable_sort(s.changes.begin(), s.changes.end(),
                   [](const WrittenChange& a, const WrittenChange& b) { return a.order < b.order; });
  for (const WrittenChange& c : s.changes) s.sql([&] { s.store->addCallChange(c.oldCall, c.newCall, c.number); });
  std::string edition = storedEdition(s.edition);
  s.sql([&] {
    if (!s.licencesId.empty()) s.store->putText(kLicencesKey, s.licencesId);
    s.store->finish(edition, s.dated, s.counts[0], s.counts[1], s.buildId);
  });
  s.store.reset();
  s.writeZipIndexFiles();
  for (const auto& [name, bytes] : s.sideFiles) s.out->write(name, bytes);
  s.tell("putting the new files in place", 0, 0);
  s.out->commit();
  return BuildSummary{s.counts[0], s.counts[1], static_cast<int64_t>(s.changes.size()),
                      static_cast<int64_t>(s.counties.size()), edition, static_cast<int64_t>(s.zipPoints)};
}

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
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_year + 1900) + " ";
}

}  // namespace samdb
