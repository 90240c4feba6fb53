// The licence file of the data folder (uls-licences.bin): parsing refuses every byte
// string that ulsStateBytes does not write, and what it accepts writes back to the same
// bytes and gives records that can be stored.

#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/record_checks.h"
#include "samdb/import/licence_state.h"

using zelvano::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string_view bytes = zelvano::fuzz::bytesOf(data, size);
  samdb::UlsStateIds ids;
  std::vector<samdb::UlsLicence> licences;
  try {
    licences = samdb::parseUlsState(bytes, ids);
  } catch (const std::runtime_error&) {
    return 0;
  }
  require(samdb::ulsStateBytes(licences, ids) == bytes, "an accepted licence file that writes back otherwise");
  for (const samdb::UlsLicence& l : licences) zelvano::fuzz::requireServable(samdb::ulsRecord(l));
  std::vector<samdb::UlsLicence> merged = samdb::mergeLicences(licences, licences);
  require(merged == licences, "licences merged over themselves changed");
  return 0;
}
