#include "samdb/import/uls.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "samdb/call_record_codec.h"
#include "samdb/import/source_files.h"
#include "samdb/import/text_fold.h"
#include "samdb/parallel.h"

namespace samdb {
using zelvano::ascii::trimBlanks;

namespace {

constexpr std::size_t kWarmupLines = 32;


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

// 0, or a date that parseUlsDate gives.
bool isUlsDate(int32_t date) {
  if (date == 0) return true;
  int y = date / 10000, m = date / 100 % 100, d = date % 100;
  return y >= 1900 && y <= 2155 && m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(m, y);
}

// The fields of a line between its bars, the first kMaxUlsFields of them kept in `f`;
// returns how many the line holds.
std::size_t splitUlsFields(std::string_view line, UlsFields& f) {
  std::size_t count = 0;
  for (;;) {
    auto bar = line.find('|');
    if (count < kMaxUlsFields) f.field[count] = line.substr(0, bar);
    ++count;
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  f.count = std::min(count, kMaxUlsFields);
  return count;
}

}  // namespace

int32_t parseUlsDate(std::string_view text) {
  text = trimBlanks(text);
  auto a = text.find('/');
  auto b = a == std::string_view::npos ? a : text.find('/', a + 1);
  if (b == std::string_view::npos) return 0;
  int64_t m, d, y;
  if (!parseDigits(text.substr(0, a), 1, 2, m) || !parseDigits(text.substr(a + 1, b - a - 1), 1, 2, d) ||
      !parseDigits(text.substr(b + 1), 4, 4, y))
    return 0;
  if (y < 1900 || y > 2155 || m < 1 || m > 12 || d < 1 || d > daysInMonth(int(m), int(y))) return 0;
  return static_cast<int32_t>(y * 10000 + m * 100 + d);
}

int dayOfYear(int32_t date) {
  int y = date / 10000, m = date / 100 % 100, d = date % 100;
  for (int k = 1; k < m; ++k) d += daysInMonth(k, y);
  return d;
}

// ---- Lines of one file -------------------------------------------------------------

UlsLineReader::UlsLineReader(std::string file, std::string type, std::size_t width, DefectSink& log,
                             OnRecord onRecord)
    : file_(std::move(file)), type_(std::move(type)), documentedWidth_(width), log_(log),
      onRecord_(std::move(onRecord)) {}

void UlsLineReader::feed(std::string_view chunk) {
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    const void* nl = std::memchr(chunk.data() + pos, '\n', chunk.size() - pos);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data()) : chunk.size();
    std::string_view piece = chunk.substr(pos, end - pos);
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
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  if (width_ == 0) {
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
    if (starts >= kWarmupLines / 2 && times * 2 > starts && count <= kMaxUlsFields) width_ = count;
  }
  if (width_ != documentedWidth_ && !warmup_.empty())
    log_.notice(file_, warmup_.front().second,
                "the layout has changed: its lines have " + std::to_string(width_) + " fields, the documented " +
                    type_ + " layout " + std::to_string(documentedWidth_) +
                    "; the fields are read by their documented positions");
  auto lines = std::move(warmup_);
  warmup_.clear();
  for (const auto& [line, number] : lines) onSettledLine(line, number);
}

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
  if (heldExtraLines_ > 0) {
    log_.defect(file_, heldLine_, Defect::kBrokenLine,
                "broken line end: the record goes on over " + std::to_string(heldExtraLines_ + 1) + " lines");
    return;
  }
  const std::size_t count = splitUlsFields(held_, fields_);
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

// The call sign of a licence, held (UlsLicence) or read in place (StoredLicence).
template <typename Licence>
std::string_view callOf(const Licence& l) {
  std::string_view v(l.call.data(), l.call.size());
  return v.substr(0, v.find(' '));
}

// Field k of a licence text (empty, or the fields each ended by a NUL); the last field,
// the previous call sign, found from the end.
std::string_view textField(std::string_view text, std::size_t k) {
  if (text.empty()) return {};
  if (k + 1 == UlsLicence::kFields) {
    std::size_t start = text.rfind('\0', text.size() - 2);
    return text.substr(start + 1, text.size() - start - 2);
  }
  std::string_view rest = text;
  for (std::size_t i = 0; i < k && !rest.empty(); ++i) rest.remove_prefix(std::min(rest.size(), rest.find('\0') + 1));
  return rest.substr(0, rest.find('\0'));
}

// One row of each file kind, as read: a header is a licence without its EN and AM parts.
struct EntityRow {
  uint32_t usi;
  char applicant;
  std::string names;  // last, first, middle, address, city, state, zip, each ended by a NUL
};

struct AmateurRow {
  uint32_t usi;
  char operatorClass;
  std::array<char, 6> previous;  // NUL-padded
};

std::optional<uint32_t> parseUsi(std::string_view text, const std::string& label, uint64_t line, DefectSink& log) {
  int64_t usi;
  if (!parseDigits(trimBlanks(text), 1, 9, usi) || usi < 1 || usi > kMaxUsi) {
    log.defect(label, line, Defect::kBadValue, "bad unique system identifier '" + std::string(text) + "'");
    return std::nullopt;
  }
  return static_cast<uint32_t>(usi);
}

std::optional<UlsLicence> headerRow(const UlsFields& f, const std::string& label, uint64_t line, DefectSink& log) {
  auto usi = parseUsi(f.at(hd::kUsi), label, line, log);
  if (!usi) return std::nullopt;
  std::string call = foldText(f.at(hd::kCall));
  if (!isCallsign(call)) {
    log.defect(label, line, Defect::kBadValue, "bad call sign '" + std::string(f.at(hd::kCall)) + "'");
    return std::nullopt;
  }
  UlsLicence l;
  l.usi = *usi;
  l.call = {' ', ' ', ' ', ' ', ' ', ' '};
  std::copy(call.begin(), call.end(), l.call.begin());
  std::string_view status = trimBlanks(f.at(hd::kStatus));
  l.status = status.empty() ? ' ' : status[0];
  l.grant = parseUlsDate(f.at(hd::kGrant));
  l.expiry = parseUlsDate(f.at(hd::kExpiry));
  return l;
}

// Only licensee rows (entity type L) count; the identifier of every row is checked.
std::optional<EntityRow> entityRow(const UlsFields& f, const std::string& label, uint64_t line, DefectSink& log) {
  bool licensee = trimBlanks(f.at(en::kEntityType)) == "L";
  auto usi = parseUsi(f.at(en::kUsi), label, line, log);
  if (!usi || !licensee) return std::nullopt;
  std::string applicant = foldText(f.at(en::kApplicantType));
  std::string last = foldText(f.at(en::kLast)), first, middle;
  bool station = applicant == "B" || applicant == "M" || applicant == "R";
  if (station || last.empty()) {
    // A club, military recreation or RACES station: the entity's own name.
    std::string name = foldText(f.at(en::kEntityName));
    if (!name.empty()) last = std::move(name);
  } else {
    std::string suffix = foldText(f.at(en::kSuffix));
    if (!suffix.empty()) last += " " + suffix;
    first = foldText(f.at(en::kFirst));
    std::string m = foldText(f.at(en::kMiddle));
    if (!m.empty() && m[0] >= 'A' && m[0] <= 'Z') middle = m.substr(0, 1);
  }
  std::string address = foldText(f.at(en::kStreet));
  if (address.empty()) {
    std::string box = foldText(f.at(en::kPoBox));
    if (!box.empty()) address = "PO BOX " + box;
  }
  std::string zip = foldText(f.at(en::kZip));
  bool fiveDigits = zip.size() >= 5 && std::all_of(zip.begin(), zip.begin() + 5, [](char c) {
    return c >= '0' && c <= '9';
  });
  EntityRow row{*usi, applicant.empty() ? ' ' : applicant[0], {}};
  const std::string fields[] = {last, first, middle, address, foldText(f.at(en::kCity)),
                                foldText(f.at(en::kState)).substr(0, 2), fiveDigits ? zip.substr(0, 5) : ""};
  std::size_t size = 0;
  for (const std::string& field : fields) size += field.size() + 1;
  // Room for the previous call sign that the licence's text adds.
  row.names.reserve(size + 8);
  for (const std::string& field : fields) {
    row.names += field;
    row.names += '\0';
  }
  return row;
}

std::optional<AmateurRow> amateurRow(const UlsFields& f, const std::string& label, uint64_t line, DefectSink& log) {
  auto usi = parseUsi(f.at(am::kUsi), label, line, log);
  if (!usi) return std::nullopt;
  std::string cls = foldText(f.at(am::kClass));
  AmateurRow row{*usi, cls.size() == 1 && cls[0] >= 'A' && cls[0] <= 'Z' ? cls[0] : ' ', {}};
  std::string previous = foldText(f.at(am::kPreviousCall));
  if (isCallsign(previous)) std::copy(previous.begin(), previous.end(), row.previous.begin());
  return row;
}

// The licence's text from its names and previous call sign: empty when all are.
void setText(UlsLicence& l, std::string_view names, std::string_view previous) {
  bool any = !previous.empty() || names.find_first_not_of('\0') != std::string_view::npos;
  l.text.clear();
  if (!any) return;
  l.text.reserve(names.size() + previous.size() + 1);
  l.text.append(names);
  l.text.append(previous);
  l.text += '\0';
}

constexpr std::string_view kNoNames("\0\0\0\0\0\0\0", UlsLicence::kPrevious);

std::string_view namesOf(const UlsLicence& l) {
  if (l.text.empty()) return kNoNames;
  std::size_t end = 0;
  for (std::size_t k = 0; k < UlsLicence::kPrevious; ++k) end = l.text.find('\0', end) + 1;
  return std::string_view(l.text).substr(0, end);
}

// An EN row's part of its licence; what the AM row gave stays.
void applyEntity(UlsLicence& l, const EntityRow& row) {
  l.applicant = row.applicant;
  std::string previous(l.field(UlsLicence::kPrevious));
  setText(l, row.names, previous);
  l.flags |= UlsLicence::kHasEntity;
}

// An AM row's part of its licence; what the EN row gave stays.
void applyAmateur(UlsLicence& l, const AmateurRow& row) {
  l.operatorClass = row.operatorClass;
  l.flags |= UlsLicence::kHasAmateur;
  std::string_view previous(row.previous.data(), row.previous.size());
  previous = previous.substr(0, previous.find('\0'));
  if (l.text.empty()) {
    if (!previous.empty()) setText(l, kNoNames, previous);
    return;
  }
  l.text.resize(namesOf(l).size());
  l.text.append(previous);
  l.text += '\0';
  if (l.text.find_first_not_of('\0') == std::string::npos) l.text.clear();
}

// Chooses the current licence of every call sign and the call change each old call sign
// leads to, of licences held (UlsLicence) or read in place (StoredLicence), by rising
// identifier; sets the chosen and previous flags and returns the counts.
template <typename Licences>
UlsCounts chooseLicences(Licences& licences, unsigned threads) {
  using Licence = typename Licences::value_type;
  UlsCounts counts;
  counts.licences = licences.size();
  // Per call sign: its active licence, of several the most recently granted, of those the
  // one of the highest identifier. The call sign and the preference are packed into
  // numbers that sort the same way; the licences are by rising identifier, so the place
  // of a licence stands for its identifier and is found again from the key.
  struct Key {
    uint64_t call, rank;
  };
  std::vector<Key> keys(licences.size());
  for (uint32_t i = 0; i < keys.size(); ++i) {
    const Licence& l = licences[i];
    uint64_t call = 0;
    for (char c : l.call) call = call << 8 | static_cast<unsigned char>(c);
    uint64_t active = l.status == 'A' ? 0 : 1;
    uint64_t grant = static_cast<uint64_t>(30'000'000 - l.grant);  // dates are below 21560000
    keys[i] = {call, active << 62 | grant << 32 | (UINT32_MAX - i)};
  }
  // Ranks are unique (they hold the place), so any sort gives one order.
  parallelSort(keys, threads, [](const Key& a, const Key& b) {
    return a.call != b.call ? a.call < b.call : a.rank < b.rank;
  });
  std::vector<uint32_t> order(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) order[k] = UINT32_MAX - static_cast<uint32_t>(keys[k].rank);
  decltype(keys)().swap(keys);
  for (Licence& l : licences) l.flags &= static_cast<uint8_t>(~(UlsLicence::kChosen | UlsLicence::kKeepsPrevious));
  for (std::size_t k = 0; k < order.size(); ++k) {
    Licence& l = licences[order[k]];
    if (l.status == 'A') ++counts.active;
    if (k > 0 && licences[order[k - 1]].call == l.call) continue;
    if (l.status == 'A') l.flags |= UlsLicence::kChosen;
    else ++counts.callsWithoutActive;
  }
  decltype(order)().swap(order);
  // An old call sign leads to one new call: the most recently granted of its successors.
  std::unordered_map<std::string_view, uint32_t> successor;
  successor.reserve(licences.size() / 16);
  for (uint32_t i = 0; i < licences.size(); ++i) {
    Licence& l = licences[i];
    if (!(l.flags & UlsLicence::kChosen)) continue;
    ++counts.records;
    if (!(l.flags & UlsLicence::kHasEntity)) ++counts.withoutEntity;
    if (!(l.flags & UlsLicence::kHasAmateur)) ++counts.withoutAmateur;
    std::string_view previous = textField(l.text, UlsLicence::kPrevious);
    if (previous.empty() || previous == callOf(l)) continue;
    auto [it, fresh] = successor.emplace(previous, i);
    if (fresh) {
      l.flags |= UlsLicence::kKeepsPrevious;
      continue;
    }
    Licence& kept = licences[it->second];
    if (std::pair(l.grant, l.usi) > std::pair(kept.grant, kept.usi)) {
      kept.flags &= static_cast<uint8_t>(~UlsLicence::kKeepsPrevious);
      l.flags |= UlsLicence::kKeepsPrevious;
      it->second = i;
    }
  }
  counts.callChanges = successor.size();
  return counts;
}

// The rows of licence files, in the order read.
struct LicenceRows {
  std::vector<UlsLicence> headers;
  std::vector<EntityRow> entities;
  std::vector<AmateurRow> amateurs;
};

class UlsImporter {
 public:
  UlsImporter(ImportLog& log, std::vector<UlsLicence> base) : log_(log), licences_(std::move(base)) {}

