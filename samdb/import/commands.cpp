/*
 * Carries out the `import-uls` and `local` commands: it checks the options, locks the data folder,
 * works out the new records and hands them to the writers that build or change the folder. A full
 * import reads its sources, lays the local edits over them and streams the result through
 * ImportWriter into a FolderWriter, while a thread writes the licence file beside it. An update
 * starts from the licence files the earlier import left and writes the differences alone. The ids
 * in sam.db and in the two licence files tie them together, so they must change in step. Local
 * edits follow the same path as an update, for one call sign.
 */
#include "samdb/import/commands.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <iostream>
#include <memory>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "samdb/build.h"
#include "samdb/builder.h"
#include "samdb/data_folder.h"
#include "samdb/import/gazetteer.h"
#include "samdb/import/import_log.h"
#include "samdb/import/local_edits.h"
#include "samdb/import/other_sources.h"
#include "samdb/import/stop_signals.h"
#include "samdb/import/uls.h"
#include "samdb/parallel.h"
#include "samdb/records_file.h"
#include "samdb/call_record_codec.h"
#include "protocol/sam_layout.h"
#include "samdb/server_control.h"
#include "samdb/store.h"

namespace samdb {
namespace fs = std::filesystem;

namespace {

std::string plural(uint64_t n, const char* one, const char* many) {
  return withCommas(n) + " " + (n == 1 ? one : many);
}

// Runs a command, turning its failure into one line on standard error and status 1.
template <typename F>
void guarded(const char* name, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::cerr << "samdb " << name << ": " << e.what() << std::endl;
    // CLI11 carries this status out of the parse, so the process ends with 1 after the line above.
    throw CLI::RuntimeError(1);
  }
}

}  // namespace

namespace {

std::string seconds(std::chrono::steady_clock::time_point started) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", s);
  return took;
}

void printUlsCounts(const UlsCounts& c, std::ostream& out) {
  out << "  FCC: " << plural(c.licences, "licence", "licences") << ", " << withCommas(c.active)
      << " active; " << plural(c.records, "record", "records") << " (one per call sign with an active licence), "
      << plural(c.callsWithoutActive, "call sign", "call signs") << " without one left out, "
      << plural(c.callChanges, "call change", "call changes") << "\n";
  // Shown when it applies, so an ordinary summary stays short.
  if (c.withoutEntity > 0)
    out << "  FCC: " << plural(c.withoutEntity, "record", "records")
        << " without a name: their EN rows were skipped (the log lists them)\n";
  if (c.withoutAmateur > 0) out << "  FCC: " << plural(c.withoutAmateur, "record", "records") << " without an AM row\n";
}

// An update keeps the folder's points when the file gave none.
void printZipPoints(std::size_t count, bool update, std::ostream& out) {
  out << "  zip points: " << plural(count, "zip area", "zip areas")
      << (count == 0 && update ? " in the Gazetteer file: the points stay as they were" : "") << "\n";
}

// The prefix keeps the two databases apart, so one call sign held in both gives two keys, such as
// "US N0CALL" and "VE N0CALL".
std::string keyOf(Database db, const std::string& callsign) {
  return (db == Database::kVE ? "VE " : "US ") + callsign;
}

}  // namespace

namespace {

// A record ready for the store, made on a worker thread.
struct Encoded {
  Database db = Database::kUS;
  // 0 marks a slot that feed() passes over.
  int64_t number = 0;
  uint64_t order = 0;
  std::string data, key, previous;
};

// What a full import writes, in record-number order: the chosen FCC licences by
// identifier (local edits over them), then from 100,000,000 up the imported records an
// added one replaced, the Canadian records and the added records, as they come.
class ImportWriter {
 public:
  // `licences` is kept by reference and must outlive the writer. From here on a record is known by
  // its rank, its place in chosen_, and not by its place in `licences`: if the chosen ones are at
  // 0, 2 and 5, rank 1 is licence 2.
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
    // Without a US edit the set is empty and the walk over the licences is skipped.
    for (std::size_t rank = 0; rank < chosen_.size() && !calls.empty(); ++rank) {
      const UlsLicence& l = licences_[chosen_[rank]];
      std::string_view call(l.call.data(), l.call.size());
      // The call is a fixed-width field filled with blanks. When it fills the field, find() gives
      // npos and the whole of it is kept.
      call = call.substr(0, call.find(' '));
      if (!calls.count(std::string(call))) continue;
      out.push_back(ulsRecord(l));
      // Goes in step with `out`: entry k is the rank of record k, which takeEdited() needs to put
      // the edited record back.
      editedRank_.push_back(rank);
    }
    return out;
  }

