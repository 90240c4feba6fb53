#pragma once
// The FCC ULS amateur licence files: their '|' records, and turning the current licence
// of each call sign (HD, EN and AM rows joined on the licence's unique system
// identifier) into one record.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "samdb/import/import_log.h"
#include "samdb/record.h"

namespace samdb {

// "mm/dd/yyyy" (blanks around it allowed) as the number yyyymmdd; 0 when empty or not a
// real date between 1900 and 2155.
int32_t parseUlsDate(std::string_view text);

// Day of the year (1 = January 1) of a date yyyymmdd.
int dayOfYear(int32_t date);

inline constexpr std::size_t kMaxUlsFields = 96;
// A longer line is not held in memory: it is reported and skipped.
inline constexpr std::size_t kMaxUlsLine = 65536;

// The fields of one well-formed line.
struct UlsFields {
  std::array<std::string_view, kMaxUlsFields> field;
  std::size_t count = 0;
  // Field `position` (1-based); empty past the end.
  std::string_view at(std::size_t position) const {
    return position >= 1 && position <= count ? field[position - 1] : std::string_view();
  }
};

// Splits the bytes of one licence file (fed in chunks of any size) into lines and hands
// on each well-formed record of `type` ("HD", "EN", "AM"). Lines end in CR LF or LF.
// The file's field count is `width`, unless most of its first lines agree on another one
// (the layout grew or shrank). A line with another field count, one with a '|' inside a
// field (more fields), and a record split over several lines (the lines after it do not
// begin with a record type) are reported to the log and skipped, as is a line longer than
// kMaxUlsLine bytes. Empty lines are ignored.
class UlsLineReader {
 public:
  using OnRecord = std::function<void(const UlsFields&, uint64_t line)>;

  UlsLineReader(std::string file, std::string type, std::size_t width, DefectSink& log,
                OnRecord onRecord);

  void feed(std::string_view chunk);
  void finish();

  uint64_t lines() const { return lineNumber_; }
  std::size_t width() const { return width_; }

 private:
  void onLine(std::string_view line);
  void onOverlongLine();
  void onSettledLine(std::string_view line, uint64_t number);
  void settleWidth();
  void flushHeld();

  std::string file_, type_;
  std::size_t documentedWidth_, width_ = 0;
  DefectSink& log_;
  OnRecord onRecord_;
  std::string carry_;
  bool overlong_ = false;  // the current line passed kMaxUlsLine: its end is awaited
  uint64_t lineNumber_ = 0;
  std::vector<std::pair<std::string, uint64_t>> warmup_;
  std::string held_;
  uint64_t heldLine_ = 0;
  bool hasHeld_ = false;
  uint64_t heldExtraLines_ = 0;
  UlsFields fields_;
};

struct UlsCounts {
  uint64_t licences = 0;          // distinct licences (unique system identifiers)
  uint64_t active = 0;            // of them with status A
  uint64_t records = 0;           // call signs with an active licence: one record each
  uint64_t callsWithoutActive = 0;
  uint64_t withoutEntity = 0;     // records with no EN licensee row
  uint64_t withoutAmateur = 0;    // records with no AM row
  uint64_t callChanges = 0;       // records that name a previous call sign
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
  std::string text;  // the mapped Field values, each ended by a NUL; empty when all are

  std::string_view field(std::size_t k) const;
  void setFields(const std::array<std::string, kFields>& fields);
  bool operator==(const UlsLicence&) const = default;
};

// The record of a chosen licence.
Record ulsRecord(const UlsLicence& licence);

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
// parseUlsState without a copy of any text: a file of 1.5 million licences is read in
// place, with the same checks, the licences checked on `threads` threads.
StoredLicences readUlsState(std::string_view bytes, UlsStateIds& ids, unsigned threads = 1);
UlsLicence heldLicence(const StoredLicence& licence);
// The licences of a full import with the changed ones of the daily updates over them.
std::vector<UlsLicence> mergeLicences(std::vector<UlsLicence> base, std::vector<UlsLicence> changed);

// Writes the bytes of ulsStateBytes piece by piece.
void writeUlsState(const std::vector<UlsLicence>& licences, const UlsStateIds& ids,
                   const std::function<void(std::string_view)>& sink);

// How a full read of licence files runs: on `threads` threads beside the three that
// unpack and split the HD, EN and AM files, with `tick` called about ten times a second
// on the calling thread with the bytes read of all files, their size (0 when not known)
// and the rows read; `tick` may throw to stop the read.
struct UlsReadOptions {
  unsigned threads = 1;
  std::function<void(uint64_t bytes, uint64_t total, uint64_t rows)> tick;
  std::function<void(const std::string& phase)> phase;  // when the rows are joined and chosen
};

struct UlsLicences {
  std::vector<UlsLicence> licences;  // by identifier, each call sign's current one chosen
  UlsCounts counts;
  std::vector<std::string> withoutName;  // call signs of chosen licences without an EN row
};

// Reads the weekly dump `sources[0]` and then the daily files after it, in order (each a
// zip archive or a folder of .dat files); a daily row replaces the earlier row of the
// same file kind for its licence. Bad lines go to the log, in the order of the files and
// their lines, and are skipped. Throws std::runtime_error when a source cannot be read or
// the weekly dump lacks HD, EN or AM. The result does not depend on `threads`.
UlsLicences readUlsLicences(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                            const UlsReadOptions& options = {});

struct UlsImportResult {
  std::vector<Record> records;  // US records numbered by their licence's identifier
  UlsCounts counts;
  std::string state;            // ulsStateBytes of every licence read, as the base
};

// readUlsLicences, with the records of the chosen licences and the licence file.
UlsImportResult importUls(const std::vector<std::filesystem::path>& sources, ImportLog& log,
                          const std::string& buildId = {}, const UlsReadOptions& options = {});

struct UlsUpdateResult {
  std::vector<int64_t> removed;  // record numbers of records that change or go
  std::vector<Record> records;   // records that change or join
  UlsCounts counts;              // of all the licences
  std::string changedState;      // ulsStateBytes of the licences changed since the base
};

// Applies daily files, in order, to the licences of an earlier import: what importUls of
// that import's sources followed by the same daily files gives, as changes. `base` holds
// the licences of the full import `ids.baseId`, `changed` those that earlier updates
// changed since (each by rising identifier). Only the licences that the daily files name
// are copied out of them; the choice of every call sign's licence is made anew.
UlsUpdateResult updateUls(StoredLicences base, const StoredLicences& changed,
                          const std::vector<std::filesystem::path>& dailies, ImportLog& log,
                          const UlsStateIds& ids, unsigned threads = 1);

}  // namespace samdb
