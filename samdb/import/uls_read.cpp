#include "samdb/import/uls_read.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "samdb/import/licence_state.h"
#include "samdb/import/source_files.h"
#include "samdb/util/parallel.h"
#include "samdb/util/task_queue.h"

namespace samdb {

namespace {

constexpr std::size_t kBatchRows = 4096;

// Well-formed lines of one file, as split by its reader, to be mapped on a worker.
struct LineBatch {
  std::string bytes;
  std::vector<std::pair<uint64_t, uint32_t>> lines;  // line number, end offset in bytes
};

template <typename Row>
struct BatchResult {
  std::size_t source = 0;
  std::vector<Row> rows;
  DefectList defects;
};

// Thrown inside the reading threads when the read was stopped.
struct ReadStopped {};

// What the readers and workers share.
struct ReadState {
  explicit ReadState(std::size_t queueLimit) : queue(queueLimit) {}
  TaskQueue queue;
  std::atomic<uint64_t> bytes{0}, total{0}, rows{0};
  std::mutex mutex;
  std::exception_ptr failure;
  void fail(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = e;
    }
    queue.stop();
  }
};

// Reads one file kind of every source on its own thread, handing batches of lines to the
// workers, which map them to rows with `map`.
template <typename Row>
class KindReader {
 public:
  using Map = std::optional<Row> (*)(const UlsFields&, const std::string&, uint64_t, DefectSink&);

  KindReader(const FileKind& kind, Map map) : kind_(kind), map_(map) {}

  void run(const std::vector<std::filesystem::path>& sources, ReadState& state) {
    lineDefects_.resize(sources.size());
    labels_.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) readSource(sources[i], i, state);
  }

  // The rows of every source in the order read, and the bad lines told to `log`, file by
  // file in line order.
  std::vector<Row> finish(ImportLog& log) {
    std::size_t count = 0;
    for (const auto& r : results_) count += r.rows.size();
    std::vector<Row> rows;
    rows.reserve(count);
    for (std::size_t source = 0; source < labels_.size(); ++source) {
      std::vector<DefectList::Note> notes = std::move(lineDefects_[source].notes);
      for (auto& r : results_) {
        if (r.source != source) continue;
        for (auto& note : r.defects.notes) notes.push_back(std::move(note));
        for (Row& row : r.rows) rows.push_back(std::move(row));
        std::vector<Row>().swap(r.rows);
      }
      std::stable_sort(notes.begin(), notes.end(),
                       [](const DefectList::Note& a, const DefectList::Note& b) { return a.line < b.line; });
      for (const auto& n : notes) n.tell(log);
    }
    results_.clear();
    return rows;
  }

 private:
  void readSource(const std::filesystem::path& source, std::size_t index, ReadState& state) {
    std::optional<UlsLineReader> reader;
    auto batch = std::make_unique<LineBatch>();
    auto dispatch = [&] {
      if (batch->lines.empty()) return;
      auto* slot = &results_.emplace_back();
      slot->source = index;
      std::shared_ptr<LineBatch> work(std::move(batch));
      const std::string& label = labels_[index];
      Map map = map_;
      bool queued = state.queue.push([work, slot, &label, map] {
        UlsFields fields;
        std::size_t start = 0;
        slot->rows.reserve(work->lines.size());
        for (const auto& [line, end] : work->lines) {
          splitUlsFields(std::string_view(work->bytes).substr(start, end - start), fields);
          if (auto row = map(fields, label, line, slot->defects)) slot->rows.push_back(std::move(*row));
          start = end;
        }
      });
      if (!queued) throw ReadStopped{};
      batch = std::make_unique<LineBatch>();
    };
    bool found = readSourceFile(
        source, kind_.name,
        [&](const SourceEntry& e) {
          labels_[index] = e.label;
          state.total += e.size;
          reader.emplace(e.label, kind_.type, kind_.width, lineDefects_[index],
                         [&](const UlsFields& f, uint64_t line) {
                           std::string_view first = f.field[0], last = f.field[f.count - 1];
                           batch->bytes.append(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
                           batch->lines.emplace_back(line, static_cast<uint32_t>(batch->bytes.size()));
                           ++state.rows;
                           if (batch->lines.size() >= kBatchRows) dispatch();
                         });
        },
        [&](std::string_view chunk) {
          if (state.queue.stopped()) throw ReadStopped{};
          reader->feed(chunk);
          state.bytes += chunk.size();
        });
    if (!found) {
      if (index == 0) throw std::runtime_error(source.string() + ": holds no " + kind_.name);
      return;
    }
    reader->finish();
    dispatch();
  }

  // The fields of a line that the reader found well-formed.
  const FileKind& kind_;
  Map map_;
  std::vector<std::string> labels_;
  std::vector<DefectList> lineDefects_;  // by source
  std::deque<BatchResult<Row>> results_;
};

// Sorts rows by identifier keeping the order of equal ones, then keeps the last row of
// each identifier: a daily row replaces the earlier one.
template <typename Row>
void keepLastRows(std::vector<Row>& rows, unsigned threads) {
  auto byUsi = [](const Row& a, const Row& b) { return a.usi < b.usi; };
  if (!std::is_sorted(rows.begin(), rows.end(), byUsi)) {
    // The position breaks ties, so that an unstable sort keeps the order of equal ones.
    std::vector<std::pair<uint64_t, uint32_t>> keys(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) keys[k] = {uint64_t{rows[k].usi} << 32 | k, static_cast<uint32_t>(k)};
    parallelSort(keys, threads, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
    rows = std::move(sorted);
  }
  std::size_t out = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k + 1 < rows.size() && rows[k + 1].usi == rows[k].usi) continue;
    if (out != k) rows[out] = std::move(rows[k]);
    ++out;
  }
  rows.resize(out);
}

}  // namespace

