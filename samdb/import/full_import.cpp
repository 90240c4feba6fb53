#include "samdb/import/full_import.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "protocol/sam_layout.h"
#include "samdb/build/folder_writer.h"
#include "samdb/build/records_file.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/import/gazetteer.h"
#include "samdb/import/import_log.h"
#include "samdb/import/import_summary.h"
#include "samdb/import/licence_state.h"
#include "samdb/import/other_sources.h"
#include "samdb/import/uls_read.h"
#include "samdb/local/local_edits.h"
#include "samdb/serve/server_control.h"
#include "samdb/util/parallel.h"
#include "samdb/util/stop_signals.h"

namespace samdb {
namespace fs = std::filesystem;

namespace {

// A record ready for the store, made on a worker thread.
struct Encoded {
  Database db = Database::kUS;
  int64_t number = 0;
  uint64_t order = 0;
  std::string data, key, previous;
};

// The US call signs that local edits name.
std::vector<std::string> editedCalls(const std::vector<LocalEdit>& edits) {
  std::vector<std::string> calls;
  for (const LocalEdit& e : edits)
    if (e.db == Database::kUS) calls.push_back(e.callsign);
  return calls;
}

// What a full import writes, in record-number order: the chosen FCC licences by
// identifier (local edits over them), then from 100,000,000 up the imported records an
// added one replaced, the Canadian records and the added records, as they come. The
// licences are read once, as the records are written, every one of them written to the
// licence file on the way.
class ImportWriter {
 public:
  ImportWriter(const UlsLicences& licences, unsigned threads)
      : licences_(licences), chosen_(licences.counts.records), threads_(threads) {}

  // The imported records that local edits name (the licences the read kept: those of
  // editedCalls()), for applyLocalEdits: each keeps its rank, to be told apart afterwards.
  std::vector<Record> editedRecords() {
    std::vector<Record> out;
    for (const KeptLicence& k : licences_.kept) {
      out.push_back(ulsRecord(k.licence));
      editedRank_.push_back(k.rank);
    }
    return out;
  }

  // The result of applyLocalEdits over editedRecords() followed by `others`.
  void takeEdited(std::vector<Record> records) {
    others_.reserve(records.size());
    std::vector<Record> replaced;
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (k < editedRank_.size()) {
        std::size_t rank = editedRank_[k];
        if (records[k].localChange == 3) {
          replacedRanks_.insert(rank);
          replaced.push_back(std::move(records[k]));
        } else {
          edited_.emplace(rank, std::move(records[k]));
        }
      } else {
        others_.push_back(std::move(records[k]));
      }
    }
    // Replaced records are numbered before the others, in licence order.
    others_.insert(others_.begin(), std::make_move_iterator(replaced.begin()),
                   std::make_move_iterator(replaced.end()));
    othersOrder_.resize(others_.size());
    // Call changes keep the order the records had: the replaced ones at their licence's place.
    std::size_t at = 0;
    for (std::size_t rank : replacedRanks_) othersOrder_[at++] = rank;
    for (std::size_t k = at; k < others_.size(); ++k) othersOrder_[k] = chosen_ + (k - at);
  }

  // Feeds every record to `w`, made in waves on the threads while the last wave is
  // written, and every licence to `state` (when given).
  void feed(FolderWriter& w, const BuildProgress& progress, UlsStateWriter* state) {
    std::size_t total = chosen_ + others_.size();
    std::vector<Encoded> current, next;
    UlsLicences::Cursor licences = licences_.licences();
    std::size_t taken = 0;  // chosen licences read
    UlsLicence licence;
    std::vector<UlsLicence> wave;  // the chosen licences of the wave being made
    auto make = [&](std::size_t from, std::vector<Encoded>& out) {
      std::size_t to = std::min(total, from + kWave);
      // Each licence is read into the wave's next place, which a chosen one keeps: the
      // places, and their text, serve wave after wave.
      for (std::size_t n = 0; taken < std::min(to, chosen_);) {
        if (n == wave.size()) wave.emplace_back();
        if (!licences.next(wave[n])) throw std::logic_error("fewer chosen licences than were counted");
        if (state) state->add(wave[n]);
        if (wave[n].flags & UlsLicence::kChosen) {
          ++n;
          ++taken;
        }
      }
      if (to >= chosen_)
        while (licences.next(licence))
          if (state) state->add(licence);
      out.resize(to - from);
      std::size_t batches = (to - from + kBatch - 1) / kBatch;
      parallelFor(batches, threads_, [&](std::size_t b) {
        for (std::size_t k = b * kBatch; k < std::min(to - from, (b + 1) * kBatch); ++k)
          encode(from + k, from + k < chosen_ ? &wave[k] : nullptr, out[k]);
      });
    };
    const std::string phase = "writing sam.db: the records";
    make(0, current);
    for (std::size_t from = 0; from < total; from += kWave) {
      std::future<void> ahead;
      if (from + kWave < total) ahead = std::async(std::launch::async, [&, from] { make(from + kWave, next); });
      try {
        for (const Encoded& e : current)
          if (e.number != 0) w.add(e.db, e.number, e.data, e.key, e.previous, e.order);
        if (progress) progress(phase, std::min(total, from + kWave), total);
      } catch (...) {
        if (ahead.valid()) ahead.wait();
        throw;
      }
      if (ahead.valid()) ahead.get();
      std::swap(current, next);
    }
  }

 private:
  // Records made at a time, and by one thread at a time.
  static constexpr std::size_t kWave = 32768, kBatch = 2048;

