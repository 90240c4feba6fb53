/*
 * Turns two outside text sources into the program's own types: the Canadian list into Records, and
 * two forms of counties file into pairs of zip and county. The file readers load the text whole
 * and hand it to a parser that needs no file, with the file's name as the label in messages. The
 * parsers log and skip a bad row and pass names through foldText. The tab form of the counties
 * file differs: there a bad row ends the read with an exception.
 */
#include "samdb/import/other_sources.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "protocol/ascii.h"
#include "samdb/build/records_file.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/import/source_files.h"
#include "samdb/util/text_fold.h"
#include "samdb/util/text_lines.h"

namespace samdb {
namespace {

// Empty text is no number here, so a row without a land area is refused before std::stoll could
// throw on it.
bool isDigits(std::string_view s) { return !s.empty() && zelvano::ascii::allDigits(s); }

// "K1A0B1" or "K1A 0B1" as "K1A 0B1"; empty when it is no Canadian postal code.
std::string postalCode(std::string_view raw) {
  std::string s;
  for (char c : foldText(raw))
    if (c != ' ') s.push_back(c);
  if (s.size() != 6) return "";
  for (std::size_t i = 0; i < 6; ++i) {
    bool letter = s[i] >= 'A' && s[i] <= 'Z', digit = s[i] >= '0' && s[i] <= '9';
    // Letters stand at even positions and digits at odd ones: "K1A0B1" passes, "KA10B1" fails at i
    // = 1.
    if (i % 2 == 0 ? !letter : !digit) return "";
  }
  return s.substr(0, 3) + " " + s.substr(3);
}

// The line of a counties file in the tab form that gives `zip`; readCounties took the
// file, so each zip begins one line.
uint64_t lineOfZip(std::string_view text, std::string_view zip) {
  Lines lines(text);
  std::string_view line;
  while (lines.next(line))
    if (line.size() > zip.size() && line.starts_with(zip) && line[zip.size()] == '\t') return lines.number();
  return 0;
}

// The values index kCanadaColumns and, through it, `col`, so both lists must keep the same order.
enum CanadaColumn {
  kCallsign,
  kFirstName,
  kSurname,
  kAddress,
  kCity,
  kProvince,
  kPostal,
  kQualA,
  kQualD,
  kQualE,
  kClubName,
  kClubName2,
  kClubAddress,
  kClubCity,
  kClubProvince,
  kClubPostal
};
const std::vector<std::string> kCanadaColumns = {"callsign",     "first_name", "surname",      "address_line",
                                                 "city",         "prov_cd",    "postal_code",  "qual_a",
                                                 "qual_d",       "qual_e",     "club_name",    "club_name_2",
                                                 "club_address", "club_city",  "club_prov_cd", "club_postal_code"};

}  // namespace

std::string readWholeText(const std::filesystem::path& file, std::string_view name) {
  std::string text;
  readTextSource(
      file, name, [&](const SourceEntry& e) { text.reserve(e.size); },
      [&](std::string_view chunk) { text.append(chunk); });
  return text;
}

std::vector<Record> parseCanadaList(std::string_view text, const std::string& label, ImportLog& log) {
  Lines lines(text);
  std::string_view line;
  if (!lines.next(line)) throw std::runtime_error(label + ": empty file, no header");
  auto header = splitFields(line, ';');
  auto col = findColumns(header, kCanadaColumns, label);

  std::vector<Record> records;
  // Call sign to the line that first gave it. Bad rows are dropped before they get here, so they
  // don't block a later good row for the same call sign.
  std::unordered_map<std::string, uint64_t> seen;
  while (lines.next(line)) {
    if (trimField(line).empty()) continue;
    auto f = splitFields(line, ';');
    // A stray ';' shifts the fields after it, so a row of another width is dropped whole. Once the
    // width matches, the positions in `col` are valid for `f`.
    if (f.size() != header.size()) {
      log.defect(label, lines.number(), Defect::kFieldCount,
                 std::to_string(f.size()) + " fields, expected " + std::to_string(header.size()));
      continue;
    }
    auto get = [&](CanadaColumn c) { return foldText(f[col[c]]); };
    Record r;
    r.db = Database::kVE;
    r.callsign = get(kCallsign);
    if (!isCallsign(r.callsign)) {
      log.defect(label, lines.number(), Defect::kBadValue,
                 "bad call sign '" + std::string(f[col[kCallsign]]) + "'");
      continue;
    }
    auto [it, fresh] = seen.emplace(r.callsign, lines.number());
    if (!fresh) {
      log.defect(label, lines.number(), Defect::kBadValue,
                 "call sign " + r.callsign + " already on line " + std::to_string(it->second));
      continue;
    }
    // Joining before folding lets one test cover both name columns: the blank between two empty
    // ones folds away.
    std::string club = foldText(std::string(f[col[kClubName]]) + " " + std::string(f[col[kClubName2]]));
    // A club province alone doesn't count as an address.
    bool clubAddress = !get(kClubAddress).empty() || !get(kClubCity).empty() || !get(kClubPostal).empty();
    if (!club.empty()) {
      r.last = club;
      r.licenseClass = 'C';
    } else {
      r.last = get(kSurname);
      r.first = get(kFirstName);
      // The highest qualification.
      if (!get(kQualD).empty()) r.licenseClass = 'A';
      else if (!get(kQualE).empty()) r.licenseClass = 'H';
      else if (!get(kQualA).empty()) r.licenseClass = 'B';
    }
    // The four address parts are taken from one side together; a club without an address of its
    // own gets the one in the row's personal columns.
    bool useClub = !club.empty() && clubAddress;
    r.address = get(useClub ? kClubAddress : kAddress);
    r.city = get(useClub ? kClubCity : kCity);
    r.state = get(useClub ? kClubProvince : kProvince).substr(0, 2);
    // A postal code of the wrong form gives an empty zip; the record stays and nothing is logged.
    r.zip = postalCode(f[col[useClub ? kClubPostal : kPostal]]);
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<Record> readCanadaList(const std::filesystem::path& file, ImportLog& log) {
  std::string text = readWholeText(file, "amateur_delim.txt");
  return parseCanadaList(text, file.filename().string(), log);
}

std::vector<CountyEntry> parseCounties(std::string_view text, const std::string& label, ImportLog& log) {
  Lines lines(text);
  std::string_view line;
  std::map<std::string, std::string> county;
  if (!lines.next(line)) return {};

  // The first line decides the form. In the tab form it may already be data, so that branch reads
  // `text` again from its start.
  if (line.find("GEOID_ZCTA5_20") != std::string_view::npos) {
    auto header = splitFields(line, '|');
    auto col = findColumns(header, {"GEOID_ZCTA5_20", "NAMELSAD_COUNTY_20", "AREALAND_PART"}, label);
    // Land area of the county now held in `county` for the zip; the two maps change together.
    std::map<std::string, int64_t> bestArea;
    while (lines.next(line)) {
      if (trimField(line).empty()) continue;
      auto f = splitFields(line, '|');
      if (f.size() != header.size()) {
        log.defect(label, lines.number(), Defect::kFieldCount,
                   std::to_string(f.size()) + " fields, expected " + std::to_string(header.size()));
        continue;
      }
      std::string_view zip = trimField(f[col[0]]), area = trimField(f[col[2]]);
      if (zip.empty()) continue;  // county land outside every zip area
      // A number of up to 17 digits fits in int64_t, so std::stoll below can't overflow.
      if (zip.size() != 5 || !isDigits(zip) || !isDigits(area) || area.size() > 17) {
        log.defect(label, lines.number(), Defect::kBadValue, "bad zip area or land area");
        continue;
      }
      std::string name = foldText(f[col[1]]);
      // Tested before the areas are compared, so an unusable name can't push out a good one.
      if (name.empty()) {
        log.defect(label, lines.number(), Defect::kBadValue, "a county name with nothing in plain letters");
        continue;
      }
      constexpr std::string_view kWord = " COUNTY";
      // "BALDWIN COUNTY" becomes "BALDWIN"; the size test keeps a name from being cut to nothing.
      if (name.size() > kWord.size() && name.ends_with(kWord)) name.resize(name.size() - kWord.size());
      int64_t land = std::stoll(std::string(area));
      std::string key(zip);
      auto it = bestArea.find(key);
      // On equal areas the earlier row stays. With 5000, 9000 and 100 the second row wins and the
      // third changes nothing.
      if (it != bestArea.end() && it->second >= land) continue;
      bestArea[key] = land;
      county[key] = name;
    }
  } else {
    // The tab form is the counties file of samdb build, read by the same rules; the names
    // are folded to plain letters like every imported text.
    std::istringstream in{std::string(text)};
    for (CountyEntry& c : readCounties(in, label)) {
      std::string name = foldText(c.county);
      if (name.empty())
        throw InputError(label + ":" + std::to_string(lineOfZip(text, c.zip)) + ":county: county \"" + c.county +
                         "\" has nothing in plain letters");
      county[c.zip] = std::move(name);
    }
  }
  std::vector<CountyEntry> out;
  out.reserve(county.size());
  for (auto& [zip, name] : county) out.push_back(CountyEntry{zip, name});
  return out;
}

std::vector<CountyEntry> readCounties(const std::filesystem::path& file, ImportLog& log) {
  std::string text = readWholeText(file, "tab20_zcta520_county20_natl.txt");
  return parseCounties(text, file.filename().string(), log);
}

}  // namespace samdb
