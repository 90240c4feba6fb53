// The counties of an import, in either form: the counties file of samdb build (zip TAB
// county; a bad line is an InputError) or the Census relationship file ('|'-separated;
// bad lines are skipped). What comes out is what the build stores: 5-digit zips in
// order, each once, with a county name.

#include <sstream>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "samdb/import/import_log.h"
#include "samdb/import/other_sources.h"

using zelvano::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::ostringstream err;
  samdb::ProgressLine progress(err, false);
  samdb::ImportLog log(err, progress);
  std::vector<samdb::CountyEntry> counties;
  try {
    counties = samdb::parseCounties(zelvano::fuzz::bytesOf(data, size), "counties.txt", log);
  } catch (const std::runtime_error& e) {
    require(std::string_view(e.what()).starts_with("counties.txt:"), "a fault that names no file");
    return 0;
  }
  for (std::size_t i = 0; i < counties.size(); ++i) {
    const samdb::CountyEntry& c = counties[i];
    require(c.zip.size() == 5 && c.zip.find_first_not_of("0123456789") == std::string::npos,
            "a zip of other than 5 digits");
    require(i == 0 || counties[i - 1].zip < c.zip, "zips out of order or twice");
    require(!c.county.empty(), "a zip with an empty county name");
  }
  return 0;
}
