// gen_uls: writes an FCC ULS amateur weekly dump in the real file format (HD 59 fields,
// EN 30, AM 18, '|' separated, CR LF) with made-up licensees, as a zip or a folder, and
// optionally a daily file of N changes on top of it, a Census ZCTA-to-county
// relationship file that gives every zip of the dump a county, and a Census Gazetteer
// file of zip areas (the 2020 layout) that gives most zips of the dump a point.
//
// Each licensee holds one call sign; about one call in nine also has an earlier holder's
// expired or cancelled licence, so that a dump of 1,500,000 licensees has about 1,670,000
// rows in each file, as the public dump has.
//
//   gen_uls --licensees N --out PATH [--folder] [--daily N --daily-out PATH]
//           [--counties PATH] [--gazetteer PATH.zip] [--seed S]

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kSyllables[] = {"BA",  "BER", "CAR", "DEN", "DO",  "EL",  "FAR",  "GAN", "HOL", "KEN",
                                  "LAN", "MAR", "MOR", "NEL", "OR",  "PEL", "QUIN", "RAN", "SAN", "SEL",
                                  "TAR", "TON", "VAN", "WEL", "YOR", "ZEL", "BRO",  "CLI", "DRA", "FEN"};
const char* const kFirst[] = {"ALAN",  "BETA", "CORA", "DALE", "EDNA", "FRANK", "GWEN",  "HUGO",  "IRIS",
                              "JONAS", "KARA", "LEON", "MIRA", "NOEL", "OPAL",  "PERRY", "QUINN", "ROSA",
                              "SETH",  "TESS", "URI",  "VERA", "WADE", "XENA",  "YUL",   "ZORA"};
const char* const kStates[] = {"AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL",
                               "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
                               "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI",
                               "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
const char* const kStreets[] = {"MAIN ST", "OAK AVE", "ELM ST",   "PINE RD", "CEDAR LN",
                                "HILL DR", "LAKE RD", "PARK AVE", "MILL ST", "RIVER RD"};
const char* const kSuffixes[] = {"JR", "SR", "II", "III"};
// Repeated letters are weights: of the twelve entries T has four, G three, E two and A, N and P
// one each.
const char kClasses[] = {'E', 'E', 'G', 'G', 'G', 'T', 'T', 'T', 'T', 'A', 'N', 'P'};

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}
  uint64_t below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  template <typename T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

  std::string lastName() {
    // A few very common names, most spread over many.
    if (chance(0.05)) return std::string(kSyllables[below(3)]) + "SON";
    std::string s = pick(kSyllables);
    s += pick(kSyllables);
    if (chance(0.4)) s += pick(kSyllables);
    return s;
  }
  std::string digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('0' + below(10)));
    return s;
  }
  std::string date(int fromYear, int toYear) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", static_cast<int>(1 + below(12)),
                  static_cast<int>(1 + below(28)),
                  static_cast<int>(fromYear + below(static_cast<uint64_t>(toYear - fromYear + 1))));
    return buf;
  }

 private:
  // All draws advance this one engine, so a draw that is added, removed or moved changes
  // everything generated after it for the same seed.
  std::mt19937_64 rng_;
};

// Unique call signs: a prefix of one or two letters, a digit, three letters.
std::string callOf(uint64_t k) {
  static const char* const kPrefixes[] = {"K", "N", "W"};
  std::string s;
  // k is taken apart in mixed bases: 26^3 = 17576 suffixes, then 10 digits, then 81 prefixes. 0
  // gives K0AAA, 17576 gives K1AAA and 527280 gives KA0AAA. Calls repeat only after 81 x 175760 =
  // 14236560 values.
  uint64_t suffix = k % 17576;
  k /= 17576;
  uint64_t digit = k % 10;
  k /= 10;
  uint64_t prefix = k % 81;
  // Prefixes 0 to 2 are the single letters; the other 78 pair three first letters with 26 second
  // ones. For 80, 77 / 26 = 2 and 77 % 26 = 25 give WZ.
  if (prefix < 3) {
    s = kPrefixes[prefix];
  } else {
    s = kPrefixes[(prefix - 3) / 26];
    s.push_back(static_cast<char>('A' + (prefix - 3) % 26));
  }
  s.push_back(static_cast<char>('0' + digit));
  s.push_back(static_cast<char>('A' + suffix / 676));
  s.push_back(static_cast<char>('A' + suffix / 26 % 26));
  s.push_back(static_cast<char>('A' + suffix % 26));
  return s;
}

// usi ties the three rows of a licence together: it goes into field 1 of HD, EN and AM alike.
struct Licence {
  uint64_t usi;
  std::string call;
  char status;
};

