#include "samdb/build.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "protocol/ascii.h"
#include "protocol/sam_layout.h"
#include "samdb/builder.h"
#include "samdb/call_record_codec.h"
#include "samdb/data_folder.h"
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
  struct Ref {
    uint32_t chunk, offset;
  };
  Ref add(std::string_view a, std::string_view b) {
    std::size_t n = a.size() + b.size();
    if (chunks_.empty() || chunks_.back().size() + n > kChunk) {
      chunks_.emplace_back();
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
  uint32_t origin;
  uint16_t keyLength;
  Database db;
};

struct ZipRef {
  uint32_t entry;
  uint16_t suffix;
  uint8_t file;
};

struct Change {
  std::string oldCall;
  uint32_t entry;
};

}  // namespace

struct Builder::State {
  FileSystem* files = nullptr;
  fs::path outDir;
  Origins origins;
  Arena arena;
  std::vector<Entry> entries;
  std::vector<ZipRef> zips;
  std::vector<Change> changes;
  std::vector<CountyEntry> counties;
  std::string edition;
  std::array<int64_t, 3> dated{};  // records with a birth day, a licence date, an expiry date
  std::vector<std::pair<std::string, std::string>> sideFiles;
  std::string buildId = newBuildId(), licencesId;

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
  std::vector<uint32_t> nameOrder() const;
  BuildSummary writeStore(const fs::path& file, const std::vector<uint32_t>& order) const;
  BuildSummary writeRows(const fs::path& file, const std::vector<uint32_t>& order) const;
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
  Record r = storedRecord(record);
  std::string data = encodeCallRecord(r);
  std::string key = nameOrderKey(r.db, r.last, r.first, r.middle);
  auto index = static_cast<uint32_t>(s.entries.size());
  s.entries.push_back({s.arena.add(data, key), static_cast<int32_t>(r.recordNumber),
                       static_cast<uint32_t>(origin), static_cast<uint16_t>(key.size()), r.db});
  if (r.birthDay != 0) ++s.dated[0];
  if (r.licenseDay != 0 || r.licenseYear != 0) ++s.dated[1];
  if (r.expiryDay != 0 || r.expiryYear != 0) ++s.dated[2];
  if (!r.previousCallsign.empty() && r.previousCallsign != r.callsign) s.changes.push_back({r.previousCallsign, index});
  if (r.db == Database::kUS)
    if (auto slot = zipSlot(r.zip))
      s.zips.push_back({index, slot->suffix, static_cast<uint8_t>(slot->file)});
}

void Builder::addSideFile(std::string name, std::string bytes) {
  s_->sideFiles.emplace_back(std::move(name), std::move(bytes));
}

void Builder::setLicencesId(std::string id) { s_->licencesId = std::move(id); }

void Builder::setCounties(std::vector<CountyEntry> counties) { s_->counties = std::move(counties); }

void Builder::setEdition(std::string edition) {
  if (edition.size() > sam::kEditionLength)
    throw std::runtime_error("edition \"" + edition + "\" longer than 9 characters");
  s_->edition = std::move(edition);
}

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

std::vector<uint32_t> Builder::State::nameOrder() const {
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The key starts with the database, so each database is one run of the order.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Entry& x = entries[a];
    const Entry& y = entries[b];
    if (int c = nameKey(x).compare(nameKey(y)); c != 0) return c < 0;
    if (int c = callsign(x).compare(callsign(y)); c != 0) return c < 0;
    return a < b;
  });
  return order;
}

BuildSummary Builder::State::writeStore(const fs::path& file, const std::vector<uint32_t>& order) const {
  try {
    return writeRows(file, order);
  } catch (const SQLite::Exception& e) {
    throw std::runtime_error(file.string() + ": " + e.what());
  }
}