  // Reads the rows of `sources`: their HD files in turn, then the EN files, then the AM
  // files; the first source must hold all three when `firstRequired`.
  LicenceRows readRows(const std::vector<std::filesystem::path>& sources, bool firstRequired) {
    LicenceRows rows;
    auto each = [&](const FileKind& kind, const UlsLineReader::OnRecord& onRecord) {
      for (std::size_t i = 0; i < sources.size(); ++i) readKind(sources[i], kind, firstRequired && i == 0, onRecord);
    };
    each(kHd, [&](const UlsFields& f, uint64_t line) {
      if (auto l = headerRow(f, label_, line, log_)) rows.headers.push_back(std::move(*l));
    });
    each(kEn, [&](const UlsFields& f, uint64_t line) {
      if (auto row = entityRow(f, label_, line, log_)) rows.entities.push_back(std::move(*row));
    });
    each(kAm, [&](const UlsFields& f, uint64_t line) {
      if (auto row = amateurRow(f, label_, line, log_)) rows.amateurs.push_back(*row);
    });
    return rows;
  }

  // Applies rows over the licences held: each header over its licence (or as a new one),
  // then the EN and AM rows of the licences known, each later row over the earlier.
  void apply(LicenceRows rows) {
    headers_ = std::move(rows.headers);
    mergeHeaders();
    for (const EntityRow& row : rows.entities)
      if (auto idx = licenceIndex(row.usi)) applyEntity(licences_[*idx], row);
    for (const AmateurRow& row : rows.amateurs)
      if (auto idx = licenceIndex(row.usi)) applyAmateur(licences_[*idx], row);
  }

