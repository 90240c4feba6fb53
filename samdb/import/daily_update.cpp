#include "samdb/import/daily_update.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "samdb/build/update.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/import/gazetteer.h"
#include "samdb/import/import_summary.h"
#include "samdb/import/licences.h"
#include "samdb/import/source_files.h"
#include "samdb/local/local_edits.h"
#include "samdb/serve/server_control.h"
#include "samdb/util/parallel.h"
#include "samdb/util/stop_signals.h"

namespace samdb {
namespace fs = std::filesystem;

namespace {

// The rows of licence files, in the order read.
struct LicenceRows {
  std::vector<UlsLicence> headers;
  std::vector<EntityRow> entities;
  std::vector<AmateurRow> amateurs;
};

class UlsImporter {
 public:
  UlsImporter(ImportLog& log, std::vector<UlsLicence> base) : log_(log), licences_(std::move(base)) {}

  // Reads the rows of `sources`: their HD files in turn, then the EN files, then the AM
  // files; the first source must hold all three when `firstRequired`.
  LicenceRows readRows(const std::vector<std::filesystem::path>& sources, bool firstRequired) {
    LicenceRows rows;
    auto each = [&](const FileKind& kind, const UlsLineReader::OnRecord& onRecord) {
      for (std::size_t i = 0; i < sources.size(); ++i)
        readKind(sources[i], kind, firstRequired && i == 0, onRecord);
    };
    each(kHd, [&](const UlsFields& f, uint64_t line) {
      if (auto l = headerRow(f, label_, line, log_)) rows.headers.push_back(std::move(*l));
    });
    each(kEn, [&](const UlsFields& f, uint64_t line) {
      if (auto row = entityRow(f, label_, line, log_)) rows.entities.push_back(std::move(*row));
    });
    each(kAm, [&](const UlsFields& f, uint64_t line) {
      if (auto row = amateurRow(f, label_, line, log_)) rows.amateurs.push_back(*row);
    });
    return rows;
  }

  // Applies rows over the licences held: each header over its licence (or as a new one),
  // then the EN and AM rows of the licences known, each later row over the earlier.
  void apply(LicenceRows rows) {
    headers_ = std::move(rows.headers);
    mergeHeaders();
    for (const EntityRow& row : rows.entities)
      if (auto idx = licenceIndex(row.usi)) applyEntity(licences_[*idx], row);
    for (const AmateurRow& row : rows.amateurs)
      if (auto idx = licenceIndex(row.usi)) applyAmateur(licences_[*idx], row);
  }

  std::vector<UlsLicence>& licences() { return licences_; }
  const std::vector<char>& touched() const { return touched_; }

 private:
  void readKind(const std::filesystem::path& source, const FileKind& kind, bool required,
                const UlsLineReader::OnRecord& onRecord) {
    std::optional<UlsLineReader> reader;
    uint64_t bytes = 0;
    bool found = readSourceFile(
        source, kind.name,
        [&](const SourceEntry& e) {
          label_ = e.label;
          reader.emplace(e.label, kind.type, kind.width, log_, onRecord);
          log_.progress().start(e.label, e.size);
        },
        [&](std::string_view chunk) {
          reader->feed(chunk);
          bytes += chunk.size();
          log_.progress().update(bytes, reader->lines());
        });
    if (!found) {
      if (required) throw std::runtime_error(source.string() + ": holds no " + kind.name);
      return;
    }
    reader->finish();
    log_.progress().clear();
  }

  // The licence's index, if it is known.
  std::optional<std::size_t> licenceIndex(uint32_t usi) {
    auto it = std::lower_bound(licences_.begin(), licences_.end(), usi,
                               [](const UlsLicence& l, uint32_t u) { return l.usi < u; });
    if (it == licences_.end() || it->usi != usi) return std::nullopt;
    auto index = static_cast<std::size_t>(it - licences_.begin());
    touched_[index] = 1;
    return index;
  }

