#pragma once
// A full read of licence files on many threads: the HD, EN and AM files of every source
// unpacked and split side by side, their lines mapped to rows by workers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "samdb/folder/record.h"
#include "samdb/import/import_log.h"
#include "samdb/import/licences.h"

namespace samdb {

// How a full read of licence files runs: on `threads` threads beside the three that
// unpack and split the HD, EN and AM files, with `tick` called about ten times a second
// on the calling thread with the bytes read of all files, their size (0 when not known)
// and the rows read; `tick` may throw to stop the read.
struct UlsReadOptions {
  unsigned threads = 1;
  std::function<void(uint64_t bytes, uint64_t total, uint64_t rows)> tick;
  std::function<void(const std::string& phase)> phase;  // when the rows are joined and chosen
};

struct UlsLicences {
  std::vector<UlsLicence> licences;  // by identifier, each call sign's current one chosen
  UlsCounts counts;
  std::vector<std::string> withoutName;  // call signs of chosen licences without an EN row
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
  std::string state;            // ulsStateBytes of every licence read, as the base
};

// readUlsLicences, with the records of the chosen licences and the licence file.
UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                          const std::string& buildId = {}, const UlsReadOptions& options = {});

}  // namespace samdb