  std::vector<UlsLicence>& licences() { return licences_; }
  const std::vector<char>& touched() const { return touched_; }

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

  // The licence's index, if it is known.
  std::optional<std::size_t> licenceIndex(uint32_t usi) {
    auto it = std::lower_bound(licences_.begin(), licences_.end(), usi,
                               [](const UlsLicence& l, uint32_t u) { return l.usi < u; });
    if (it == licences_.end() || it->usi != usi) return std::nullopt;
    auto index = static_cast<std::size_t>(it - licences_.begin());
    touched_[index] = 1;
    return index;
  }

  // A later row of a licence (from a daily file) replaces the earlier one; what the EN
  // and AM rows gave stays.
  void mergeHeaders() {
    std::stable_sort(headers_.begin(), headers_.end(),
                     [](const UlsLicence& a, const UlsLicence& b) { return a.usi < b.usi; });
    std::vector<UlsLicence> merged;
    merged.reserve(licences_.size() + headers_.size());
    std::vector<char> touched;
    touched.reserve(merged.capacity());
    std::size_t k = 0;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
      if (i + 1 < headers_.size() && headers_[i + 1].usi == headers_[i].usi) continue;
      UlsLicence& h = headers_[i];
      for (; k < licences_.size() && licences_[k].usi < h.usi; ++k) {
        merged.push_back(std::move(licences_[k]));
        touched.push_back(0);
      }
      if (k < licences_.size() && licences_[k].usi == h.usi) {
        UlsLicence& old = licences_[k++];
        old.call = h.call;
        old.status = h.status;
        old.grant = h.grant;
        old.expiry = h.expiry;
        merged.push_back(std::move(old));
      } else {
        merged.push_back(std::move(h));
      }
      touched.push_back(1);
    }
    for (; k < licences_.size(); ++k) {
      merged.push_back(std::move(licences_[k]));
      touched.push_back(0);
    }
    std::vector<UlsLicence>().swap(headers_);
    licences_ = std::move(merged);
    touched_ = std::move(touched);
  }

