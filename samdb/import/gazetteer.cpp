/*
 * Turns the text of a Gazetteer file into a sorted list of zip areas with their points. The header
 * decides the separator and where the three wanted columns stand, and each row is then checked
 * field by field before its point is kept. Faulty rows go to the ImportLog and reading goes on;
 * only a header with none of the columns throws. Reading from disk or from an archive is a thin
 * layer over the parser.
 */
#include "samdb/import/gazetteer.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "samdb/folder/grid_square.h"
#include "samdb/folder/zip_index.h"
#include "samdb/import/other_sources.h"
#include "samdb/util/text_lines.h"

namespace samdb {

namespace {

// These index both kColumns and the positions found from it, so the two lists must keep the same
// order.
enum Column { kZip, kLatitude, kLongitude };
const std::vector<std::string> kColumns = {"GEOID", "INTPTLAT", "INTPTLONG"};

}  // namespace

std::vector<ZipPoint> parseGazetteer(std::string_view text, const std::string& label, ImportLog& log) {
  const std::string notGazetteer = label +
                                   ": not a Census Gazetteer file of zip areas: its header has none of "
                                   "the columns GEOID, INTPTLAT and INTPTLONG";
  Lines lines(text);
  std::string_view line;
  if (!lines.next(line)) throw std::runtime_error(notGazetteer);
  const char sep = line.find('|') != std::string_view::npos ? '|' : '\t';
  const std::vector<std::string_view> header = splitFields(line, sep);
  std::vector<std::size_t> col;
  std::string lacking;
  for (const std::string& name : kColumns) {
    // A position equal to header.size() stands for a column that was not found.
    col.push_back(findColumn(header, name));
    if (col.back() == header.size()) lacking += (lacking.empty() ? "" : ", ") + name;
  }
  if (std::all_of(col.begin(), col.end(), [&](std::size_t c) { return c == header.size(); }))
    throw std::runtime_error(notGazetteer);
  // Rows must not be read in this case, as the missing column's position lies past the last field.
  if (!lacking.empty()) {
    log.defect(label, lines.number(), Defect::kBadValue, "the header lacks the column " + lacking);
    log.notice(label, lines.number(), "no zip area's point is taken from this file");
    return {};
  }

  std::vector<ZipPoint> points;
  std::unordered_map<std::string, uint64_t> seen;
  while (lines.next(line)) {
    if (trimField(line).empty()) continue;
    std::vector<std::string_view> f = splitFields(line, sep);
    // Blank fields after the last column are no fault.
    while (f.size() > header.size() && trimField(f.back()).empty()) f.pop_back();
    // From here on the found positions are inside the row: nine fields with a blank last one have
    // become eight, but a ninth 'x' is refused.
    if (f.size() != header.size()) {
      log.defect(label, lines.number(), Defect::kFieldCount,
                 std::to_string(f.size()) + " fields, expected " + std::to_string(header.size()));
      continue;
    }
    std::string_view zip = trimField(f[col[kZip]]);
    if (!zipSlot(zip)) {
      log.defect(label, lines.number(), Defect::kBadValue, "bad zip area '" + std::string(zip) + "' (5 digits)");
      continue;
    }
    std::optional<int32_t> latitude = parseDegrees(trimField(f[col[kLatitude]]), kMaxLatitude);
    std::optional<int32_t> longitude = parseDegrees(trimField(f[col[kLongitude]]), kMaxLongitude);
    if (!latitude || !longitude) {
      log.defect(label, lines.number(), Defect::kBadValue,
                 !latitude ? "bad latitude '" + std::string(trimField(f[col[kLatitude]])) +
                                 "' (decimal degrees, -90 to 90)"
                           : "bad longitude '" + std::string(trimField(f[col[kLongitude]])) +
                                 "' (decimal degrees, -180 to 180)");
      continue;
    }
    // A zip is noted only once its row has passed the checks, so a bad row does not keep out a
    // later good one.
    auto [it, fresh] = seen.emplace(std::string(zip), lines.number());
    if (!fresh) {
      log.defect(label, lines.number(), Defect::kBadValue,
                 "zip area " + std::string(zip) + " already on line " + std::to_string(it->second));
      continue;
    }
    points.push_back({std::string(zip), {*latitude, *longitude}});
  }
  std::sort(points.begin(), points.end(), [](const ZipPoint& a, const ZipPoint& b) { return a.zip < b.zip; });
  return points;
}

std::vector<ZipPoint> readGazetteer(const std::filesystem::path& file, ImportLog& log) {
  // In an archive the text is looked for under the archive's own name: x.zip gives x.txt.
  std::string text = readWholeText(file, file.stem().string() + ".txt");
  return parseGazetteer(text, file.filename().string(), log);
}

}  // namespace samdb
