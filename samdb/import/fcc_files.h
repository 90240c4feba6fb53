#pragma once
// The FCC files of an import known by their own dates, never by file times or names: when
// each was made, which of them an import takes and in which order, and the record a data
// folder keeps of the weekly dump and the daily files applied to it (DIR/uls-imported.tsv,
// written with the build it describes).
//
// The record's text: a first line "samdb-imported" TAB 1 TAB the licences identity of the
// sam.db it goes with (a record of another sam.db is stale), then one line per file:
//   kind TAB made TAB dated-by TAB digest TAB applied TAB name
// kind "weekly" (at most one, first) or "daily" (in the order applied); made as
// FileDate::text() or empty; dated-by "counts", "hd" or "none"; digest 16 hex digits of
// the file's bytes; applied the local time of the import, "YYYY-MM-DD HH:MM:SS"; name the
// file's name (tabs and line ends made blanks).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/folder/file_system.h"
#include "samdb/import/file_date.h"

namespace samdb {

enum class DatedBy { kCounts, kHdRows, kNone };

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
  uint64_t state_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull};
  unsigned char tail_[32] = {};
  std::size_t tailSize_ = 0;
  uint64_t total_ = 0;
};

struct ImportedFile {
  std::optional<FileDate> made;
  DatedBy datedBy = DatedBy::kNone;
  std::string digest, applied, name;
  bool operator==(const ImportedFile&) const = default;
};

struct ImportedFiles {
  std::string licencesId;
  std::optional<ImportedFile> weekly;  // none: the folder's FCC data came without a record
  std::vector<ImportedFile> dailies;   // in the order applied
  bool operator==(const ImportedFiles&) const = default;
};

std::string importedFilesText(const ImportedFiles& files);
// The text of `record` for the new build whose sam.db goes with `licencesId`.
std::string recordText(ImportedFiles record, const std::string& licencesId);
// Throws std::runtime_error "LABEL:LINE: ..." for text the record never holds.
ImportedFiles parseImportedFiles(std::string_view text, const std::string& label);

// The record of the data folder DIR as it stands; none when it has none or one of another
// sam.db (a build since that did not come from these files). A record whose text is
// broken is none as well, `problem` saying why; a file that cannot be read throws.
std::optional<ImportedFiles> readImportedFiles(FileSystem& files, const std::filesystem::path& dir,
                                               std::string& problem);

enum class ImportMode {
  kFull,     // the first file is the weekly dump, imported in full
  kUpdate,   // every file is a daily file, applied to the folder's import
  kNewOnly,  // the first file is the weekly dump, imported only when newer than the folder's
};

struct ImportPlan {
  bool full = false;                // a full import of sources[0], the weekly dump
  std::vector<FccFile> sources;     // what to read, in order; no daily file: nothing to do
  std::vector<std::string> lines;   // for the sysop: each file skipped or dated otherwise, and why
  ImportedFiles record;             // the folder's record once they are imported (licencesId unset)
};

// Chooses from `files` (the weekly dump first, except for kUpdate) what an import of a
// folder whose record is `before` takes: the weekly dump when asked (kFull), or when it
// is not the one recorded and not older (kNewOnly); then every daily file made after that
// weekly dump (the same day, when a date is a day only) and not applied yet, oldest first,
// a file given twice once, one with no date last. `appliedAt` is the time to record.
ImportPlan planImport(ImportMode mode, const std::optional<ImportedFiles>& before, std::vector<FccFile> files,
                      const std::string& appliedAt);

// The summary line of the files a build records: "  FCC files: the weekly dump l_amat.zip
// (made ...) and 2 daily files since, the last l_am_tue.zip (made ...)\n"; empty for none.
std::string importedSummary(const ImportedFiles& record);

// Now as the record writes when a file was applied: local time, "2026-12-21 03:10:02".
std::string localTimeText();

// "made 2026-12-20 12:03:45 EST" or "made 2026-12-19 by its HD rows" or "with no date".
std::string madeText(const std::optional<FileDate>& made, DatedBy datedBy);

}  // namespace samdb
