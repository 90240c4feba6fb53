#pragma once
// A Record in its stored form and as the 122-byte CallRecord the server answers with.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "samdb/folder/record.h"

namespace samdb {

// What is wrong with one field of a record: the records-file column and a message.
struct FieldFault {
  std::string column;
  std::string message;
};

// The first field of `record` that cannot be stored: a callsign that is empty, longer
// than 6 or not letters and digits; a class other than one letter A-Z or blank; a
// state, zip or birth year too long for its record field; a number out of its field's
// range. Names and addresses are never faults: they are cut (see storedRecord).
std::optional<FieldFault> checkRecord(const Record& record);

// The record as it is stored: text upper case (a-z only), blanks trimmed at both ends,
// names and addresses cut to what their record fields hold (never inside a UTF-8
// character), the middle name to its first character, class '\0' as blank.
Record storedRecord(const Record& record);

// The CallRecord of a stored record: callsign blank-padded to 6, text fields
// NUL-terminated when shorter than their field and blank after the NUL, a last name of
// 21 bytes without NUL, US zip as text, VE postal code as its 7 bytes, numbers
// little-endian, every other byte blank.
std::string encodeCallRecord(const Record& stored);

// The stored record back from its CallRecord (record number and previous callsign are
// not part of it and stay empty).
Record decodeCallRecord(std::string_view callRecord, Database db);

// Which dates a CallRecord holds, as its counts in the build's meta count them: a birth
// day, a licence date and an expiry date (a day or a year that is not 0).
std::array<bool, 3> datesOf(std::string_view callRecord);

// A US CallRecord's zip field up to its NUL, without decoding the rest.
std::string_view usZipOf(std::string_view callRecord);

// True for 1 to 6 characters, each A-Z or 0-9: a callsign as records store it.
bool isCallsign(std::string_view s);

}  // namespace samdb