  ImportLog& log_;
  std::string label_;
  std::vector<UlsLicence> licences_, headers_;
  std::vector<char> touched_;
};

}  // namespace

std::string_view UlsLicence::field(std::size_t k) const { return textField(text, k); }

void UlsLicence::setFields(const std::array<std::string, kFields>& fields) {
  text.clear();
  bool any = false;
  for (const std::string& f : fields) any = any || !f.empty();
  if (!any) return;
  for (const std::string& f : fields) {
    text += f;
    text += '\0';
  }
}

Record ulsRecord(const UlsLicence& l) {
  Record r;
  r.db = Database::kUS;
  r.callsign = std::string(callOf(l));
  r.recordNumber = l.usi;
  if (l.grant != 0) {
    r.licenseDay = dayOfYear(l.grant);
    r.licenseYear = l.grant / 10000 - 1900;
  }
  int expiryYear = l.expiry / 10000;
  if (l.expiry != 0 && expiryYear >= 1993 && expiryYear <= 2092) {
    r.expiryDay = dayOfYear(l.expiry);
    r.expiryYear = expiryYear % 100;
  }
  switch (l.applicant) {
    case 'B': r.licenseClass = 'C'; break;
    case 'M': r.licenseClass = 'M'; break;
    case 'R': r.licenseClass = 'R'; break;
    default: r.licenseClass = l.operatorClass; break;
  }
  r.last = std::string(l.field(UlsLicence::kLast));
  r.first = std::string(l.field(UlsLicence::kFirst));
  r.middle = std::string(l.field(UlsLicence::kMiddle));
  r.address = std::string(l.field(UlsLicence::kAddress));
  r.city = std::string(l.field(UlsLicence::kCity));
  r.state = std::string(l.field(UlsLicence::kState));
  r.zip = std::string(l.field(UlsLicence::kZip));
  if (l.flags & UlsLicence::kKeepsPrevious) r.previousCallsign = std::string(l.field(UlsLicence::kPrevious));
  return r;
}

// ---- The licences kept between imports --------------------------------------------------

