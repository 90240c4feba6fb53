/*
 * Checks the builders, readers and writers of the interface calls against literal bytes and
 * against each other. Client blocks are compared byte for byte and then fed, whole or cut short,
 * to the server's readers; replies are written into small buffers and read back from literals. The
 * expected blocks are spelled out instead of being built from layout constants, so a changed
 * offset shows as a failure. The tests share no state, and SCOPED_TRACE tells which row of a table
 * failed.
 */
#include "protocol/sam_calls.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/sam_layout.h"

namespace zelvano::sam {
namespace {

using namespace std::string_literals;

std::string nuls(std::size_t n) { return std::string(n, '\0'); }

TEST(SamCallsTest, InstallCheckOutcomes) {
  struct Case {
    // 99FFh fails on its low byte and 0001h on its high byte; 9900h is the check coming back
    // unanswered.
    uint16_t ax;
    bool passes;
  } cases[] = {{0x9901, true},  {0xFF01, true},  {0x0101, true}, {0x99FF, false},
               {0x9900, false}, {0x0001, false}, {0x0000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    EXPECT_EQ(installCheckPassed(c.ax), c.passes);
  }
}

TEST(SamCallsTest, RegistersOfBothEnds) {
  EXPECT_EQ(installCheckRegisters(0x9900), MuxRegisters{0x9900});
  MuxRegisters call = callRegisters(0xFF00);
  // The last two values are DS and ES. SI and DI are 0, so both blocks start at the beginning of
  // their segments.
  EXPECT_EQ(call, (MuxRegisters{0xFF01, 0, 0, 0, 0, 0, 0, 0, kRequestSegment, kReplySegment}));
  EXPECT_EQ(callRegisters(0xFFFF).ax, 0x0000);  // 16-bit wrap

  struct Case {
    uint16_t ax;
    CallKind kind;
  } cases[] = {{0x9900, CallKind::kInstallCheck},
               {0x9901, CallKind::kDatabaseCall},
               {0x9902, CallKind::kNotOurs},
               {0x9800, CallKind::kNotOurs},
               {0x0001, CallKind::kNotOurs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    // 0001h has the low byte of a database call but the number 00h, so it is not for number 99h.
    EXPECT_EQ(callKind(MuxRegisters{c.ax}, 0x99), c.kind);
  }
  MuxRegisters regs{0x9900, 7};
  answerInstallCheck(regs);
  EXPECT_EQ(regs, (MuxRegisters{0x9901, 7}));
  EXPECT_TRUE(installCheckPassed(regs.ax));
}

TEST(SamCallsTest, RequestBlocksByteForByte) {
  EXPECT_EQ(startRequest(), "\x02");
  EXPECT_EQ(descriptionRequest(), "\x03");
  EXPECT_EQ(featuresRequest(), "\x16");
  // The s suffix keeps the NULs in the expected bytes; a plain literal would end at the first one.
  EXPECT_EQ(lookupCallRequest("N0CALL"), "\x04\0\0\0\0\x3F"s + "N0CALL" + std::string(500, ' ') + '\0');
  EXPECT_EQ(lookupCallRequest("N0CALL").size(), 513u);
  EXPECT_EQ(readByNumberRequest(0x12345678, 127),
            "\x05\0\0\0"s + "\x7f\0"s + "\x78\x56\x34\x12"s + std::string(500, ' ') + "\0"s);
  EXPECT_EQ(readByNumberRequest(-2, 0).substr(4, 6), "\0\0\xfe\xff\xff\xff"s);
  // The zip stands in a literal of its own because \0 followed by 12 would be read as one octal
  // escape.
  EXPECT_EQ(countyRequest("12345-6789"), "\x15\0\0\0"s + "12345" + "\0\0\0\0"s + std::string(50, ' ') + '\0');
  EXPECT_EQ(countyRequest("12345").size(), 64u);
  EXPECT_EQ(newCallRequest("N0CALL"), "\x17\0\0\0"s + "N0CALL" + '\0' + std::string(50, ' ') + '\0');
  EXPECT_EQ(newCallRequest("N0CALL").size(), 62u);
  EXPECT_EQ(oldCallRequest("N0CALL"), "\x18\0\0\0"s + "10" + "N0CALL" + '\0' + std::string(50, ' ') + '\0');
  EXPECT_EQ(oldCallRequest("N0CALL").size(), 64u);

  // 21 bytes of last name, 12 of first name and 2 of middle name make 35; the six-byte head, 500
  // blanks and a NUL bring the block to 542.
  const std::string key = "DOE" + nuls(18) + "A" + nuls(11) + nuls(2);
  for (bool ve : {false, true}) {
    SCOPED_TRACE(ve);
    std::string find = namePositionRequest(key, ve);
    std::string head = "\x06\0\0"s + (ve ? '\x01' : '\0') + nuls(2);
    EXPECT_EQ(find, head + "doe" + nuls(18) + "a" + nuls(13) + std::string(500, ' ') + nuls(1));
    EXPECT_EQ(find.size(), 542u);

    std::string read = readByPositionRequest(-2, ve);
    head[0] = '\x07';
    EXPECT_EQ(read, head + "\xFE\xFF\xFF\xFF" + std::string(500, ' ') + nuls(1));
    EXPECT_EQ(readByPositionRequest(0x01020304, ve).substr(6, 4), "\x04\x03\x02\x01");
  }
  // A shorter key shifts the rest of the block; only A to Z are lower-cased.
  EXPECT_EQ(namePositionRequest(nuls(20) + "A" + nuls(13), false).size(), 541u);
  EXPECT_EQ(namePositionRequest("\xC9"
                                "Z_",
                                false)
                .substr(6, 3),
            "\xC9"
            "z_");
}

TEST(SamCallsTest, CallsignKeys) {
  struct Case {
    std::string call, key;
  } cases[] = {
      {"N0CALL", "N0CALL"}, {"KA1ABCD", "KA1ABC"}, {"W1AW", "W1AW\0\0"s}, {"K", "K\0\0\0\0"s}, {"", "\0\0\0\0"s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(callsignKey(c.call), c.key);
  }
  // "K" makes a key of five bytes instead of six, so the block is one short of the usual 62.
  EXPECT_EQ(newCallRequest("K").size(), 61u);
}

// What the server reads from requests, shown as text: "-" for nothing.
std::string shown(const std::optional<std::string>& key) { return key.value_or("-"); }

TEST(SamCallsTest, ServerReadsKeys) {
  struct Case {
    std::string name, request;
    // Holding the reader here lets one table serve the four functions that take a key. Functions 4
    // and 24 have six bytes before it, so a cut at 6 leaves no key and a cut at 8 leaves "W1".
    std::function<std::optional<std::string>(std::string_view)> read;
    std::string key;
  } cases[] = {
      {"4", lookupCallRequest("k1abc"), readLookupCallRequest, "K1ABC"},
      {"4 ends at a blank", lookupCallRequest("K1 AB"), readLookupCallRequest, "K1"},
      {"4 ends at a NUL", lookupCallRequest("K1\0AB"s), readLookupCallRequest, "K1"},
      {"4 empty", lookupCallRequest(""), readLookupCallRequest, "-"},
      {"4 longer than a callsign", lookupCallRequest("N0CALL/P"), readLookupCallRequest, "-"},
      {"4 without a blank or NUL",
       "\x04\0\0\0\0\x3F"
       "N0C"s,
       readLookupCallRequest, "N0C"},
      {"4 cut before the callsign", lookupCallRequest("K1ABC").substr(0, 6), readLookupCallRequest, "-"},
      {"21", countyRequest("12345-6789"), readCountyRequest, "12345"},
      {"21 short zip", countyRequest("1234"), readCountyRequest, "1234"},
      {"21 letters", countyRequest("ab1"), readCountyRequest, "AB1"},
      {"21 cut", countyRequest("12345").substr(0, 4), readCountyRequest, "-"},
      {"23", newCallRequest("w1aw"), readNewCallRequest, "W1AW"},
      {"23 cut to six", newCallRequest("KA1ABCD"), readNewCallRequest, "KA1ABC"},
      {"23 empty", newCallRequest(""), readNewCallRequest, "-"},
      {"24", oldCallRequest("w1aw"), readOldCallRequest, "W1AW"},
      {"24 cut inside the key", oldCallRequest("W1AW").substr(0, 8), readOldCallRequest, "W1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.read(c.request)), c.key);
  }
  EXPECT_EQ(requestFunction(""), std::nullopt);
  EXPECT_EQ(requestFunction("\x63"), 0x63);
}

TEST(SamCallsTest, ServerReadsNumbersAndNameKeys) {
  std::optional<RecordByNumber> byNumber = readReadByNumberRequest(readByNumberRequest(-7, 127));
  ASSERT_TRUE(byNumber);
  EXPECT_EQ(byNumber->number, -7);
  EXPECT_EQ(byNumber->option, 127);
  // Nine bytes hold just three of the number's four, so no number is read.
  EXPECT_FALSE(readReadByNumberRequest(readByNumberRequest(1, 0).substr(0, 9)));

  std::optional<PositionInOrder> at = readReadByPositionRequest(readByPositionRequest(12, true));
  ASSERT_TRUE(at);
  EXPECT_TRUE(at->veDatabase);
  EXPECT_EQ(at->position, 12);
  EXPECT_FALSE(readReadByPositionRequest(readByPositionRequest(1, false))->veDatabase);
  EXPECT_FALSE(readReadByPositionRequest(readByPositionRequest(1, false).substr(0, 9)));

  // Twenty-one X's leave no NUL in the last name, so only the offset can separate it from the A of
  // the first name. A request of one byte has no selector, which reads as not VE.
  struct Case {
    std::string name, request;
    bool ve;
    std::string last, first, middle;
  } cases[] = {
      {"whole key", namePositionRequest("DOE" + nuls(18) + "JANE" + nuls(8) + "Q" + nuls(1), true), true, "DOE",
       "JANE", "Q"},
      {"last name filling its part", namePositionRequest(std::string(21, 'X') + "A" + nuls(13), false), false,
       std::string(21, 'X'), "A", ""},
      // Parts past the end of a request read as NULs.
      {"cut inside the last name", "\x06\0\0\0\0\0roe"s, false, "ROE", "", ""},
      {"function byte alone", "\x06", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NamePositionKey key = readNamePositionRequest(c.request);
    EXPECT_EQ(key.veDatabase, c.ve);
    EXPECT_EQ(key.last, c.last);
    EXPECT_EQ(key.first, c.first);
    EXPECT_EQ(key.middle, c.middle);
  }
}

TEST(SamCallsTest, ServerWritesOnlyWhatFits) {
  // Four bytes are due at offset 8 and two fit; bytes 1 to 7 keep their # to show that nothing
  // else was touched.
  std::string reply(10, '#');
  writeNamePositionReply(reply, 0x04030201);
  EXPECT_EQ(reply, "\0#######\x01\x02"s);
  reply = "#####";
  writeDescriptionReply(reply, "JUN 2026 ");
  EXPECT_EQ(reply, "\0###J"s);
  // An empty buffer must stay empty: not even the status may make it grow.
  reply.clear();
  writeRecordReply(reply, std::string(122, 'R'));
  EXPECT_EQ(reply, "");
  reply = std::string(100, ' ');
  writeOldCallReply(reply, "W1AW");
  EXPECT_EQ(reply.substr(0, 16), "\0       W1AW   "s + ' ');
}

TEST(SamCallsTest, ClientReadsShortReplies) {
  // Stands for a reply no server has written to: its status byte is 20h, not 0.
  const std::string blank(100, ' ');
  // A NUL alone at byte 4 is a county without a name and reads as one blank, while nothing but
  // blanks after the status reads as an empty string.
  struct CountyCase {
    std::string name, reply;
    std::optional<std::string> county;
  } counties[] = {
      {"unanswered", blank, std::nullopt},
      {"county", "\0   ADAMS\0"s + std::string(90, ' '), "ADAMS "},
      {"known, no name", "\0   \0"s + std::string(95, ' '), " "},
      {"status 0 alone", "\0"s + std::string(99, ' '), ""},
      {"status not 0", "\1   ADAMS\0"s, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const CountyCase& c : counties) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readCountyReply(c.reply), c.county);
  }
  // The two fields overlap, the new call at bytes 4 to 9 and the old one at 8 to 13. So K0NEW
  // shows its W as an old call, and N0OLD shows its N0 as a new one.
  struct CallCase {
    std::string name, reply, newCall, oldCall;
  } calls[] = {
      {"unanswered", blank, "", ""},
      {"new call", "\0   K0NEW "s + std::string(90, ' '), "K0NEW", "W"},
      {"old call", "\0       N0OLD "s + std::string(86, ' '), "N0", "N0OLD"},
      {"blank calls", "\0"s + std::string(99, ' '), "", ""},
      {"status not 0", "\1   K0NEW "s, "", ""},
      {"cut at the new call", "\0   "s, "", ""},
      {"cut inside the old call", "\0       N0"s, "N0", "N0"},
  };
  for (const CallCase& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readNewCallReply(c.reply), c.newCall);
    EXPECT_EQ(readOldCallReply(c.reply), c.oldCall);
  }
  EXPECT_EQ(readDescriptionReply("\0   DEC 2026 XY"s), "DEC 2026 ");
  EXPECT_EQ(readDescriptionReply("\0   DEC"s), "DEC");
  EXPECT_EQ(readDescriptionReply(""), "");
  EXPECT_EQ(readFeaturesReply("\0   \x09"s), 0x09);
  EXPECT_EQ(readFeaturesReply("\0   "s), 0x20);
  // 05 01 00 00, low byte first, is 105h or 261. The next reply has 11 bytes, one too few.
  EXPECT_EQ(readNamePositionReply(nuls(8) + "\x05\x01\0\0"s), 261);
  EXPECT_EQ(readNamePositionReply(nuls(8) + "\xFF\xFF\xFF"s), std::nullopt);
}

TEST(SamCallsTest, ZipIndexBytesAtBothEnds) {
  // 7000 is 1B58h. F6h has its own literal because the digits after it would be drawn into the hex
  // escape.
  EXPECT_EQ(zipIndexBytesRequest("12", 0x01020304, 7000),
            "\xF6"
            "12\0\x04\x03\x02\x01\x58\x1B\0\0"s);
  EXPECT_EQ(zipIndexBytesRequest("7", 0, 0),
            "\xF6"
            "7\0\0"s +
                nuls(8));
  EXPECT_EQ(zipIndexBytesRequest("123", 0, 0).substr(0, 4),
            "\xF6"
            "12\0"s);

  struct Wanted {
    std::string name, request;
    std::optional<int> file;  // -1: no request at all
  } wanted[] = {
      {"two digits", zipIndexBytesRequest("07", 14000, 63000), 7},
      {"99", zipIndexBytesRequest("99", 14000, 63000), 99},
      {"one digit", zipIndexBytesRequest("7", 14000, 63000), std::nullopt},
      {"letters", zipIndexBytesRequest("AB", 14000, 63000), std::nullopt},
      {"none", zipIndexBytesRequest("", 14000, 63000), std::nullopt},
      {"cut", zipIndexBytesRequest("12", 14000, 63000).substr(0, 11), -1},
  };
  for (const Wanted& w : wanted) {
    SCOPED_TRACE(w.name);
    std::optional<ZipIndexBytesWanted> read = readZipIndexBytesRequest(w.request);
    // An empty optional is unequal to -1, so the nullopt rows still expect a request, only one
    // without a file number.
    ASSERT_EQ(read.has_value(), w.file != -1);
    if (!read) continue;
    EXPECT_EQ(read->file, w.file);
    EXPECT_EQ(read->offset, 14000u);
    EXPECT_EQ(read->length, 63000u);
  }

  // The server writes what fits; the client reads the three outcomes.
  std::string reply(12, ' ');
  // Status and count take eight of the twelve bytes, which leaves room for four, and the count
  // says 4, not 8.
  writeZipIndexBytesReply(reply, "|abcdefg");
  EXPECT_EQ(reply, "\0   \x04\0\0\0|abc"s);
  reply = std::string(7, ' ');
  // Seven bytes cannot hold the whole count, so nothing is written, not even the status.
  writeZipIndexBytesReply(reply, "|abc");
  EXPECT_EQ(reply, std::string(7, ' '));
  reply = std::string(10, ' ');
  writeNoSuchFileReply(reply);
  EXPECT_EQ(reply, "\x02" + std::string(9, ' '));

  using A = ZipIndexBytes::Answer;
  // A count of 0 is a real answer without bytes, unlike an untouched reply. A count of 9 with
  // three bytes present gives those three, and status 0 in a reply of seven bytes is no answer.
  struct Read {
    std::string name, reply;
    A answer;
    std::string bytes;
  } reads[] = {
      {"bytes", "\0   \x03\0\0\0|ab    "s, A::kBytes, "|ab"},
      {"none at the end", "\0   \0\0\0\0    "s, A::kBytes, ""},
      {"a count past the end", "\0   \x09\0\0\0|ab"s, A::kBytes, "|ab"},
      {"no such file", "\x02" + std::string(11, ' '), A::kNoSuchFile, ""},
      {"untouched", std::string(12, ' '), A::kNotAnswered, ""},
      {"status 0, cut before the bytes", "\0   \x03\0\0"s, A::kNotAnswered, ""},
      {"another status", "\x01" + std::string(11, ' '), A::kNotAnswered, ""},
      {"empty", "", A::kNotAnswered, ""},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    ZipIndexBytes read = readZipIndexBytesReply(r.reply);
    EXPECT_EQ(read.answer, r.answer);
    EXPECT_EQ(read.bytes, r.bytes);
  }
}

}  // namespace
}  // namespace zelvano::sam
