#pragma once
// The records file and the counties file that `samdb build` reads.
//
// Records file: UTF-8 or ASCII text, lines ended by LF or CR LF, tab-separated, a header
// line naming every column once in any order: db callsign class last first middle
// address city state zip birth_year birth_day expiry_day expiry_year license_day
// license_year local_change previous_callsign, and optionally latitude and longitude
// together (the record's own point in decimal degrees, both empty for none). Empty lines
// are skipped.
// Counties file: zip TAB county (at most 95 characters, what the county answer holds),
// one a line, an optional header line "zip TAB county".
//
// Faults are thrown as InputError with the text "FILE:LINE:COLUMN: message", COLUMN
// being the column's name for a fault in one field and its 1-based index where no
// named column is concerned (a line with the wrong number of columns, a header name).

#include <filesystem>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "samdb/folder/record.h"

namespace samdb {

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receives each record in file order with the number of its line (counted from 1).
using RecordSink = std::function<void(Record&& record, long line)>;

// Reads records from `in`, naming `fileName` in faults. Each record passed checkRecord
// (samdb/folder/call_record_codec.h); its text is as in the file (not yet upper case or cut).
void readRecords(std::istream& in, const std::string& fileName, const RecordSink& sink);

// The same for a file; a file that cannot be opened is an InputError naming it.
void readRecordsFile(const std::filesystem::path& file, const RecordSink& sink);

std::vector<CountyEntry> readCounties(std::istream& in, const std::string& fileName);
std::vector<CountyEntry> readCountiesFile(const std::filesystem::path& file);

}  // namespace samdb
