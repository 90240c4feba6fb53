/*
 * Writes FCC licences to a compact binary file and reads them back, checking them before they are
 * used. The file is a header with two identifiers and a count, then the licences in ascending
 * order of usi. UlsStateWriter buffers bytes for a sink; UlsStateFile checks the whole file when
 * constructed, and its cursor then walks the licences in place. StoredLicence borrows its text
 * from the file's bytes, while UlsLicence owns it, and mergeLicences lays changed licences over
 * older ones.
 */
#include "samdb/import/licence_state.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/import/uls_lines.h"
#include "samdb/util/parallel.h"

namespace samdb {

namespace {

constexpr std::string_view kStateMagic = "SAMDBULS";
// usi 4, call sign 6, four single bytes, grant 4, expiry 4 and the text length 4 make 26. add()
// and takeLicence() must keep to the same layout.
constexpr std::size_t kLicenceBytes = 26;  // before the text

void putText(std::string& out, std::string_view text) {
  zelvano::le::putU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// Reads from the front of the bytes and moves on. take() checks the length before it cuts, so a
// short file throws instead of reading past its end; the views it returns live only as long as
// those bytes.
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
    // A NUL beyond the last field would write past the array, so it ends the search here.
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
  // A call sign shorter than its six bytes must be filled up with spaces: K1AA is followed by two.
  std::string_view padding(l.call.data() + call.size(), l.call.size() - call.size());
  if (!isCallsign(call) || padding.find_first_not_of(' ') != std::string_view::npos) return "a broken call sign";
  if (!isUlsDate(l.grant) || !isUlsDate(l.expiry)) return "a broken date";
  if (!(l.operatorClass == ' ' || (l.operatorClass >= 'A' && l.operatorClass <= 'Z'))) return "a broken class";
  std::array<std::size_t, UlsLicence::kFields> ends;
  if (!fieldEnds(l.text, ends)) return "broken names";
  // A field starts behind the NUL of the one before: if the first two NULs are at 3 and 7, field 1
  // starts at 4 and is 3 long. An empty text gives empty fields.
  auto field = [&](std::size_t k) {
    std::size_t start = k == 0 || l.text.empty() ? 0 : ends[k - 1] + 1;
    return std::string_view(l.text).substr(start, l.text.empty() ? 0 : ends[k] - start);
  };
  std::string_view zip = field(UlsLicence::kZip), previous = field(UlsLicence::kPrevious);
  bool zipDigits = zelvano::ascii::allDigits(zip);
  if (field(UlsLicence::kState).size() > 2 || !(zip.empty() || (zip.size() == 5 && zipDigits)) ||
      !(previous.empty() || isCallsign(previous)))
    return "broken names";
  return nullptr;
}

}  // namespace

// The count goes into the header before any licence is seen, so it must be known in advance; add()
// and finish() throw if the licences do not match it.
UlsStateWriter::UlsStateWriter(const UlsStateIds& ids, uint32_t count, std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), left_(count) {
  out_ += kStateMagic;
  zelvano::le::putU32(out_, kUlsStateVersion);
  putText(out_, ids.id);
  putText(out_, ids.baseId);
  zelvano::le::putU32(out_, count);
}

// The order is not checked here, but a reader refuses a file whose usi values do not rise, so add
// licences in ascending order without duplicates.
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
  // The sink gets pieces of 64 KiB or a little more. The view it is given holds only during the
  // call, as the buffer is cleared straight after.
  if (out_.size() >= (1u << 16)) {
    sink_(out_);
    out_.clear();
  }
}

