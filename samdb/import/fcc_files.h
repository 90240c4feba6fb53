#pragma once
// The FCC files of an import known by their own dates, never by file times or names: when
// each was made, and which of them an import takes and in which order; the record of
// those imported is samdb/folder/imported_files.h.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/folder/imported_files.h"

namespace samdb {

struct FccFile {
  std::filesystem::path path;
  std::string name;  // what lines and the record call it: the file's name
  std::optional<FileDate> made;
  DatedBy datedBy = DatedBy::kNone;
  std::string countsProblem;  // when not dated by its counts: why ("it holds no counts file")
  std::string digest;         // 16 hex digits
};

// When `source` (a zip archive or a folder of .dat files) was made: the first line of its
// counts member, else the latest grant, cancellation, effective or last action date of its
// HD rows (expiry dates lie ahead), else none; and the digest of its bytes (of a folder:
// its counts, HD, EN and AM files). Throws std::runtime_error when it cannot be read.
FccFile examineFccFile(const std::filesystem::path& source);

// A 64-bit digest of bytes fed in pieces, as 16 hex digits; not for security.
class Digest {
 public:
  void feed(std::string_view bytes);
  std::string hex() const;

 private:
  uint64_t state_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                        0x27D4EB2F165667C5ull};
  unsigned char tail_[32] = {};
  std::size_t tailSize_ = 0;
  uint64_t total_ = 0;
};

enum class ImportMode {
  kFull,     // the first file is the weekly dump, imported in full
  kUpdate,   // every file is a daily file, applied to the folder's import
  kNewOnly,  // the first file is the weekly dump, imported only when newer than the folder's
};

struct ImportPlan {
  bool full = false;               // a full import of sources[0], the weekly dump
  std::vector<FccFile> sources;    // what to read, in order; no daily file: nothing to do
  std::vector<std::string> lines;  // for the sysop: each file skipped or dated otherwise, and why
  ImportedFiles record;            // the folder's record once they are imported (licencesId unset)
};

// Chooses from `files` (the weekly dump first, except for kUpdate) what an import of a
// folder whose record is `before` takes: the weekly dump when asked (kFull), or when it
// is not the one recorded and not older (kNewOnly); then every daily file made after that
// weekly dump (the same day, when a date is a day only) and not applied yet, oldest first,
// a file given twice once, one with no date last. `appliedAt` is the time to record.
ImportPlan planImport(ImportMode mode, const std::optional<ImportedFiles>& before, std::vector<FccFile> files,
                      const std::string& appliedAt);

}  // namespace samdb