namespace {

constexpr std::string_view kStateMagic = "SAMDBULS";
constexpr std::size_t kLicenceBytes = 26;  // before the text

void putText(std::string& out, std::string_view text) {
  zelvano::le::putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

class StateReader {
 public:
  explicit StateReader(std::string_view bytes) : rest_(bytes) {}
  std::string_view take(std::size_t n) {
    if (rest_.size() < n) throw std::runtime_error("the file ends early");
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  uint32_t u32() { return zelvano::le::getU32(take(4), 0); }
  char byte() { return take(1)[0]; }
  std::string text() { return std::string(take(u32())); }
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// Where each field of a licence text ends (the place of its NUL); false unless the text
// is empty or holds the fields, each ended by a NUL.
bool fieldEnds(std::string_view text, std::array<std::size_t, UlsLicence::kFields>& ends) {
  ends.fill(0);
  if (text.empty()) return true;
  std::size_t found = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\0') continue;
    if (found == UlsLicence::kFields) return false;
    ends[found++] = k;
  }
  return found == UlsLicence::kFields && ends.back() + 1 == text.size();
}

// What an import never writes into a licence, so that every licence read back gives a
// record the store takes; nothing for a licence it may write.
template <typename Licence>
const char* licenceFault(const Licence& l) {
  if (l.usi < 1 || l.usi > kMaxUsi) return "an identifier outside 1 to 99,999,999";
  std::string_view call = callOf(l);
  std::string_view padding(l.call.data() + call.size(), l.call.size() - call.size());
  if (!isCallsign(call) || padding.find_first_not_of(' ') != std::string_view::npos) return "a broken call sign";
  if (!isUlsDate(l.grant) || !isUlsDate(l.expiry)) return "a broken date";
  if (!(l.operatorClass == ' ' || (l.operatorClass >= 'A' && l.operatorClass <= 'Z'))) return "a broken class";
  std::array<std::size_t, UlsLicence::kFields> ends;
  if (!fieldEnds(l.text, ends)) return "broken names";
  auto field = [&](std::size_t k) {
    std::size_t start = k == 0 || l.text.empty() ? 0 : ends[k - 1] + 1;
    return std::string_view(l.text).substr(start, l.text.empty() ? 0 : ends[k] - start);
  };
  std::string_view zip = field(UlsLicence::kZip), previous = field(UlsLicence::kPrevious);
  bool zipDigits = std::all_of(zip.begin(), zip.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (field(UlsLicence::kState).size() > 2 || !(zip.empty() || (zip.size() == 5 && zipDigits)) ||
      !(previous.empty() || isCallsign(previous)))
    return "broken names";
  return nullptr;
}

}  // namespace

void writeUlsState(const std::vector<UlsLicence>& licences, const UlsStateIds& ids,
                   const std::function<void(std::string_view)>& sink) {
  std::string out;
  out += kStateMagic;
  zelvano::le::putU32(out, kUlsStateVersion);
  putText(out, ids.id);
  putText(out, ids.baseId);
  zelvano::le::putU32(out, static_cast<uint32_t>(licences.size()));
  for (const UlsLicence& l : licences) {
    zelvano::le::putU32(out, l.usi);
    out.append(l.call.data(), l.call.size());
    out += l.status;
    out += l.applicant;
    out += l.operatorClass;
    out += static_cast<char>(l.flags);
    zelvano::le::putU32(out, static_cast<uint32_t>(l.grant));
    zelvano::le::putU32(out, static_cast<uint32_t>(l.expiry));
    putText(out, l.text);
    if (out.size() >= (1u << 16)) {
      sink(out);
      out.clear();
    }
  }
  sink(out);
}

std::string ulsStateBytes(const std::vector<UlsLicence>& licences, const UlsStateIds& ids) {
  std::string out;
  std::size_t size = kStateMagic.size() + 16 + ids.id.size() + ids.baseId.size();
  for (const UlsLicence& l : licences) size += kLicenceBytes + l.text.size();
  out.reserve(size);
  writeUlsState(licences, ids, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

StoredLicences readUlsState(std::string_view bytes, UlsStateIds& ids, unsigned threads) {
  if (!bytes.starts_with(kStateMagic)) throw std::runtime_error("not a licence file of samdb");
  StateReader in(bytes.substr(kStateMagic.size()));
  if (uint32_t version = in.u32(); version != kUlsStateVersion)
    throw std::runtime_error("a licence file of layout " + std::to_string(version) + ", not " +
                             std::to_string(kUlsStateVersion));
  ids.id = in.text();
  ids.baseId = in.text();
  uint32_t count = in.u32();
  if (count > in.left() / kLicenceBytes) throw std::runtime_error("a wrong licence count");
  StoredLicences licences;
  // Room for the licences an update adds, so that they are merged in without a copy.
  licences.reserve(std::size_t{count} + count / 32 + 1024);
  // The licences are found one after another; a fault of the file's form ends that, and is
  // told after a fault of a licence found before it.
  std::optional<std::string> broken;
  try {
    uint32_t last = 0;
    for (uint32_t n = 0; n < count; ++n) {
      // The fixed part of a licence is read at once; its fields follow from it.
      std::string_view fixed = in.take(kLicenceBytes);
      StoredLicence l;
      l.usi = zelvano::le::getU32(fixed, 0);
      if (l.usi <= last) throw std::runtime_error("licences out of order");
      last = l.usi;
      std::copy(fixed.begin() + 4, fixed.begin() + 10, l.call.begin());
      l.status = fixed[10];
      l.applicant = fixed[11];
      l.operatorClass = fixed[12];
      l.flags = static_cast<uint8_t>(fixed[13]);
      l.grant = static_cast<int32_t>(zelvano::le::getU32(fixed, 14));
      l.expiry = static_cast<int32_t>(zelvano::le::getU32(fixed, 18));
      l.text = in.take(zelvano::le::getU32(fixed, 22));
      licences.push_back(l);
    }
    if (in.left() != 0) throw std::runtime_error("bytes after the last licence");
  } catch (const std::runtime_error& e) {
    broken = e.what();
  }
  // Each licence is checked, in pieces side by side; the first fault in the file is told.
  std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(std::size_t{threads} * 4, licences.size() / 8192));
  std::vector<std::size_t> first(pieces, SIZE_MAX);
  parallelFor(pieces, threads, [&](std::size_t p) {
    for (std::size_t k = licences.size() * p / pieces; k < licences.size() * (p + 1) / pieces; ++k)
      if (licenceFault(licences[k])) {
        first[p] = k;
        return;
      }
  });
  for (std::size_t k : first)
    if (k != SIZE_MAX)
      throw std::runtime_error("licence " + std::to_string(licences[k].usi) + ": " + licenceFault(licences[k]));
  if (broken) throw std::runtime_error(*broken);
  return licences;
}

UlsLicence heldLicence(const StoredLicence& l) {
  UlsLicence out;
  out.usi = l.usi;
  out.call = l.call;
  out.status = l.status;
  out.applicant = l.applicant;
  out.operatorClass = l.operatorClass;
  out.flags = l.flags;
  out.grant = l.grant;
  out.expiry = l.expiry;
  out.text = std::string(l.text);
  return out;
}

std::vector<UlsLicence> parseUlsState(std::string_view bytes, UlsStateIds& ids) {
  StoredLicences stored = readUlsState(bytes, ids);
  std::vector<UlsLicence> licences;
  licences.reserve(stored.size());
  for (const StoredLicence& l : stored) licences.push_back(heldLicence(l));
  return licences;
}

std::vector<UlsLicence> mergeLicences(std::vector<UlsLicence> base, std::vector<UlsLicence> changed) {
  if (changed.empty()) return base;
  std::vector<UlsLicence> out;
  out.reserve(base.size() + changed.size());
  std::size_t k = 0;
  for (UlsLicence& c : changed) {
    for (; k < base.size() && base[k].usi < c.usi; ++k) out.push_back(std::move(base[k]));
    if (k < base.size() && base[k].usi == c.usi) ++k;
    out.push_back(std::move(c));
  }
  for (; k < base.size(); ++k) out.push_back(std::move(base[k]));
  return out;
}

// ---- A full read on many threads ----------------------------------------------------

namespace {

constexpr std::size_t kBatchRows = 4096;

// Well-formed lines of one file, as split by its reader, to be mapped on a worker.
struct LineBatch {
  std::string bytes;
  std::vector<std::pair<uint64_t, uint32_t>> lines;  // line number, end offset in bytes
};

template <typename Row>
struct BatchResult {
  std::size_t source = 0;
  std::vector<Row> rows;
  DefectList defects;
};

// Tasks for the worker threads; a reader waits while `limit` are queued, so what is read
// ahead of the workers stays a fixed number of batches.
class TaskQueue {
 public:
  explicit TaskQueue(std::size_t limit) : limit_(limit) {}
  // False when the queue was stopped.
  bool push(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return stopped_ || tasks_.size() < limit_; });
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
    notEmpty_.notify_one();
    return true;
  }
  bool pop(std::function<void()>& task) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, [&] { return stopped_ || closed_ || !tasks_.empty(); });
    if (stopped_ || tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
    notFull_.notify_one();
    return true;
  }
  // No more tasks come: the workers end when the queue is empty.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  // Everything ends now; queued tasks are dropped.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    tasks_.clear();
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  bool stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<std::function<void()>> tasks_;
  std::size_t limit_;
  bool closed_ = false, stopped_ = false;
};

// Thrown inside the reading threads when the read was stopped.
struct ReadStopped {};

// What the readers and workers share.
struct ReadState {
  explicit ReadState(std::size_t queueLimit) : queue(queueLimit) {}
  TaskQueue queue;
  std::atomic<uint64_t> bytes{0}, total{0}, rows{0};
  std::mutex mutex;
  std::exception_ptr failure;
  void fail(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex);
      if (!failure) failure = e;
    }
    queue.stop();
  }
};

