#pragma once
// The other sources of an import: the Canadian amateur call sign list and the county of
// each US zip code.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/folder/record.h"
#include "samdb/import/import_log.h"

namespace samdb {

// Records of the VE database from the Canadian list (';'-separated, a header naming the
// columns; `label` names it in messages). Columns are found by their header names; a
// header that lacks one throws std::runtime_error. Bad lines go to the log and are
// skipped; of two lines for one call sign the first is kept.
std::vector<Record> parseCanadaList(std::string_view text, const std::string& label, ImportLog& log);

// The list as a file: amateur_delim.txt itself or the zip that holds it.
std::vector<Record> readCanadaList(const std::filesystem::path& file, ImportLog& log);

// The county of each zip, from either form of counties file: the counties file of
// samdb build (`zip` TAB `county`, read by readCounties of samdb/build/records_file.h: a bad
// line throws InputError "LABEL:LINE:COLUMN: message"), or the Census ZCTA-to-county
// relationship file ('|'-separated, found by its GEOID_ZCTA5_20 column; bad lines go to
// the log and are skipped), where a zip spanning counties gets the one with the largest
// land overlap, and a name loses the word "County". Names are folded to plain upper-case
// letters. Sorted by zip. Throws std::runtime_error when a needed Census column is missing.
std::vector<CountyEntry> parseCounties(std::string_view text, const std::string& label, ImportLog& log);

std::vector<CountyEntry> readCounties(const std::filesystem::path& file, ImportLog& log);

// Reads a whole text source (the file, or the entry `name` of a zip holding it).
std::string readWholeText(const std::filesystem::path& file, std::string_view name);

}  // namespace samdb
