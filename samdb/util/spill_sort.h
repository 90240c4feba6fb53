#pragma once
// Records sorted within a bounded memory, for tables that a build or an import would
// otherwise hold whole: held in memory up to a limit, beyond it sorted in runs written
// to an unnamed scratch file, which are merged as they are read back.
//
// A record is a string of bytes; `Order` gives their order with two static functions:
//   uint64_t prefix(std::string_view record)  a number that never ranks two records
//       against their order (prefix(a) < prefix(b) only when a comes before b), such as
//       the record's first 8 bytes read big-endian when its order starts with them;
//   bool less(std::string_view a, std::string_view b)  the whole order.
// Records that neither order puts first are read back in no fixed order among
// themselves; an order that must keep them apart says so (a sequence number in them).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/util/fd.h"
#include "samdb/util/parallel.h"

namespace samdb {

// What a sort of a build or an import holds in memory at most, unless told otherwise.
inline constexpr std::size_t kSortMemory = std::size_t{16} << 20;

// The folder of scratch files, as SQLite chooses its own temporary files: the first of
// SQLITE_TMPDIR, TMPDIR, /var/tmp, /usr/tmp and /tmp that is a writable folder, else the
// working folder.
std::filesystem::path scratchFolder();

// A file of scratchFolder() that has no name, so that the system removes it when it is
// closed, also when the process is killed. A failure is a std::runtime_error naming the
// folder: "FOLDER: cannot write a scratch file: REASON".
class ScratchFile {
 public:
  ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  uint64_t size() const { return size_; }
  void append(std::string_view bytes);
  // Up to `n` bytes from `offset` into `into`; the count read, 0 at the end.
  std::size_t read(uint64_t offset, char* into, std::size_t n) const;

 private:
  std::filesystem::path folder_;
  Fd fd_;
  uint64_t size_ = 0;
};

namespace spill {

// One record of a sorted run, from its place in the scratch file: a 4-byte length
// (little-endian), then the bytes. A run's records are read into a buffer of their own.
class RunCursor {
 public:
  RunCursor(const ScratchFile& file, uint64_t begin, uint64_t end) : file_(&file), at_(begin), end_(end) {}
  // The next record, valid until the next call; false at the end of the run.
  bool next(std::string_view& record);

 private:
  bool fill(std::size_t needed);

  const ScratchFile* file_;
  uint64_t at_, end_;  // the part of the run not yet in the buffer
  std::string buffer_;
  std::size_t used_ = 0;  // of the buffer, already handed out
};

struct Run {
  uint64_t begin, end;
};

}  // namespace spill

template <typename Order>
class SpillSort {
 public:
  // `memoryLimit`: the bytes of records (and 16 bytes each beside them) held at most;
  // `threads` sort a run side by side.
  explicit SpillSort(std::size_t memoryLimit, unsigned threads = 1) : limit_(memoryLimit), threads_(threads) {}

  void add(std::string_view record) {
    if (record.size() > UINT32_MAX) throw std::length_error("a record of over 4 GiB to sort");
    if (!entries_.empty() && held() + record.size() + sizeof(Entry) > limit_) spill();
    if (arena_.size() + record.size() > UINT32_MAX) spill();
    entries_.push_back(
        {Order::prefix(record), static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(record.size())});
    arena_.append(record);
    ++count_;
  }

  uint64_t count() const { return count_; }
  // Whether runs went to the scratch file.
  bool spilled() const { return file_ != nullptr; }

  // No more records: what is held is sorted and, when runs were written, written too.
  void finish() {
    if (file_) {
      if (!entries_.empty()) spill();
      std::string().swap(arena_);
      std::vector<Entry>().swap(entries_);
    } else {
      sortHeld();
    }
  }

  // The records in order, after finish(); any number of readers, also side by side.
  class Reader {
   public:
    // The next record, valid until the next call; false after the last.
    bool next(std::string_view& record) {
      if (!sort_->file_) {
        if (at_ >= sort_->entries_.size()) return false;
        record = sort_->recordOf(sort_->entries_[at_++]);
        return true;
      }
      if (last_) {
        // The run of the record handed out last moves on; while it still comes first, as
        // in runs that hardly overlap, no other run is looked at.
        std::size_t run = *last_;
        last_.reset();
        if (cursors_[run].next(heads_[run])) {
          prefixes_[run] = Order::prefix(heads_[run]);
          if (heap_.empty() || !comesBefore(heap_.front(), run)) {
            record = heads_[run];
            last_ = run;
            return true;
          }
          push(run);
        }
      }
      if (heap_.empty()) return false;
      std::pop_heap(heap_.begin(), heap_.end(), later());
      std::size_t run = heap_.back();
      heap_.pop_back();
      record = heads_[run];
      last_ = run;
      return true;
    }

