#include "samdb/import/licence_state.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "protocol/little_endian.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/import/uls_lines.h"
#include "samdb/util/parallel.h"

namespace samdb {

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

UlsStateWriter::UlsStateWriter(const UlsStateIds& ids, uint32_t count, std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), left_(count) {
  out_ += kStateMagic;
  zelvano::le::putU32(out_, kUlsStateVersion);
  putText(out_, ids.id);
  putText(out_, ids.baseId);
  zelvano::le::putU32(out_, count);
}

void UlsStateWriter::add(const UlsLicence& l) {
  if (left_ == 0) throw std::logic_error("more licences than the licence file counts");
  --left_;
  zelvano::le::putU32(out_, l.usi);
  out_.append(l.call.data(), l.call.size());
  out_ += l.status;
  out_ += l.applicant;
  out_ += l.operatorClass;
  out_ += static_cast<char>(l.flags);
  zelvano::le::putU32(out_, static_cast<uint32_t>(l.grant));
  zelvano::le::putU32(out_, static_cast<uint32_t>(l.expiry));
  putText(out_, l.text);
  if (out_.size() >= (1u << 16)) {
    sink_(out_);
    out_.clear();
  }
}

void UlsStateWriter::finish() {
  if (left_ != 0) throw std::logic_error("fewer licences than the licence file counts");
  sink_(out_);
  out_.clear();
}

void writeUlsState(const std::vector<UlsLicence>& licences, const UlsStateIds& ids,
                   const std::function<void(std::string_view)>& sink) {
  UlsStateWriter writer(ids, static_cast<uint32_t>(licences.size()), sink);
  for (const UlsLicence& l : licences) writer.add(l);
  writer.finish();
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

}  // namespace samdb
