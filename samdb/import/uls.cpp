/*
 * Builds US records from the HD, EN and AM files of one or more licence dumps. UlsLineReader cuts
 * the streamed bytes into lines, settles how many fields a record has and passes on whole records.
 * UlsImporter reads HD from the sources first, picks at most one active licence per call sign,
 * then fills in the picked records from EN and AM, matching by system identifier. That order is
 * fixed, since EN and AM rows are looked up among the picks. Bad rows go to the log and the import
 * goes on.
 */
#include "samdb/import/uls.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "samdb/import/source_files.h"
#include "samdb/import/text_fold.h"

namespace samdb {
namespace {

// Lines held back until the field count is settled; at least half of this number, 16, must be
// record starts before settleWidth may overrule the documented width.
constexpr std::size_t kWarmupLines = 32;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}


// Callers allow at most 9 digits, so `value` can't overflow. On false it may hold part of a number
// and must not be used.
bool parseDigits(std::string_view s, std::size_t minLen, std::size_t maxLen, int64_t& value) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int m, int y) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Returns the date as a number that sorts by time, "2/9/2024" as 20240209, or 0 for text that is
// no real date, such as 2/30/2024.
int32_t parseUlsDate(std::string_view text) {
  text = trimBlanks(text);
  auto a = text.find('/');
  auto b = a == std::string_view::npos ? a : text.find('/', a + 1);
  if (b == std::string_view::npos) return 0;
  int64_t m, d, y;
  if (!parseDigits(text.substr(0, a), 1, 2, m) || !parseDigits(text.substr(a + 1, b - a - 1), 1, 2, d) ||
      !parseDigits(text.substr(b + 1), 4, 4, y))
    return 0;
  // The month's range is tested before daysInMonth uses it as an index. The years allowed keep the
  // year less 1900, as choose() stores it, within 0 to 255.
  if (y < 1900 || y > 2155 || m < 1 || m > 12 || d < 1 || d > daysInMonth(int(m), int(y))) return 0;
  return static_cast<int32_t>(y * 10000 + m * 100 + d);
}

// Takes a date from parseUlsDate other than 0. For 20240301 it adds 31 and 29 to 1 and gives 61.
int dayOfYear(int32_t date) {
  int y = date / 10000, m = date / 100 % 100, d = date % 100;
  for (int k = 1; k < m; ++k) d += daysInMonth(k, y);
  return d;
}

// ---- Lines of one file -------------------------------------------------------------

UlsLineReader::UlsLineReader(std::string file, std::string type, std::size_t width, ImportLog& log,
                             OnRecord onRecord)
    : file_(std::move(file)), type_(std::move(type)), documentedWidth_(width), log_(log),
      onRecord_(std::move(onRecord)) {}

// Accepts chunks cut anywhere. A line within one chunk is passed on without a copy; one that
// crosses a border gathers in carry_ until its line end comes.
void UlsLineReader::feed(std::string_view chunk) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const void* nl = std::memchr(chunk.data() + pos, '\n', chunk.size() - pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data()) : chunk.size();
    std::string_view piece = chunk.substr(pos, end - pos);
    // Past the limit the gathered bytes are dropped and overlong_ stays set until the next line
    // end, so a file without line ends doesn't pile up in memory.
    if (!overlong_ && carry_.size() + piece.size() > kMaxUlsLine) {
      overlong_ = true;
      carry_.clear();
    }
    if (!nl) {
      if (!overlong_) carry_.append(piece);
      return;
    }
    if (overlong_) {
      onOverlongLine();
    } else if (carry_.empty()) {
      onLine(piece);
    } else {
      carry_.append(piece);
      onLine(carry_);
      carry_.clear();
    }
    pos = end + 1;
  }
}

// Must be called once the last chunk is in: a last line without a line end, the warm-up lines of a
// short file and the last record are still held here.
void UlsLineReader::finish() {
  if (overlong_) {
    onOverlongLine();
  } else if (!carry_.empty()) {
    onLine(carry_);
    carry_.clear();
  }
  if (width_ == 0) settleWidth();
  flushHeld();
}

