#pragma once
// The licence files of a data folder: every licence an import read, kept so that daily
// files can later be applied without the weekly dump.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/import/licences.h"

namespace samdb {

// Licences (sorted by identifier) as the bytes of a licence file of the data folder, and
// back: uls-licences.bin, the file of a full import (`id` its own identity, `baseId`
// empty), or uls-licences-daily.bin, the licences that daily updates changed since
// (`id` the identity of the sam.db it goes with, `baseId` the full import's `id`).
// Numbers are little-endian, unsigned unless said; docs/data-folder.md shows the same.
//
//   offset  bytes
//   0       8     "SAMDBULS"
//   8       4     layout version, kUlsStateVersion
//   12      4     I, then I bytes: `id`
//           4     B, then B bytes: `baseId`
//           4     C, the number of licences, then C licences by rising identifier:
//     0     4       unique system identifier
//     4     6       call sign, blank-padded
//     10    1       licence status
//     11    1       applicant type
//     12    1       operator class
//     13    1       flags (UlsLicence::Flag)
//     14    4       grant date yyyymmdd, signed, 0 none
//     18    4       expiry date yyyymmdd, signed, 0 none
//     22    4       T, then T bytes: `text`, the 8 fields each ended by a NUL, or nothing
//   and nothing after the last licence.
//
// Parsing refuses any other bytes (another version, a cut or overlong file, a licence
// that no import writes, such as a broken call sign or date) with std::runtime_error
// naming what is wrong.
inline constexpr uint32_t kUlsStateVersion = 3;
struct UlsStateIds {
  std::string id, baseId;
};
std::string ulsStateBytes(const std::vector<UlsLicence>& licences, const UlsStateIds& ids);
std::vector<UlsLicence> parseUlsState(std::string_view bytes, UlsStateIds& ids);

// A licence of a licence file read where it lies: the fields of a UlsLicence, its text a
// view into the bytes of the file, which must outlive it.
struct StoredLicence {
  uint32_t usi = 0;
  std::array<char, 6> call{};
  char status = ' ';
  char applicant = ' ', operatorClass = ' ';
  uint8_t flags = 0;
  int32_t grant = 0, expiry = 0;
  std::string_view text;
};
using StoredLicences = std::vector<StoredLicence>;

// The bytes of a licence file, checked at once as parseUlsState checks them (the same
// faults), the licences on `threads` threads side by side; then read in place, in order,
// as often as needed. Nothing of the file's size is held beside its bytes; when they are
// those of a mapped file, `forget` (which may be called on several threads at once) is
// told of each part read, whose pages need not stay in memory.
class UlsStateFile {
 public:
  UlsStateFile(std::string_view bytes, UlsStateIds& ids, unsigned threads = 1,
               std::function<void(std::string_view part)> forget = {});
  uint32_t count() const { return count_; }

  class Cursor {
   public:
    // The next licence, its text in the file's bytes; false after the last.
    bool next(StoredLicence& licence);

   private:
    friend class UlsStateFile;
    explicit Cursor(const UlsStateFile& file) : file_(&file), left_(file.count_) {}
    const UlsStateFile* file_;
    uint32_t left_;
    std::size_t at_ = 0, forgotten_ = 0;
  };
  Cursor licences() const { return Cursor(*this); }

 private:
  // Tells forget_ of the bytes from `from` to `to`, and moves `from` on.
  void letGo(std::size_t& from, std::size_t to) const;
  std::string_view licences_;  // the bytes from the first licence on
  uint32_t count_ = 0;
  std::function<void(std::string_view)> forget_;
};

// The licences of a licence file without a copy of any text, read as UlsStateFile reads them.
StoredLicences readUlsState(std::string_view bytes, UlsStateIds& ids, unsigned threads = 1);
UlsLicence heldLicence(const StoredLicence& licence);
// The licences of a full import with the changed ones of the daily updates over them.
std::vector<UlsLicence> mergeLicences(std::vector<UlsLicence> base, std::vector<UlsLicence> changed);

// Writes the bytes of ulsStateBytes piece by piece.
void writeUlsState(const std::vector<UlsLicence>& licences, const UlsStateIds& ids,
                   const std::function<void(std::string_view)>& sink);

// The same, the licences given one at a time (by rising identifier, `count` of them) and
// their bytes handed to `sink` in pieces of about 64 KiB.
class UlsStateWriter {
 public:
  UlsStateWriter(const UlsStateIds& ids, uint32_t count, std::function<void(std::string_view)> sink);
  void add(const UlsLicence& licence);
  // Hands on the last bytes; std::logic_error unless `count` licences came.
  void finish();

 private:
  std::function<void(std::string_view)> sink_;
  uint32_t left_;
  std::string out_;
};

}  // namespace samdb
