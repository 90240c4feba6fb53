#include "samdb/import/uls_read.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "samdb/import/licence_state.h"
#include "samdb/import/source_files.h"
#include "samdb/util/parallel.h"
#include "samdb/util/spill_sort.h"
#include "samdb/util/task_queue.h"

namespace samdb {

namespace {

constexpr std::size_t kBatchRows = 4096;
// A row's place among the rows of its kind is a 4-byte number: its batch and its line there.
constexpr uint64_t kMaxBatches = (uint64_t{1} << 32) / kBatchRows;

// A row of one file kind as sorted: its licence's identifier and its place among the rows
// of that kind, read in order (4 bytes each, big-endian), then what the kind gives:
//   HD  the call sign (6 bytes, blank-padded), the status, the grant and the expiry date
//       (4 bytes each, big-endian)
//   EN  the applicant type, then the names as EntityRow holds them
//   AM  the operator class, then the previous call sign (6 bytes, NUL-padded)
// So a licence's later rows (a daily file's) come after its earlier ones.
struct RowOrder {
  static uint64_t prefix(std::string_view r) { return leadingBytes(r); }
  static bool less(std::string_view, std::string_view) { return false; }  // the prefix is the whole order
};
using RowSort = SpillSort<RowOrder>;
constexpr std::size_t kRowHead = 8;

uint32_t rowUsi(std::string_view row) { return static_cast<uint32_t>(getBigEndian(row, 0, 4)); }

void putRowHead(std::string& out, uint32_t usi, uint32_t place) {
  putBigEndian(out, usi, 4);
  putBigEndian(out, place, 4);
}
void putRow(std::string& out, uint32_t place, const UlsLicence& header) {
  putRowHead(out, header.usi, place);
  out.append(header.call.data(), header.call.size());
  out += header.status;
  putBigEndian(out, static_cast<uint32_t>(header.grant), 4);
  putBigEndian(out, static_cast<uint32_t>(header.expiry), 4);
}
void putRow(std::string& out, uint32_t place, const EntityRow& entity) {
  putRowHead(out, entity.usi, place);
  out += entity.applicant;
  out += entity.names;
}
void putRow(std::string& out, uint32_t place, const AmateurRow& amateur) {
  putRowHead(out, amateur.usi, place);
  out += amateur.operatorClass;
  out.append(amateur.previous.data(), amateur.previous.size());
}

// Well-formed lines of one file, as split by its reader, to be mapped on a worker.
struct LineBatch {
  std::string bytes;
  std::vector<std::pair<uint64_t, uint32_t>> lines;  // line number, end offset in bytes
};

// The bad lines a worker found in one batch.
struct BatchDefects {
  std::size_t source = 0;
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
// workers, which map them to rows with `map` and add them to the kind's sort.
template <typename Row>
class KindReader {
 public:
  using Map = std::optional<Row> (*)(const UlsFields&, const std::string&, uint64_t, DefectSink&);

  KindReader(const FileKind& kind, Map map, RowSort& sort) : kind_(kind), map_(map), sort_(sort) {}

  void run(const std::vector<std::filesystem::path>& sources, ReadState& state) {
    lineDefects_.resize(sources.size());
    labels_.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) readSource(sources[i], i, state);
  }

  // Tells the bad lines to `log`, file by file in line order.
  void tell(ImportLog& log) {
    for (std::size_t source = 0; source < labels_.size(); ++source) {
      std::vector<DefectList::Note> notes = std::move(lineDefects_[source].notes);
      for (auto& r : results_)
        if (r.source == source)
          for (auto& note : r.defects.notes) notes.push_back(std::move(note));
      std::stable_sort(notes.begin(), notes.end(),
                       [](const DefectList::Note& a, const DefectList::Note& b) { return a.line < b.line; });
      for (const auto& n : notes) n.tell(log);
    }
    results_.clear();
  }