UlsLicences readUlsLicences(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                            const UlsReadOptions& options) {
  UlsLicences result;
  if (sources.empty()) return result;
  unsigned threads = std::max(1u, options.threads);
  ReadState state(2 * threads + 3);
  KindReader<UlsLicence> hdReader(kHd, &headerRow);
  KindReader<EntityRow> enReader(kEn, &entityRow);
  KindReader<AmateurRow> amReader(kAm, &amateurRow);
  std::vector<std::thread> readers, workers;
  readers.reserve(3);
  workers.reserve(threads);
  std::atomic<int> running{3};
  std::mutex doneMutex;
  std::condition_variable done;
  auto reading = [&](auto& reader) {
    return [&] {
      try {
        reader.run(sources, state);
      } catch (const ReadStopped&) {
      } catch (...) {
        state.fail(std::current_exception());
      }
      std::lock_guard lock(doneMutex);
      if (--running == 0) state.queue.close();
      done.notify_all();
    };
  };
  auto working = [&] {
    std::function<void()> task;
    while (state.queue.pop(task)) {
      try {
        task();
      } catch (...) {
        state.fail(std::current_exception());
      }
    }
  };
  auto joinAll = [&] {
    for (std::thread& t : readers) t.join();
    for (std::thread& t : workers) t.join();
  };
  try {
    readers.emplace_back(reading(hdReader));
    readers.emplace_back(reading(enReader));
    readers.emplace_back(reading(amReader));
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(working);
    for (;;) {
      {
        std::unique_lock lock(doneMutex);
        if (done.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) break;
      }
      if (options.tick) options.tick(state.bytes, state.total, state.rows);
    }
  } catch (...) {
    state.queue.stop();
    joinAll();
    throw;
  }
  joinAll();
  if (state.failure) std::rethrow_exception(state.failure);
  if (options.tick) options.tick(state.bytes, state.total, state.rows);

  if (options.phase) options.phase("choosing records");
  std::vector<UlsLicence> headers = hdReader.finish(log);
  std::vector<EntityRow> entities = enReader.finish(log);
  std::vector<AmateurRow> amateurs = amReader.finish(log);
  // The three sorts side by side.
  parallelFor(3, threads, [&](std::size_t k) {
    if (k == 0) keepLastRows(headers, threads);
    if (k == 1) keepLastRows(entities, threads);
    if (k == 2) keepLastRows(amateurs, threads);
  });
  // Each licence takes its EN and AM rows, in pieces side by side.
  std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(threads * 4, headers.size() / 16384));
  parallelFor(pieces, threads, [&](std::size_t p) {
    std::size_t first = headers.size() * p / pieces, last = headers.size() * (p + 1) / pieces;
    if (first == last) return;
    auto from = [&](auto& rows) {
      return std::lower_bound(rows.begin(), rows.end(), headers[first].usi,
                              [](const auto& row, uint32_t usi) { return row.usi < usi; });
    };
    auto e = from(entities);
    auto a = from(amateurs);
    for (std::size_t k = first; k < last; ++k) {
      UlsLicence& l = headers[k];
      while (e != entities.end() && e->usi < l.usi) ++e;
      while (a != amateurs.end() && a->usi < l.usi) ++a;
      if (e != entities.end() && e->usi == l.usi) {
        // The licence has no text yet: the row's names become it.
        l.applicant = e->applicant;
        l.flags |= UlsLicence::kHasEntity;
        l.text = std::move(e->names);
        l.text += '\0';
        if (l.text.find_first_not_of('\0') == std::string::npos) l.text.clear();
      }
      if (a != amateurs.end() && a->usi == l.usi) applyAmateur(l, *a);
    }
  });
  std::vector<EntityRow>().swap(entities);
  std::vector<AmateurRow>().swap(amateurs);
  // What the threads freed goes back to the system.
  ::malloc_trim(0);

  result.counts = chooseLicences(headers, threads);
  result.licences = std::move(headers);
  for (const UlsLicence& l : result.licences)
    if ((l.flags & UlsLicence::kChosen) && !(l.flags & UlsLicence::kHasEntity))
      result.withoutName.emplace_back(callOf(l));
  return result;
}

UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                          const std::string& buildId, const UlsReadOptions& options) {
  if (sources.empty()) return {};
  UlsLicences read = readUlsLicences(sources, log, options);
  UlsImportResult result;
  result.counts = read.counts;
  for (const UlsLicence& l : read.licences)
    if (l.flags & UlsLicence::kChosen) result.records.push_back(ulsRecord(l));
  result.state = ulsStateBytes(read.licences, {buildId, ""});
  return result;
}

}  // namespace samdb
