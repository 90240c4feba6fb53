// The Canadian amateur call sign list: a header without a needed column is refused,
// bad lines are skipped, and every record can be stored and served.

#include <set>
#include <sstream>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_checks.h"
#include "samdb/import/import_log.h"
#include "samdb/import/other_sources.h"

using zelvano::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::ostringstream err;
  samdb::ProgressLine progress(err, false);
  samdb::ImportLog log(err, progress);
  std::vector<samdb::Record> records;
  try {
    records = samdb::parseCanadaList(zelvano::fuzz::bytesOf(data, size), "amateur_delim.txt", log);
  } catch (const std::runtime_error& e) {
    require(std::string_view(e.what()).starts_with("amateur_delim.txt:"), "a fault that names no file");
    return 0;
  }
  std::set<std::string> calls;
  for (const samdb::Record& r : records) {
    require(r.db == samdb::Database::kVE, "a Canadian record outside the VE database");
    require(calls.insert(r.callsign).second, "a call sign listed twice");
    zelvano::fuzz::requireServable(r);
  }
  return 0;
}
