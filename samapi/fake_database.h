#pragma once
// Test-only: a few callsign records behind FakePlatform's multiplex handler, answering
// the install check and functions 2, 3, 4, 5, 6, 7, 21, 22, 23, 24 and F6h as the
// database does. Requests are read and replies written with protocol/sam_calls.h, so the fake
// reads a request exactly as the server does.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "protocol/sam_layout.h"

namespace zelvano::testdb {

struct TestRecord {
  std::string callsign;
  char licenseClass = ' ';
  std::string last, first;
  char middle = ' ';
  std::string address, city, state;
  std::string zip;  // US: up to 5 characters; Canadian: the 7-byte postal code
  std::string birthYear = "  ";
  int birthDay = 0, expiryDay = 0, expiryYear = 0, licenseDay = 0, licenseYear = 0;
  int localChange = 0;
  bool canadian = false;  // a record of the VE database, in the Canadian layout
  int32_t number = 0;     // the record number function 5 reads it by
};

// The 122-byte record as the database stores it.
std::string recordBytes(const TestRecord& r);
// A reply of `size` blanks holding the record as the database answers with it: status 0
// and the record from byte 40.
std::string recordReply(const TestRecord& r, std::size_t size = sam::kRecordReply);

struct FakeDatabase {
  std::vector<TestRecord> records;
  std::map<std::string, std::string> counties;  // zip -> county ("" = known, no name)
  std::map<std::string, std::string> newCalls;  // old -> new
  std::map<std::string, std::string> oldCalls;  // new -> old
  uint8_t features = 0x0F;
  std::string edition = "DEC 2026 ";
  uint8_t multiplexNumber = 0x99;
  std::set<uint8_t> unanswered;  // functions whose calls go unanswered
  // The zip index files of the build, by their two digits, read out by function F6h;
  // without servesZipIndex the function is not known, as to an earlier server.
  bool servesZipIndex = false;
  std::map<std::string, std::string> zipIndex;

  // Answers the platform's multiplex calls from this database (which must outlive them).
  void install(FakePlatform& platform);
  // One call, as FakePlatform's handler: false when it is not answered.
  bool answer(MuxRegisters& regs, std::string_view request, std::string& reply) const;

  // The records of one database in name order: last, first, middle name.
  std::vector<const TestRecord*> nameOrder(bool veDatabase) const;
};

// Lines joined, each followed by CR LF.
std::string crlfLines(std::initializer_list<std::string_view> lines);

}  // namespace zelvano::testdb
