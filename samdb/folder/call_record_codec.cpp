/*
 * Turns a Record into its fixed-size CallRecord bytes and back. checkRecord judges the raw input,
 * storedRecord brings it to upper case and field length, and encodeCallRecord lays the result out;
 * decodeCallRecord reverses only that last step. The order matters: storedRecord cuts names and
 * addresses but not callsign, state, zip or birth year, and encodeCallRecord tests no lengths, so
 * a record must have passed checkRecord first. datesOf and usZipOf read single fields straight
 * from the bytes.
 */
#include "samdb/folder/call_record_codec.h"

#include <cstdint>

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"
#include "samdb/util/utf8.h"

namespace samdb {

namespace rec = zelvano::sam::rec;
using zelvano::ascii::trimBlanks;

namespace {

// At most `limit` bytes, backed off so that no UTF-8 character is split.
std::string cutText(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With a limit of 11, JOSEPHINEAN followed by an e acute (13 bytes) keeps its first 11; the
  // two-byte letter is dropped whole.
  text.resize(utf8Prefix(text, limit));
  // Blanks that the cut left at the end carry nothing.
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string storedText(std::string_view text, std::size_t limit) {
  // Trimming comes before the cut, so leading blanks use up none of the limit.
  return cutText(zelvano::ascii::upper(trimBlanks(text)), limit);
}

std::optional<FieldFault> checkCallsign(const std::string& column, std::string_view raw) {
  std::string call = zelvano::ascii::upper(trimBlanks(raw));
  if (call.empty()) return FieldFault{column, "empty callsign"};
  if (call.size() > rec::kCallsignLen)
    return FieldFault{column, "callsign \"" + call + "\" longer than 6 characters"};
  if (!isCallsign(call))
    return FieldFault{column, "callsign \"" + call + "\" holds a character other than a letter or digit"};
  return std::nullopt;
}

std::optional<FieldFault> checkLength(const std::string& column, std::string_view raw, std::size_t limit) {
  std::string value(trimBlanks(raw));
  if (value.size() <= limit) return std::nullopt;
  return FieldFault{column, column + " \"" + value + "\" longer than " + std::to_string(limit) + " characters"};
}

std::optional<FieldFault> checkRange(const std::string& column, int value, int high) {
  if (value >= 0 && value <= high) return std::nullopt;
  return FieldFault{column, "bad number \"" + std::to_string(value) + "\" (0 to " + std::to_string(high) + ")"};
}

// A text field: the text, a NUL when it is shorter than the field, blanks after.
void putText(std::string& out, std::size_t at, std::size_t length, std::string_view text) {
  // The text must fit its field: a longer one would overwrite the field after it. The blanks after
  // the NUL are those the record was filled with. DOE in a field of 21 gives 3 letters, a NUL and
  // 17 blanks.
  out.replace(at, text.size(), text);
  if (text.size() < length) out[at + text.size()] = '\0';
}

std::string textAt(std::string_view bytes, std::size_t at, std::size_t length) {
  std::string_view field = bytes.substr(at, length);
  // Without a NUL, find gives npos and the whole field is the text, as with a last name of 21
  // bytes.
  return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

std::array<bool, 3> datesOf(std::string_view b) {
  using zelvano::le::getI16;
  // The birth year is text and does not count here; a licence or expiry date counts with its day
  // or its year alone.
  return {getI16(b, rec::kBirthDay) != 0, getI16(b, rec::kLicenseDay) != 0 || b[rec::kLicenseYear] != 0,
          getI16(b, rec::kExpiryDay) != 0 || b[rec::kExpiryYear] != 0};
}

std::string_view usZipOf(std::string_view b) {
  std::string_view zip = b.substr(rec::kZipCode, rec::kZipCodeLen);
  // The view points into `b` and is valid no longer than those bytes.
  return zip.substr(0, zip.find('\0'));
}

bool isCallsign(std::string_view s) {
  if (s.empty() || s.size() > rec::kCallsignLen) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::optional<FieldFault> checkRecord(const Record& r) {
  if (auto f = checkCallsign("callsign", r.callsign)) return f;
  char cls = zelvano::ascii::upper(r.licenseClass);
  // Blank and NUL both stand for no class; storedRecord turns NUL into a blank.
  if (!(cls == ' ' || cls == '\0' || (cls >= 'A' && cls <= 'Z')))
    return FieldFault{"class",
                      "unknown class \"" + std::string(1, r.licenseClass) + "\" (one letter A-Z or empty)"};
  if (auto f = checkLength("state", r.state, rec::kStateLen - 1)) return f;
  // A US zip leaves a byte for its NUL; a VE postal code may fill its whole field, as it is
  // written without one.
  if (auto f = checkLength("zip", r.zip, r.db == Database::kVE ? rec::kPostalCodeLen : rec::kZipCodeLen - 1))
    return f;
  std::string year(trimBlanks(r.birthYear));
  if (!year.empty()) {
    // The size is tested first, so year[0] and year[1] exist when they are read.
    bool digits = year.size() == 2 && year[0] >= '0' && year[0] <= '9' && year[1] >= '0' && year[1] <= '9';
    if (!digits) return FieldFault{"birth_year", "birth_year \"" + year + "\" is not two digits"};
    // The postal code of a VE record takes the first byte of the birth year.
    if (r.db == Database::kVE) return FieldFault{"birth_year", "a VE record holds no birth year"};
  }
  // The day is read back as a signed 16-bit number: 40000 would come back as -25536.
  if (auto f = checkRange("birth_day", r.birthDay, INT16_MAX)) return f;
  if (auto f = checkRange("expiry_day", r.expiryDay, INT16_MAX)) return f;
  if (auto f = checkRange("expiry_year", r.expiryYear, UINT8_MAX)) return f;
  if (auto f = checkRange("license_day", r.licenseDay, INT16_MAX)) return f;
  if (auto f = checkRange("license_year", r.licenseYear, UINT8_MAX)) return f;
  if (!(r.localChange == 0 || r.localChange == 1 || r.localChange == 3))
    return FieldFault{"local_change", "bad local_change \"" + std::to_string(r.localChange) + "\" (0, 1 or 3)"};
  if (!trimBlanks(r.previousCallsign).empty())
    if (auto f = checkCallsign("previous_callsign", r.previousCallsign)) return f;
  if (r.recordNumber < 0 || r.recordNumber > INT32_MAX)
    return FieldFault{"record_number",
                      "record number " + std::to_string(r.recordNumber) + " outside 1 to 2147483647"};
  return std::nullopt;
}

Record storedRecord(const Record& r) {
  Record s = r;
  s.callsign = zelvano::ascii::upper(trimBlanks(r.callsign));
  s.licenseClass = r.licenseClass == '\0' ? ' ' : zelvano::ascii::upper(r.licenseClass);
  // A last name may fill its field; the other names and the address give up one byte so that a NUL
  // always follows.
  s.last = storedText(r.last, rec::kLastNameLen);
  s.first = storedText(r.first, rec::kFirstNameLen - 1);
  // A first character of more than one byte does not fit the limit of 1, which leaves the middle
  // name empty.
  s.middle = storedText(r.middle, 1);
  s.address = storedText(r.address, rec::kAddressLen - 1);
  s.city = storedText(r.city, rec::kCityLen - 1);
  s.state = zelvano::ascii::upper(trimBlanks(r.state));
  s.zip = zelvano::ascii::upper(trimBlanks(r.zip));
  s.birthYear = trimBlanks(r.birthYear);
  s.previousCallsign = zelvano::ascii::upper(trimBlanks(r.previousCallsign));
  return s;
}

std::string encodeCallRecord(const Record& s) {
  using zelvano::le::setU16;
  // The writes below replace as many bytes as they bring, so the size stays rec::kSize.
  std::string out(rec::kSize, ' ');
  out.replace(rec::kCallsign, s.callsign.size(), s.callsign);
  out[rec::kLicenseClass] = s.licenseClass;
  putText(out, rec::kLastName, rec::kLastNameLen, s.last);
  putText(out, rec::kFirstName, rec::kFirstNameLen, s.first);
  // No NUL is written here: a blank means no middle name, and decodeCallRecord reads it so.
  if (!s.middle.empty()) out[rec::kMiddleInitial] = s.middle[0];
  putText(out, rec::kAddress, rec::kAddressLen, s.address);
  putText(out, rec::kCity, rec::kCityLen, s.city);
  putText(out, rec::kState, rec::kStateLen, s.state);
  // The postal code and the birth year share a byte, so a record is written with one or the other.
  if (s.db == Database::kVE) {
    out.replace(rec::kPostalCode, s.zip.size(), s.zip);
  } else {
    putText(out, rec::kZipCode, rec::kZipCodeLen, s.zip);
    out.replace(rec::kBirthYear, s.birthYear.size(), s.birthYear);
  }
  setU16(out, rec::kBirthDay, static_cast<uint16_t>(s.birthDay));
  setU16(out, rec::kExpiryDay, static_cast<uint16_t>(s.expiryDay));
  out[rec::kExpiryYear] = static_cast<char>(s.expiryYear);
  setU16(out, rec::kLicenseDay, static_cast<uint16_t>(s.licenseDay));
  out[rec::kLicenseYear] = static_cast<char>(s.licenseYear);
  out[rec::kLocalChange] = static_cast<char>(s.localChange);
  return out;
}

Record decodeCallRecord(std::string_view b, Database db) {
  using zelvano::le::getI16;
  Record r;
  r.db = db;
  r.callsign = trimBlanks(b.substr(rec::kCallsign, rec::kCallsignLen));
  r.licenseClass = b[rec::kLicenseClass];
  r.last = textAt(b, rec::kLastName, rec::kLastNameLen);
  r.first = textAt(b, rec::kFirstName, rec::kFirstNameLen);
  if (b[rec::kMiddleInitial] != ' ') r.middle = std::string(1, b[rec::kMiddleInitial]);
  r.address = textAt(b, rec::kAddress, rec::kAddressLen);
  r.city = textAt(b, rec::kCity, rec::kCityLen);
  r.state = textAt(b, rec::kState, rec::kStateLen);
  // The bytes do not tell which of the two layouts they hold, so `db` must be the one they were
  // encoded with.
  if (db == Database::kVE) {
    std::string_view postal = b.substr(rec::kPostalCode, rec::kPostalCodeLen);
    r.zip = trimBlanks(postal);
  } else {
    r.zip = textAt(b, rec::kZipCode, rec::kZipCodeLen);
    r.birthYear = trimBlanks(b.substr(rec::kBirthYear, rec::kBirthYearLen));
  }
  r.birthDay = getI16(b, rec::kBirthDay);
  r.expiryDay = getI16(b, rec::kExpiryDay);
  // Through unsigned char a stored 255 comes back as 255; where char is signed it would be -1.
  r.expiryYear = static_cast<unsigned char>(b[rec::kExpiryYear]);
  r.licenseDay = getI16(b, rec::kLicenseDay);
  r.licenseYear = static_cast<unsigned char>(b[rec::kLicenseYear]);
  r.localChange = static_cast<unsigned char>(b[rec::kLocalChange]);
  return r;
}

}  // namespace samdb
