/*
 * Checks the codec from both ends: records are stored and encoded, then read by the client's own
 * reader from a whole reply, or decoded back into a Record. inReply builds that reply through
 * storedRecord and encodeCallRecord, so lower-case or overlong input can be given to it.
 * checkRecord is not called, so no test here covers a refused record.
 */
#include "samdb/folder/call_record_codec.h"

#include <gtest/gtest.h>

#include "protocol/call_record.h"
#include "protocol/sam_layout.h"
#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

using namespace std::string_literals;
namespace rec = zelvano::sam::rec;

// The record as the client finds it: at byte 40 of a reply of 600 blanks.
std::string inReply(const Record& r) {
  std::string reply(600, ' ');
  // As many bytes go in as come out, so the reply keeps its 600 bytes.
  reply.replace(zelvano::sam::kRecordBase, rec::kSize, encodeCallRecord(storedRecord(r)));
  return reply;
}

TEST(CallRecordCodecTest, ClientReadsWhatWasStored) {
  Record r = testing::person(" k1abc", "doe jr", "jane", "quinn");
  r.address = "12 elm st apt 4";
  r.birthYear = "62";
  // Upper-casing the encoded bytes instead of the text would turn this 97 into 65.
  r.birthDay = 97;  // low byte 61h, a lower-case a
  // 300 is 012Ch, so both bytes of the number count.
  r.expiryDay = 300;
  r.expiryYear = 4;
  r.licenseDay = 58;
  r.licenseYear = 81;
  r.localChange = 1;
  std::string reply = inReply(r);
  zelvano::CallRecordText t = zelvano::readRecordText(reply);
  EXPECT_EQ(t.callsign, "K1ABC");
  EXPECT_EQ(t.licenseClass, "E");
  EXPECT_EQ(t.lastName, "DOE JR ");
  EXPECT_EQ(t.firstName, "JANE ");
  EXPECT_EQ(t.middleInitial, "Q ");
  EXPECT_EQ(t.address, "12 ELM ST APT 4 ");
  EXPECT_EQ(t.city, "SPRINGFIELD ");
  EXPECT_EQ(t.state, "IL ");
  EXPECT_EQ(t.zipCode, "62701 ");
  EXPECT_EQ(t.birthYear, "62");
  zelvano::CallRecordNumbers n = zelvano::readRecordNumbers(reply);
  EXPECT_EQ(n.birthDay, 97);
  EXPECT_EQ(n.expiryDay, 300);
  EXPECT_EQ(n.expiryYear, 4);
  EXPECT_EQ(n.licenseDay, 58);
  EXPECT_EQ(n.licenseYear, 81);
  EXPECT_EQ(n.localChange, 1);
  // Blank after each NUL, and in every byte no field uses.
  std::string bytes = reply.substr(zelvano::sam::kRecordBase, rec::kSize);
  // Byte 5 pads the callsign, byte 6 is unused and byte 7 holds the class.
  EXPECT_EQ(bytes.substr(0, 9), "K1ABC  E ");
  // The s suffix keeps the NUL and the blanks after it; a plain literal would end at DOE JR.
  EXPECT_EQ(bytes.substr(rec::kLastName, rec::kLastNameLen), "DOE JR\0              "s);
  EXPECT_EQ(bytes[rec::kMiddleInitial + 1], ' ');
  EXPECT_EQ(bytes[112], ' ');
}

TEST(CallRecordCodecTest, LongTextIsCutToItsField) {
  // The city is cut at 20 bytes, in the middle of a word. JOSEPHINE with an e acute and an X is 12
  // bytes: the cut to 11 drops the X and keeps the accented letter whole.
  struct Case {
    std::string field, given, read;
  } cases[] = {
      {"last", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTU "},  // all 21 bytes, no NUL
      {"first", "CHRISTOPHERSON", "CHRISTOPHER "},                       // 11 and a NUL
      {"address", std::string(40, 'A'), std::string(35, 'A') + " "},
      {"city", "SAN BUENAVENTURA CITY OF", "SAN BUENAVENTURA CIT "},
      // Never inside a UTF-8 character: the two bytes of an e acute go whole or not at all.
      {"first", "JOSEPHINEAN\xC3\xA9", "JOSEPHINEAN "},
      {"first", "JOSEPHINE\xC3\xA9X", "JOSEPHINE\xC3\xA9 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + c.given);
    Record r = testing::person("K1ABC", "DOE", "JANE");
    if (c.field == "last") r.last = c.given;
    if (c.field == "first") r.first = c.given;
    if (c.field == "address") r.address = c.given;
    if (c.field == "city") r.city = c.given;
    zelvano::CallRecordText t = zelvano::readRecordText(inReply(r));
    std::string read = c.field == "last"      ? t.lastName
                       : c.field == "first"   ? t.firstName
                       : c.field == "address" ? t.address
                                              : t.city;
    EXPECT_EQ(read, c.read);
  }
}

TEST(CallRecordCodecTest, CanadianPostalCodeTakesSevenBytes) {
  Record r = testing::person("VE3XYZ", "TREMBLAY", "MARIE", "", Database::kVE);
  r.zip = "K1A0B1";  // six characters: blank-padded to the field
  zelvano::CallRecordText t = zelvano::readRecordText(inReply(r));
  EXPECT_EQ(t.postalCode, "K1A0B1 ");
  // Seven characters fill the field with no padding, and the blank inside stays because only the
  // ends are trimmed.
  r.zip = "k1a 0b1";
  EXPECT_EQ(zelvano::readRecordText(inReply(r)).postalCode, "K1A 0B1");
}

TEST(CallRecordCodecTest, DecodeGivesTheStoredRecordBack) {
  Record us = testing::person("W1AW", "DOE", "JOHN", "Q");
  us.birthYear = "44";
  us.birthDay = 12;
  // The highest value of a one-byte year would expose a decoder that reads the byte as signed.
  us.licenseYear = 255;
  Record ve = testing::person("VA3AB", "ROY", "ANNE", "", Database::kVE);
  ve.licenseClass = ' ';
  for (const Record& r : {us, ve}) {
    SCOPED_TRACE(r.callsign);
    // The comparison is with the stored form, since storing may change the case and blanks of the
    // given record.
    Record s = storedRecord(r);
    Record back = decodeCallRecord(encodeCallRecord(s), s.db);
    EXPECT_EQ(back.callsign, s.callsign);
    EXPECT_EQ(back.licenseClass, s.licenseClass);
    // The bars show text that moved from one field into the next, which plain joining would hide.
    EXPECT_EQ(back.last + "|" + back.first + "|" + back.middle, s.last + "|" + s.first + "|" + s.middle);
    EXPECT_EQ(back.address + "|" + back.city + "|" + back.state + "|" + back.zip,
              s.address + "|" + s.city + "|" + s.state + "|" + s.zip);
    EXPECT_EQ(back.birthYear, s.birthYear);
    EXPECT_EQ(back.birthDay, s.birthDay);
    EXPECT_EQ(back.licenseYear, s.licenseYear);
    EXPECT_EQ(back.localChange, s.localChange);
  }
}

}  // namespace
}  // namespace samdb