// Bars go between fields only, so the size of the vector fixes the column count. Values are copied
// as they are; a bar or line break inside one would shift the columns.
void putLine(std::string& out, std::vector<std::string>& f) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i) out.push_back('|');
    out += f[i];
  }
  out += "\r\n";
}

struct Files {
  std::string hd, en, am;
  std::string made;  // the date of its counts file, as the FCC writes it
};

// The zip areas of the dump, each with one county or, now and then, two or three.
struct ZipArea {
  std::string zip;
};

std::vector<ZipArea> zipAreas(Gen& g, std::size_t count) {
  // Flags by zip number, so that a zip drawn twice is skipped. Draws run from 501 to 99949, which
  // is 99449 values; a larger count would keep the loop below from ending.
  std::vector<char> taken(100000, 0);
  std::vector<ZipArea> areas;
  areas.reserve(count);
  while (areas.size() < count) {
    auto zip = static_cast<std::size_t>(501 + g.below(99950 - 501));
    if (taken[zip]) continue;
    taken[zip] = 1;
    char text[8];
    std::snprintf(text, sizeof text, "%05zu", zip);
    areas.push_back({text});
  }
  return areas;
}

void addLicence(Gen& g, const Licence& l, const std::string& previous, const std::vector<ZipArea>& zips,
                Files& out, std::vector<std::string>& f) {
  std::string usi = std::to_string(l.usi);
  bool active = l.status == 'A';
  std::string grant = active ? g.date(2010, 2025) : g.date(1995, 2013);
  std::string expiry = grant.substr(0, 6) + std::to_string(std::stoi(grant.substr(6)) + 10);

  f.assign(59, "");
  f[0] = "HD";
  f[1] = usi;
  f[3] = "";
  f[4] = l.call;
  f[5] = std::string(1, l.status);
  f[6] = g.chance(0.1) ? "HV" : "HA";
  f[7] = grant;
  f[8] = expiry;
  if (l.status == 'C' || l.status == 'T') f[9] = g.date(2014, 2024);
  f[12] = "N";
  f[18] = "N";
  f[19] = "N";
  f[24] = "N";
  f[42] = grant;
  f[43] = grant;
  putLine(out.hd, f);

  char applicant = g.chance(0.02) ? 'B' : g.chance(0.002) ? 'M' : g.chance(0.002) ? 'R' : 'I';
  std::string last = g.lastName(), first = g.pick(kFirst);
  std::string mi(1, static_cast<char>('A' + g.below(26)));
  f.assign(30, "");
  f[0] = "EN";
  f[1] = usi;
  f[4] = l.call;
  f[5] = "L";
  f[6] = "L" + g.digits(8);
  if (applicant == 'I') {
    f[8] = first;
    f[9] = g.chance(0.7) ? mi : "";
    f[10] = last;
    if (g.chance(0.03)) f[11] = g.pick(kSuffixes);
    f[7] = last + ", " + first + (f[9].empty() ? "" : " " + f[9]);
  } else {
    f[7] = last + " AMATEUR RADIO " + (applicant == 'B' ? "CLUB" : applicant == 'M' ? "MARS" : "RACES");
    f[20] = first + " " + last;
  }
  if (g.chance(0.08)) {
    f[19] = g.digits(4);
  } else {
    f[15] = std::to_string(1 + g.below(9999)) + " " + g.pick(kStreets);
  }
  f[16] = std::string(g.pick(kSyllables)) + g.pick(kSyllables) + (g.chance(0.3) ? " CITY" : "");
  f[17] = g.pick(kStates);
  f[18] = zips[g.below(zips.size())].zip + (g.chance(0.4) ? g.digits(4) : "");
  f[22] = "00" + g.digits(8);
  f[23] = std::string(1, applicant);
  f[26] = "000";
  putLine(out.en, f);

  f.assign(18, "");
  f[0] = "AM";
  f[1] = usi;
  f[4] = l.call;
  f[5] = applicant == 'I' ? std::string(1, g.pick(kClasses)) : "";
  f[6] = "D";
  f[7] = "1";
  f[15] = previous;
  if (!previous.empty()) f[16] = std::string(1, g.pick(kClasses));
  putLine(out.am, f);
}

void writeFolder(const fs::path& dir, const Files& files) {
  fs::create_directories(dir);
  auto put = [&](const char* name, const std::string& bytes) {
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::cerr << "gen_uls: cannot write " << (dir / name) << "\n";
      std::exit(1);
    }
  };
  put("HD.dat", files.hd);
  put("EN.dat", files.en);
  put("AM.dat", files.am);
  put("counts", "File Creation Date: " + files.made + "\r\nFile Name\tNumber of records\r\n");
}

