// A weekly ULS dump as a folder of HD.dat, EN.dat and AM.dat, the three files drawn from
// the sections of the input (fuzz_support.h) in that order: bad lines are skipped, every
// record can be stored and is numbered by its licence, and the licence file the import
// keeps reads back.

#include <set>
#include <sstream>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_checks.h"
#include "samdb/folder/test_support.h"
#include "samdb/import/import_log.h"
#include "samdb/import/licence_state.h"
#include "samdb/import/uls_read.h"
#include "testing/temp_dir.h"

using zelvano::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts = zelvano::fuzz::sections(zelvano::fuzz::bytesOf(data, size));
  static zelvano::testing::TempDir dir("zelvano-fuzz");  // one folder for all inputs; each writes the three files
  const char* names[] = {"HD.dat", "EN.dat", "AM.dat"};
  for (std::size_t k = 0; k < 3; ++k)
    samdb::testing::writeFile(dir / names[k], k < parts.size() ? std::string(parts[k]) : std::string());

  std::ostringstream err;
  samdb::ProgressLine progress(err, false);
  samdb::ImportLog log(err, progress);
  samdb::UlsImportResult result = samdb::importUls({dir.path()}, log, "fuzz");

  std::set<int64_t> numbers;
  std::set<std::string> calls;
  for (const samdb::Record& r : result.records) {
    zelvano::fuzz::requireServable(r);
    require(r.recordNumber >= 1 && r.recordNumber < 100000000, "a licence record numbered outside the licences");
    require(numbers.insert(r.recordNumber).second, "two records of one licence");
    require(calls.insert(r.callsign).second, "two records of one call sign");
  }
  require(result.counts.records == result.records.size(), "a record count that is not the records'");
  samdb::UlsStateIds ids;
  std::vector<samdb::UlsLicence> licences;
  try {
    licences = samdb::parseUlsState(result.state, ids);
  } catch (const std::runtime_error& e) {
    zelvano::fuzz::fail(std::string("the licence file of an import does not read back: ") + e.what());
  }
  require(ids.id == "fuzz" && licences.size() == result.counts.licences, "the licence file holds other licences");
  return 0;
}