BuildSummary Builder::State::writeRows(const fs::path& file, const std::vector<uint32_t>& order) const {
  StoreWriter w(file);
  int64_t counts[2] = {0, 0};
  // Rows go in by record number, the table's key; the name order is the name index's.
  std::vector<uint32_t> byNumber(order.begin(), order.end());
  std::sort(byNumber.begin(), byNumber.end(),
            [&](uint32_t a, uint32_t b) { return entries[a].number < entries[b].number; });
  for (uint32_t i : byNumber) {
    const Entry& e = entries[i];
    ++counts[e.db == Database::kVE ? 1 : 0];
    w.addRecord(e.db, e.number, callsign(e), nameKey(e), callRecord(e));
  }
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
    w.addCounty(c.zip, county);
  }
  for (const Change& c : changes) {
    const Entry& e = entries[c.entry];
    w.addCallChange(c.oldCall, callsign(e), e.number);
  }
  std::string edition = this->edition.empty() ? currentEdition() : this->edition;
  edition.resize(sam::kEditionLength, ' ');
  if (!licencesId.empty()) w.putText(kLicencesKey, licencesId);
  w.finish(edition, dated, counts[0], counts[1], buildId);
  return BuildSummary{counts[0], counts[1], static_cast<int64_t>(changes.size()),
                      static_cast<int64_t>(counties.size()), edition};
}

BuildSummary Builder::commit() {
  State& s = *s_;
  s.checkCallsigns();
  s.number();
  std::vector<uint32_t> order = s.nameOrder();
  NewFiles out(*s.files, s.outDir);
  BuildSummary summary = s.writeStore(out.add(kDatabaseFile), order);
  std::sort(s.zips.begin(), s.zips.end(), [](const ZipRef& a, const ZipRef& b) { return a.file < b.file; });
  for (int f = 0; f < kZipIndexFiles; ++f) {
    auto [lo, hi] = std::equal_range(s.zips.begin(), s.zips.end(), ZipRef{0, 0, static_cast<uint8_t>(f)},
                                     [](const ZipRef& a, const ZipRef& b) { return a.file < b.file; });
    std::vector<ZipEntry> list;
    list.reserve(static_cast<std::size_t>(hi - lo));
    for (auto it = lo; it != hi; ++it) list.push_back({it->suffix, s.entries[it->entry].number});
    out.write(zipIndexName(f), zipIndexBytes(std::move(list)));
  }
  for (const auto& [name, bytes] : s.sideFiles) out.write(name, bytes);
  out.commit();
  return summary;
}

