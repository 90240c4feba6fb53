// Local edits as the sysop and the edits file give them. Section 0 of the input
// (fuzz_support.h) is an edits file: it reads, or fails with its line; what it reads is
// written and read back the same. Each later section is one command on a small
// database: byte 0 picks set, add or remove (and its check of values: bit 2 cuts long
// texts), the rest is the call sign and FIELD=VALUE words, separated by tabs. A command
// either fails, leaving edits and records as they were, or leaves records that can be
// served, edits that survive their file, and records that an import applying the edits
// gives again; removing a set edit gives the imported record back.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_checks.h"
#include "samdb/folder/test_support.h"
#include "samdb/local/local_edits.h"
#include "samdb/util/text_lines.h"

namespace {

using samdb::Database;
using samdb::Record;
using samdb::testing::person;
using zelvano::fuzz::fail;
using zelvano::fuzz::require;

std::vector<Record> imported() {
  std::vector<Record> records = {person("K1ABC", "DOE", "JANE", "Q"), person("N0CALL", "ROE"),
                                 person("VE3XY", "ROY", "", "", Database::kVE),
                                 person("K1ABC", "TREMBLAY", "", "", Database::kVE)};
  records[1].expiryDay = 365;
  records[1].expiryYear = 28;
  records[1].previousCallsign = "WA1OLD";
  for (Record& r : records) r = samdb::storedRecord(r);
  return records;
}

auto key(const Record& r) { return std::tie(r.db, r.callsign); }
bool same(const Record& a, const Record& b) {
  return std::tie(a.db, a.callsign, a.licenseClass, a.last, a.first, a.middle, a.address, a.city, a.state, a.zip,
                  a.birthYear, a.birthDay, a.expiryDay, a.expiryYear, a.licenseDay, a.licenseYear, a.localChange,
                  a.previousCallsign) == std::tie(b.db, b.callsign, b.licenseClass, b.last, b.first, b.middle,
                                                  b.address, b.city, b.state, b.zip, b.birthYear, b.birthDay,
                                                  b.expiryDay, b.expiryYear, b.licenseDay, b.licenseYear,
                                                  b.localChange, b.previousCallsign);
}
std::vector<Record> sorted(std::vector<Record> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const Record& a, const Record& b) { return key(a) < key(b); });
  return records;
}
bool sameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
  std::vector<Record> x = sorted(a), y = sorted(b);
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same);
}

void requireRoundTrip(const std::vector<samdb::LocalEdit>& edits) {
  try {
    require(samdb::parseLocalEdits(samdb::localEditsText(edits), "local-edits.tsv") == edits,
            "edits that their file does not give back");
  } catch (const std::runtime_error& e) {
    fail(std::string("edits whose file does not read: ") + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data, size));
  std::vector<samdb::LocalEdit> edits;
  try {
    edits = samdb::parseLocalEdits(parts[0], "local-edits.tsv");
  } catch (const std::runtime_error& e) {
    require(std::string(e.what()).starts_with("local-edits.tsv:"), "a refused edits file without its line");
    edits.clear();
  }
  requireRoundTrip(edits);

  const std::vector<Record> base = imported();
  samdb::BuildInput build;
  build.records = base;
  std::vector<samdb::LocalEdit> applied = edits;
  try {
    samdb::applyLocalEdits(applied, build.records);
  } catch (const std::runtime_error&) {
    return 0;  // the import refuses an edits file whose values it cannot take
  }
  edits = applied;

  for (std::size_t i = 1; i < parts.size() && i < 8; ++i) {
    if (parts[i].empty()) continue;
    const uint8_t action = static_cast<uint8_t>(parts[i][0]) % 3;
    const auto check = parts[i][0] & 4 ? samdb::FieldCheck::kCommandCut : samdb::FieldCheck::kCommand;
    std::vector<std::string_view> split = samdb::splitFields(parts[i].substr(1), '\t');
    std::vector<std::string> words(split.begin(), split.end());
    samdb::Assignments fields;
    try {
      std::vector<std::string> assignments(words.begin() + 1, words.end());
      fields = samdb::parseAssignments(assignments);
    } catch (const std::runtime_error&) {
      continue;
    }
    const std::vector<samdb::LocalEdit> editsBefore = edits;
    const std::vector<Record> recordsBefore = build.records;
    try {
      if (action == 0) samdb::localSet(edits, build, words[0], fields, check);
      else if (action == 1) samdb::localAdd(edits, build, words[0], fields, check);
      else samdb::localRemove(edits, build, words[0]);
    } catch (const std::runtime_error&) {
      require(edits == editsBefore && sameRecords(build.records, recordsBefore),
              "a failed command changed something");
      continue;
    }
    for (const Record& r : build.records) zelvano::fuzz::requireServable(r);
    requireRoundTrip(edits);
    // What the next import makes of the edits: the same records.
    std::vector<samdb::LocalEdit> again = samdb::parseLocalEdits(samdb::localEditsText(edits), "local-edits.tsv");
    std::vector<Record> records = base;
    try {
      samdb::applyLocalEdits(again, records);
    } catch (const std::runtime_error& e) {
      fail(std::string("an import refuses the edits a command made: ") + e.what());
    }
    require(sameRecords(records, build.records), "an import applies the edits otherwise than the command");
    if (action == 2) {
      for (const Record& r : base)
        if (r.callsign == samdb::normalCallsign(words[0]))
          for (const Record& now : build.records)
            if (key(now) == key(r)) require(same(now, r), "a removed set edit leaves its record changed");
    }
  }
  return 0;
}
