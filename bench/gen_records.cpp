// gen_records: a records file of N made-up callsign records for the samdb benchmarks.
//
//   gen_records N FILE [SEED]
//
// Names are made of syllables; a few last names are very common, as in real data; about
// one record in twelve is Canadian; two zips are dense, the rest spread over every
// prefix; some records carry a previous callsign.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const kSyllables[] = {"AN",  "BER", "CAL", "DOE", "EL",   "FEN",  "GAR",   "HOL",  "IN",  "JOR",
                                  "KIN", "LAR", "MOR", "NEL", "OR",   "PER",  "QUIN",  "ROS",  "SAN", "TER",
                                  "UL",  "VAN", "WIL", "XAN", "YOR",  "ZEL",  "BRO",   "STE",  "MA",  "RI",
                                  "TO",  "LEE", "SON", "MAN", "HART", "WOOD", "FIELD", "BACH", "DAL", "KO"};
const char* const kStates[] = {"AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL",
                               "IN", "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
                               "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI",
                               "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY"};
const char* const kProvinces[] = {"ON", "QC", "BC", "AB", "MB", "SK", "NS", "NB", "NL", "PE"};
const char* const kStreets[] = {"ST", "AVE", "RD", "DR", "LN", "CT", "WAY", "BLVD"};
const char kUsClasses[] = "EEEGGGTTTTTAAN P";
const char kVeClasses[] = "ABCDE ";

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {
    for (int i = 0; i < 40000; ++i) lastNames_.push_back(word(2 + pick(2)));
    for (int i = 0; i < 3000; ++i) firstNames_.push_back(word(1 + pick(2)));
    for (int i = 0; i < 5000; ++i) places_.push_back(word(2 + pick(2)));
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  std::string word(int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) w += kSyllables[pick(std::size(kSyllables))];
    return w;
  }

  // Skewed: a handful of names cover a large share, the rest spread thin.
  const std::string& skewed(const std::vector<std::string>& pool) {
    if (chance(0.25)) return pool[pick(25)];
    if (chance(0.3)) return pool[pick(1000)];
    return pool[pick(static_cast<int>(pool.size()))];
  }

  std::string lastName() {
    std::string last = skewed(lastNames_);
    if (chance(0.02)) last += chance(0.5) ? " JR" : " SR";
    if (chance(0.01)) last += " " + word(2);  // a two-part last name
    return last;
  }

  std::string firstName() {
    std::string first = skewed(firstNames_);
    return chance(0.3) ? first.substr(0, 1) + lower(first.substr(1)) : first;
  }

  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  }

  static std::string letters(uint64_t n, int count) {
    std::string s(count, 'A');
    for (int i = count - 1; i >= 0; --i, n /= 26) s[i] = static_cast<char>('A' + n % 26);
    return s;
  }

  // Unique callsigns: index -> 2-letter prefix, digit, 3-letter suffix (US) or VA/VE.
  static std::string usCall(uint64_t i) {
    static const std::string kPrefixes[] = {"K", "W", "N"};
    uint64_t suffix = i % 17576, digit = (i / 17576) % 10, prefix = i / 175760;
    std::string p =
        prefix < 3 ? kPrefixes[prefix]
                   : std::string(1, "KWNA"[(prefix - 3) / 26 % 4]) + static_cast<char>('A' + (prefix - 3) % 26);
    return p + static_cast<char>('0' + digit) + letters(suffix, 3);
  }
  static std::string veCall(uint64_t i) {
    uint64_t suffix = i % 17576, digit = (i / 17576) % 10, prefix = i / 175760;
    return std::string(prefix % 2 ? "VA" : "VE") + static_cast<char>('0' + digit) + letters(suffix, 3);
  }
  // Old callsigns: 2-letter suffixes, so never one of the current ones.
  static std::string oldCall(uint64_t i) {
    uint64_t suffix = i % 676, digit = (i / 676) % 10, prefix = i / 6760;
    return std::string("KWN").substr(prefix % 3, 1) + static_cast<char>('A' + prefix / 3 % 26) +
           static_cast<char>('0' + digit) + letters(suffix, 2);
  }

  // Two dense zips (a large town's: about 1,900 holders each in 1,500,000 records, as the
  // densest zip of the public data holds 1,845), a band of popular ones, and the rest
  // spread over every prefix.
  std::string zip() {
    int z = chance(0.0028) ? 80901 + pick(2) : chance(0.3) ? 10000 + 37 * pick(2000) : pick(100000);
    char text[8];
    std::snprintf(text, sizeof text, "%05d", z);
    return text;
  }

  std::string number(int high, double present) { return chance(present) ? std::to_string(1 + pick(high)) : ""; }

  std::string line(uint64_t& us, uint64_t& ve, uint64_t& old) {
    bool canadian = chance(1.0 / 12);
    std::string f[18];
    f[0] = canadian ? "VE" : "US";
    f[1] = canadian ? veCall(ve++) : usCall(us++);
    f[2] = std::string(1, canadian ? kVeClasses[pick(6)] : kUsClasses[pick(16)]);
    if (f[2] == " ") f[2].clear();
    f[3] = lastName();
    f[4] = firstName();
    f[5] = chance(0.6) ? std::string(1, static_cast<char>('A' + pick(26))) : "";
    f[6] = std::to_string(1 + pick(9999)) + " " + places_[pick(5000)] + " " + kStreets[pick(8)];
    f[7] = places_[pick(5000)];
    if (canadian) {
      f[8] = kProvinces[pick(10)];
      auto l = [&] { return static_cast<char>('A' + pick(26)); };
      auto d = [&] { return static_cast<char>('0' + pick(10)); };
      f[9] = {l(), d(), l(), ' ', d(), l(), d()};
    } else {
      f[8] = kStates[pick(50)];
      f[9] = zip();
      f[10] = chance(0.7) ? std::to_string(10 + pick(90)) : "";
      f[11] = number(365, 0.6);
      f[12] = number(365, 0.9);
      f[13] = f[12].empty() ? "" : std::to_string(pick(40));
      f[14] = number(365, 0.9);
      f[15] = f[14].empty() ? "" : std::to_string(60 + pick(66));
      if (chance(0.03)) f[17] = oldCall(old++);
    }
    f[16] = "0";
    std::string out = f[0];
    for (int i = 1; i < 18; ++i) out += "\t" + f[i];
    return out;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> lastNames_, firstNames_, places_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: gen_records N FILE [SEED]\n";
    return 1;
  }
  uint64_t n = std::strtoull(argv[1], nullptr, 10);
  uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  if (n > 4000000) {  // what the callsign patterns hold without repeats
    std::cerr << "gen_records: at most 4,000,000 records\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  if (!out) {
    std::cerr << "gen_records: cannot create " << argv[2] << "\n";
    return 1;
  }
  out << "db\tcallsign\tclass\tlast\tfirst\tmiddle\taddress\tcity\tstate\tzip\tbirth_year\tbirth_day\t"
         "expiry_day\texpiry_year\tlicense_day\tlicense_year\tlocal_change\tprevious_callsign\n";
  Generator g(seed);
  uint64_t us = 0, ve = 0, old = 0;
  for (uint64_t i = 0; i < n; ++i) out << g.line(us, ve, old) << '\n';
  out.flush();
  if (!out) {
    std::cerr << "gen_records: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