  // Record k of the feed: the chosen licences by rank (k's licence given), then the others.
  void encode(std::size_t k, const UlsLicence* licence, Encoded& e) const {
    Record r;
    if (k < chosen_) {
      if (replacedRanks_.count(k)) {
        e.number = 0;  // written among the others
        return;
      }
      auto edited = edited_.find(k);
      r = edited != edited_.end() ? edited->second : ulsRecord(*licence);
      e.order = k;
    } else {
      std::size_t other = k - chosen_;
      r = others_[other];
      r.recordNumber = kFirstBuildNumber + static_cast<int64_t>(other);
      e.order = othersOrder_[other];
    }
    if (auto fault = checkRecord(r))
      throw InputError("record " + std::to_string(e.order + 1) + ":" + fault->column + ": " + fault->message);
    StoreReady ready = readyForStore(r);
    const Record& stored = ready.stored;
    e.db = stored.db;
    e.number = stored.recordNumber;
    e.data = std::move(ready.callRecord);
    e.key = std::move(ready.nameKey);
    e.previous = stored.previousCallsign;
  }

  const UlsLicences& licences_;
  std::size_t chosen_;  // the number of chosen licences
  unsigned threads_;
  std::vector<std::size_t> editedRank_;
  std::set<std::size_t> replacedRanks_;
  std::unordered_map<std::size_t, Record> edited_;
  std::vector<Record> others_;
  std::vector<uint64_t> othersOrder_;
};

}  // namespace

void runFullImport(const ImportOptions& o, const ImportedFiles& record, std::ostream& out, std::ostream& err,
                   bool terminal, FileSystem& files) {
  checkEdition(o.edition);
  auto started = std::chrono::steady_clock::now();
  ProgressLine progress(err, terminal);
  ImportLog log(err, progress);
  unsigned threads = o.threads > 0 ? o.threads : availableCpus();

  std::string licencesId = newBuildId();
  UlsReadOptions read;
  read.threads = threads;
  std::string reading = "reading";
  for (const char* name : {"HD.dat", "EN.dat", "AM.dat"}) reading += std::string(" ") + name;
  PhaseClock clock;
  auto phase = buildProgress(progress, clock);
  phase(reading, 0, 0);
  progress.start(reading, 0, "rows");
  read.tick = [&](uint64_t bytes, uint64_t total, uint64_t rows) {
    StopSignals::check();
    progress.setTotal(total);
    progress.update(bytes, rows);
  };
  read.phase = [&](const std::string& name) { phase(name, 0, 0); };
  read.sortMemory = o.sortMemory;
  // The local edits first, so that the read keeps the licences they change.
  fs::path editsFile = o.out / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  const std::vector<LocalEdit> before = edits;
  read.keepCalls = editedCalls(edits);
  UlsLicences uls;
  if (!o.sources.empty()) uls = readUlsLicences(o.sources, log, read);
  phase("reading the other files", 0, 0);
  std::vector<Record> ve;
  if (!o.canada.empty()) ve = readCanadaList(o.canada, log);
  std::size_t veCount = ve.size();
  std::vector<CountyEntry> counties;
  if (!o.counties.empty()) counties = readCounties(o.counties, log);
  std::vector<ZipPoint> zipPoints;
  if (!o.gazetteer.empty()) zipPoints = readGazetteer(o.gazetteer, log);
  std::size_t zipPointCount = zipPoints.size();
  StopSignals::check();

  ImportWriter writer(uls, threads);
  std::vector<Record> touched = writer.editedRecords();
  touched.reserve(touched.size() + ve.size());
  touched.insert(touched.end(), std::make_move_iterator(ve.begin()), std::make_move_iterator(ve.end()));
  std::vector<Record>().swap(ve);
  for (const std::string& note : applyLocalEdits(edits, touched)) log.message(note);
  writer.takeEdited(std::move(touched));
  printWithoutName(uls.withoutName, log);

  std::size_t countyCount = counties.size();
  {
    FolderWriter w(files, o.out, threads, phase, o.sortMemory);
    w.setCounties(std::move(counties));
    w.setZipPoints(std::move(zipPoints));
    w.setEdition(o.edition);
    w.setAllowShrink(o.allowShrink);
    std::unique_ptr<OutputFile> stateFile;
    std::optional<UlsStateWriter> state;
    if (!o.sources.empty()) {
      w.setLicencesId(licencesId);
      // The licence file is written as the records are made.
      stateFile = w.createSideFile(kLicencesFile);
      state.emplace(UlsStateIds{licencesId, ""}, static_cast<uint32_t>(uls.counts.licences),
                    [&](std::string_view bytes) { stateFile->append(bytes); });
      w.addSideFile(kChangedLicencesFile, ulsStateBytes({}, {licencesId, licencesId}));
      w.addSideFile(kImportedFilesFile, recordText(record, licencesId));
    }
    if (edits != before) w.addSideFile(kLocalEditsFile, localEditsText(edits));
    writer.feed(w, phase, state ? &*state : nullptr);
    if (state) {
      state->finish();
      stateFile->close();
    }
    w.commit();
  }
  progress.clear();

  out << "samdb import-uls: " << o.out.string() << " built in " << seconds(started) << " s\n";
  if (!o.sources.empty()) printUlsCounts(uls.counts, out);
  if (!o.canada.empty()) out << "  Canada: " << plural(veCount, "record", "records") << "\n";
  if (!o.counties.empty()) out << "  counties: " << plural(countyCount, "zip code", "zip codes") << "\n";
  if (!o.gazetteer.empty()) printZipPoints(zipPointCount, false, out);
  out << "  source files: " << log.defectSummary() << "\n";
  if (!edits.empty()) out << "  local edits: " << plural(edits.size(), "call sign", "call signs") << "\n";
  out << "  phases: " << clock.summary() << "\n";
}

}  // namespace samdb
