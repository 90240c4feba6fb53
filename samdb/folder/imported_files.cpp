/*
 * Turns the list of imported files into tab-separated text and back, and words it for a build's
 * summary. Writing goes through one line builder that blanks out tabs and line ends, and parsing
 * demands the layout that builder produces, stopping at the first deviation. Reading from a folder
 * adds a second test: the identity on the record's first line must equal the one stored in the
 * folder's sam.db, so a record that describes some other build is not returned.
 */
#include "samdb/folder/imported_files.h"

#include <ctime>
#include <stdexcept>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"

namespace samdb {

namespace fs = std::filesystem;

namespace {

// Replaces in place, so "a<tab>b" becomes "a b" with its length kept. A raw tab left in a name
// would give the parser a seventh field, and a raw line end would cut the record's line in two.
std::string clean(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

const char* datedByName(DatedBy d) {
  switch (d) {
    case DatedBy::kCounts: return "counts";
    case DatedBy::kHdRows: return "hd";
    case DatedBy::kNone: break;
  }
  return "none";
}

// Empty fields count, at the end too: a line of "x" and two tabs gives three fields, and an empty
// line gives one. The parser's field counts rest on this, since a file without a date has an empty
// second field. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t tab = line.find('\t');
    out.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    line.remove_prefix(tab + 1);
  }
}

}  // namespace

std::string madeText(const std::optional<FileDate>& made, DatedBy datedBy) {
  if (!made) return "with no date";
  return "made " + made->text() + (datedBy == DatedBy::kHdRows ? " by its HD rows" : "");
}

std::string importedFilesText(const ImportedFiles& files) {
  std::string out = "samdb-imported\t1\t" + clean(files.licencesId) + "\n";
  // The order of the fields here is the order in which parseImportedFiles reads f[0] to f[5];
  // change both together.
  auto line = [&](const char* kind, const ImportedFile& f) {
    out += std::string(kind) + "\t" + (f.made ? f.made->text() : "") + "\t" + datedByName(f.datedBy) + "\t" +
           clean(f.digest) + "\t" + clean(f.applied) + "\t" + clean(f.name) + "\n";
  };
  if (files.weekly) line("weekly", *files.weekly);
  for (const ImportedFile& f : files.dailies) line("daily", f);
  return out;
}

// `record` is taken by value, so putting in the new identity leaves the caller's copy as it was.
std::string recordText(ImportedFiles record, const std::string& licencesId) {
  record.licencesId = licencesId;
  return importedFilesText(record);
}

std::string importedSummary(const ImportedFiles& r) {
  if (!r.weekly && r.dailies.empty()) return "";
  std::string out = "  FCC files: ";
  out += r.weekly ? "the weekly dump " + r.weekly->name + " (" + madeText(r.weekly->made, r.weekly->datedBy) + ")"
                  : "a weekly dump not recorded";
  if (r.dailies.empty()) return out + ", no daily file since\n";
  const ImportedFile& last = r.dailies.back();
  std::string count = r.dailies.size() == 1 ? "1 daily file" : std::to_string(r.dailies.size()) + " daily files";
  return out + " and " + count + " since, the last " + last.name + " (" + madeText(last.made, last.datedBy) +
         ")\n";
}

std::string localTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

ImportedFiles parseImportedFiles(std::string_view text, const std::string& label) {
  ImportedFiles files;
  uint64_t number = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(label + ":" + std::to_string(number) + ": " + why);
  };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // The writer ends each line, the last included, so text without a line end is a record cut
    // short.
    if (end == std::string_view::npos) fail("the line has no end (a cut file)");
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++number;
    std::vector<std::string_view> f = splitTabs(line);
    if (number == 1) {
      if (f.size() != 3 || f[0] != "samdb-imported" || f[1] != "1") fail("not a record of imported files");
      files.licencesId = f[2];
      continue;
    }
    if (f.size() != 6) fail("6 fields expected, " + std::to_string(f.size()) + " found");
    ImportedFile file;
    // An empty date is allowed and leaves `made` unset; other text must parse.
    if (!f[1].empty() && !(file.made = parseDateText(f[1]))) fail("not a date: " + std::string(f[1]));
    if (f[2] == "counts") file.datedBy = DatedBy::kCounts;
    else if (f[2] == "hd") file.datedBy = DatedBy::kHdRows;
    else if (f[2] != "none") fail("dated by what? " + std::string(f[2]));
    // The two sides are equal in just the two bad cases: a date with "none" (both true) and no
    // date with "counts" or "hd" (both false).
    if (file.made.has_value() == (file.datedBy == DatedBy::kNone)) fail("a date and how it was found go together");
    file.digest = f[3];
    file.applied = f[4];
    file.name = f[5];
    if (f[0] == "weekly" && number == 2) files.weekly = std::move(file);
    else if (f[0] == "daily") files.dailies.push_back(std::move(file));
    else fail("\"weekly\" (first) or \"daily\" expected");
  }
  if (number == 0) fail("empty");
  return files;
}

std::optional<ImportedFiles> readImportedFiles(FileSystem& files, const fs::path& dir, std::string& problem) {
  fs::path file = dir / kImportedFilesFile;
  std::optional<std::string> text = files.read(file);
  if (!text) return std::nullopt;
  ImportedFiles record;
  try {
    record = parseImportedFiles(*text, file.string());
  } catch (const std::runtime_error& e) {
    problem = e.what();
    return std::nullopt;
  }
  fs::path db = dir / kDatabaseFile;
  try {
    // A mismatch returns none and leaves `problem` untouched, since a stale record is no error to
    // report; only broken text sets it.
    if (files.isFile(db) && storedText(db, kLicencesKey) == record.licencesId) return record;
  } catch (const std::exception&) {
    // A sam.db that cannot be read has no record of its own.
  }
  return std::nullopt;
}

}  // namespace samdb