void UlsLineReader::onLine(std::string_view line) {
  // Counted before blank lines are dropped, so that messages give the true position in the file.
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  if (width_ == 0) {
    // Copied, since `line` points into the chunk or carry_, whose bytes don't last beyond this
    // call.
    warmup_.emplace_back(std::string(line), lineNumber_);
    if (warmup_.size() >= kWarmupLines) settleWidth();
    return;
  }
  onSettledLine(line, lineNumber_);
}

void UlsLineReader::onOverlongLine() {
  overlong_ = false;
  ++lineNumber_;
  log_.defect(file_, lineNumber_, Defect::kBrokenLine,
              "broken line end: no line end within " + withCommas(kMaxUlsLine) + " bytes");
}

void UlsLineReader::settleWidth() {
  // Most of the first lines agreeing on another field count means the layout changed.
  std::map<std::size_t, std::size_t> seen;
  std::size_t starts = 0;
  for (const auto& [line, number] : warmup_) {
    if (line.compare(0, type_.size() + 1, type_ + "|") != 0) continue;
    ++starts;
    ++seen[1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'))];
  }
  width_ = documentedWidth_;
  for (const auto& [count, times] : seen) {
    // More than half can agree on one count alone, so the loop's order doesn't matter. With 20
    // starts, 11 of the same count replace the documented width and 10 don't.
    if (starts >= kWarmupLines / 2 && times * 2 > starts && count <= kMaxUlsFields) width_ = count;
  }
  auto lines = std::move(warmup_);
  warmup_.clear();
  for (const auto& [line, number] : lines) onSettledLine(line, number);
}

// A record is held until the next start, or the end of the file, shows that no further lines
// belong to it.
void UlsLineReader::onSettledLine(std::string_view line, uint64_t number) {
  // A line that does not begin with the record type continues the record before it.
  if (line.size() <= type_.size() || line.compare(0, type_.size(), type_) != 0 || line[type_.size()] != '|') {
    if (hasHeld_) {
      ++heldExtraLines_;
    } else {
      log_.defect(file_, number, Defect::kBrokenLine, "broken line end: not the start of a record");
    }
    return;
  }
  flushHeld();
  held_.assign(line);
  heldLine_ = number;
  hasHeld_ = true;
  heldExtraLines_ = 0;
}

void UlsLineReader::flushHeld() {
  if (!hasHeld_) return;
  hasHeld_ = false;
  // A record broken over lines is logged at its first line and dropped, not joined: two extra
  // lines give "over 3 lines".
  if (heldExtraLines_ > 0) {
    log_.defect(file_, heldLine_, Defect::kBrokenLine,
                "broken line end: the record goes on over " + std::to_string(heldExtraLines_ + 1) + " lines");
    return;
  }
  std::string_view rest = held_;
  std::size_t count = 0;
  for (;;) {
    auto bar = rest.find('|');
    // Fields past kMaxUlsFields are counted but not stored, so the width test below still sees the
    // true number. The views point into held_ and are good until the next record replaces it.
    if (count < kMaxUlsFields) fields_.field[count] = rest.substr(0, bar);
    ++count;
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  fields_.count = std::min(count, kMaxUlsFields);
  if (count == width_) {
    onRecord_(fields_, heldLine_);
  } else if (count > width_) {
    log_.defect(file_, heldLine_, Defect::kBarInField,
                std::to_string(count) + " fields, expected " + std::to_string(width_) + ": a '|' inside a field");
  } else {
    log_.defect(file_, heldLine_, Defect::kFieldCount,
                std::to_string(count) + " fields, expected " + std::to_string(width_));
  }
}

// ---- Choosing and mapping licences -------------------------------------------------------

namespace {

// A file's name, the type that begins its records and the documented field count, which holds
// unless settleWidth finds another.
struct FileKind {
  const char* name;
  const char* type;
  std::size_t width;
};
constexpr FileKind kHd{"HD.dat", "HD", 59};
constexpr FileKind kEn{"EN.dat", "EN", 30};
constexpr FileKind kAm{"AM.dat", "AM", 18};

// Field positions (1-based).
namespace hd { constexpr std::size_t kUsi = 2, kCall = 5, kStatus = 6, kGrant = 8, kExpiry = 9; }
namespace en {
constexpr std::size_t kUsi = 2, kEntityType = 6, kEntityName = 8, kFirst = 9, kMiddle = 10, kLast = 11,
                      kSuffix = 12, kStreet = 16, kCity = 17, kState = 18, kZip = 19, kPoBox = 20,
                      kApplicantType = 24;
}
namespace am { constexpr std::size_t kUsi = 2, kClass = 6, kPreviousCall = 16; }

// Record numbers from 100,000,000 up belong to records that have no licence identifier.
constexpr int64_t kMaxUsi = 99'999'999;

// One HD row, with the call sign held in place. Blank padding makes the comparison of two arrays
// order call signs as text.
struct Licence {
  uint32_t usi;
  std::array<char, 6> call;  // blank-padded
  char status;
  int32_t grant, expiry;
  std::string_view callView() const {
    std::string_view v(call.data(), call.size());
    return v.substr(0, v.find(' '));
  }
};

bool isCallsign(std::string_view s) {
  if (s.empty() || s.size() > 6) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

class UlsImporter {
 public:
  explicit UlsImporter(ImportLog& log) : log_(log) {}

  UlsImportResult run(const std::vector<std::filesystem::path>& sources) {
    // The first source must hold each kind of file; later ones may lack some. Sources belong
    // oldest first, as choose() lets later rows win.
    for (std::size_t i = 0; i < sources.size(); ++i)
      readKind(sources[i], kHd, i == 0, [this](const UlsFields& f, uint64_t line) { onHeader(f, line); });
    choose();
    for (std::size_t i = 0; i < sources.size(); ++i)
      readKind(sources[i], kEn, i == 0, [this](const UlsFields& f, uint64_t line) { onEntity(f, line); });
    for (std::size_t i = 0; i < sources.size(); ++i)
      readKind(sources[i], kAm, i == 0, [this](const UlsFields& f, uint64_t line) { onAmateur(f, line); });
    finish();
    return std::move(result_);
  }

 private:
  void readKind(const std::filesystem::path& source, const FileKind& kind, bool required,
                const UlsLineReader::OnRecord& onRecord) {
    std::optional<UlsLineReader> reader;
    uint64_t bytes = 0;
    bool found = readSourceFile(
        source, kind.name,
        [&](const SourceEntry& e) {
          label_ = e.label;
          reader.emplace(e.label, kind.type, kind.width, log_, onRecord);
          log_.progress().start(e.label, e.size);
        },
        [&](std::string_view chunk) {
          reader->feed(chunk);
          bytes += chunk.size();
          log_.progress().update(bytes, reader->lines());
        });
    if (!found) {
      if (required) throw std::runtime_error(source.string() + ": holds no " + kind.name);
      return;
    }
    reader->finish();
    log_.progress().clear();
  }

  // The licence's row index in the chosen records, or -1.
  std::optional<std::size_t> chosenIndex(const UlsFields& f, std::size_t position, uint64_t line) {
    auto usi = parseUsi(f.at(position), line);
    if (!usi) return std::nullopt;
    // chosenUsi_ is ascending, as choose() fills it, and a position in it is also the index into
    // the records and the side vectors.
    auto it = std::lower_bound(chosenUsi_.begin(), chosenUsi_.end(), *usi);
    // A licence that wasn't chosen is no fault; its rows are passed over without a log line.
    if (it == chosenUsi_.end() || *it != *usi) return std::nullopt;
    return static_cast<std::size_t>(it - chosenUsi_.begin());
  }

  std::optional<uint32_t> parseUsi(std::string_view text, uint64_t line) {
    int64_t usi;
    // Nine digits are let in for leading zeros: 012345678 passes, while 123456789 is refused by
    // kMaxUsi.
    if (!parseDigits(trimBlanks(text), 1, 9, usi) || usi < 1 || usi > kMaxUsi) {
      log_.defect(label_, line, Defect::kBadValue, "bad unique system identifier '" + std::string(text) + "'");
      return std::nullopt;
    }
    return static_cast<uint32_t>(usi);
  }

  void onHeader(const UlsFields& f, uint64_t line) {
    auto usi = parseUsi(f.at(hd::kUsi), line);
    if (!usi) return;
    std::string call = foldText(f.at(hd::kCall));
    if (!isCallsign(call)) {
      log_.defect(label_, line, Defect::kBadValue, "bad call sign '" + std::string(f.at(hd::kCall)) + "'");
      return;
    }
    // A date that can't be read becomes 0; the licence is kept, and choose() ranks it behind dated
    // ones of the same status.
    Licence l{*usi, {' ', ' ', ' ', ' ', ' ', ' '}, 0, parseUlsDate(f.at(hd::kGrant)),
              parseUlsDate(f.at(hd::kExpiry))};
    std::copy(call.begin(), call.end(), l.call.begin());
    std::string_view status = trimBlanks(f.at(hd::kStatus));
    l.status = status.empty() ? ' ' : status[0];
    licences_.push_back(l);
  }

  void choose() {
    // A later row of a licence (from a daily file) replaces the earlier one.
    std::stable_sort(licences_.begin(), licences_.end(),
                     [](const Licence& a, const Licence& b) { return a.usi < b.usi; });
    std::vector<Licence> latest;
    latest.reserve(licences_.size());
    for (std::size_t i = 0; i < licences_.size(); ++i) {
      // The stable sort left equal identifiers in reading order, so the last of a run is the
      // latest row.
      if (i + 1 < licences_.size() && licences_[i + 1].usi == licences_[i].usi) continue;
      latest.push_back(licences_[i]);
    }
    std::vector<Licence>().swap(licences_);
    result_.counts.licences = latest.size();

    // Per call sign: its active licence, of several the most recently granted.
    std::vector<uint32_t> order(latest.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Brings the preferred licence of a call sign to the front of its group: active, then latest
    // grant, then higher identifier. The last test leaves no ties, so the result doesn't depend on
    // the sort.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const Licence &x = latest[a], &y = latest[b];
      if (x.call != y.call) return x.call < y.call;
      bool xa = x.status == 'A', ya = y.status == 'A';
      if (xa != ya) return xa;
      if (x.grant != y.grant) return x.grant > y.grant;
      return x.usi > y.usi;
    });
    std::vector<char> chosen(latest.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const Licence& l = latest[order[k]];
      if (l.status == 'A') ++result_.counts.active;
      // Nothing past the first of a group is chosen. If the first isn't active, none of them is,
      // and the call sign is counted as one without an active licence.
      if (k > 0 && latest[order[k - 1]].call == l.call) continue;
      if (l.status == 'A') chosen[order[k]] = 1;
      else ++result_.counts.callsWithoutActive;
    }
    std::vector<uint32_t>().swap(order);

    // Walks by identifier and not in call sign order, which keeps chosenUsi_ sorted for the binary
    // search in chosenIndex. The records and grant_ grow in step with it.
    for (std::size_t i = 0; i < latest.size(); ++i) {
      if (!chosen[i]) continue;
      const Licence& l = latest[i];
      chosenUsi_.push_back(l.usi);
      Record r;
      r.db = Database::kUS;
      r.callsign = std::string(l.callView());
      r.recordNumber = l.usi;
      if (l.grant != 0) {
        r.licenseDay = dayOfYear(l.grant);
        r.licenseYear = l.grant / 10000 - 1900;
      }
      int expiryYear = l.expiry / 10000;
      // Within these hundred years two digits stay unambiguous: 1993 gives 93 and 2031 gives 31.
      // Other dates leave the expiry fields at their defaults.
      if (l.expiry != 0 && expiryYear >= 1993 && expiryYear <= 2092) {
        r.expiryDay = dayOfYear(l.expiry);
        r.expiryYear = expiryYear % 100;
      }
      result_.records.push_back(std::move(r));
      grant_.push_back(l.grant);
    }
    result_.counts.records = result_.records.size();
    applicant_.assign(chosenUsi_.size(), ' ');
    operatorClass_.assign(chosenUsi_.size(), ' ');
    hasEntity_.assign(chosenUsi_.size(), 0);
    hasAmateur_.assign(chosenUsi_.size(), 0);
  }

  void onEntity(const UlsFields& f, uint64_t line) {
    auto idx = chosenIndex(f, en::kUsi, line);
    if (!idx || trimBlanks(f.at(en::kEntityType)) != "L") return;
    // A later row for the same licence replaces the name and address parts as a whole, so nothing
    // of an earlier row stays among them.
    Record& r = result_.records[*idx];
    std::string applicant = foldText(f.at(en::kApplicantType));
    applicant_[*idx] = applicant.empty() ? ' ' : applicant[0];
    std::string last = foldText(f.at(en::kLast));
    bool station = applicant == "B" || applicant == "M" || applicant == "R";
    if (station || last.empty()) {
      // A club, military recreation or RACES station: the entity's own name.
      r.last = foldText(f.at(en::kEntityName));
      if (r.last.empty()) r.last = last;
      r.first.clear();
      r.middle.clear();
    } else {
      std::string suffix = foldText(f.at(en::kSuffix));
      r.last = suffix.empty() ? last : last + " " + suffix;
      r.first = foldText(f.at(en::kFirst));
      std::string middle = foldText(f.at(en::kMiddle));
      r.middle = !middle.empty() && middle[0] >= 'A' && middle[0] <= 'Z' ? middle.substr(0, 1) : "";
    }
    r.address = foldText(f.at(en::kStreet));
    if (r.address.empty()) {
      std::string box = foldText(f.at(en::kPoBox));
      if (!box.empty()) r.address = "PO BOX " + box;
    }
    r.city = foldText(f.at(en::kCity));
    r.state = foldText(f.at(en::kState)).substr(0, 2);
    std::string zip = foldText(f.at(en::kZip));
    // Of a longer zip the first five digits are kept, 123456789 as 12345; other text gives an
    // empty zip.
    bool fiveDigits = zip.size() >= 5 && std::all_of(zip.begin(), zip.begin() + 5, [](char c) {
      return c >= '0' && c <= '9';
    });
    r.zip = fiveDigits ? zip.substr(0, 5) : "";
    hasEntity_[*idx] = 1;
  }

  void onAmateur(const UlsFields& f, uint64_t line) {
    auto idx = chosenIndex(f, am::kUsi, line);
    if (!idx) return;
    std::string cls = foldText(f.at(am::kClass));
    operatorClass_[*idx] = cls.size() == 1 && cls[0] >= 'A' && cls[0] <= 'Z' ? cls[0] : ' ';
    std::string previous = foldText(f.at(am::kPreviousCall));
    result_.records[*idx].previousCallsign = isCallsign(previous) ? previous : "";
    hasAmateur_[*idx] = 1;
  }

  void finish() {
    auto& records = result_.records;
    // An old call sign leads to one new call: the most recently granted of its successors.
    std::unordered_map<std::string, std::size_t> successor;
    for (std::size_t i = 0; i < records.size(); ++i) {
      Record& r = records[i];
      // The kind of applicant decides over the operator class, so a club gets C even if its AM row
      // names a class.
      switch (applicant_[i]) {
        case 'B': r.licenseClass = 'C'; break;
        case 'M': r.licenseClass = 'M'; break;
        case 'R': r.licenseClass = 'R'; break;
        default: r.licenseClass = operatorClass_[i]; break;
      }
      if (!hasEntity_[i]) ++result_.counts.withoutEntity;
      if (!hasAmateur_[i]) ++result_.counts.withoutAmateur;
      // Cleared before the map sees it, or the record would count as its own successor.
      if (r.previousCallsign == r.callsign) r.previousCallsign.clear();
      if (r.previousCallsign.empty()) continue;
      auto [it, fresh] = successor.emplace(r.previousCallsign, i);
      if (fresh) continue;
      std::size_t kept = it->second;
      // If licences granted in 2015 and 2020 name the same old call sign, the one of 2020 keeps it
      // and the other's is cleared. Equal dates go to the higher record number.
      bool newer = std::make_pair(grant_[i], records[i].recordNumber) >
                   std::make_pair(grant_[kept], records[kept].recordNumber);
      if (newer) it->second = i;
      records[newer ? kept : i].previousCallsign.clear();
    }
    // Counted in a second loop, since a later record can still clear the call sign of an earlier
    // one above.
    for (const Record& r : records)
      if (!r.previousCallsign.empty()) ++result_.counts.callChanges;
  }

  ImportLog& log_;
  // Set by readKind at the start of a file, for the messages of the row handlers.
  std::string label_;
  std::vector<Licence> licences_;
  std::vector<uint32_t> chosenUsi_;
  std::vector<int32_t> grant_;
  // Indexed like chosenUsi_ and the records; choose() sizes them before EN and AM are read.
  std::vector<char> applicant_, operatorClass_, hasEntity_, hasAmateur_;
  UlsImportResult result_;
};

}  // namespace

UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log) {
  if (sources.empty()) return {};
  return UlsImporter(log).run(sources);
}

}  // namespace samdb
