/*
 * Lets tests run against a database held in memory. A test fills the records and maps of
 * FakeDatabase and calls install; after that each multiplex request reaches answer, which picks
 * the function by the first request byte and writes the result into the caller's reply buffer.
 * recordBytes lays a TestRecord out by the sam::rec offsets, both for answer and for recordReply,
 * which serves tests that need a reply without a request.
 */
#pragma once
// Test-only: a few callsign records behind FakePlatform's multiplex handler, answering
// the install check and functions 2, 3, 4, 21, 22, 23 and 24 as the database does.

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "samapi/sam_layout.h"

namespace zelvano::testdb {

struct TestRecord {
  std::string callsign;
  char licenseClass = ' ';
  std::string last, first;
  char middle = ' ';
  std::string address, city, state;
  std::string zip;         // US: up to 5 characters; Canadian: the 7-byte postal code
  // Two digits as text; the two blanks of the default stand for no birth year.
  std::string birthYear = "  ";
  // The record stores the days as 16-bit integers and the years as one byte each.
  int birthDay = 0, expiryDay = 0, expiryYear = 0, licenseDay = 0, licenseYear = 0;
  int localChange = 0;
  bool canadian = false;
};

// Writes value into a fixed-length field of b. A shorter value is followed by one zero byte and
// then blanks, a longer one is cut: with length 5, "CO" becomes C, O, zero, blank, blank, while
// "80202" fills the field and gets no zero byte.
inline void putText(std::string& b, std::size_t at, std::size_t length, std::string_view value) {
  std::string field(value.substr(0, length));
  if (field.size() < length) field += '\0';
  // The field must have its full length here, or the replace would shift all fields behind it.
  field.resize(length, ' ');
  b.replace(at, length, field);
}

// The 122-byte record as the database stores it.
inline std::string recordBytes(const TestRecord& r) {
  using namespace sam::rec;
  std::string b(kSize, ' ');
  // Padded with blanks alone, without the zero byte that putText adds to a short value.
  b.replace(kCallsign, kCallsignLen, (r.callsign + "      ").substr(0, kCallsignLen));
  b[kLicenseClass] = r.licenseClass;
  putText(b, kLastName, kLastNameLen, r.last);
  putText(b, kFirstName, kFirstNameLen, r.first);
  b[kMiddleInitial] = r.middle;
  putText(b, kAddress, kAddressLen, r.address);
  putText(b, kCity, kCityLen, r.city);
  putText(b, kState, kStateLen, r.state);
  b.replace(kBirthYear, kBirthYearLen, r.birthYear.substr(0, kBirthYearLen));
  if (r.canadian) b.replace(kPostalCode, kPostalCodeLen, (r.zip + "       ").substr(0, 7));
  else putText(b, kZipCode, kZipCodeLen, r.zip);
  sam::setI16(b, kBirthDay, static_cast<int16_t>(r.birthDay));
  sam::setI16(b, kExpiryDay, static_cast<int16_t>(r.expiryDay));
  b[kExpiryYear] = static_cast<char>(r.expiryYear);
  sam::setI16(b, kLicenseDay, static_cast<int16_t>(r.licenseDay));
  b[kLicenseYear] = static_cast<char>(r.licenseYear);
  b[kLocalChange] = static_cast<char>(r.localChange);
  return b;
}

// A function-4 reply holding the record, as the database returns it.
inline std::string recordReply(const TestRecord& r) {
  std::string reply(sam::kRecordReply, ' ');
  reply[sam::kStatus] = '\0';
  reply.replace(sam::kRecordBase, sam::rec::kSize, recordBytes(r));
  return reply;
}

// Changes a to z only; bytes above 7Fh pass through as they are.
inline std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Callsigns in records are compared without regard to case, but the map keys must equal the
// request bytes: five characters for a zip, and a callsign in the case in which the caller sends
// it.
struct FakeDatabase {
  std::vector<TestRecord> records;
  std::map<std::string, std::string> counties;  // zip -> county ("" = known, no name)
  std::map<std::string, std::string> newCalls;  // old -> new
  std::map<std::string, std::string> oldCalls;  // new -> old
  unsigned char features = 0x0F;
  std::string edition = "DEC 2026 ";

  // The handler keeps a pointer to this object, which must therefore stay in place and outlive the
  // requests made through platform.
  void install(FakePlatform& platform) {
    platform.setMuxHandler([this](MuxRegisters& regs, std::string_view request, std::string& reply) {
      return answer(regs, request, reply);
    });
  }

  // Returns true once the request is served. On false the reply is left as the caller filled it,
  // which is the outcome for an unknown callsign, zip or call change.
  bool answer(MuxRegisters& regs, std::string_view request, std::string& reply) {
    // The install check is answered in AX alone.
    if (request.empty()) {
      regs.ax = static_cast<uint16_t>(regs.ax | 0x01);
      return true;
    }
    // Gives an empty string for a start past the end of the request, where substr would throw.
    auto at = [&](std::size_t from, std::size_t n) {
      return from < request.size() ? std::string(request.substr(from, n)) : std::string();
    };
    auto ok = [&](std::size_t offset, std::string_view bytes) {
      reply[sam::kStatus] = '\0';
      reply.replace(offset, bytes.size(), bytes);
      return true;
    };
    // Cuts at the first blank or zero byte. The explicit length 2 keeps the zero in the search
    // set; without it the literal would end there.
    auto untilEnd = [](std::string s) { return s.substr(0, s.find_first_of(std::string(" \0", 2))); };
    switch (static_cast<unsigned char>(request[0])) {
      case sam::kFnStart:
        return ok(0, "");
      case sam::kFnDescription:
        return ok(sam::kShortResult, edition);
      case sam::kFnFeatures:
        return ok(sam::kShortResult, std::string(1, static_cast<char>(features)));
      case sam::kFnLookupCall: {
        std::string call = upperAscii(untilEnd(at(6, 600)));
        for (const TestRecord& r : records)
          if (upperAscii(r.callsign) == call) return ok(sam::kRecordBase, recordBytes(r));
        return false;
      }
      case sam::kFnCounty: {
        auto it = counties.find(at(4, 5));
        if (it == counties.end()) return false;
        // The closing zero byte lets a known zip without a name differ from a reply that was never
        // written.
        return ok(sam::kShortResult, it->second + std::string(1, '\0'));
      }
      case sam::kFnNewCall: {
        auto it = newCalls.find(untilEnd(at(4, 6)));
        if (it == newCalls.end()) return false;
        return ok(sam::kShortResult, (it->second + "      ").substr(0, 6));
      }
      case sam::kFnOldCall: {
        // The callsign starts at byte 6 here, not at byte 4 as in the new-callsign request, and
        // the result goes to another offset too.
        auto it = oldCalls.find(untilEnd(at(6, 6)));
        if (it == oldCalls.end()) return false;
        return ok(sam::kRecordNumber, (it->second + "      ").substr(0, 6));
      }
    }
    return false;
  }
};

// Lines joined, each followed by CR LF.
inline std::string crlfLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

}  // namespace zelvano::testdb