// Reads one file kind of every source on its own thread, handing batches of lines to the
// workers, which map them to rows with `map`.
template <typename Row>
class KindReader {
 public:
  using Map = std::optional<Row> (*)(const UlsFields&, const std::string&, uint64_t, DefectSink&);

  KindReader(const FileKind& kind, Map map) : kind_(kind), map_(map) {}

  void run(const std::vector<std::filesystem::path>& sources, ReadState& state) {
    lineDefects_.resize(sources.size());
    labels_.resize(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) readSource(sources[i], i, state);
  }

  // The rows of every source in the order read, and the bad lines told to `log`, file by
  // file in line order.
  std::vector<Row> finish(ImportLog& log) {
    std::size_t count = 0;
    for (const auto& r : results_) count += r.rows.size();
    std::vector<Row> rows;
    rows.reserve(count);
    for (std::size_t source = 0; source < labels_.size(); ++source) {
      std::vector<DefectList::Note> notes = std::move(lineDefects_[source].notes);
      for (auto& r : results_) {
        if (r.source != source) continue;
        for (auto& note : r.defects.notes) notes.push_back(std::move(note));
        for (Row& row : r.rows) rows.push_back(std::move(row));
        std::vector<Row>().swap(r.rows);
      }
      std::stable_sort(notes.begin(), notes.end(),
                       [](const DefectList::Note& a, const DefectList::Note& b) { return a.line < b.line; });
      for (const auto& n : notes) n.tell(log);
    }
    results_.clear();
    return rows;
  }

