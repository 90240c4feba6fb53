/*
 * Turns the fixed-offset record inside a reply into owned strings and plain integers. Text goes
 * through a clipping helper and then, for most fields, through the cut at the first NUL; numbers
 * have their own bounds check. The two readers share no state and can run in either order, but the
 * number reader needs the bytes before any case change.
 */
#include "protocol/call_record.h"

#include "protocol/ascii.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"

namespace zelvano {

namespace {

// The bytes of a field, clipped to what the reply holds.
std::string_view field(std::string_view reply, std::size_t offset, std::size_t length) {
  std::size_t at = sam::kRecordBase + offset;
  // Without this test substr would throw for an offset past the end.
  if (at >= reply.size()) return {};
  return reply.substr(at, length);
}

int numberAt(std::string_view raw, std::size_t offset, int width) {
  std::size_t at = sam::kRecordBase + offset;
  // A number that is only partly present reads as 0, never as half its bytes.
  if (at + width > raw.size()) return 0;
  if (width == 1) return static_cast<unsigned char>(raw[at]);
  return le::getI16(raw, at);
}

}  // namespace

std::string cutField(std::string_view bytes) {
  std::size_t nul = bytes.find('\0');
  // Names the length of the text before the NUL, so a NUL in front gives a single blank, not an
  // empty string.
  if (nul == std::string_view::npos) return {};
  std::string value(bytes.substr(0, nul));
  value += ' ';
  return value;
}

CallRecordText readRecordText(std::string_view reply) {
  using namespace sam::rec;
  CallRecordText t;
  t.callsign = ascii::trimBlanks(field(reply, kCallsign, kCallsignLen));
  t.licenseClass = std::string(field(reply, kLicenseClass, 1));
  std::string last(field(reply, kLastName, kLastNameLen));
  // The added NUL lets a name that fills all its bytes survive the cut. It also means lastName
  // holds at least the blank, so dropping one character below cannot underflow.
  last += '\0';
  t.lastName = cutField(last);
  t.lastNameText = t.lastName.substr(0, t.lastName.size() - 1);
  t.firstName = cutField(field(reply, kFirstName, kFirstNameLen));
  std::string middle(field(reply, kMiddleInitial, 1));
  while (!middle.empty() && middle.back() == ' ') middle.pop_back();
  t.middleInitial = middle.empty() ? std::string() : middle + ' ';
  t.address = cutField(field(reply, kAddress, kAddressLen));
  t.city = cutField(field(reply, kCity, kCityLen));
  t.state = cutField(field(reply, kState, kStateLen));
  t.zipCode = cutField(field(reply, kZipCode, kZipCodeLen));
  t.postalCode = std::string(field(reply, kPostalCode, kPostalCodeLen));
  t.birthYear = std::string(field(reply, kBirthYear, kBirthYearLen));
  return t;
}

CallRecordNumbers readRecordNumbers(std::string_view raw) {
  using namespace sam::rec;
  CallRecordNumbers n;
  n.birthDay = numberAt(raw, kBirthDay, 2);
  n.expiryDay = numberAt(raw, kExpiryDay, 2);
  n.expiryYear = numberAt(raw, kExpiryYear, 1);
  n.licenseDay = numberAt(raw, kLicenseDay, 2);
  n.licenseYear = numberAt(raw, kLicenseYear, 1);
  n.localChange = numberAt(raw, kLocalChange, 1);
  return n;
}

}  // namespace zelvano
