#pragma once
// The Census Gazetteer file of ZIP Code Tabulation Areas: the internal point of each zip
// code's area, which the HTTP answers give as a station's location.
//
// Both layouts the Census has published are read, by the names of the header's columns:
// tab-separated (2020, the last header name padded with blanks) and '|'-separated with a
// GEOIDFQ column (recent years). samdb takes GEOID (the 5-digit zip area), INTPTLAT and
// INTPTLONG (decimal degrees, a leading blank or '-').

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/folder/record.h"
#include "samdb/import/import_log.h"

namespace samdb {

// The points of the file, sorted by zip. A bad line (a wrong field count, a zip area that
// is not 5 digits, a latitude outside -90..90 or a longitude outside -180..180, a zip
// area already given) goes to the log with its number and is skipped; of two lines for
// one zip area the first is kept. A header that lacks some of the three columns is such
// a line too, and the file then gives no points. A UTF-8 byte-order mark and CR LF line
// ends are read past. Throws std::runtime_error for text whose header has none of the
// columns (not a Gazetteer file), before anything is built.
std::vector<ZipPoint> parseGazetteer(std::string_view text, const std::string& label, ImportLog& log);

// The file itself (2020_Gaz_zcta_national.txt) or the zip archive that holds it.
std::vector<ZipPoint> readGazetteer(const std::filesystem::path& file, ImportLog& log);

}  // namespace samdb
