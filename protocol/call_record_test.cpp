/*
 * Checks how the fields of a CallRecord are cut out of a reply. The tests fill a 600-byte reply
 * with blanks, write fields at their offsets behind the record's start at byte 40, and compare
 * what readRecordText and readRecordNumbers return. Full fields without a NUL and replies that end
 * early are covered as well.
 */
#include "protocol/call_record.h"

#include <gtest/gtest.h>

#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"

namespace zelvano {
namespace {

using namespace std::string_literals;

std::string replyWith(std::size_t recordOffset, std::string_view bytes) {
  std::string reply(600, ' ');
  // Replaces as many bytes as it inserts, so the reply stays 600 bytes long and later fields keep
  // their offsets.
  reply.replace(sam::kRecordBase + recordOffset, bytes.size(), bytes);
  return reply;
}

TEST(CallRecordTest, CutField) {
  struct Case {
    // The s suffix keeps the bytes after an embedded NUL. A NUL in first place still yields the
    // one blank.
    std::string bytes, value;
  } cases[] = {{"ABCDE\0   "s, "ABCDE "}, {"\0      "s, " "}, {"ABCDEFGHIJKL", ""}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(cutField(c.bytes), c.value);
  }
}

TEST(CallRecordTest, FullFieldsWithoutNul) {
  // The first 21 letters fill the last name, and the next 12 land in the first name, which begins
  // right behind it.
  std::string reply = replyWith(sam::rec::kLastName,
                                "ABCDEFGHIJKLMNOPQRSTU"
                                "ABCDEFGHIJKL");
  CallRecordText t = readRecordText(reply);
  EXPECT_EQ(t.lastName, "ABCDEFGHIJKLMNOPQRSTU ");  // a last name may fill its field
  EXPECT_EQ(t.lastNameText, "ABCDEFGHIJKLMNOPQRSTU");
  EXPECT_EQ(t.firstName, "");  // twelve letters, no NUL: empty
}

TEST(CallRecordTest, TextFields) {
  std::string reply(600, ' ');
  reply.replace(40, 6, " K1AB ");
  reply[47] = 'E';
  reply.replace(49, 4, "DOE\0"s);
  reply.replace(70, 5, "JANE\0"s);
  reply[82] = 'Q';
  reply.replace(84, 9, "1 MAIN ST\0"s);
  reply.replace(120, 8, "SPRINGS\0"s);
  reply.replace(141, 3, "CO\0"s);
  reply.replace(144, 6, "80901\0"s);
  reply.replace(150, 2, "62");
  CallRecordText t = readRecordText(reply);
  EXPECT_EQ(t.callsign, "K1AB");
  EXPECT_EQ(t.licenseClass, "E");
  EXPECT_EQ(t.lastName, "DOE ");
  EXPECT_EQ(t.firstName, "JANE ");
  EXPECT_EQ(t.middleInitial, "Q ");
  EXPECT_EQ(t.address, "1 MAIN ST ");
  EXPECT_EQ(t.city, "SPRINGS ");
  EXPECT_EQ(t.state, "CO ");
  EXPECT_EQ(t.zipCode, "80901 ");
  // These 7 bytes start where the zip code does and run one past its 6, so they take in the NUL
  // and the first digit of the birth year at byte 150.
  EXPECT_EQ(t.postalCode,
            "80901\0"
            "6"s);
  EXPECT_EQ(t.birthYear, "62");
  reply[82] = ' ';
  EXPECT_EQ(readRecordText(reply).middleInitial, "");
}

TEST(CallRecordTest, NumbersAreLittleEndianFromTheRawReply) {
  std::string raw(600, ' ');
  // Upper-casing the reply would turn 61h into 41h and the day into 65, so the numbers need the
  // raw bytes.
  le::setU16(raw, 40 + sam::rec::kBirthDay, 97);  // low byte 61h, a lower-case a
  le::setU16(raw, 40 + sam::rec::kExpiryDay, 300);
  raw[40 + sam::rec::kExpiryYear] = 4;
  le::setU16(raw, 40 + sam::rec::kLicenseDay, 58);
  raw[40 + sam::rec::kLicenseYear] = static_cast<char>(119);
  raw[40 + sam::rec::kLocalChange] = 3;
  CallRecordNumbers n = readRecordNumbers(raw);
  EXPECT_EQ(n.birthDay, 97);
  EXPECT_EQ(n.expiryDay, 300);
  EXPECT_EQ(n.expiryYear, 4);
  EXPECT_EQ(n.licenseDay, 58);
  EXPECT_EQ(n.licenseYear, 119);
  EXPECT_EQ(n.localChange, 3);
}

TEST(CallRecordTest, ShortRepliesReadAsAbsentFields) {
  // Some lengths end before or at the start of the record, others inside it: 60 cuts the last name
  // short.
  for (std::size_t length : {0u, 40u, 47u, 60u, 150u, 161u}) {
    SCOPED_TRACE(length);
    std::string reply(length, 'X');
    CallRecordText t = readRecordText(reply);
    CallRecordNumbers n = readRecordNumbers(reply);
    EXPECT_LE(t.callsign.size(), 6u);
    EXPECT_EQ(n.localChange, 0);
  }
  // The NUL added to the last name is there even when its bytes are absent, so cutField still
  // returns its blank.
  EXPECT_EQ(readRecordText("").lastName, " ");
}

}  // namespace
}  // namespace zelvano