using Entries = std::vector<std::pair<std::string, const std::string*>>;  // name, bytes

void writeEntries(const fs::path& file, const Entries& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression=deflate,zip:compression-level=1");
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) {
    std::cerr << "gen_uls: " << archive_error_string(a) << "\n";
    std::exit(1);
  }
  auto put = [&](const char* name, const std::string& bytes) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20)
      archive_write_data(a, bytes.data() + at, std::min<std::size_t>(1 << 20, bytes.size() - at));
    archive_entry_free(e);
  };
  for (const auto& [name, bytes] : entries) put(name.c_str(), *bytes);
  if (archive_write_close(a) != ARCHIVE_OK) {
    std::cerr << "gen_uls: " << archive_error_string(a) << "\n";
    std::exit(1);
  }
  archive_write_free(a);
}

void writeZip(const fs::path& file, const Files& files) {
  const std::string counts = "File Creation Date: " + files.made + "\r\nFile Name\tNumber of records\r\n";
  writeEntries(file, {{"AM.dat", &files.am}, {"EN.dat", &files.en}, {"HD.dat", &files.hd}, {"counts", &counts}});
}

void write(const fs::path& out, bool folder, const Files& files) {
  if (folder) writeFolder(out, files);
  else writeZip(out, files);
}

// The Census relationship file: one row per overlap of a zip area and a county, and rows
// of county land outside every zip area.
void writeCounties(Gen& g, const fs::path& file, const std::vector<ZipArea>& zips) {
  static const char* const kKinds[] = {"County", "County", "County", "County", "Parish", "Borough", "city"};
  std::string out =
      "\xEF\xBB\xBF"
      "OID_ZCTA5_20|GEOID_ZCTA5_20|NAMELSAD_ZCTA5_20|AREALAND_ZCTA5_20|"
      "AREAWATER_ZCTA5_20|MTFCC_ZCTA5_20|CLASSFP_ZCTA5_20|FUNCSTAT_ZCTA5_20|OID_COUNTY_20|"
      "GEOID_COUNTY_20|NAMELSAD_COUNTY_20|AREALAND_COUNTY_20|AREAWATER_COUNTY_20|MTFCC_COUNTY_20|"
      "CLASSFP_COUNTY_20|FUNCSTAT_COUNTY_20|AREALAND_PART|AREAWATER_PART\r\n";
  auto row = [&](const std::string& zip) {
    std::string county = std::string(g.pick(kSyllables)) + g.pick(kSyllables);
    for (std::size_t i = 1; i < county.size(); ++i) county[i] = static_cast<char>(county[i] - 'A' + 'a');
    std::string geoid = g.digits(5), land = std::to_string(1 + g.below(900000000));
    out += g.digits(14) + "|" + zip + "|" + (zip.empty() ? "" : "ZCTA5 " + zip) + "|" + g.digits(9) + "|" +
           g.digits(7) + "|" + (zip.empty() ? "" : "G6350") + "|" + (zip.empty() ? "" : "B5") + "|" +
           (zip.empty() ? "" : "S") + "|" + g.digits(14) + "|" + geoid + "|" + county + " " + g.pick(kKinds) +
           "|" + g.digits(10) + "|" + g.digits(8) + "|G4020|H1|A|" + land + "|" + g.digits(6) + "\r\n";
  };
  for (const ZipArea& z : zips) {
    uint64_t counties = g.chance(0.15) ? 2 + g.below(2) : 1;
    for (uint64_t k = 0; k < counties; ++k) row(z.zip);
    if (g.chance(0.01)) row("");
  }
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::cerr << "gen_uls: cannot write " << file << "\n";
    std::exit(1);
  }
}