   private:
    friend class SpillSort;
    explicit Reader(const SpillSort& sort) : sort_(&sort) {
      if (!sort.file_) return;
      for (const spill::Run& r : sort.runs_) cursors_.emplace_back(*sort.file_, r.begin, r.end);
      heads_.resize(cursors_.size());
      prefixes_.resize(cursors_.size());
      for (std::size_t run = 0; run < cursors_.size(); ++run)
        if (cursors_[run].next(heads_[run])) {
          prefixes_[run] = Order::prefix(heads_[run]);
          push(run);
        }
    }
    // Whether the current record of run `a` comes before that of run `b`.
    bool comesBefore(std::size_t a, std::size_t b) const {
      return prefixes_[a] != prefixes_[b] ? prefixes_[a] < prefixes_[b] : Order::less(heads_[a], heads_[b]);
    }
    // Orders the heap so that its top is the run of the first record.
    auto later() const {
      return [this](std::size_t a, std::size_t b) { return comesBefore(b, a); };
    }
    void push(std::size_t run) {
      heap_.push_back(run);
      std::push_heap(heap_.begin(), heap_.end(), later());
    }

    const SpillSort* sort_;
    std::size_t at_ = 0;
    std::vector<spill::RunCursor> cursors_;
    std::vector<std::string_view> heads_;  // each run's current record
    std::vector<uint64_t> prefixes_;       // and its prefix
    std::vector<std::size_t> heap_;
    std::optional<std::size_t> last_;
  };

  Reader reader() const { return Reader(*this); }

 private:
  struct Entry {
    uint64_t prefix;
    uint32_t offset, size;
  };

  std::size_t held() const { return arena_.size() + entries_.size() * sizeof(Entry); }
  std::string_view recordOf(const Entry& e) const { return std::string_view(arena_).substr(e.offset, e.size); }

  // Records added in their order are left as they are.
  void sortHeld() {
    auto less = [this](const Entry& a, const Entry& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : Order::less(recordOf(a), recordOf(b));
    };
    if (!std::is_sorted(entries_.begin(), entries_.end(), less)) parallelSort(entries_, threads_, less);
  }

  // What is held, sorted, as a new run at the end of the scratch file.
  void spill() {
    if (entries_.empty()) return;
    if (!file_) file_ = std::make_unique<ScratchFile>();
    sortHeld();
    uint64_t begin = file_->size();
    std::string out;
    out.reserve(kWriteChunk + 4);
    for (const Entry& e : entries_) {
      if (!out.empty() && out.size() + 4 + e.size > kWriteChunk) {
        file_->append(out);
        out.clear();
      }
      for (int k = 0; k < 4; ++k) out += static_cast<char>(e.size >> (8 * k));
      out.append(recordOf(e));
    }
    file_->append(out);
    runs_.push_back({begin, file_->size()});
    arena_.clear();
    entries_.clear();
  }

  static constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

  std::size_t limit_;
  unsigned threads_;
  std::string arena_;
  std::vector<Entry> entries_;
  uint64_t count_ = 0;
  std::unique_ptr<ScratchFile> file_;
  std::vector<spill::Run> runs_;
};

// Numbers written big-endian into records, so that their bytes sort as the numbers do.
inline void putBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>(value >> (8 * k));
}
inline uint64_t getBigEndian(std::string_view in, std::size_t at, int bytes) {
  uint64_t value = 0;
  for (int k = 0; k < bytes; ++k)
    value = value << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(k)]);
  return value;
}
// The first 8 bytes of `record` (zeros past its end) as a big-endian number.
inline uint64_t leadingBytes(std::string_view record) {
  uint64_t value = 0;
  for (std::size_t k = 0; k < 8; ++k)
    value = value << 8 | (k < record.size() ? static_cast<unsigned char>(record[k]) : 0);
  return value;
}

}  // namespace samdb
