#pragma once
// The record a data folder keeps of the FCC files imported into its build
// (DIR/uls-imported.tsv, written with the build it describes): the weekly dump and every
// daily file applied to it, each with the date it was made.
//
// The text: a first line "samdb-imported" TAB 1 TAB the licences identity of the sam.db it
// goes with (a record of another sam.db is stale), then one line per file:
//   kind TAB made TAB dated-by TAB digest TAB applied TAB name
// kind "weekly" (at most one, first) or "daily" (in the order applied); made as
// FileDate::text() or empty; dated-by "counts", "hd" or "none"; digest 16 hex digits of
// the file's bytes; applied the local time of the import, "YYYY-MM-DD HH:MM:SS"; name the
// file's name (tabs and line ends made blanks).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/folder/file_date.h"
#include "samdb/folder/file_system.h"

namespace samdb {

// How the date of a file was found: the first line of its counts member, the latest date
// of its HD rows, or not at all.
enum class DatedBy { kCounts, kHdRows, kNone };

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

// The summary line of the files a build records: "  FCC files: the weekly dump l_amat.zip
// (made ...) and 2 daily files since, the last l_am_tue.zip (made ...)\n"; empty for none.
std::string importedSummary(const ImportedFiles& record);

// Now as the record writes when a file was applied: local time, "2026-12-21 03:10:02".
std::string localTimeText();

// "made 2026-12-20 12:03:45 EST" or "made 2026-12-19 by its HD rows" or "with no date".
std::string madeText(const std::optional<FileDate>& made, DatedBy datedBy);

}  // namespace samdb