 private:
  void readSource(const std::filesystem::path& source, std::size_t index, ReadState& state) {
    std::optional<UlsLineReader> reader;
    auto batch = std::make_unique<LineBatch>();
    auto dispatch = [&] {
      if (batch->lines.empty()) return;
      if (batches_ == kMaxBatches) throw std::runtime_error(labels_[index] + ": more lines than an import reads");
      uint64_t number = batches_++;
      auto* slot = &results_.emplace_back();
      slot->source = index;
      std::shared_ptr<LineBatch> work(std::move(batch));
      const std::string& label = labels_[index];
      bool queued = state.queue.push([this, work, slot, &label, number] {
        UlsFields fields;
        MappedRows rows;
        std::size_t start = 0;
        auto first = static_cast<uint32_t>(number * kBatchRows);
        for (std::size_t k = 0; k < work->lines.size(); ++k) {
          auto [line, end] = work->lines[k];
          splitUlsFields(std::string_view(work->bytes).substr(start, end - start), fields);
          if (auto row = map_(fields, label, line, slot->defects)) {
            putRow(rows.bytes, first + static_cast<uint32_t>(k), *row);
            rows.ends.push_back(rows.bytes.size());
          }
          start = end;
        }
        add(number, std::move(rows));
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
                           batch->bytes.append(first.data(),
                                               static_cast<std::size_t>(last.data() + last.size() - first.data()));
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

  // The rows of one batch, one after another.
  struct MappedRows {
    std::string bytes;
    std::vector<std::size_t> ends;
  };

  // Adds the rows of batch `number` to the sort once those of every earlier batch are in,
  // so that the sort takes them in the order of the files: for files in the order of
  // their licences, as the FCC writes them, a sort with nothing to sort.
  void add(uint64_t number, MappedRows rows) {
    std::lock_guard lock(sortMutex_);
    if (number != added_) {
      waiting_.emplace(number, std::move(rows));
      return;
    }
    for (;;) {
      std::size_t from = 0;
      for (std::size_t to : rows.ends) {
        sort_.add(std::string_view(rows.bytes).substr(from, to - from));
        from = to;
      }
      auto next = waiting_.find(++added_);
      if (next == waiting_.end()) return;
      rows = std::move(next->second);
      waiting_.erase(next);
    }
  }

  const FileKind& kind_;
  Map map_;
  RowSort& sort_;
  std::mutex sortMutex_;
  uint64_t added_ = 0;                      // batches whose rows are in the sort
  std::map<uint64_t, MappedRows> waiting_;  // later batches mapped before an earlier one
  uint64_t batches_ = 0;
  std::vector<std::string> labels_;
  std::vector<DefectList> lineDefects_;  // by source
  std::deque<BatchDefects> results_;
};

// The rows of one kind, one licence at a time: of the rows of a licence, the last.
class LastRows {
 public:
  explicit LastRows(const RowSort& sort) : reader_(sort.reader()) { more_ = reader_.next(next_); }

  // The last row of the next licence that has one.
  bool next(std::string& row) {
    if (!more_) return false;
    uint32_t usi = rowUsi(next_);
    do {
      row.assign(next_);
      more_ = reader_.next(next_);
    } while (more_ && rowUsi(next_) == usi);
    return true;
  }
  // The last row of licence `usi`, if it has one; licences are asked for by rising identifier.
  bool of(uint32_t usi, std::string& row) {
    while (more_ && rowUsi(next_) < usi) more_ = reader_.next(next_);
    return more_ && rowUsi(next_) == usi && next(row);
  }

 private:
  RowSort::Reader reader_;
  std::string_view next_;
  bool more_ = false;
};

}  // namespace

// The rows of every file kind, sorted by licence.
class UlsRows {
 public:
  UlsRows(std::size_t memory, unsigned threads) : hd(memory, threads), en(memory, threads), am(memory, threads) {}
  RowSort hd, en, am;
};

struct UlsLicences::Cursor::Join {
  explicit Join(const UlsRows& rows) : hd(rows.hd), en(rows.en), am(rows.am) {}
  LastRows hd, en, am;
  std::string header, entity, amateur;
};

UlsLicences::Cursor::Cursor(const UlsRows* rows, const std::vector<uint8_t>* flags)
    : join_(rows ? std::make_unique<Join>(*rows) : nullptr), flags_(flags) {}
UlsLicences::Cursor::~Cursor() = default;
UlsLicences::Cursor::Cursor(Cursor&&) noexcept = default;

bool UlsLicences::Cursor::next(UlsLicence& l) {
  if (!join_ || !join_->hd.next(join_->header)) return false;
  const std::string& h = join_->header;
  l.usi = rowUsi(h);
  std::copy(h.begin() + kRowHead, h.begin() + kRowHead + 6, l.call.begin());
  l.status = h[kRowHead + 6];
  l.grant = static_cast<int32_t>(getBigEndian(h, kRowHead + 7, 4));
  l.expiry = static_cast<int32_t>(getBigEndian(h, kRowHead + 11, 4));
  l.applicant = ' ';
  l.operatorClass = ' ';
  l.flags = 0;
  l.text.clear();
  if (join_->en.of(l.usi, join_->entity)) {
    // The licence has no text yet: the row's names become it.
    l.applicant = join_->entity[kRowHead];
    l.flags |= UlsLicence::kHasEntity;
    l.text.assign(join_->entity, kRowHead + 1);
    l.text += '\0';
    if (l.text.find_first_not_of('\0') == std::string::npos) l.text.clear();
  }
  if (join_->am.of(l.usi, join_->amateur)) {
    AmateurRow row{l.usi, join_->amateur[kRowHead], {}};
    std::copy(join_->amateur.begin() + kRowHead + 1, join_->amateur.begin() + kRowHead + 7, row.previous.begin());
    applyAmateur(l, row);
  }
  if (flags_) {
    if (index_ >= flags_->size()) throw std::logic_error("more licences than were read");
    l.flags = (*flags_)[index_++];
  }
  return true;
}

UlsLicences::UlsLicences() = default;
UlsLicences::~UlsLicences() = default;
UlsLicences::UlsLicences(UlsLicences&&) noexcept = default;
UlsLicences& UlsLicences::operator=(UlsLicences&&) noexcept = default;

UlsLicences::Cursor UlsLicences::licences() const { return Cursor(rows_.get(), &flags_); }

UlsLicences readUlsLicences(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                            const UlsReadOptions& options) {
  UlsLicences result;
  if (sources.empty()) return result;
  unsigned threads = std::max(1u, options.threads);
  result.rows_ = std::make_unique<UlsRows>(options.sortMemory, threads);
  UlsRows& rows = *result.rows_;
  ReadState state(2 * threads + 3);
  KindReader<UlsLicence> hdReader(kHd, &headerRow, rows.hd);
  KindReader<EntityRow> enReader(kEn, &entityRow, rows.en);
  KindReader<AmateurRow> amReader(kAm, &amateurRow, rows.am);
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
  hdReader.tell(log);
  enReader.tell(log);
  amReader.tell(log);
  // The three sorts end side by side.
  parallelFor(3, threads, [&](std::size_t k) {
    if (k == 0) rows.hd.finish();
    if (k == 1) rows.en.finish();
    if (k == 2) rows.am.finish();
  });
  // What the threads freed goes back to the system.
  ::malloc_trim(0);

  // One pass over the licences gathers what the choice needs.
  LicenceChoice choice(options.sortMemory, threads);
  std::vector<std::pair<uint32_t, std::array<char, 6>>> unnamed;  // licences without an EN row
  std::vector<std::pair<uint32_t, UlsLicence>> kept;
  const std::unordered_set<std::string> keepCalls(options.keepCalls.begin(), options.keepCalls.end());
  {
    UlsLicences::Cursor licences = result.joined();
    UlsLicence l;
    for (uint32_t i = 0; licences.next(l); ++i) {
      choice.add(l);
      if (!(l.flags & UlsLicence::kHasEntity)) unnamed.emplace_back(i, l.call);
      if (!keepCalls.empty() && keepCalls.count(std::string(callOf(l)))) kept.emplace_back(i, l);
    }
  }
  std::vector<uint8_t>& flags = result.flags_;
  flags = choice.choose(result.counts);
  uint64_t rank = 0;
  auto keep = kept.begin();
  for (uint32_t i = 0; i < flags.size(); ++i) {
    if (!(flags[i] & UlsLicence::kChosen)) continue;
    while (keep != kept.end() && keep->first < i) ++keep;
    if (keep != kept.end() && keep->first == i) {
      keep->second.flags = flags[i];
      result.kept.push_back({std::move(keep->second), rank});
    }
    ++rank;
  }
  for (const auto& [i, call] : unnamed)
    if (flags[i] & UlsLicence::kChosen) {
      std::string_view v(call.data(), call.size());
      result.withoutName.emplace_back(v.substr(0, v.find(' ')));
    }
  return result;
}

UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                          const std::string& buildId, const UlsReadOptions& options) {
  if (sources.empty()) return {};
  UlsLicences read = readUlsLicences(sources, log, options);
  UlsImportResult result;
  result.counts = read.counts;
  UlsStateWriter state({buildId, ""}, static_cast<uint32_t>(read.counts.licences),
                       [&](std::string_view bytes) { result.state.append(bytes); });
  auto licences = read.licences();
  for (UlsLicence l; licences.next(l);) {
    state.add(l);
    if (l.flags & UlsLicence::kChosen) result.records.push_back(ulsRecord(l));
  }
  state.finish();
  return result;
}

}  // namespace samdb
