#include "samdb/import/licences.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/ascii.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/import/licence_state.h"
#include "samdb/util/parallel.h"
#include "samdb/util/spill_sort.h"
#include "samdb/util/text_fold.h"

namespace samdb {
using zelvano::ascii::trimBlanks;

namespace {

// Field positions (1-based).
namespace hd {
constexpr std::size_t kUsi = 2, kCall = 5, kStatus = 6, kGrant = 8, kExpiry = 9;
}
namespace en {
constexpr std::size_t kUsi = 2, kEntityType = 6, kEntityName = 8, kFirst = 9, kMiddle = 10, kLast = 11,
                      kSuffix = 12, kStreet = 16, kCity = 17, kState = 18, kZip = 19, kPoBox = 20,
                      kApplicantType = 24;
}
namespace am {
constexpr std::size_t kUsi = 2, kClass = 6, kPreviousCall = 16;
}

std::optional<uint32_t> parseUsi(std::string_view text, const std::string& label, uint64_t line, DefectSink& log) {
  int64_t usi;
  if (!parseDigits(trimBlanks(text), 1, 9, usi) || usi < 1 || usi > kMaxUsi) {
    log.defect(label, line, Defect::kBadValue, "bad unique system identifier '" + std::string(text) + "'");
    return std::nullopt;
  }
  return static_cast<uint32_t>(usi);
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

}  // namespace

// Field k of a licence text (empty, or the fields each ended by a NUL); the last field,
// the previous call sign, found from the end.
std::string_view textField(std::string_view text, std::size_t k) {
  if (text.empty()) return {};
  if (k + 1 == UlsLicence::kFields) {
    std::size_t start = text.rfind('\0', text.size() - 2);
    return text.substr(start + 1, text.size() - start - 2);
  }
  std::string_view rest = text;
  for (std::size_t i = 0; i < k && !rest.empty(); ++i)
    rest.remove_prefix(std::min(rest.size(), rest.find('\0') + 1));
  return rest.substr(0, rest.find('\0'));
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
  bool fiveDigits = zip.size() >= 5 && zelvano::ascii::allDigits(std::string_view(zip).substr(0, 5));
  EntityRow row{*usi, applicant.empty() ? ' ' : applicant[0], {}};
  const std::string fields[] = {last,
                                first,
                                middle,
                                address,
                                foldText(f.at(en::kCity)),
                                foldText(f.at(en::kState)).substr(0, 2),
                                fiveDigits ? zip.substr(0, 5) : ""};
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

std::optional<AmateurRow> amateurRow(const UlsFields& f, const std::string& label, uint64_t line,
                                     DefectSink& log) {
  auto usi = parseUsi(f.at(am::kUsi), label, line, log);
  if (!usi) return std::nullopt;
  std::string cls = foldText(f.at(am::kClass));
  AmateurRow row{*usi, cls.size() == 1 && cls[0] >= 'A' && cls[0] <= 'Z' ? cls[0] : ' ', {}};
  std::string previous = foldText(f.at(am::kPreviousCall));
  if (isCallsign(previous)) std::copy(previous.begin(), previous.end(), row.previous.begin());
  return row;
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

namespace {

// The order of the choice: per call sign (6 bytes, blank-padded), its active licence, of
// several the most recently granted, of those the one of the highest identifier, these
// three and the licence's place in one number (8 bytes, big-endian). And of the call
// changes: per old call sign (6 bytes, NUL-padded), the most recently granted successor,
// of those the one of the highest identifier (4 bytes each, big-endian, from the top
// down), then the successor's place (4 bytes). Both in the order of their bytes.
struct ByBytes {
  static uint64_t prefix(std::string_view r) { return leadingBytes(r); }
  static bool less(std::string_view a, std::string_view b) { return a < b; }
};

constexpr uint8_t kChoiceFlags = UlsLicence::kChosen | UlsLicence::kKeepsPrevious;

}  // namespace

struct LicenceChoice::Sorts {
  Sorts(std::size_t memory, unsigned threads) : byCall(memory, threads), byOldCall(memory, threads) {}
  SpillSort<ByBytes> byCall, byOldCall;
  std::string key;
};

LicenceChoice::LicenceChoice(std::size_t sortMemory, unsigned threads)
    : sorts_(std::make_unique<Sorts>(sortMemory, std::max(1u, threads))) {}
LicenceChoice::~LicenceChoice() = default;

void LicenceChoice::add(const std::array<char, 6>& call, char status, int32_t grant, uint32_t usi, uint8_t flags,
                        std::string_view previous) {
  if (flags_.size() >= UINT32_MAX) throw std::length_error("too many licences to choose from");
  auto i = static_cast<uint32_t>(flags_.size());
  flags_.push_back(flags & static_cast<uint8_t>(~kChoiceFlags));
  if (status == 'A') ++active_;
  std::string& key = sorts_->key;
  uint64_t inactive = status == 'A' ? 0 : 1;
  uint64_t rank = static_cast<uint64_t>(30'000'000 - grant);  // dates are below 21560000
  key.assign(call.data(), call.size());
  putBigEndian(key, inactive << 62 | rank << 32 | (UINT32_MAX - i), 8);
  sorts_->byCall.add(key);
  std::string_view own(call.data(), call.size());
  if (previous.empty() || previous == own.substr(0, own.find(' '))) return;
  key.assign(previous.substr(0, 6));
  key.resize(6, '\0');
  putBigEndian(key, UINT32_MAX - static_cast<uint32_t>(grant), 4);
  putBigEndian(key, UINT32_MAX - usi, 4);
  putBigEndian(key, i, 4);
  sorts_->byOldCall.add(key);
}

std::vector<uint8_t> LicenceChoice::choose(UlsCounts& counts) {
  counts = {};
  counts.licences = flags_.size();
  counts.active = active_;
  // Each call sign's first licence in its order is its current one, when it is active.
  sorts_->byCall.finish();
  {
    auto reader = sorts_->byCall.reader();
    std::string last;
    std::string_view key;
    for (bool first = true; reader.next(key); first = false) {
      if (!first && key.substr(0, 6) == last) continue;
      last.assign(key.substr(0, 6));
      uint64_t rank = getBigEndian(key, 6, 8);
      if ((rank >> 62) == 0) flags_[UINT32_MAX - static_cast<uint32_t>(rank)] |= UlsLicence::kChosen;
      else ++counts.callsWithoutActive;
    }
  }
  // An old call sign leads to one new call: its first chosen successor in that order.
  sorts_->byOldCall.finish();
  {
    auto reader = sorts_->byOldCall.reader();
    std::string done;  // the old call sign whose successor was found last
    std::string_view key;
    while (reader.next(key)) {
      if (key.substr(0, 6) == done) continue;
      auto i = static_cast<uint32_t>(getBigEndian(key, 14, 4));
      if (!(flags_[i] & UlsLicence::kChosen)) continue;
      flags_[i] |= UlsLicence::kKeepsPrevious;
      done.assign(key.substr(0, 6));
      ++counts.callChanges;
    }
  }
  sorts_.reset();
  for (uint8_t f : flags_) {
    if (!(f & UlsLicence::kChosen)) continue;
    ++counts.records;
    if (!(f & UlsLicence::kHasEntity)) ++counts.withoutEntity;
    if (!(f & UlsLicence::kHasAmateur)) ++counts.withoutAmateur;
  }
  return std::move(flags_);
}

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

}  // namespace samdb