// The Census Gazetteer of zip areas in its 2020 layout (tabs, the last header name padded
// with blanks, a blank before a longitude): nine zip areas in ten have a point, as about
// as many zip codes of the public data have an area.
void writeGazetteer(Gen& g, const fs::path& file, const std::vector<ZipArea>& zips) {
  std::string out =
      "GEOID\tALAND\tAWATER\tALAND_SQMI\tAWATER_SQMI\tINTPTLAT\tINTPTLONG" + std::string(112, ' ') + "\n";
  std::vector<const ZipArea*> sorted;
  for (const ZipArea& z : zips) sorted.push_back(&z);
  std::sort(sorted.begin(), sorted.end(), [](const ZipArea* a, const ZipArea* b) { return a->zip < b->zip; });
  for (const ZipArea* z : sorted) {
    if (g.chance(0.1)) continue;
    char line[160];
    std::snprintf(line, sizeof line, "%s\t%llu\t%llu\t%.3f\t%.3f\t%.6f\t%*.6f\n", z->zip.c_str(),
                  static_cast<unsigned long long>(g.below(900000000)),
                  static_cast<unsigned long long>(g.below(9000000)), g.below(350000) / 1000.0,
                  g.below(3500) / 1000.0, 18 + g.below(53000000) / 1e6, 16, -(65 + g.below(105000000) / 1e6));
    out += line;
  }
  const std::string name = "2020_Gaz_zcta_national.txt";
  writeEntries(file, {{name, &out}});
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: gen_uls --licensees N --out PATH [--folder] [--daily N --daily-out PATH] [--counties PATH]\n"
      "               [--gazetteer PATH.zip] [--seed S]\n";
  uint64_t licensees = 0, daily = 0, seed = 1;
  fs::path out, dailyOut, countiesOut, gazetteerOut;
  bool folder = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "gen_uls: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--licensees") licensees = std::stoull(value());
    else if (a == "--out") out = value();
    else if (a == "--folder") folder = true;
    else if (a == "--daily") daily = std::stoull(value());
    else if (a == "--daily-out") dailyOut = value();
    else if (a == "--counties") countiesOut = value();
    else if (a == "--gazetteer") gazetteerOut = value();
    else if (a == "--seed") seed = std::stoull(value());
    else {
      std::cerr << usage;
      return 2;
    }
  }
  if (licensees == 0 || out.empty() || (daily > 0 && dailyOut.empty())) {
    std::cerr << usage;
    return 2;
  }

  Gen g(seed);
  // About as many zip areas per licensee as the public data has.
  std::vector<ZipArea> zips = zipAreas(g, std::min<std::size_t>(63000, 1000 + licensees / 24));
  std::vector<Licence> licences;
  licences.reserve(licensees + licensees / 8);
  uint64_t nextCall = 0, usi = 1000;
  Files files;
  files.hd.reserve(licensees * 125);
  files.en.reserve(licensees * 170);
  files.am.reserve(licensees * 50);
  std::vector<std::string> fields;
  for (uint64_t i = 0; i < licensees; ++i) {
    std::string call = callOf(nextCall++);
    if (g.chance(0.1145)) {
      // An earlier holder's licence of the same call, expired or cancelled before the
      // call was issued again.
      usi += 1 + g.below(3);
      uint64_t r = g.below(10);
      Licence earlier{usi, call, r < 6 ? 'E' : r < 9 ? 'C' : 'T'};
      licences.push_back(earlier);
      addLicence(g, earlier, "", zips, files, fields);
    }
    usi += 1 + g.below(3);
    uint64_t r = g.below(100);
    Licence l{usi, call, r < 97 ? 'A' : r < 99 ? 'E' : 'C'};
    std::string previous;
    if (l.status == 'A' && g.chance(0.06)) previous = callOf(nextCall++);  // a call changed away
    licences.push_back(l);
    addLicence(g, l, previous, zips, files, fields);
  }
  files.made = "Sun Dec 20 12:03:45 EST 2026";
  write(out, folder, files);
  std::cerr << "gen_uls: " << licensees << " licensees (" << licences.size() << " licences) written to "
            << out.string() << "\n";
  if (!countiesOut.empty()) {
    writeCounties(g, countiesOut, zips);
    std::cerr << "gen_uls: counties of " << zips.size() << " zip areas written to " << countiesOut.string()
              << "\n";
  }
  if (!gazetteerOut.empty()) {
    Gen geo(seed + 1);  // its own draws: the other files are the same with it or without it
    writeGazetteer(geo, gazetteerOut, zips);
    std::cerr << "gen_uls: the points of most of " << zips.size() << " zip areas written to "
              << gazetteerOut.string() << "\n";
  }

  if (daily > 0) {
    // Changes of that day: new addresses, cancellations and new licences, each with all
    // three rows as the daily files carry them.
    Files day;
    for (uint64_t i = 0; i < daily; ++i) {
      uint64_t r = g.below(100);
      Licence l;
      if (r < 15) {
        usi += 1 + g.below(3);
        l = Licence{usi, callOf(nextCall++), 'A'};
      } else {
        l = licences[g.below(licences.size())];
        l.status = r < 25 ? 'C' : 'A';
      }
      addLicence(g, l, "", zips, day, fields);
    }
    day.made = "Mon Dec 21 20:00:00 EST 2026";
    write(dailyOut, folder, day);
    std::cerr << "gen_uls: " << daily << " changes written to " << dailyOut.string() << "\n";
  }
  return 0;
}
