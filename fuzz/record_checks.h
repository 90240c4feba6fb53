#pragma once
// What every record a reader hands on must hold: it passes checkRecord, and its stored
// form comes back unchanged from the CallRecord the server answers with.

#include <string>

#include "fuzz/fuzz_support.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/record.h"

namespace zelvano::fuzz {

inline void requireServable(const samdb::Record& record) {
  if (auto fault = samdb::checkRecord(record))
    fail("a record that cannot be stored: " + fault->column + ": " + fault->message);
  samdb::Record s = samdb::storedRecord(record);
  std::string bytes = samdb::encodeCallRecord(s);
  require(bytes.size() == 122, "a CallRecord of another size");
  samdb::Record back = samdb::decodeCallRecord(bytes, s.db);
  require(back.callsign == s.callsign && back.licenseClass == s.licenseClass && back.last == s.last &&
              back.first == s.first && back.middle == s.middle && back.address == s.address &&
              back.city == s.city && back.state == s.state && back.zip == s.zip && back.birthYear == s.birthYear &&
              back.birthDay == s.birthDay && back.expiryDay == s.expiryDay && back.expiryYear == s.expiryYear &&
              back.licenseDay == s.licenseDay && back.licenseYear == s.licenseYear &&
              back.localChange == s.localChange,
          "a stored record that its CallRecord does not give back");
}

}  // namespace zelvano::fuzz
