#pragma once
// The licences of the FCC ULS amateur files: the rows of each file kind (HD, EN and AM,
// joined on the licence's unique system identifier), the choice of each call sign's
// current licence, and the record of a chosen one.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/folder/record.h"
#include "samdb/import/import_log.h"
#include "samdb/import/uls_lines.h"

namespace samdb {

struct UlsCounts {
  uint64_t licences = 0;  // distinct licences (unique system identifiers)
  uint64_t active = 0;    // of them with status A
  uint64_t records = 0;   // call signs with an active licence: one record each
  uint64_t callsWithoutActive = 0;
  uint64_t withoutEntity = 0;   // records with no EN licensee row
  uint64_t withoutAmateur = 0;  // records with no AM row
  uint64_t callChanges = 0;     // records that name a previous call sign
};

// What the choice of a call sign's current licence and its record need of one licence,
// kept in the data folder from one import to the next.
struct UlsLicence {
  enum Field : std::size_t { kLast, kFirst, kMiddle, kAddress, kCity, kState, kZip, kPrevious, kFields };
  enum Flag : uint8_t { kHasEntity = 1, kHasAmateur = 2, kChosen = 4, kKeepsPrevious = 8 };

  uint32_t usi = 0;            // the unique system identifier
  std::array<char, 6> call{};  // blank-padded
  char status = ' ';
  char applicant = ' ', operatorClass = ' ';
  uint8_t flags = 0;
  int32_t grant = 0, expiry = 0;  // yyyymmdd, 0 when none
  std::string text;               // the mapped Field values, each ended by a NUL; empty when all are

  std::string_view field(std::size_t k) const;
  void setFields(const std::array<std::string, kFields>& fields);
  bool operator==(const UlsLicence&) const = default;
};

// The record of a chosen licence.
Record ulsRecord(const UlsLicence& licence);

// The files of a licence dump: their name, record type and documented field count.
struct FileKind {
  const char* name;
  const char* type;
  std::size_t width;
};
inline constexpr FileKind kHd{"HD.dat", "HD", 59};
inline constexpr FileKind kEn{"EN.dat", "EN", 30};
inline constexpr FileKind kAm{"AM.dat", "AM", 18};

// Record numbers from 100,000,000 up belong to records that have no licence identifier.
inline constexpr int64_t kMaxUsi = 99'999'999;

// The call sign of a licence, held (UlsLicence) or read in place (StoredLicence).
template <typename Licence>
std::string_view callOf(const Licence& l) {
  std::string_view v(l.call.data(), l.call.size());
  return v.substr(0, v.find(' '));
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

// Field k of a licence text (empty, or the fields each ended by a NUL); the last field,
// the previous call sign, found from the end.
std::string_view textField(std::string_view text, std::size_t k);

// The row of one well-formed line of each file kind; none for a line that holds no row,
// its fault told to `log`. Only licensee rows (entity type L) count; the identifier of
// every row is checked.
std::optional<UlsLicence> headerRow(const UlsFields& f, const std::string& label, uint64_t line, DefectSink& log);
std::optional<EntityRow> entityRow(const UlsFields& f, const std::string& label, uint64_t line, DefectSink& log);
std::optional<AmateurRow> amateurRow(const UlsFields& f, const std::string& label, uint64_t line, DefectSink& log);

// An EN row's part of its licence; what the AM row gave stays.
void applyEntity(UlsLicence& l, const EntityRow& row);
// An AM row's part of its licence; what the EN row gave stays.
void applyAmateur(UlsLicence& l, const AmateurRow& row);

// The choice of each call sign's current licence (its active licence, of several the most
// recently granted, of those the one of the highest identifier) and of the one new call
// each old call sign leads to (of the chosen licences that name it as their previous
// call sign, the most recently granted, of those the one of the highest identifier).
// The licences are given one at a time by rising identifier; what the choice keeps of
// them is sorted within `sortMemory` bytes a sort (samdb/util/spill_sort.h), one byte a
// licence beside.
class LicenceChoice {
 public:
  LicenceChoice(std::size_t sortMemory, unsigned threads);
  ~LicenceChoice();

  // A licence held (UlsLicence) or read in place (StoredLicence, samdb/import/licence_state.h).
  template <typename Licence>
  void add(const Licence& l) {
    add(l.call, l.status, l.grant, l.usi, l.flags, textField(l.text, UlsLicence::kPrevious));
  }
  void add(const std::array<char, 6>& call, char status, int32_t grant, uint32_t usi, uint8_t flags,
           std::string_view previous);
  // Once, after the last licence: the flags of each licence in the order given, kChosen and
  // kKeepsPrevious set as chosen; and the counts of them all.
  std::vector<uint8_t> choose(UlsCounts& counts);

 private:
  struct Sorts;
  std::unique_ptr<Sorts> sorts_;
  std::vector<uint8_t> flags_;
  uint64_t active_ = 0;
};

}  // namespace samdb
