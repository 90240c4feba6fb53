#include "samdb/import/licences.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/ascii.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/import/licence_state.h"
#include "samdb/util/parallel.h"
#include "samdb/util/text_fold.h"

namespace samdb {
using zelvano::ascii::trimBlanks;

namespace {

// Field positions (1-based).
namespace hd { constexpr std::size_t kUsi = 2, kCall = 5, kStatus = 6, kGrant = 8, kExpiry = 9; }
namespace en {
constexpr std::size_t kUsi = 2, kEntityType = 6, kEntityName = 8, kFirst = 9, kMiddle = 10, kLast = 11,
                      kSuffix = 12, kStreet = 16, kCity = 17, kState = 18, kZip = 19, kPoBox = 20,
                      kApplicantType = 24;
}
namespace am { constexpr std::size_t kUsi = 2, kClass = 6, kPreviousCall = 16; }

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
  for (std::size_t i = 0; i < k && !rest.empty(); ++i) rest.remove_prefix(std::min(rest.size(), rest.find('\0') + 1));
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

template UlsCounts chooseLicences(std::vector<UlsLicence>& licences, unsigned threads);
template UlsCounts chooseLicences(StoredLicences& licences, unsigned threads);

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
