#pragma once
// Local edits: records a sysop changed or added at this BBS, kept in the data folder apart
// from the imported data (DIR/local-edits.tsv) and applied again after every import.
//
// The file is tab-separated with the header "action db callsign field value imported",
// one line per field: action "set" (an imported record's field changed; "imported" keeps
// the value the last import had, so that removing the edit restores it) or "add" (a field
// of a record added here; a record added with no field has one line with an empty field).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "samdb/folder/file_system.h"
#include "samdb/folder/record.h"

namespace samdb {

struct FieldEdit {
  std::string field;     // a column name of the records file, e.g. "address"
  std::string value;     // as stored: upper-case ASCII
  std::string imported;  // set edits: the value of the last import
  bool operator==(const FieldEdit&) const = default;
};

struct LocalEdit {
  bool added = false;  // a record added here; otherwise an edit of an imported one
  Database db = Database::kUS;
  std::string callsign;
  std::vector<FieldEdit> fields;
  bool operator==(const LocalEdit&) const = default;
};

using Assignments = std::vector<std::pair<std::string, std::string>>;  // FIELD=VALUE

// The edits of the file's text. Throws std::runtime_error "FILE:LINE: ..." on a line it
// cannot read.
std::vector<LocalEdit> parseLocalEdits(std::string_view text, const std::string& fileName);
// The edits of the file (DIR/local-edits.tsv, samdb/folder/data_folder.h); a missing file holds
// none.
std::vector<LocalEdit> readLocalEdits(FileSystem& files, const std::filesystem::path& file);
// The text of the file, written by a build or update as a side file of the data folder.
std::string localEditsText(const std::vector<LocalEdit>& edits);

// The fields a local edit may set.
const std::vector<std::string>& editableFields();
// A field as text ("" for a number 0 or a blank class).
std::string fieldValue(const Record& r, std::string_view field);

// How a value is taken: from the edits file, where a text longer than its record field is
// cut by the build and a class may be any letter, or from the sysop's command, where a
// class must be one the importers give (US: A C E G M N P R T, VE: A B C H) and a longer
// text is refused, or cut with a warning.
enum class FieldCheck { kFile, kCommand, kCommandCut };

// Sets a field from text, folded to upper-case ASCII as imported text is. Throws
// std::runtime_error naming the field when it is unknown or the value does not fit, saying
// what fits; a cut adds a warning to `warnings`.
void setFieldValue(Record& r, std::string_view field, std::string_view value, FieldCheck check = FieldCheck::kFile,
                   std::vector<std::string>* warnings = nullptr);

// After an import: each set edit changes its record's fields (noting the imported values
// first) and marks it edited (local_change 1); each added record joins the records,
// marked added (3), in place of an imported one of the same call sign. Returns notes for
// the sysop: edits whose call sign the import lacks (kept for later imports), added
// records that the import now holds too.
std::vector<std::string> applyLocalEdits(std::vector<LocalEdit>& edits, std::vector<Record>& records);

// The local commands, on the current build and the edits; each returns what it did, as
// lines for the sysop. Throws std::runtime_error when the command cannot be done (an
// unknown call sign, a bad field or value), leaving both untouched.
std::vector<std::string> localSet(std::vector<LocalEdit>& edits, BuildInput& build, const std::string& callsign,
                                  const Assignments& fields, FieldCheck check = FieldCheck::kCommand);
std::vector<std::string> localAdd(std::vector<LocalEdit>& edits, BuildInput& build, const std::string& callsign,
                                  const Assignments& fields, FieldCheck check = FieldCheck::kCommand);
// Drops the local edit of a call sign: an edited record gets its imported values back,
// an added record leaves the data.
std::vector<std::string> localRemove(std::vector<LocalEdit>& edits, BuildInput& build,
                                     const std::string& callsign);
std::vector<std::string> listLocalEdits(const std::vector<LocalEdit>& edits);

// A call sign as the sysop gave it, upper case; throws std::runtime_error when it is not
// one: one or two prefix characters (the last a letter), a digit, one to three letters.
std::string normalCallsign(const std::string& raw);

// "FIELD=VALUE" words as assignments. Throws std::runtime_error on a word without "=".
Assignments parseAssignments(const std::vector<std::string>& words);

}  // namespace samdb