  // A later row of a licence (from a daily file) replaces the earlier one; what the EN
  // and AM rows gave stays.
  void mergeHeaders() {
    std::stable_sort(headers_.begin(), headers_.end(),
                     [](const UlsLicence& a, const UlsLicence& b) { return a.usi < b.usi; });
    std::vector<UlsLicence> merged;
    merged.reserve(licences_.size() + headers_.size());
    std::vector<char> touched;
    touched.reserve(merged.capacity());
    std::size_t k = 0;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (i + 1 < headers_.size() && headers_[i + 1].usi == headers_[i].usi) continue;
      UlsLicence& h = headers_[i];
      for (; k < licences_.size() && licences_[k].usi < h.usi; ++k) {
        merged.push_back(std::move(licences_[k]));
        touched.push_back(0);
      }
      if (k < licences_.size() && licences_[k].usi == h.usi) {
        UlsLicence& old = licences_[k++];
        old.call = h.call;
        old.status = h.status;
        old.grant = h.grant;
        old.expiry = h.expiry;
        merged.push_back(std::move(old));
      } else {
        merged.push_back(std::move(h));
      }
      touched.push_back(1);
    }
    for (; k < licences_.size(); ++k) {
      merged.push_back(std::move(licences_[k]));
      touched.push_back(0);
    }
    std::vector<UlsLicence>().swap(headers_);
    licences_ = std::move(merged);
    touched_ = std::move(touched);
  }

  ImportLog& log_;
  std::string label_;
  std::vector<UlsLicence> licences_, headers_;
  std::vector<char> touched_;
};

// Every licence for the choice, by rising identifier: as the rows left it (`held`), else
// as the last update left it (`changed`), else as the full import left it (`base`).
class AllLicences {
 public:
  AllLicences(const UlsStateFile& base, const StoredLicences& changed, const std::vector<UlsLicence>& held,
              const std::vector<char>& touched)
      : base_(base.licences()), changed_(changed), held_(held), touched_(touched) {
    more_ = base_.next(next_);
  }

  // The next licence; `rows` when the daily rows changed it, `before` when an earlier
  // update did.
  bool next(StoredLicence& l, bool& rows, bool& before) {
    uint32_t usi = std::min({more_ ? next_.usi : UINT32_MAX, c_ < changed_.size() ? changed_[c_].usi : UINT32_MAX,
                             h_ < held_.size() ? held_[h_].usi : UINT32_MAX});
    if (usi == UINT32_MAX) return false;
    rows = before = false;
    if (h_ < held_.size() && held_[h_].usi == usi) {
      const UlsLicence& h = held_[h_];
      l = {h.usi, h.call, h.status, h.applicant, h.operatorClass, h.flags, h.grant, h.expiry, h.text};
      rows = h_ < touched_.size() && touched_[h_];
      ++h_;
    } else if (c_ < changed_.size() && changed_[c_].usi == usi) {
      l = changed_[c_];
    } else {
      l = next_;
    }
    if (c_ < changed_.size() && changed_[c_].usi == usi) {
      before = true;
      ++c_;
    }
    if (more_ && next_.usi == usi) more_ = base_.next(next_);
    return true;
  }

 private:
  UlsStateFile::Cursor base_;
  StoredLicence next_;
  bool more_ = false;
  const StoredLicences& changed_;
  std::size_t c_ = 0;
  const std::vector<UlsLicence>& held_;
  const std::vector<char>& touched_;
  std::size_t h_ = 0;
};

}  // namespace

