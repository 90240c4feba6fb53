#pragma once
// A full read of licence files on many threads: the HD, EN and AM files of every source
// unpacked and split side by side, their lines mapped to rows by workers; the rows sorted
// by licence within a bounded memory, and the licences joined from them each time they
// are read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "samdb/folder/record.h"
#include "samdb/import/import_log.h"
#include "samdb/import/licences.h"
#include "samdb/util/spill_sort.h"

namespace samdb {

// How a full read of licence files runs: on `threads` threads beside the three that
// unpack and split the HD, EN and AM files, with `tick` called about ten times a second
// on the calling thread with the bytes read of all files, their size (0 when not known)
// and the rows read; `tick` may throw to stop the read. The rows are sorted by identifier
// within `sortMemory` bytes a sort, beyond which they go through scratch files
// (samdb/util/spill_sort.h); the result does not depend on it.
struct UlsReadOptions {
  unsigned threads = 1;
  std::size_t sortMemory = kSortMemory;
  std::function<void(uint64_t bytes, uint64_t total, uint64_t rows)> tick;
  std::function<void(const std::string& phase)> phase;  // when the rows are joined and chosen
  // Call signs whose chosen licences are kept whole (UlsLicences::kept).
  std::vector<std::string> keepCalls;
};

// A chosen licence kept whole, with its place among the chosen licences.
struct KeptLicence {
  UlsLicence licence;
  uint64_t rank = 0;
};

class UlsRows;

// The licences of a full read. They are not held: each read of them (licences()) joins
// them again from the sorted rows, which the read left in memory or in scratch files.
class UlsLicences {
 public:
  UlsLicences();
  ~UlsLicences();
  UlsLicences(UlsLicences&&) noexcept;
  UlsLicences& operator=(UlsLicences&&) noexcept;

  UlsCounts counts;
  std::vector<std::string> withoutName;  // call signs of chosen licences without an EN row
  std::vector<KeptLicence> kept;         // the chosen licences of keepCalls, by identifier

  // Every licence by rising identifier, each call sign's current one chosen.
  class Cursor {
   public:
    ~Cursor();
    Cursor(Cursor&&) noexcept;
    // The next licence; false after the last.
    bool next(UlsLicence& licence);

   private:
    friend class UlsLicences;
    struct Join;
    Cursor(const UlsRows* rows, const std::vector<uint8_t>* flags);
    std::unique_ptr<Join> join_;
    const std::vector<uint8_t>* flags_;
    std::size_t index_ = 0;
  };
  Cursor licences() const;

 private:
  friend UlsLicences readUlsLicences(const std::vector<std::filesystem::path>&, ImportLog&, const UlsReadOptions&);
  Cursor joined() const { return Cursor(rows_.get(), nullptr); }  // their flags as the rows give them
  std::unique_ptr<UlsRows> rows_;
  std::vector<uint8_t> flags_;  // of each licence, by identifier
};

// Reads the weekly dump `sources[0]` and then the daily files after it, in order (each a
// zip archive or a folder of .dat files); a daily row replaces the earlier row of the
// same file kind for its licence. Bad lines go to the log, in the order of the files and
// their lines, and are skipped. Throws std::runtime_error when a source cannot be read or
// the weekly dump lacks HD, EN or AM. The result does not depend on `threads`.
UlsLicences readUlsLicences(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                            const UlsReadOptions& options = {});

struct UlsImportResult {
  std::vector<Record> records;  // US records numbered by their licence's identifier
  UlsCounts counts;
  std::string state;  // ulsStateBytes of every licence read, as the base
};

// readUlsLicences, with the records of the chosen licences and the licence file.
UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                          const std::string& buildId = {}, const UlsReadOptions& options = {});

}  // namespace samdb
