#pragma once
// Byte layouts of the database interface, shared by the zelvano client and the samdb
// server: function numbers, request and reply sizes and offsets, the 122-byte
// CallRecord and the zip index files. Offsets count from 0; numbers are little-endian
// (protocol/little_endian.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvano::sam {

// Function numbers (request byte 0).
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
// samdb's own functions, numbers no SAM call uses: F5h its status (samdb/serve/server_status.h),
// F6h bytes of a zip index file of the build the connection is served from (below).
inline constexpr uint8_t kFnZipIndexBytes = 0xF6;

// Segment values loaded into DS and ES for a database call (offsets SI = DI = 0).
inline constexpr uint16_t kRequestSegment = 0x0001;
inline constexpr uint16_t kReplySegment = 0x0002;

// Request offsets.
namespace req {
inline constexpr std::size_t kFunction = 0;
inline constexpr std::size_t kSelector = 3;      // 6, 7: 01h the VE database, else US
inline constexpr std::size_t kLookupOption = 5;  // 4: the byte 3Fh
inline constexpr uint8_t kLookupOptionValue = 0x3F;
inline constexpr std::size_t kLookupCallsign = 6;  // 4: up to the first blank or NUL
inline constexpr std::size_t kRecordOption = 4;    // 5: i16
inline constexpr std::size_t kNumber = 6;          // 5: record number; 7: position (i32)
inline constexpr std::size_t kNumberEnd = 10;
inline constexpr std::size_t kNameKey = 6;  // 6: last, first, middle part
inline constexpr std::size_t kNameKeyLast = 21, kNameKeyFirst = 12, kNameKeyMiddle = 2;
inline constexpr std::size_t kNameKeySize = kNameKeyLast + kNameKeyFirst + kNameKeyMiddle;
inline constexpr std::size_t kZip = 4, kZipLen = 5;          // 21
inline constexpr std::size_t kNewCallKey = 4;                // 23
inline constexpr std::size_t kOldCallMark = 4;               // 24: the two characters "10"
inline constexpr std::size_t kOldCallKey = 6;                // 24
inline constexpr std::size_t kCallKeyLen = 6;                // callsign and NULs, cut to 6 bytes
inline constexpr std::size_t kRecordTail = 500;              // blanks before the closing NUL: 4 to 7
inline constexpr std::size_t kShortTail = 50;                // blanks before the closing NUL: 21, 23, 24
inline constexpr std::size_t kZipFile = 1, kZipFileLen = 2;  // F6h: "12" for ZI.12, NUL-padded
inline constexpr std::size_t kZipOffset = 4;                 // F6h: u32
inline constexpr std::size_t kZipLength = 8;                 // F6h: u32
inline constexpr std::size_t kZipBytesRequest = 12;          // F6h: the whole request
}  // namespace req

// Reply buffer sizes.
inline constexpr std::size_t kShortReply = 100;   // 2, 3, 21, 22, 23, 24
inline constexpr std::size_t kRecordReply = 600;  // 4, 5
inline constexpr std::size_t kNameReply = 1000;   // 6, 7

// Reply offsets.
inline constexpr std::size_t kStatus = 0;       // 0: success
inline constexpr std::size_t kShortResult = 4;  // edition, feature bits, county, new call
inline constexpr std::size_t kEditionLength = 9;
inline constexpr std::size_t kRecordNumber = 8;  // function 6: the position (i32)
inline constexpr std::size_t kOldCall = 8;       // function 24
inline constexpr std::size_t kRecordBase = 40;   // functions 4, 5, 7: the CallRecord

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
inline constexpr std::size_t kBirthDay = 113;     // i16
inline constexpr std::size_t kExpiryDay = 115;    // i16
inline constexpr std::size_t kExpiryYear = 117;   // u8
inline constexpr std::size_t kLicenseDay = 118;   // i16
inline constexpr std::size_t kLicenseYear = 120;  // u8
inline constexpr std::size_t kLocalChange = 121;  // u8
}  // namespace rec

// Zip index files: entries of 7 bytes ('|', u16 last three digits, u32 record number)
// in pieces of 7,000 bytes, each at most 999 entries followed by 7 blanks.
inline constexpr std::size_t kZipPiece = 7000;
inline constexpr std::size_t kZipEntry = 7;
inline constexpr std::size_t kZipEntriesPerPiece = 999;
inline constexpr char kZipMarker = '|';
inline constexpr std::size_t kZipSuffix = 1;        // u16, from the entry start
inline constexpr std::size_t kZipRecordNumber = 3;  // i32

// Function F6h reads a zip index file out of the build the connection is served from,
// which the data folder's links may no longer lead to, so that a zip search's index and
// records come from one build. Request: F6h, the file's two characters, NUL, the offset
// and the length (u32 each). Reply: status 0, three bytes untouched, the count (u32),
// then that many bytes of the file from the offset: the length asked, cut to
// kZipBytesMost and to what the reply holds from byte 8, fewer only at the file's end.
// A file the build lacks (any name but two digits too): status kNoSuchFile. A server
// that does not know the function leaves the reply untouched.
inline constexpr std::size_t kZipByteCount = 4;              // reply: u32
inline constexpr std::size_t kZipBytes = 8;                  // reply: the bytes
inline constexpr std::size_t kZipBytesMost = 9 * kZipPiece;  // 63,000: a reply within 65,535
inline constexpr uint8_t kNoSuchFile = 2;

// The zip index files of the data folder, ZI.00 to ZI.99: a zip code's entry is in the
// file named "ZI." and its first two characters.
inline constexpr int kZipIndexFiles = 100;
inline constexpr std::string_view kZipIndexPrefix = "ZI.";
// "ZI.07" for file 7.
inline std::string zipIndexName(int file) {
  return std::string(kZipIndexPrefix) + static_cast<char>('0' + file / 10 % 10) +
         static_cast<char>('0' + file % 10);
}

}  // namespace zelvano::sam