UlsUpdateResult updateUls(const UlsStateFile& base, const StoredLicences& changed,
                          const std::vector<std::filesystem::path>& dailies, ImportLog& log,
                          const UlsStateIds& ids, unsigned threads, std::size_t sortMemory) {
  UlsImporter importer(log, {});
  LicenceRows rows = importer.readRows(dailies, false);
  // Only the licences that the rows name are taken out of the files to be changed: from
  // the last update's, else from one pass over the full import's.
  std::vector<uint32_t> named;
  for (const UlsLicence& h : rows.headers) named.push_back(h.usi);
  for (const EntityRow& e : rows.entities) named.push_back(e.usi);
  for (const AmateurRow& a : rows.amateurs) named.push_back(a.usi);
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  auto inChanged = [&](uint32_t usi) -> const StoredLicence* {
    auto it = std::lower_bound(changed.begin(), changed.end(), usi,
                               [](const StoredLicence& l, uint32_t u) { return l.usi < u; });
    return it != changed.end() && it->usi == usi ? &*it : nullptr;
  };
  std::vector<UlsLicence> fromBase;
  {
    auto want = named.begin();
    auto cursor = base.licences();
    for (StoredLicence l; want != named.end() && cursor.next(l);) {
      while (want != named.end() && (*want < l.usi || inChanged(*want))) ++want;
      if (want != named.end() && *want == l.usi) fromBase.push_back(heldLicence(l));
    }
  }
  auto b = fromBase.begin();
  for (uint32_t usi : named) {
    while (b != fromBase.end() && b->usi < usi) ++b;
    if (const StoredLicence* l = inChanged(usi)) importer.licences().push_back(heldLicence(*l));
    else if (b != fromBase.end() && b->usi == usi) importer.licences().push_back(std::move(*b));
  }
  std::vector<UlsLicence>().swap(fromBase);
  importer.apply(std::move(rows));
  const std::vector<UlsLicence>& held = importer.licences();
  const std::vector<char>& touched = importer.touched();

  // One pass over every licence for the choice, a second for what changes.
  LicenceChoice choice(sortMemory, threads);
  std::vector<uint8_t> old;  // the flags each licence had
  {
    AllLicences all(base, changed, held, touched);
    StoredLicence l;
    for (bool rowsChanged, before; all.next(l, rowsChanged, before);) {
      choice.add(l);
      old.push_back(l.flags);
    }
  }
  UlsUpdateResult result;
  const std::vector<uint8_t> flags = choice.choose(result.counts);
  const uint8_t served = UlsLicence::kChosen | UlsLicence::kKeepsPrevious;
  std::vector<UlsLicence> since;  // every licence that differs from the base
  AllLicences all(base, changed, held, touched);
  StoredLicence l;
  bool rowsChanged, changedBefore;
  for (std::size_t i = 0; all.next(l, rowsChanged, changedBefore); ++i) {
    bool changedNow = rowsChanged || ((old[i] ^ flags[i]) & served) != 0;
    if (!changedNow && !changedBefore) continue;
    UlsLicence licence = heldLicence(l);
    licence.flags = flags[i];
    if (changedNow) {
      if (old[i] & UlsLicence::kChosen) result.removed.push_back(l.usi);
      if (licence.flags & UlsLicence::kChosen) result.records.push_back(ulsRecord(licence));
    }
    since.push_back(std::move(licence));
  }
  result.changedState = ulsStateBytes(since, ids);
  return result;
}

