#pragma once
// Byte layouts of the database interface, shared by the zelvano client and the samdb
// server: reply sizes, reply offsets and the 122-byte CallRecord. Offsets count from 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvano::sam {

// Function numbers.
inline constexpr uint8_t kFnStart = 2;
inline constexpr uint8_t kFnDescription = 3;
inline constexpr uint8_t kFnLookupCall = 4;
inline constexpr uint8_t kFnReadByNumber = 5;
inline constexpr uint8_t kFnNamePosition = 6;
inline constexpr uint8_t kFnReadByPosition = 7;
inline constexpr uint8_t kFnCounty = 21;
inline constexpr uint8_t kFnFeatures = 22;
inline constexpr uint8_t kFnNewCall = 23;
inline constexpr uint8_t kFnOldCall = 24;

// Reply buffer sizes.
inline constexpr std::size_t kShortReply = 100;   // 2, 3, 21, 22, 23, 24
inline constexpr std::size_t kRecordReply = 600;  // 4, 5
inline constexpr std::size_t kNameReply = 1000;   // 6, 7

// Reply offsets.
inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kShortResult = 4;    // edition (9), county, feature byte, new call
inline constexpr std::size_t kEditionLength = 9;
inline constexpr std::size_t kRecordNumber = 8;   // function 6: u32; function 24: old call
inline constexpr std::size_t kRecordBase = 40;

// Feature bits (reply byte 4 of function 22).
inline constexpr uint8_t kBirthDayBit = 1;
inline constexpr uint8_t kLicenseDateBit = 2;
inline constexpr uint8_t kExpiryDateBit = 4;
inline constexpr uint8_t kCallChangesBit = 8;

// CallRecord, offsets from the record start (reply byte 40).
namespace rec {
inline constexpr std::size_t kSize = 122;
inline constexpr std::size_t kCallsign = 0, kCallsignLen = 6;
inline constexpr std::size_t kLicenseClass = 7;
inline constexpr std::size_t kLastName = 9, kLastNameLen = 21;
inline constexpr std::size_t kFirstName = 30, kFirstNameLen = 12;
inline constexpr std::size_t kMiddleInitial = 42;
inline constexpr std::size_t kAddress = 44, kAddressLen = 36;
inline constexpr std::size_t kCity = 80, kCityLen = 21;
inline constexpr std::size_t kState = 101, kStateLen = 3;
inline constexpr std::size_t kZipCode = 104, kZipCodeLen = 6;
inline constexpr std::size_t kPostalCode = 104, kPostalCodeLen = 7;
inline constexpr std::size_t kBirthYear = 110, kBirthYearLen = 2;
inline constexpr std::size_t kBirthDay = 113;    // i16
inline constexpr std::size_t kExpiryDay = 115;   // i16
inline constexpr std::size_t kExpiryYear = 117;  // u8
inline constexpr std::size_t kLicenseDay = 118;  // i16
inline constexpr std::size_t kLicenseYear = 120; // u8
inline constexpr std::size_t kLocalChange = 121; // u8
}  // namespace rec

// Zip index files: entries of 7 bytes ('|', u16 last three digits, u32 record number)
// in pieces of 7,000 bytes, each at most 999 entries followed by 7 blanks.
inline constexpr std::size_t kZipPiece = 7000;
inline constexpr std::size_t kZipEntry = 7;
inline constexpr std::size_t kZipEntriesPerPiece = 999;
inline constexpr char kZipMarker = '|';

// Little-endian helpers over byte strings; the caller checks the length.
inline int16_t getI16(std::string_view b, std::size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                                    static_cast<unsigned char>(b[at + 1]) << 8));
}
inline int32_t getI32(std::string_view b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return static_cast<int32_t>(v);
}
inline void setI16(std::string& b, std::size_t at, int16_t v) {
  auto u = static_cast<uint16_t>(v);
  b[at] = static_cast<char>(u & 0xFF);
  b[at + 1] = static_cast<char>(u >> 8);
}
inline void setI32(std::string& b, std::size_t at, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(u >> (8 * i) & 0xFF);
}

}  // namespace zelvano::sam