 private:
  void readSource(const std::filesystem::path& source, std::size_t index, ReadState& state) {
    std::optional<UlsLineReader> reader;
    auto batch = std::make_unique<LineBatch>();
    auto dispatch = [&] {
      if (batch->lines.empty()) return;
      auto* slot = &results_.emplace_back();
      slot->source = index;
      std::shared_ptr<LineBatch> work(std::move(batch));
      const std::string& label = labels_[index];
      Map map = map_;
      bool queued = state.queue.push([work, slot, &label, map] {
        UlsFields fields;
        std::size_t start = 0;
        slot->rows.reserve(work->lines.size());
        for (const auto& [line, end] : work->lines) {
          splitUlsFields(std::string_view(work->bytes).substr(start, end - start), fields);
          if (auto row = map(fields, label, line, slot->defects)) slot->rows.push_back(std::move(*row));
          start = end;
        }
      });
      if (!queued) throw ReadStopped{};
      batch = std::make_unique<LineBatch>();
    };
    bool found = readSourceFile(
        source, kind_.name,
        [&](const SourceEntry& e) {
          labels_[index] = e.label;
          state.total += e.size;
          reader.emplace(e.label, kind_.type, kind_.width, lineDefects_[index],
                         [&](const UlsFields& f, uint64_t line) {
                           std::string_view first = f.field[0], last = f.field[f.count - 1];
                           batch->bytes.append(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
                           batch->lines.emplace_back(line, static_cast<uint32_t>(batch->bytes.size()));
                           ++state.rows;
                           if (batch->lines.size() >= kBatchRows) dispatch();
                         });
        },
        [&](std::string_view chunk) {
          if (state.queue.stopped()) throw ReadStopped{};
          reader->feed(chunk);
          state.bytes += chunk.size();
        });
    if (!found) {
      if (index == 0) throw std::runtime_error(source.string() + ": holds no " + kind_.name);
      return;
    }
    reader->finish();
    dispatch();
  }

  // The fields of a line that the reader found well-formed.
  const FileKind& kind_;
  Map map_;
  std::vector<std::string> labels_;
  std::vector<DefectList> lineDefects_;  // by source
  std::deque<BatchResult<Row>> results_;
};

// Sorts rows by identifier keeping the order of equal ones, then keeps the last row of
// each identifier: a daily row replaces the earlier one.
template <typename Row>
void keepLastRows(std::vector<Row>& rows, unsigned threads) {
  auto byUsi = [](const Row& a, const Row& b) { return a.usi < b.usi; };
  if (!std::is_sorted(rows.begin(), rows.end(), byUsi)) {
    // The position breaks ties, so that an unstable sort keeps the order of equal ones.
    std::vector<std::pair<uint64_t, uint32_t>> keys(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) keys[k] = {uint64_t{rows[k].usi} << 32 | k, static_cast<uint32_t>(k)};
    parallelSort(keys, threads, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const auto& key : keys) sorted.push_back(std::move(rows[key.second]));
    rows = std::move(sorted);
  }
  std::size_t out = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (k + 1 < rows.size() && rows[k + 1].usi == rows[k].usi) continue;
    if (out != k) rows[out] = std::move(rows[k]);
    ++out;
  }
  rows.resize(out);
}

}  // namespace

UlsLicences readUlsLicences(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                            const UlsReadOptions& options) {
  UlsLicences result;
  if (sources.empty()) return result;
  unsigned threads = std::max(1u, options.threads);
  ReadState state(2 * threads + 3);
  KindReader<UlsLicence> hdReader(kHd, &headerRow);
  KindReader<EntityRow> enReader(kEn, &entityRow);
  KindReader<AmateurRow> amReader(kAm, &amateurRow);
  std::vector<std::thread> readers, workers;
  readers.reserve(3);
  workers.reserve(threads);
  std::atomic<int> running{3};
  std::mutex doneMutex;
  std::condition_variable done;
  auto reading = [&](auto& reader) {
    return [&] {
      try {
        reader.run(sources, state);
      } catch (const ReadStopped&) {
      } catch (...) {
        state.fail(std::current_exception());
      }
      std::lock_guard lock(doneMutex);
      if (--running == 0) state.queue.close();
      done.notify_all();
    };
  };
  auto working = [&] {
    std::function<void()> task;
    while (state.queue.pop(task)) {
      try {
        task();
      } catch (...) {
        state.fail(std::current_exception());
      }
    }
  };
  auto joinAll = [&] {
    for (std::thread& t : readers) t.join();
    for (std::thread& t : workers) t.join();
  };
  try {
    readers.emplace_back(reading(hdReader));
    readers.emplace_back(reading(enReader));
    readers.emplace_back(reading(amReader));
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(working);
    for (;;) {
      {
        std::unique_lock lock(doneMutex);
        if (done.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; })) break;
      }
      if (options.tick) options.tick(state.bytes, state.total, state.rows);
    }
  } catch (...) {
    state.queue.stop();
    joinAll();
    throw;
  }
  joinAll();
  if (state.failure) std::rethrow_exception(state.failure);
  if (options.tick) options.tick(state.bytes, state.total, state.rows);

  if (options.phase) options.phase("choosing records");
  std::vector<UlsLicence> headers = hdReader.finish(log);
  std::vector<EntityRow> entities = enReader.finish(log);
  std::vector<AmateurRow> amateurs = amReader.finish(log);
  // The three sorts side by side.
  parallelFor(3, threads, [&](std::size_t k) {
    if (k == 0) keepLastRows(headers, threads);
    if (k == 1) keepLastRows(entities, threads);
    if (k == 2) keepLastRows(amateurs, threads);
  });
  // Each licence takes its EN and AM rows, in pieces side by side.
  std::size_t pieces = std::max<std::size_t>(1, std::min<std::size_t>(threads * 4, headers.size() / 16384));
  parallelFor(pieces, threads, [&](std::size_t p) {
    std::size_t first = headers.size() * p / pieces, last = headers.size() * (p + 1) / pieces;
    if (first == last) return;
    auto from = [&](auto& rows) {
      return std::lower_bound(rows.begin(), rows.end(), headers[first].usi,
                              [](const auto& row, uint32_t usi) { return row.usi < usi; });
    };
    auto e = from(entities);
    auto a = from(amateurs);
    for (std::size_t k = first; k < last; ++k) {
      UlsLicence& l = headers[k];
      while (e != entities.end() && e->usi < l.usi) ++e;
      while (a != amateurs.end() && a->usi < l.usi) ++a;
      if (e != entities.end() && e->usi == l.usi) {
        // The licence has no text yet: the row's names become it.
        l.applicant = e->applicant;
        l.flags |= UlsLicence::kHasEntity;
        l.text = std::move(e->names);
        l.text += '\0';
        if (l.text.find_first_not_of('\0') == std::string::npos) l.text.clear();
      }
      if (a != amateurs.end() && a->usi == l.usi) applyAmateur(l, *a);
    }
  });
  std::vector<EntityRow>().swap(entities);
  std::vector<AmateurRow>().swap(amateurs);
  // What the threads freed goes back to the system.
  ::malloc_trim(0);

  result.counts = chooseLicences(headers, threads);
  result.licences = std::move(headers);
  for (const UlsLicence& l : result.licences)
    if ((l.flags & UlsLicence::kChosen) && !(l.flags & UlsLicence::kHasEntity))
      result.withoutName.emplace_back(callOf(l));
  return result;
}

UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                          const std::string& buildId, const UlsReadOptions& options) {
  if (sources.empty()) return {};
  UlsLicences read = readUlsLicences(sources, log, options);
  UlsImportResult result;
  result.counts = read.counts;
  for (const UlsLicence& l : read.licences)
    if (l.flags & UlsLicence::kChosen) result.records.push_back(ulsRecord(l));
  result.state = ulsStateBytes(read.licences, {buildId, ""});
  return result;
}

UlsUpdateResult updateUls(StoredLicences base, const StoredLicences& changed,
                          const std::vector<std::filesystem::path>& dailies, ImportLog& log,
                          const UlsStateIds& ids, unsigned threads) {
  UlsImporter importer(log, {});
  LicenceRows rows = importer.readRows(dailies, false);
  // Only the licences that the rows name are taken out of the files to be changed.
  std::vector<uint32_t> named;
  for (const UlsLicence& h : rows.headers) named.push_back(h.usi);
  for (const EntityRow& e : rows.entities) named.push_back(e.usi);
  for (const AmateurRow& a : rows.amateurs) named.push_back(a.usi);
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  auto find = [](const StoredLicences& in, uint32_t usi) -> const StoredLicence* {
    auto it = std::lower_bound(in.begin(), in.end(), usi, [](const StoredLicence& l, uint32_t u) { return l.usi < u; });
    return it != in.end() && it->usi == usi ? &*it : nullptr;
  };
  for (uint32_t usi : named) {
    const StoredLicence* l = find(changed, usi);
    if (!l) l = find(base, usi);
    if (l) importer.licences().push_back(heldLicence(*l));
  }
  importer.apply(std::move(rows));
  const std::vector<UlsLicence>& held = importer.licences();
  const std::vector<char>& touched = importer.touched();

  // Every licence for the choice, in the place of the base: as the rows left it, else as
  // the last update left it, else as the full import left it. Those the base lacks are
  // merged in from the end, so that the base is not copied.
  StoredLicences& all = base;
  StoredLicences added;
  auto at = all.begin();
  for (std::size_t c = 0, h = 0; c < changed.size() || h < held.size();) {
    uint32_t usi = std::min(c < changed.size() ? changed[c].usi : UINT32_MAX, h < held.size() ? held[h].usi : UINT32_MAX);
    StoredLicence now;
    if (h < held.size() && held[h].usi == usi) {
      const UlsLicence& l = held[h++];
      now = {l.usi, l.call, l.status, l.applicant, l.operatorClass, l.flags, l.grant, l.expiry, l.text};
    } else {
      now = changed[c];
    }
    if (c < changed.size() && changed[c].usi == usi) ++c;
    at = std::lower_bound(at, all.end(), usi, [](const StoredLicence& l, uint32_t u) { return l.usi < u; });
    if (at != all.end() && at->usi == usi) *at = now;
    else added.push_back(now);
  }
  std::size_t kept = all.size();
  all.resize(all.size() + added.size());
  for (std::size_t n = all.size(), j = added.size(); j > 0;) {
    --n;
    if (kept > 0 && all[kept - 1].usi > added[j - 1].usi) all[n] = all[--kept];
    else all[n] = added[--j];
  }
  std::vector<uint8_t> old;
  old.reserve(all.size());
  for (const StoredLicence& l : all) old.push_back(l.flags);

  UlsUpdateResult result;
  result.counts = chooseLicences(all, threads);
  const uint8_t served = UlsLicence::kChosen | UlsLicence::kKeepsPrevious;
  std::vector<UlsLicence> since;  // every licence that differs from the base
  auto earlier = changed.begin();
  std::size_t h = 0;  // the licence in `held`, when it is one of them
  for (std::size_t i = 0; i < all.size(); ++i) {
    const StoredLicence& l = all[i];
    while (earlier != changed.end() && earlier->usi < l.usi) ++earlier;
    while (h < held.size() && held[h].usi < l.usi) ++h;
    bool rowsChanged = h < held.size() && held[h].usi == l.usi && h < touched.size() && touched[h];
    bool changedNow = rowsChanged || ((old[i] ^ l.flags) & served) != 0;
    bool changedBefore = earlier != changed.end() && earlier->usi == l.usi;
    if (!changedNow && !changedBefore) continue;
    UlsLicence licence = heldLicence(l);
    if (changedNow) {
      if (old[i] & UlsLicence::kChosen) result.removed.push_back(l.usi);
      if (l.flags & UlsLicence::kChosen) result.records.push_back(ulsRecord(licence));
    }
    since.push_back(std::move(licence));
  }
  result.changedState = ulsStateBytes(since, ids);
  return result;
}

}  // namespace samdb