void runUpdate(const ImportOptions& o, const ImportedFiles& record, std::ostream& out, std::ostream& err,
               bool terminal, FileSystem& files) {
  auto started = std::chrono::steady_clock::now();
  PhaseClock clock;
  clock.enter("reading the licence files");
  const std::string fullImport = "run a full samdb import-uls with the weekly dump first";
  fs::path dbFile = o.out / kDatabaseFile;
  if (!files.isFile(dbFile))
    throw std::runtime_error(o.out.string() + " holds no earlier import (no " + kDatabaseFile +
                             "): " + fullImport);
  std::string id = storedText(dbFile, kLicencesKey);
  // sam.db is copied into the new build while the daily files are read.
  PendingUpdate pending(o.out, files);
  const unsigned threads = o.threads > 0 ? o.threads : availableCpus();
  // The licence files are read in place, mapped while the licences are used; the pages of
  // the full import's are let go as they are read.
  std::unique_ptr<MappedFile> baseFile, changedFile;
  auto load = [&](const char* name, std::unique_ptr<MappedFile>& mapped, auto&& read) {
    fs::path file = o.out / name;
    if (!id.empty()) mapped = files.map(file);
    std::string_view bytes = mapped ? mapped->bytes() : std::string_view();
    if (bytes.empty())
      throw std::runtime_error(o.out.string() + " was not built by an import of FCC files (no " + name +
                               "): " + fullImport);
    try {
      return read(bytes);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(file.string() + ": " + e.what() + ": " + fullImport);
    }
  };
  UlsStateIds baseIds, changedIds;
  StoredLicences changedLicences = load(kChangedLicencesFile, changedFile, [&](std::string_view bytes) {
    return readUlsState(bytes, changedIds, threads);
  });
  std::optional<UlsStateFile> licences;
  load(kLicencesFile, baseFile, [&](std::string_view bytes) {
    licences.emplace(bytes, baseIds, threads, [&](std::string_view part) { baseFile->forget(part); });
    return 0;
  });
  if (changedIds.id != id || changedIds.baseId != baseIds.id)
    throw std::runtime_error(std::string(kLicencesFile) + " and " + kChangedLicencesFile + " do not belong to " +
                             dbFile.string() + ": " + fullImport);
  clock.enter("reading the daily files and choosing records");

  ProgressLine progress(err, terminal);
  ImportLog log(err, progress);
  std::optional<std::vector<ZipPoint>> zipPoints;
  if (!o.gazetteer.empty()) zipPoints = readGazetteer(o.gazetteer, log);
  std::string newId = newBuildId();
  UlsUpdateResult uls =
      updateUls(*licences, changedLicences, o.sources, log, {newId, baseIds.id}, threads, o.sortMemory);
  licences.reset();
  baseFile.reset();
  std::vector<std::string> withoutName;

  // Local edits of the records that change: set edits again on top, an added record
  // still served in place of an imported one of its call sign.
  fs::path editsFile = o.out / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  const std::vector<LocalEdit> before = edits;
  std::unordered_set<std::string> changed;
  for (const Record& r : uls.records) changed.insert(recordKey(r.db, r.callsign));
  std::vector<LocalEdit> touched;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < edits.size(); ++i)
    if (changed.count(recordKey(edits[i].db, edits[i].callsign))) {
      touched.push_back(edits[i]);
      at.push_back(i);
    }
  for (const std::string& note : applyLocalEdits(touched, uls.records)) log.message(note);
  for (std::size_t k = 0; k < at.size(); ++k) edits[at[k]] = touched[k];
  std::erase_if(uls.records, [](const Record& r) { return r.localChange == 3; });  // served as it is

  for (const Record& r : uls.records)
    if (r.last.empty() && r.first.empty() && r.address.empty() && r.localChange == 0)
      withoutName.push_back(r.callsign);
  printWithoutName(withoutName, log);
  progress.clear();
  StopSignals::check();
  DataUpdate update;
  update.removed = std::move(uls.removed);
  update.added = std::move(uls.records);
  update.edition = o.edition;
  update.licencesId = newId;
  update.allowShrink = o.allowShrink;
  std::size_t zipPointCount = zipPoints ? zipPoints->size() : 0;
  // A file that gave no point leaves the folder's points as they are.
  if (zipPointCount > 0) update.zipPoints = std::move(zipPoints);
  update.sideFiles.emplace_back(kChangedLicencesFile, std::move(uls.changedState));
  update.sideFiles.emplace_back(kImportedFilesFile, recordText(record, newId));
  if (edits != before) update.sideFiles.emplace_back(kLocalEditsFile, localEditsText(edits));
  std::unordered_set<int64_t> replaced;
  for (const Record& r : update.added) replaced.insert(r.recordNumber);
  std::size_t gone = 0;
  for (int64_t n : update.removed) gone += replaced.count(n) == 0;
  clock.enter("writing the changes");
  BuildSummary summary = updateDataFolder(update, pending);

  out << "samdb import-uls: " << o.out.string() << " updated in " << seconds(started) << " s\n";
  printUlsCounts(uls.counts, out);
  out << "  changes: " << plural(update.added.size(), "record", "records") << " written, "
      << plural(gone, "record", "records") << " removed; " << withCommas(static_cast<uint64_t>(summary.usRecords))
      << " US and " << withCommas(static_cast<uint64_t>(summary.veRecords)) << " VE records served\n";
  if (!o.gazetteer.empty()) printZipPoints(zipPointCount, true, out);
  out << "  source files: " << log.defectSummary() << "\n";
  out << "  phases: " << clock.summary() << "\n";
}

}  // namespace samdb
