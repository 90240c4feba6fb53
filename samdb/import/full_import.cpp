#include "samdb/import/full_import.h"

#include <chrono>
#include <future>
#include <memory>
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

// What a full import writes, in record-number order: the chosen FCC licences by
// identifier (local edits over them), then from 100,000,000 up the imported records an
// added one replaced, the Canadian records and the added records, as they come.
class ImportWriter {
 public:
  ImportWriter(const std::vector<UlsLicence>& licences, unsigned threads) : licences_(licences), threads_(threads) {
    for (uint32_t i = 0; i < licences.size(); ++i)
      if (licences[i].flags & UlsLicence::kChosen) chosen_.push_back(i);
  }

  // The imported records that local edits name, for applyLocalEdits: each US one keeps
  // its licence's index, to be told apart afterwards.
  std::vector<Record> editedRecords(const std::vector<LocalEdit>& edits) {
    std::unordered_set<std::string> calls;
    for (const LocalEdit& e : edits)
      if (e.db == Database::kUS) calls.insert(e.callsign);
    std::vector<Record> out;
    for (std::size_t rank = 0; rank < chosen_.size() && !calls.empty(); ++rank) {
      const UlsLicence& l = licences_[chosen_[rank]];
      std::string_view call(l.call.data(), l.call.size());
      call = call.substr(0, call.find(' '));
      if (!calls.count(std::string(call))) continue;
      out.push_back(ulsRecord(l));
      editedRank_.push_back(rank);
    }
    return out;
  }

  // The result of applyLocalEdits over editedRecords() followed by `others`.
  void takeEdited(std::vector<Record> records) {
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
    others_.insert(others_.begin(), std::make_move_iterator(replaced.begin()), std::make_move_iterator(replaced.end()));
    othersOrder_.resize(others_.size());
    // Call changes keep the order the records had: the replaced ones at their licence's place.
    std::size_t at = 0;
    for (std::size_t rank : replacedRanks_) othersOrder_[at++] = rank;
    for (std::size_t k = at; k < others_.size(); ++k) othersOrder_[k] = chosen_.size() + (k - at);
  }

  std::size_t usCount() const { return chosen_.size() - replacedRanks_.size(); }

  // Feeds every record to `w`, made in waves on the threads while the last wave is written.
  void feed(FolderWriter& w, const BuildProgress& progress) {
    std::size_t total = chosen_.size() + others_.size();
    std::size_t wave = std::size_t{threads_} * kBatch;
    std::vector<Encoded> current, next;
    auto make = [&](std::size_t from, std::vector<Encoded>& out) {
      std::size_t to = std::min(total, from + wave);
      out.resize(to - from);
      std::size_t batches = (to - from + kBatch - 1) / kBatch;
      parallelFor(batches, threads_, [&](std::size_t b) {
        for (std::size_t k = b * kBatch; k < std::min(to - from, (b + 1) * kBatch); ++k) encode(from + k, out[k]);
      });
    };
    const std::string phase = "writing sam.db: the records";
    make(0, current);
    for (std::size_t from = 0; from < total; from += wave) {
      std::future<void> ahead;
      if (from + wave < total) ahead = std::async(std::launch::async, [&, from] { make(from + wave, next); });
      try {
        for (const Encoded& e : current)
          if (e.number != 0) w.add(e.db, e.number, e.data, e.key, e.previous, e.order);
        if (progress) progress(phase, std::min(total, from + wave), total);
      } catch (...) {
        if (ahead.valid()) ahead.wait();
        throw;
      }
      if (ahead.valid()) ahead.get();
      std::swap(current, next);
    }
  }

 private:
  static constexpr std::size_t kBatch = 4096;

  // Record k of the feed: the chosen licences by rank, then the others.
  void encode(std::size_t k, Encoded& e) const {
    Record r;
    if (k < chosen_.size()) {
      if (replacedRanks_.count(k)) {
        e.number = 0;  // written among the others
        return;
      }
      auto edited = edited_.find(k);
      r = edited != edited_.end() ? edited->second : ulsRecord(licences_[chosen_[k]]);
      e.order = k;
    } else {
      std::size_t other = k - chosen_.size();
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

  const std::vector<UlsLicence>& licences_;
  unsigned threads_;
  std::vector<uint32_t> chosen_;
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

  fs::path editsFile = o.out / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  const std::vector<LocalEdit> before = edits;
  ImportWriter writer(uls.licences, threads);
  std::vector<Record> touched = writer.editedRecords(edits);
  touched.insert(touched.end(), std::make_move_iterator(ve.begin()), std::make_move_iterator(ve.end()));
  for (const std::string& note : applyLocalEdits(edits, touched)) log.message(note);
  writer.takeEdited(std::move(touched));
  printWithoutName(uls.withoutName, log);

  std::size_t countyCount = counties.size();
  {
    FolderWriter w(files, o.out, threads, phase);
    w.setCounties(std::move(counties));
    w.setZipPoints(std::move(zipPoints));
    w.setEdition(o.edition);
    w.setAllowShrink(o.allowShrink);
    std::thread licenceFile;
    std::exception_ptr licenceFailure;
    std::unique_ptr<OutputFile> state;
    if (!o.sources.empty()) {
      w.setLicencesId(licencesId);
      // The licence file is written beside the store, on a thread of its own.
      state = w.createSideFile(kLicencesFile);
      licenceFile = std::thread([&] {
        try {
          writeUlsState(uls.licences, {licencesId, ""}, [&](std::string_view bytes) { state->append(bytes); });
        } catch (...) {
          licenceFailure = std::current_exception();
        }
      });
      w.addSideFile(kChangedLicencesFile, ulsStateBytes({}, {licencesId, licencesId}));
      w.addSideFile(kImportedFilesFile, recordText(record, licencesId));
    }
    if (edits != before) w.addSideFile(kLocalEditsFile, localEditsText(edits));
    try {
      writer.feed(w, phase);
    } catch (...) {
      if (licenceFile.joinable()) licenceFile.join();
      throw;
    }
    if (licenceFile.joinable()) {
      licenceFile.join();
      if (licenceFailure) std::rethrow_exception(licenceFailure);
      state->close();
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
