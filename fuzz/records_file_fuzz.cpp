// The records file of samdb build: a fault is an InputError naming the line; every
// record read can be stored and served.

#include <sstream>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_checks.h"
#include "samdb/build/records_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::istringstream in{std::string(zelvano::fuzz::bytesOf(data, size))};
  long lastLine = 0;
  try {
    samdb::readRecords(in, "records.tsv", [&](samdb::Record&& r, long line) {
      zelvano::fuzz::require(line > lastLine, "records out of line order");
      lastLine = line;
      zelvano::fuzz::requireServable(r);
    });
  } catch (const samdb::InputError& e) {
    zelvano::fuzz::require(std::string_view(e.what()).starts_with("records.tsv:"), "a fault that names no line");
  }
  return 0;
}