  // The result of applyLocalEdits over editedRecords() followed by `others`.
  void takeEdited(std::vector<Record> records) {
    std::vector<Record> replaced;
    // Told apart by position: the first editedRank_.size() records are those editedRecords()
    // returned, and what follows is for others_. The list must therefore come back with its order
    // unchanged and new records at its end.
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (k < editedRank_.size()) {
        std::size_t rank = editedRank_[k];
        // A licence whose place an added record has taken leaves its rank and moves in with the
        // others, so it gets a number from the upper range; encode() then leaves the old slot
        // empty.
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
    // The set is walked from the lowest rank up, the order in which `replaced` was filled, so each
    // rank meets its own record. With 10 chosen licences, ranks 2 and 7 replaced and three other
    // records, the orders are 2, 7, 10, 11 and 12.
    for (std::size_t rank : replacedRanks_) othersOrder_[at++] = rank;
    for (std::size_t k = at; k < others_.size(); ++k) othersOrder_[k] = chosen_.size() + (k - at);
  }

  std::size_t usCount() const { return chosen_.size() - replacedRanks_.size(); }

  // Feeds every record to `w`, made in waves on the threads while the last wave is written.
  void feed(FolderWriter& w, const BuildProgress& progress) {
    std::size_t total = chosen_.size() + others_.size();
    // One batch for each thread. With 4 threads a wave is 16,384 records, so 20,000 records go in
    // two waves, the second of 3,616. Two waves at most are in memory at once, whatever the total.
    std::size_t wave = std::size_t{threads_} * kBatch;
    std::vector<Encoded> current, next;
    auto make = [&](std::size_t from, std::vector<Encoded>& out) {
      std::size_t to = std::min(total, from + wave);
      // Slots are used again from wave to wave and may hold an older record, so encode() must set
      // each field or put 0 in `number`.
      out.resize(to - from);
      // Rounded up, so a short last batch is counted: 5,000 records make 2 batches.
      std::size_t batches = (to - from + kBatch - 1) / kBatch;
      // The batches cover separate ranges of `out`, so the workers need no lock.
      parallelFor(batches, threads_, [&](std::size_t b) {
        for (std::size_t k = b * kBatch; k < std::min(to - from, (b + 1) * kBatch); ++k) encode(from + k, out[k]);
      });
    };
    const std::string phase = "writing sam.db: the records";
    make(0, current);
    for (std::size_t from = 0; from < total; from += wave) {
      std::future<void> ahead;
      // Fills `next` while this thread writes `current`. The calls of w.add() come from this
      // thread alone and in feed order, however the workers finish.
      if (from + wave < total) ahead = std::async(std::launch::async, [&, from] { make(from + wave, next); });
      try {
        for (const Encoded& e : current)
          if (e.number != 0) w.add(e.db, e.number, e.data, e.key, e.previous, e.order);
        if (progress) progress(phase, std::min(total, from + wave), total);
      } catch (...) {
        // The task still uses `next` and `make`, so it must end before they go out of scope.
        // wait() does not rethrow, so the first failure is the one reported.
        if (ahead.valid()) ahead.wait();
        throw;
      }
      // A record that could not be encoded in the wave ahead throws here, once the current wave
      // has been written.
      if (ahead.valid()) ahead.get();
      // Both vectors keep their memory for the following waves.
      std::swap(current, next);
    }
  }

 private:
  static constexpr std::size_t kBatch = 4096;

  // Record k of the feed: the chosen licences by rank, then the others.
  void encode(std::size_t k, Encoded& e) const {
    // Runs on several threads at once, so it reads the members and writes nothing but `e`.
    Record r;
    if (k < chosen_.size()) {
      if (replacedRanks_.count(k)) {
        e.number = 0;  // written among the others
        return;
      }
      auto edited = edited_.find(k);
      // A local edit wins over the licence as imported. The licence's Record is made here, on the
      // worker, so the full set never exists as Records at one time.
      r = edited != edited_.end() ? edited->second : ulsRecord(licences_[chosen_[k]]);
      e.order = k;
    } else {
      std::size_t other = k - chosen_.size();
      r = others_[other];
      // Numbers follow the place in others_, so the first record there gets kFirstBuildNumber
      // itself and the next one more.
      r.recordNumber = kFirstBuildNumber + static_cast<int64_t>(other);
      e.order = othersOrder_[other];
    }
    // The message counts from 1 and uses the order, so a replaced licence is named by its rank and
    // not by its new place.
    if (auto fault = checkRecord(r))
      throw InputError("record " + std::to_string(e.order + 1) + ":" + fault->column + ": " + fault->message);
    // Data, key and number are all taken from the stored form, so that they agree with one
    // another.
    Record stored = storedRecord(r);
    e.db = stored.db;
    e.number = stored.recordNumber;
    e.data = encodeCallRecord(stored);
    e.key = nameOrderKey(stored.db, stored.last, stored.first, stored.middle);
    e.previous = stored.previousCallsign;
  }

  const std::vector<UlsLicence>& licences_;
  unsigned threads_;
  std::vector<uint32_t> chosen_;
  // Rises with k, since editedRecords() walks the ranks upwards.
  std::vector<std::size_t> editedRank_;
  // Ordered on purpose: takeEdited() pairs its walk over this set with the replaced records.
  std::set<std::size_t> replacedRanks_;
  std::unordered_map<std::size_t, Record> edited_;
  std::vector<Record> others_;
  // In step with others_: the order each of them is given in the feed, apart from its number.
  std::vector<uint64_t> othersOrder_;
};

// The time each phase of an import took, for its summary.
class PhaseClock {
 public:
  void enter(const std::string& phase) {
    auto now = std::chrono::steady_clock::now();
    // A phase has its time filled in when the next one starts, so the newest entry stands at zero
    // until then.
    if (!phases_.empty()) phases_.back().second = now - since_;
    phases_.emplace_back(phase, std::chrono::steady_clock::duration{});
    since_ = now;
  }
  // "reading 2.1 s, choosing records 0.3 s, ...".
  std::string summary() {
    // The unnamed phase closes the last real one and is dropped again. Call this once, at the end:
    // a second call would overwrite the last phase's time with the time since the first.
    enter("");
    phases_.pop_back();
    std::string out;
    for (const auto& [phase, took] : phases_) {
      char text[32];
      std::snprintf(text, sizeof text, " %.2f s", std::chrono::duration<double>(took).count());
      out += (out.empty() ? "" : ", ") + phase + text;
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> phases_;
  std::chrono::steady_clock::time_point since_;
};

// The progress line of a build phase, with a stop check.
BuildProgress buildProgress(ProgressLine& progress, PhaseClock& clock) {
  // Shared, so that copies of the callback agree on which phase is running. `progress` and `clock`
  // are held by reference and must outlive every copy.
  auto current = std::make_shared<std::string>();
  return [&progress, &clock, current](const std::string& phase, uint64_t done, uint64_t total) {
    StopSignals::check();
    // A new name is what starts a phase; repeated calls with the same name just move the line on.
    if (phase != *current) {
      *current = phase;
      clock.enter(phase);
      progress.start(phase, total, total == 0 ? "" : "done");
    }
    progress.update(done, done);
  };
}

void printWithoutName(const std::vector<std::string>& calls, ImportLog& log) {
  // Ten call signs to a line: 23 of them make lines of 10, 10 and 3, and an empty list logs
  // nothing.
  for (std::size_t k = 0; k < calls.size(); k += 10) {
    std::string line = "served without a name (no EN row):";
    for (std::size_t j = k; j < std::min(calls.size(), k + 10); ++j) line += " " + calls[j];
    log.message(line);
  }
}

void runUpdate(const ImportOptions& o, std::ostream& out, std::ostream& err, bool terminal, FileSystem& files) {
  auto started = std::chrono::steady_clock::now();
  PhaseClock clock;
  clock.enter("reading the licence files");
  const std::string fullImport = "run a full samdb import-uls with the weekly dump first";
  fs::path dbFile = o.out / kDatabaseFile;
  if (!files.isFile(dbFile))
    throw std::runtime_error(o.out.string() + " holds no earlier import (no " + kDatabaseFile + "): " + fullImport);
  // Empty when the folder was not built from FCC files; load() then maps nothing and fails with
  // the advice to run a full import.
  std::string id = storedText(dbFile, kLicencesKey);
  // sam.db is copied into the new build while the daily files are read.
  PendingUpdate pending(o.out, files);
  const unsigned threads = o.threads > 0 ? o.threads : availableCpus();
  // The licence files are read in place, mapped while the licences are used.
  std::unique_ptr<MappedFile> baseFile, changedFile;
  auto load = [&](const char* name, std::unique_ptr<MappedFile>& mapped, UlsStateIds& ids) {
    fs::path file = o.out / name;
    if (!id.empty()) mapped = files.map(file);
    std::string_view bytes = mapped ? mapped->bytes() : std::string_view();
    if (bytes.empty())
      throw std::runtime_error(o.out.string() + " was not built by an import of FCC files (no " + name + "): " +
                               fullImport);
    try {
      return readUlsState(bytes, ids, threads);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(file.string() + ": " + e.what() + ": " + fullImport);
    }
  };
  UlsStateIds baseIds, changedIds;
  StoredLicences changedLicences = load(kChangedLicencesFile, changedFile, changedIds);
  StoredLicences licences = load(kLicencesFile, baseFile, baseIds);
  // The three must form a chain. A full import writes one id, say A, everywhere. An update to B
  // leaves the base file at A, writes B over A in the changed file and stores B in sam.db. A file
  // from another build breaks the chain, and its licences would not match the records served.
  if (changedIds.id != id || changedIds.baseId != baseIds.id)
    throw std::runtime_error(std::string(kLicencesFile) + " and " + kChangedLicencesFile + " do not belong to " +
                             dbFile.string() + ": " + fullImport);
  clock.enter("reading the daily files and choosing records");

  ProgressLine progress(err, terminal);
  ImportLog log(err, progress);
  std::optional<std::vector<ZipPoint>> zipPoints;
  // Stays unset when no file was given, and is an empty list when the file gave no point.
  if (!o.gazetteer.empty()) zipPoints = readGazetteer(o.gazetteer, log);
  std::string newId = newBuildId();
  // The new state keeps the same base id, since the base file is not rewritten. The changed file
  // takes up the differences of each update.
  UlsUpdateResult uls = updateUls(std::move(licences), changedLicences, o.sources, log, {newId, baseIds.id}, threads);
  // The licences read from the base file were handed to updateUls(), so its mapping can go before
  // the build is written.
  baseFile.reset();
  std::vector<std::string> withoutName;

  // Local edits of the records that change: set edits again on top, an added record
  // still served in place of an imported one of its call sign.
  fs::path editsFile = o.out / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  const std::vector<LocalEdit> before = edits;
  std::unordered_set<std::string> changed;
  // Edits of call signs that did not change are already in the served records, so those are left
  // alone.
  for (const Record& r : uls.records) changed.insert(keyOf(r.db, r.callsign));
  std::vector<LocalEdit> touched;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < edits.size(); ++i)
    if (changed.count(keyOf(edits[i].db, edits[i].callsign))) {
      touched.push_back(edits[i]);
      // Remembers where each touched edit came from. If edits 1 and 3 of five are touched, `at` is
      // {1, 3} and the loop after applyLocalEdits() copies the two back to those places.
      at.push_back(i);
    }
  for (const std::string& note : applyLocalEdits(touched, uls.records)) log.message(note);
  for (std::size_t k = 0; k < at.size(); ++k) edits[at[k]] = touched[k];
  // An added record already holds this call sign, so the imported one must not be written over or
  // beside it.
  std::erase_if(uls.records, [](const Record& r) { return r.localChange == 3; });  // served as it is

  // A record that a local edit has changed is not reported, even if its name is still empty.
  for (const Record& r : uls.records)
    if (r.last.empty() && r.first.empty() && r.address.empty() && r.localChange == 0) withoutName.push_back(r.callsign);
  printWithoutName(withoutName, log);
  progress.clear();
  // A stop here ends the command before the update is put together.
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
  // Written each time, as its id must match the new licencesId; the edits file follows only when
  // applying the edits altered them.
  update.sideFiles.emplace_back(kChangedLicencesFile, std::move(uls.changedState));
  if (edits != before) update.sideFiles.emplace_back(kLocalEditsFile, localEditsText(edits));
  std::unordered_set<int64_t> replaced;
  for (const Record& r : update.added) replaced.insert(r.recordNumber);
  std::size_t gone = 0;
  // A number both removed and added is a record rewritten in place, not one that went. Removing 5
  // and 8 while adding 5 and 9 reports 2 written and 1 removed.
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
  // Comes after the folder has changed, so a failure to reload does not undo the update.
  if (o.reload) out << reloadServer(o.out) << "\n";
}

void runFullImport(const ImportOptions& o, std::ostream& out, std::ostream& err, bool terminal, FileSystem& files) {
  // Refused before any file is read, since the reading can take long.
  if (o.edition.size() > zelvano::sam::kEditionLength)
    throw std::runtime_error("edition \"" + o.edition + "\" longer than 9 characters");
  auto started = std::chrono::steady_clock::now();
  ProgressLine progress(err, terminal);
  ImportLog log(err, progress);
  unsigned threads = o.threads > 0 ? o.threads : availableCpus();

  // One id for the whole build: it goes into sam.db and both licence files, and runUpdate()
  // compares them later.
  std::string licencesId = newBuildId();
  UlsReadOptions read;
  read.threads = threads;
  std::string reading = "reading";
  for (const char* name : {"HD.dat", "EN.dat", "AM.dat"}) reading += std::string(" ") + name;
  PhaseClock clock;
  auto phase = buildProgress(progress, clock);
  phase(reading, 0, 0);
  // The call before this one started the clock's phase, but with no unit because its total was 0.
  // Starting the line again shows rows; the clock is not touched.
  progress.start(reading, 0, "rows");
  // Goes to the progress line directly and so bypasses the phase check, which means it must do the
  // stop check itself. Bytes drive the line and rows are what it counts.
  read.tick = [&](uint64_t bytes, uint64_t total, uint64_t rows) {
    StopSignals::check();
    progress.setTotal(total);
    progress.update(bytes, rows);
  };
  read.phase = [&](const std::string& name) { phase(name, 0, 0); };
  // Stays empty when only the Canadian list is given; the writer then has no chosen licence and
  // feeds the others alone.
  UlsLicences uls;
  if (!o.sources.empty()) uls = readUlsLicences(o.sources, log, read);
  phase("reading the other files", 0, 0);
  std::vector<Record> ve;
  if (!o.canada.empty()) ve = readCanadaList(o.canada, log);
  // Counted now, because the records are moved away before the summary is printed. The counts of
  // zip points and counties are taken early for the same reason.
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
  // The Canadian records must follow the edited US ones, because takeEdited() tells the two groups
  // apart by position.
  touched.insert(touched.end(), std::make_move_iterator(ve.begin()), std::make_move_iterator(ve.end()));
  // Takes all the edits, unlike an update: every record is built anew here, so none carries an
  // edit yet.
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
    // Set on the licence thread and read after the join, which makes the value visible here
    // without a lock.
    std::exception_ptr licenceFailure;
    std::unique_ptr<OutputFile> state;
    if (!o.sources.empty()) {
      w.setLicencesId(licencesId);
      // The licence file is written beside the store, on a thread of its own.
      state = w.createSideFile(kLicencesFile);
      licenceFile = std::thread([&] {
        try {
          // Between the start of the thread and its join, `state` belongs to the thread.
          // `uls.licences` is read by the writer's workers as well, so neither side may change it.
          writeUlsState(uls.licences, {licencesId, ""}, [&](std::string_view bytes) { state->append(bytes); });
        } catch (...) {
          // An exception that left the thread's function would end the process, so it is carried
          // over and thrown again after the join.
          licenceFailure = std::current_exception();
        }
      });
      // No licence has changed since the base yet: the file is empty but for its ids, both the
      // same. The first update starts from it.
      w.addSideFile(kChangedLicencesFile, ulsStateBytes({}, {licencesId, licencesId}));
    }
    if (edits != before) w.addSideFile(kLocalEditsFile, localEditsText(edits));
    try {
      writer.feed(w, phase);
    } catch (...) {
      // Destroying a thread that was not joined ends the process, so it is waited for before the
      // failure goes on. A failure of the licence file as well is dropped in favour of this one.
      if (licenceFile.joinable()) licenceFile.join();
      throw;
    }
    if (licenceFile.joinable()) {
      // The order matters: join, then look at the failure, then close the file, which the thread
      // has finished with.
      licenceFile.join();
      if (licenceFailure) std::rethrow_exception(licenceFailure);
      state->close();
    }
    // Reached when the records and the licence file are both complete; a failure of either leaves
    // the block before this.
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
  if (o.reload) out << reloadServer(o.out) << "\n";
}

}  // namespace

// Options that contradict each other are refused before the lock is taken, so a mistaken command
// never waits for another one.
void runImport(const ImportOptions& o, std::ostream& out, std::ostream& err, bool terminal, FileSystem& files) {
  if (o.update && o.sources.empty()) throw std::runtime_error("--update: give the daily files to apply");
  if (o.update && (!o.canada.empty() || !o.counties.empty()))
    throw std::runtime_error("--update applies FCC daily files only; --canada and --counties need a full import");
  if (!o.update && o.sources.empty() && o.canada.empty())
    throw std::runtime_error("nothing to import: give the FCC files, --canada FILE, or both");
  // Stands before the lock, so it is in place while waiting for the folder as well as during the
  // import.
  StopSignals signals;
  try {
    // Held until the import has returned or thrown, so reading the old state and writing the new
    // one are a single step to other commands that take the lock.
    FolderLock lock(files, o.out, o.command.empty() ? "samdb import-uls --out " + o.out.string() : o.command, o.wait);
    if (o.update) runUpdate(o, out, err, terminal, files);
    else runFullImport(o, out, err, terminal, files);
  } catch (const CommandStopped& e) {
    // Thrown as the same type, so a caller can still tell a stop from a failure, with the state of
    // the folder added to the text.
    throw CommandStopped(std::string(e.what()) + ": the import was stopped; " + o.out.string() +
                         " is as it was, its new files removed");
  }
}

void runLocal(LocalAction action, const fs::path& dir, const std::string& callsign,
              const std::vector<std::string>& assignments, const LocalOptions& options, std::ostream& out,
              FileSystem& files) {
  fs::path dbFile = dir / kDatabaseFile;
  if (!files.isFile(dbFile))
    throw std::runtime_error(dir.string() + " is not a data folder: it holds no " + kDatabaseFile +
                             " (import or build it first)");
  fs::path editsFile = dir / kLocalEditsFile;
  // Reads one file and changes nothing, so it returns before the lock and the signal handling.
  if (action == LocalAction::kList) {
    for (const std::string& line : listLocalEdits(readLocalEdits(files, editsFile))) out << line << "\n";
    return;
  }
  StopSignals signals;
  FolderLock lock(files, dir, options.command.empty() ? "samdb local --data " + dir.string() : options.command,
                  options.wait);
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  // Only the records of this call sign change, as an update changes them.
  BuildInput build;
  build.records = recordsWithCallsign(dbFile, normalCallsign(callsign));
  // Kept for comparison: the functions below edit build.records in place, and the update is the
  // difference between the two lists.
  const std::vector<Record> before = build.records;
  FieldCheck check = options.cut ? FieldCheck::kCommandCut : FieldCheck::kCommand;
  // Held back until the folder has changed, so that a failed write does not print an edit as made.
  std::vector<std::string> lines;
  switch (action) {
    case LocalAction::kSet: lines = localSet(edits, build, callsign, parseAssignments(assignments), check); break;
    case LocalAction::kAdd: lines = localAdd(edits, build, callsign, parseAssignments(assignments), check); break;
    case LocalAction::kRemove: lines = localRemove(edits, build, callsign); break;
    case LocalAction::kList: break;
  }
  DataUpdate update;
  // A number that was there before and is gone now is a removal; one that remains is handled by
  // the loop below.
  for (const Record& r : before)
    if (std::none_of(build.records.begin(), build.records.end(),
                     [&](const Record& a) { return a.recordNumber == r.recordNumber; }))
      update.removed.push_back(r.recordNumber);
  for (Record& r : build.records) {
    // 0 stands for a record not numbered yet. It must get its number before the comparison, which
    // goes by number.
    if (r.recordNumber == 0) r.recordNumber = firstFreeNumber(dbFile);
    // Compared in stored form, so a difference that does not reach the file causes no write. The
    // previous call sign is compared by itself because the store takes it apart from the encoded
    // data.
    bool same = std::any_of(before.begin(), before.end(), [&](const Record& b) {
      return b.recordNumber == r.recordNumber && encodeCallRecord(storedRecord(b)) == encodeCallRecord(storedRecord(r)) &&
             b.previousCallsign == r.previousCallsign;
    });
    if (!same) update.added.push_back(r);
  }
  // The edition is stored filled out with blanks, so "MAY 25   " goes into the update as "MAY 25".
  update.edition = storedText(dbFile, "edition");
  while (!update.edition.empty() && update.edition.back() == ' ') update.edition.pop_back();
  update.sideFiles.emplace_back(kLocalEditsFile, localEditsText(edits));
  update.allowShrink = options.allowShrink;
  // After this check the change is written, and the edits file goes with the records in the same
  // update so that the two agree.
  StopSignals::check();
  updateDataFolder(update, dir, files);
  for (const std::string& line : lines) out << line << "\n";
  out << dir.string() << " changed\n";
  if (!options.reload) return;
  try {
    out << reloadServer(dir) << "\n";
  } catch (const std::runtime_error& e) {
    // The change is made; only a reload the sysop asked for fails the command.
    if (options.reloadAsked) throw;
    out << e.what() << "; the change is served from the next start of samdb serve\n";
  }
}

void addImportCommands(CLI::App& app) {
  // Shared with the callback, which runs during the parse, after this function has returned. The
  // options write straight into these fields, so the object must live as long as `app`.
  auto o = std::make_shared<ImportOptions>();
  CLI::App* imp = app.add_subcommand(
      "import-uls",
      "Build DIR from the FCC ULS amateur weekly dump (zip or folder of .dat files), then its daily files in order");
  imp->add_option("FILE", o->sources, "The weekly dump l_amat.zip, then daily files l_am_<day>.zip, in order");
  imp->add_option("--out", o->out, "Data folder to build (DIR)")->required();
  imp->add_option("--canada", o->canada, "The Canadian amateur list: amateur_delim.txt or its zip");
  imp->add_option("--counties", o->counties,
                  "Counties: zip TAB county, or the Census ZCTA-to-county relationship file");
  imp->add_option("--gazetteer", o->gazetteer,
                  "The Census Gazetteer file of zip areas (YEAR_Gaz_zcta_national.txt or its zip): a point "
                  "and grid square for each US record, in the HTTP answers");
  imp->add_option("--edition", o->edition, "Edition, at most 9 characters (default: this month and year)");
  imp->add_flag("--reload", o->reload, "Tell the samdb serve of DIR to reopen the new build");
  imp->add_flag("--update", o->update,
                "Apply the daily files FILE... to the data folder an earlier import built, without the weekly dump");
  imp->add_flag("--wait", o->wait, "When another samdb command is changing DIR, wait for it instead of failing");
  imp->add_flag("--allow-shrink", o->allowShrink,
                "Replace the build even when the new one serves fewer than half its records (or none)");
  imp->add_option("--threads", o->threads, "Threads to read and build with (default: one per CPU)");
  imp->callback([o] {
    guarded("import-uls", [&] {
      PosixFileSystem files;
      o->command = std::string("samdb import-uls") + (o->update ? " --update" : "") + " --out " + o->out.string();
      // Descriptor 2 is standard error, where the progress line goes; redirecting standard output
      // does not affect it.
      runImport(*o, std::cout, std::cerr, ::isatty(2) == 1, files);
    });
  });

  CLI::App* local = app.add_subcommand("local", "Local edits kept in DIR and applied after every import");
  // Exactly one of the actions below must be given; `samdb local` by itself is an error.
  local->require_subcommand(1);
  struct LocalArguments {
    fs::path dir;
    std::string callsign;
    std::vector<std::string> fields;
    bool noReload = false, reload = false;
    LocalOptions options;
  };
  auto add = [&](const char* name, const char* help, LocalAction action, bool withCall, bool withFields) {
    // One set of arguments for each action, kept alive by its callback, so the options of `set`
    // and `add` do not share values.
    auto l = std::make_shared<LocalArguments>();
    CLI::App* cmd = local->add_subcommand(name, help);
    cmd->add_option("--data", l->dir, "Data folder (DIR)")->required();
    if (withCall) cmd->add_option("CALL", l->callsign, "Call sign")->required();
    // The help text lists the fields from editableFields(), so a field added there appears here by
    // itself.
    if (withFields) cmd->add_option("FIELD=VALUE", l->fields, "Fields: " + [] {
      std::string s;
      for (const auto& f : editableFields()) s += (s.empty() ? "" : ", ") + f;
      return s;
    }() + (action == LocalAction::kAdd ? ", db (US or VE)" : ""))->required();
    // Listing changes nothing, so it has no use for flags about reloading, waiting or shrinking.
    if (action != LocalAction::kList) {
      cmd->add_flag("--no-reload", l->noReload, "Do not tell the samdb serve of DIR to reopen the changed folder");
      cmd->add_flag("--reload", l->reload, "Tell the samdb serve of DIR to reopen the changed folder (the default)");
      cmd->add_flag("--wait", l->options.wait, "When another samdb command is changing DIR, wait for it");
      cmd->add_flag("--allow-shrink", l->options.allowShrink,
                    "Change DIR even when it then serves fewer than half its records (or none)");
    }
    if (withFields)
      cmd->add_flag("--cut", l->options.cut, "Cut a value longer than its record field, with a warning, instead of refusing it");
    // Captured by value below: `name` and this string are gone from here when the callback runs.
    std::string label = std::string("local ") + name;
    cmd->callback([l, action, label] {
      guarded(label.c_str(), [&] {
        PosixFileSystem files;
        // Reloading is the default. With both flags given --no-reload wins, because runLocal()
        // returns before it looks at reloadAsked.
        l->options.reload = !l->noReload;
        // Separates a reload that was asked for, whose failure fails the command, from the default
        // one, whose failure is just reported.
        l->options.reloadAsked = l->reload;
        l->options.command = "samdb " + label + " " + l->callsign + " --data " + l->dir.string();
        runLocal(action, l->dir, l->callsign, l->fields, l->options, std::cout, files);
      });
    });
  };
  add("set", "Change fields of a record: samdb local set CALL FIELD=VALUE...", LocalAction::kSet, true, true);
  add("add", "Add a record: samdb local add CALL FIELD=VALUE...", LocalAction::kAdd, true, true);
  add("remove", "Drop the local edit or the added record of CALL", LocalAction::kRemove, true, false);
  add("list", "Show the local edits", LocalAction::kList, false, false);
}

}  // namespace samdb