BuildSummary updateDataFolder(const DataUpdate& update, const fs::path& outDir, FileSystem& files) {
  fs::path live = outDir / kDatabaseFile;
  if (!files.isFile(live)) throw std::runtime_error(live.string() + ": no such database file");
  NewFiles out(files, outDir);
  fs::path temp = out.add(kDatabaseFile);
  files.copy(live, temp);
  BuildSummary summary;
  std::set<int32_t> gone;                  // numbers whose zip entries go
  std::vector<std::vector<ZipEntry>> joining(kZipIndexFiles);
  std::vector<char> touched(kZipIndexFiles, 0);
  auto dropZip = [&](const std::string& data) {
    Record old = decodeCallRecord(data, Database::kUS);
    if (auto slot = zipSlot(old.zip)) touched[static_cast<std::size_t>(slot->file)] = 1;
  };
  try {
    StoreUpdater u(temp);
    auto remove = [&](int64_t number) {
      if (auto data = u.record(number)) {
        dropZip(*data);
        gone.insert(static_cast<int32_t>(number));
        u.removeRecord(number);
      }
    };
    for (int64_t number : update.removed) remove(number);
    for (const Record& given : update.added) {
      if (auto fault = checkRecord(given))
        throw std::runtime_error(given.callsign + ": " + fault->column + ": " + fault->message);
      if (given.recordNumber <= 0 || given.recordNumber > INT32_MAX)
        throw std::runtime_error(given.callsign + ": no record number");
      remove(given.recordNumber);
      Record r = storedRecord(given);
      if (auto other = u.holderOf(r.db, r.callsign, r.recordNumber))
        throw std::runtime_error("record " + std::to_string(r.recordNumber) + ": callsign \"" + r.callsign +
                                 "\" already on record " + std::to_string(*other) +
                                 (r.db == Database::kVE ? " (VE)" : " (US)"));
      u.addRecord(r.db, r.recordNumber, r.callsign, nameOrderKey(r.db, r.last, r.first, r.middle),
                  encodeCallRecord(r));
      if (!r.previousCallsign.empty() && r.previousCallsign != r.callsign)
        u.addCallChange(r.previousCallsign, r.callsign, r.recordNumber);
      if (r.db == Database::kUS)
        if (auto slot = zipSlot(r.zip)) {
          touched[static_cast<std::size_t>(slot->file)] = 1;
          joining[static_cast<std::size_t>(slot->file)].push_back(
              {slot->suffix, static_cast<int32_t>(r.recordNumber)});
        }
    }
    std::string edition = update.edition.empty() ? currentEdition() : update.edition;
    if (edition.size() > sam::kEditionLength)
      throw std::runtime_error("edition \"" + edition + "\" longer than 9 characters");
    edition.resize(sam::kEditionLength, ' ');
    if (!update.licencesId.empty()) u.putText(kLicencesKey, update.licencesId);
    u.finish(edition, newBuildId());
    summary.usRecords = u.count(Database::kUS);
    summary.veRecords = u.count(Database::kVE);
    summary.edition = edition;
  } catch (const SQLite::Exception& e) {
    throw std::runtime_error(temp.string() + ": " + e.what());
  }
  for (int f = 0; f < kZipIndexFiles; ++f) {
    if (!touched[static_cast<std::size_t>(f)]) continue;
    std::vector<ZipEntry> list = parseZipIndex(files.read(outDir / zipIndexName(f)).value_or(""));
    std::erase_if(list, [&](const ZipEntry& e) { return gone.count(e.number) != 0; });
    list.insert(list.end(), joining[static_cast<std::size_t>(f)].begin(), joining[static_cast<std::size_t>(f)].end());
    out.write(zipIndexName(f), zipIndexBytes(std::move(list)));
  }
  for (const auto& [name, bytes] : update.sideFiles) out.write(name, bytes);
  out.commit();
  return summary;
}

void buildDataFolder(const BuildInput& input, const fs::path& outDir, FileSystem& files, const SideFiles& sideFiles) {
  auto label = [](std::size_t i) { return "record " + std::to_string(i + 1); };
  Builder b(files, outDir, Origins{label, label});
  for (std::size_t i = 0; i < input.records.size(); ++i) b.add(input.records[i], i);
  b.setCounties(input.counties);
  b.setEdition(input.edition);
  b.setLicencesId(input.licencesId);
  for (const auto& [name, bytes] : sideFiles) b.addSideFile(name, bytes);
  b.commit();
}

BuildSummary buildFromFiles(const fs::path& recordsFile, const fs::path& countiesFile, const std::string& edition,
                            const fs::path& outDir, FileSystem& files) {
  std::vector<CountyEntry> counties;
  if (!countiesFile.empty()) counties = readCountiesFile(countiesFile);
  auto lines = std::make_shared<std::vector<uint32_t>>();
  std::string name = recordsFile.string();
  Origins origins{[lines, name](std::size_t i) { return name + ":" + std::to_string((*lines)[i]); },
                  [lines](std::size_t i) { return "line " + std::to_string((*lines)[i]); }};
  Builder b(files, outDir, origins);
  b.setEdition(edition);
  readRecordsFile(recordsFile, [&](Record&& r, long line) {
    lines->push_back(static_cast<uint32_t>(line));
    b.add(r, lines->size() - 1);
  });
  b.setCounties(std::move(counties));
  return b.commit();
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