// Hands over what is still buffered. Without this call the end of the file never reaches the sink.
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
  // The 16 bytes are four 32-bit numbers: the version, the lengths of the two identifiers and the
  // count.
  std::size_t size = kStateMagic.size() + 16 + ids.id.size() + ids.baseId.size();
  for (const UlsLicence& l : licences) size += kLicenceBytes + l.text.size();
  out.reserve(size);
  writeUlsState(licences, ids, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

namespace {

// Licences checked side by side in pieces of this many, and the bytes read in place
// between two calls of a file's `forget`.
constexpr uint32_t kPieceLicences = 8192;
// 4 MiB.
constexpr std::size_t kForgetBytes = std::size_t{4} << 20;

// The next licence of a licence file, its form unchecked.
StoredLicence takeLicence(StateReader& in) {
  // The fixed part of a licence is read at once; its fields follow from it.
  std::string_view fixed = in.take(kLicenceBytes);
  StoredLicence l;
  l.usi = zelvano::le::getU32(fixed, 0);
  std::copy(fixed.begin() + 4, fixed.begin() + 10, l.call.begin());
  l.status = fixed[10];
  l.applicant = fixed[11];
  l.operatorClass = fixed[12];
  l.flags = static_cast<uint8_t>(fixed[13]);
  l.grant = static_cast<int32_t>(zelvano::le::getU32(fixed, 14));
  l.expiry = static_cast<int32_t>(zelvano::le::getU32(fixed, 18));
  l.text = in.take(zelvano::le::getU32(fixed, 22));
  return l;
}

}  // namespace

// The bytes given to forget are read again, by the checks below and later by a cursor, so it may
// release memory but must leave them readable. It can be called from several threads at once
// during the checks.
UlsStateFile::UlsStateFile(std::string_view bytes, UlsStateIds& ids, unsigned threads,
                           std::function<void(std::string_view)> forget)
    : forget_(std::move(forget)) {
  if (!bytes.starts_with(kStateMagic)) throw std::runtime_error("not a licence file of samdb");
  StateReader in(bytes.substr(kStateMagic.size()));
  if (uint32_t version = in.u32(); version != kUlsStateVersion)
    throw std::runtime_error("a licence file of layout " + std::to_string(version) + ", not " +
                             std::to_string(kUlsStateVersion));
  ids.id = in.text();
  ids.baseId = in.text();
  count_ = in.u32();
  // Each licence takes at least 26 bytes, so 260 bytes left can hold no more than 10. This also
  // bounds the memory that readUlsState() reserves from the count.
  if (count_ > in.left() / kLicenceBytes) throw std::runtime_error("a wrong licence count");
  licences_ = bytes.substr(bytes.size() - in.left());
  // The licences are found one after another, where each piece of them starts noted; a
  // fault of the file's form ends that, and is told after a fault of a licence found
  // before it.
  std::vector<std::size_t> starts;
  uint32_t found = 0;
  std::optional<std::string> broken;
  try {
    uint32_t last = 0;
    std::size_t forgotten = 0;
    for (; found < count_; ++found) {
      std::size_t at = licences_.size() - in.left();
      if (found % kPieceLicences == 0) starts.push_back(at);
      if (at - forgotten >= kForgetBytes) letGo(forgotten, at);
      StoredLicence l = takeLicence(in);
      // last starts at 0, so a usi of 0 is refused here, as is a duplicate.
      if (l.usi <= last) throw std::runtime_error("licences out of order");
      last = l.usi;
    }
    letGo(forgotten, licences_.size() - in.left());
    if (in.left() != 0) throw std::runtime_error("bytes after the last licence");
  } catch (const std::runtime_error& e) {
    // Kept rather than thrown, since a licence before this place may have a fault that has to be
    // told first.
    broken = e.what();
  }
  // Each licence found is checked, in pieces side by side; the first fault in the file is told.
  std::vector<std::optional<std::string>> faults(starts.size());
  // Each piece writes only its own slot of faults, so no lock is needed, and it stops at its first
  // fault. Reading the slots in order then gives the earliest fault, whichever thread finished
  // first.
  parallelFor(starts.size(), threads, [&](std::size_t p) {
    StateReader piece(licences_.substr(starts[p]));
    // 20,000 licences make three pieces, the last from 16,384 to 20,000. If the form broke on the
    // first licence of a piece, found equals the start of that piece and its loop does nothing.
    uint32_t end = std::min<uint32_t>(found, static_cast<uint32_t>((p + 1) * kPieceLicences));
    for (auto k = static_cast<uint32_t>(p * kPieceLicences); k < end; ++k) {
      StoredLicence l = takeLicence(piece);
      if (const char* fault = licenceFault(l)) {
        faults[p] = "licence " + std::to_string(l.usi) + ": " + fault;
        return;
      }
    }
    std::size_t from = starts[p];
    letGo(from, licences_.size() - piece.left());
  });
  for (const auto& fault : faults)
    if (fault) throw std::runtime_error(*fault);
  if (broken) throw std::runtime_error(*broken);
}

// Moves from up to to even when there is no forget function, so the same bytes are not handed over
// twice by one caller.
void UlsStateFile::letGo(std::size_t& from, std::size_t to) const {
  if (forget_ && to > from) forget_(licences_.substr(from, to - from));
  from = to;
}

// Needs no checks of its own, as the constructor has been through the whole file. The text of the
// licence points into the file's bytes. Calling again after the end returns false again.
bool UlsStateFile::Cursor::next(StoredLicence& licence) {
  if (left_ == 0) {
    file_->letGo(forgotten_, at_);
    return false;
  }
  StateReader in(file_->licences_.substr(at_));
  licence = takeLicence(in);
  --left_;
  at_ = file_->licences_.size() - in.left();
  if (at_ - forgotten_ >= kForgetBytes) file_->letGo(forgotten_, at_);
  return true;
}

// The licences outlive the UlsStateFile made here, but not bytes, which their texts still point
// into.
StoredLicences readUlsState(std::string_view bytes, UlsStateIds& ids, unsigned threads) {
  UlsStateFile file(bytes, ids, threads);
  StoredLicences licences;
  licences.reserve(file.count());
  auto cursor = file.licences();
  for (StoredLicence l; cursor.next(l);) licences.push_back(l);
  return licences;
}

// Copies the text, so the result no longer depends on the file's bytes.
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

// Both lists must be in ascending order of usi. Where both have the same usi the changed licence
// wins: base 1, 2, 4 with changed 2, 3 gives 1, the new 2, 3 and 4. No usi of base is lost, so a
// cancelled licence stays in the list with its new status.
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
