/*
 * Checks answers byte by byte and then as a client reads them. One small data folder is built for
 * the whole suite, and each test opens its own Store on it. EachFunction and OnlyWhatFitsIsWritten
 * compare raw replies with expected bytes, while RoundTripOfEveryCall joins the client's request
 * builders and reply readers around answerCall. The last test does the same for
 * answerZipIndexBytes over the zip index files of that folder. Expected positions and numbers
 * depend on the records in SetUpTestSuite, so a change there reaches into the tables.
 */
#include "samdb/serve/answer.h"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/ascii.h"
#include "protocol/call_record.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samdb/build/build.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace sam = zelvano::sam;
using namespace std::string_literals;
using testing::person;

constexpr uint8_t kMux = 0x99;

// Function 6: the name key, each part NUL-padded to its length.
std::string namePosition(bool ve, std::string last, std::string first, std::string middle) {
  // Pads and cuts in one go: appending n NULs makes the text at least n long, and resize takes it
  // back to exactly n. "ROE" with 21 grows to 24 and ends as 21 bytes. The whole key is 21 + 12 +
  // 2 = 35 bytes.
  auto part = [](std::string s, std::size_t n) {
    s.append(n, '\0');
    s.resize(n);
    return s;
  };
  return sam::namePositionRequest(part(last, 21) + part(first, 12) + part(middle, 2), ve);
}

class AnswerTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, because building a folder is needed only once:
  // the tests just read it. The folder is therefore static, and TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    BuildInput input;
    // K1ABC is in both databases, so a lookup that finds DOE and not TREMBLAY shows that the US
    // data is asked first. The VE records are entered out of name order: ROY comes after TREMBLAY
    // here, yet VE3XY is expected at VE position 0.
    input.records = {person("K1ABC", "DOE", "JANE"), person("K1C", "ROE", "RICHARD"),
                     person("K1ABC", "TREMBLAY", "", "", Database::kVE),
                     person("VE3XY", "ROY", "", "", Database::kVE)};
    // The one call change of the data: function 23 leads from WA1OLD to K1C and function 24 from
    // K1C back to WA1OLD. The lines that change single records count on the order of the list
    // above.
    input.records[1].previousCallsign = "WA1OLD";
    // 97 is also the character code of a small a, which upper-casing turns into 65. That makes it
    // a telling value for recordFields, which must take numbers from the reply as received.
    input.records[0].birthDay = 97;
    // Mixed case on purpose of the comparison: function 21 is expected to answer SANGAMON COUNTY
    // in capitals.
    input.counties = {{"62701", "Sangamon County"}};
    // Nine characters with the closing blank, the full length of an edition; the blank is part of
    // the expected answers.
    input.edition = "JUN 2026 ";
    PosixFileSystem files;
    buildDataFolder(input, dir_->path(), files);
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { store_ = std::make_unique<Store>(*dir_ / "sam.db"); }

  // The reply a call leaves from `prepared`, with registers AX = 9901h.
  std::string answer(const std::string& request, std::string prepared) {
    // ds is set to a value of its own so that the checks after the call notice a changed register,
    // not only a changed AX.
    zelvano::MuxRegisters regs;
    regs.ax = 0x9901;
    regs.ds = 1;
    answerCall(*store_, kMux, regs, request, prepared);
    EXPECT_EQ(regs.ax, 0x9901);
    EXPECT_EQ(regs.ds, 1);
    return prepared;
  }

  // Finds a record by walking the positions and decoding each one, without using the lookup by
  // callsign that the tests check. The bytes come from the same Store, so comparisons with them
  // check where a record lands in the reply, not how it is encoded. Gives an empty string when no
  // record matches.
  std::string record(const std::string& call, Database db) {
    for (int64_t p = 0; p < store_->count(db); ++p) {
      std::string r = *store_->recordAtPosition(db, p);
      if (decodeCallRecord(r, db).callsign == call) return r;
    }
    return "";
  }

  static testing::TempDir* dir_;
  std::unique_ptr<Store> store_;
};

testing::TempDir* AnswerTest::dir_ = nullptr;

// `size` blanks with the status 0 and `bytes` written at `at`.
std::string answered(std::size_t size, std::size_t at, const std::string& bytes) {
  // For size 100, at 4 and "K1C   " this gives a NUL, three blanks, the six characters and 90
  // blanks. The length stays at size only while at plus the length of bytes does not pass it,
  // since replace would otherwise lengthen the string.
  std::string reply(size, ' ');
  reply[0] = '\0';
  reply.replace(at, bytes.size(), bytes);
  return reply;
}

TEST_F(AnswerTest, InstallCheckAndOtherRegisters) {
  struct Case {
    uint16_t ax, answeredAx;
  } cases[] = {{0x9900, 0x9901}, {0x9800, 0x9800}, {0x9902, 0x9902}, {0x0000, 0x0000}, {0x9901, 0x9901}};
  // 9900h is the install check and becomes 9901h; 9800h belongs to another multiplex number and
  // 9902h is neither kind of call, so both stay as they are. 9901h is a database call, and with
  // function 2 it is the only case that writes the status byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    zelvano::MuxRegisters regs;
    regs.ax = c.ax;
    regs.bx = 7;
    std::string reply(100, ' ');
    answerCall(*store_, kMux, regs, "\x02", reply);
    EXPECT_EQ(regs.ax, c.answeredAx);
    EXPECT_EQ(regs.bx, 7);
    EXPECT_EQ(reply, c.ax == 0x9901 ? answered(100, 0, "") : std::string(100, ' '));
  }
}

TEST_F(AnswerTest, EachFunction) {
  // The expected records are fetched once, before the table that places them at offset 40 of a
  // reply.
  std::string us = record("K1ABC", Database::kUS), ve = record("VE3XY", Database::kVE);
  std::string roe = record("K1C", Database::kUS);
  // The positions follow name order. In the US data DOE is 0 and ROE 1, so "ROE", "A" falls
  // between them and gives 1, while ZED is past both and gives 2. In the VE data ROZ falls between
  // ROY and TREMBLAY and gives 1.
  struct Case {
    std::string name, request;
    std::size_t size;
    std::string expected;  // empty: the reply stays as prepared
  } cases[] = {
      {"2 start", "\x02", 100, answered(100, 0, "")},
      {"3 edition", "\x03", 100, answered(100, 4, "JUN 2026 ")},
      {"22 features", "\x16", 100, answered(100, 4, "\x09")},
      {"4 found in US", sam::lookupCallRequest("k1abc"), 600, answered(600, 40, us)},
      {"4 found in VE", sam::lookupCallRequest("VE3XY"), 600, answered(600, 40, ve)},
      {"4 not found", sam::lookupCallRequest("N0CALL"), 600, ""},
      {"4 longer than a callsign", sam::lookupCallRequest("K1ABCDE"), 600, ""},
      {"4 empty", sam::lookupCallRequest(""), 600, ""},
      {"5 found", sam::readByNumberRequest(100000001, 0), 600, answered(600, 40, roe)},
      {"5 not found", sam::readByNumberRequest(5, 0), 600, ""},
      {"6 first not before", namePosition(false, "ROE", "A", ""), 1000, answered(1000, 8, "\1\0\0\0"s)},
      {"6 past the end", namePosition(false, "ZED", "A", ""), 1000, answered(1000, 8, "\2\0\0\0"s)},
      {"6 VE", namePosition(true, "ROZ", "", ""), 1000, answered(1000, 8, "\1\0\0\0"s)},
      {"7 US", sam::readByPositionRequest(1, false), 1000, answered(1000, 40, roe)},
      {"7 VE", sam::readByPositionRequest(0, true), 1000, answered(1000, 40, ve)},
      {"7 past the end", sam::readByPositionRequest(2, false), 1000, ""},
      {"7 negative", sam::readByPositionRequest(-1, false), 1000, ""},
      {"21 county", sam::countyRequest("62701"), 100, answered(100, 4, "SANGAMON COUNTY\0"s)},
      {"21 unknown", sam::countyRequest("99999"), 100, ""},
      {"23 new call", sam::newCallRequest("wa1old"), 100, answered(100, 4, "K1C   ")},
      {"23 none", sam::newCallRequest("K1C"), 100, ""},
      {"24 old call", sam::oldCallRequest("K1C"), 100, answered(100, 8, "WA1OLD")},
      {"24 none", sam::oldCallRequest("K1ABC"), 100, ""},
      {"unknown function", "\x63", 100, ""},
      {"empty request", "", 100, ""},
      {"5 request too short", "\x05\0\0\0\0\0\1"s, 600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expectation stands for the prepared blanks, status byte included: a call that finds
    // nothing must not even write the 0 there.
    std::string expected = c.expected.empty() ? std::string(c.size, ' ') : c.expected;
    EXPECT_EQ(answer(c.request, std::string(c.size, ' ')), expected);
  }
}

TEST_F(AnswerTest, OnlyWhatFitsIsWritten) {
  std::string us = record("K1ABC", Database::kUS);
  // The record starts at offset 40, so a 50-byte reply takes its first 10 bytes. The 39 stars
  // between the status byte and the record show that the gap is left alone.
  EXPECT_EQ(answer(sam::lookupCallRequest("K1ABC"), std::string(50, '*')),
            "\0"s + std::string(39, '*') + us.substr(0, 10));
  EXPECT_EQ(answer(sam::lookupCallRequest("K1ABC"), ""), "");
  // The edition starts at offset 4, the last byte of this reply, so only its J fits after the
  // status byte.
  EXPECT_EQ(answer("\x03", "#####"), "\0###J"s);
  // The position 1 is four bytes, low byte first, at offset 8; two of them fit into 10 bytes.
  EXPECT_EQ(answer(namePosition(false, "ROE", "", ""), std::string(10, '#')), "\0#######\1\0"s);
}

// Both ends of every call together: the client's request builder, the answer from the
// store, and the client's reply reader.

constexpr uint16_t kBase = 0x9900;
using zelvano::MuxRegisters;

using Reader = std::function<std::string(const MuxRegisters& regs, const std::string& reply)>;

// The readers as the client uses them, their results shown as text ("-" for nothing).
std::string installCheck(const MuxRegisters& regs, const std::string&) {
  return sam::installCheckPassed(regs.ax) ? "installed" : "not installed";
}
std::string statusByte(const MuxRegisters&, const std::string& reply) {
  // The length is tested before the status byte is read, because one row sends an empty reply.
  return !reply.empty() && reply[sam::kStatus] == '\0' ? "status 0" : "-";
}
std::string untouchedReply(const MuxRegisters&, const std::string& reply) {
  return reply.find_first_not_of(' ') == std::string::npos ? "untouched" : "written";
}
std::string editionText(const MuxRegisters&, const std::string& reply) { return sam::readDescriptionReply(reply); }
std::string featureBits(const MuxRegisters&, const std::string& reply) {
  return std::to_string(sam::readFeaturesReply(reply));
}
// Text fields from the upper-cased reply, numbers from the reply as received.
std::string recordFields(const MuxRegisters&, const std::string& reply) {
  zelvano::CallRecordText text = zelvano::readRecordText(zelvano::ascii::upper(reply));
  // A reply without a record is still blank, which reads as an empty callsign; that is how "not
  // found" shows to the client.
  if (text.callsign.empty()) return "-";
  return text.callsign + "/" + text.lastNameText + "/" +
         std::to_string(zelvano::readRecordNumbers(reply).birthDay);
}
// The record, and whether anything was written after it.
std::string recordAlone(const MuxRegisters& regs, const std::string& reply) {
  // Searches from the first byte behind the record to the end of the buffer. In a reply that ends
  // before that point the search finds nothing, which counts as nothing written.
  bool after = reply.find_first_not_of(' ', sam::kRecordBase + sam::rec::kSize) != std::string::npos;
  return recordFields(regs, reply) + (after ? " and more" : "");
}
std::string namePositionOf(const MuxRegisters&, const std::string& reply) {
  std::optional<int32_t> at = sam::readNamePositionReply(reply);
  return at ? std::to_string(*at) : "-";
}
std::string countyName(const MuxRegisters&, const std::string& reply) {
  return sam::readCountyReply(reply).value_or("-");
}
std::string newCallsign(const MuxRegisters&, const std::string& reply) { return sam::readNewCallReply(reply); }
std::string oldCallsign(const MuxRegisters&, const std::string& reply) { return sam::readOldCallReply(reply); }

TEST_F(AnswerTest, RoundTripOfEveryCall) {
  const MuxRegisters call = sam::callRegisters(kBase);
  const std::string shortReply(sam::kShortReply, ' '), recordReply(sam::kRecordReply, ' '),
      nameReply(sam::kNameReply, ' ');
  // A row holds the registers and the reply as they are before the call, and the reader that turns
  // what the call leaves into the expected text.
  struct Row {
    std::string name;
    MuxRegisters regs;
    std::string request, reply;
    Reader read;
    std::string expected;
  } rows[] = {
      {"install check", sam::installCheckRegisters(kBase), "", "", installCheck, "installed"},
      {"install check of another number", sam::installCheckRegisters(0x9800), "", "", installCheck,
       "not installed"},
      {"2", call, sam::startRequest(), shortReply, statusByte, "status 0"},
      {"3", call, sam::descriptionRequest(), shortReply, editionText, "JUN 2026 "},
      {"22", call, sam::featuresRequest(), shortReply, featureBits, "9"},
      {"4 in the US data", call, sam::lookupCallRequest("k1abc"), recordReply, recordFields, "K1ABC/DOE/97"},
      {"4 in the VE data", call, sam::lookupCallRequest("VE3XY"), recordReply, recordFields, "VE3XY/ROY/0"},
      {"4 unknown", call, sam::lookupCallRequest("N0CALL"), recordReply, recordFields, "-"},
      {"5", call, sam::readByNumberRequest(100000001, 0), recordReply, recordFields, "K1C/ROE/0"},
      {"5 with the bare option", call, sam::readByNumberRequest(100000001, 127), recordReply, recordFields,
       "K1C/ROE/0"},
      {"5 unknown", call, sam::readByNumberRequest(7, 0), recordReply, recordFields, "-"},
      {"6", call, namePosition(false, "ROE", "A", ""), nameReply, namePositionOf, "1"},
      {"6 past the end", call, namePosition(false, "ZED", "A", ""), nameReply, namePositionOf, "2"},
      {"6 VE", call, namePosition(true, "ROZ", "", ""), nameReply, namePositionOf, "1"},
      {"7", call, sam::readByPositionRequest(1, false), nameReply, recordFields, "K1C/ROE/0"},
      {"7 VE", call, sam::readByPositionRequest(0, true), nameReply, recordFields, "VE3XY/ROY/0"},
      {"7 past the end", call, sam::readByPositionRequest(2, false), nameReply, recordFields, "-"},
      {"21", call, sam::countyRequest("62701-1234"), shortReply, countyName, "SANGAMON COUNTY "},
      {"21 unknown", call, sam::countyRequest("99999"), shortReply, countyName, "-"},
      {"23", call, sam::newCallRequest("wa1old"), shortReply, newCallsign, "K1C"},
      {"23 none", call, sam::newCallRequest("K1C"), shortReply, newCallsign, ""},
      {"24", call, sam::oldCallRequest("K1C"), shortReply, oldCallsign, "WA1OLD"},
      {"24 none", call, sam::oldCallRequest("K1ABC"), shortReply, oldCallsign, ""},
      // Requests cut short: what lies past the end is missing, never read.
      {"4 cut before the callsign", call, sam::lookupCallRequest("K1ABC").substr(0, 6), recordReply, recordFields,
       "-"},
      {"5 cut inside the number", call, sam::readByNumberRequest(100000001, 0).substr(0, 9), recordReply,
       recordFields, "-"},
      {"6 cut inside the last name", call, namePosition(false, "ROE", "A", "").substr(0, 9), nameReply,
       namePositionOf, "1"},
      {"21 cut inside the zip", call, sam::countyRequest("62701").substr(0, 7), shortReply, countyName, "-"},
      {"24 cut inside the key", call, sam::oldCallRequest("K1C").substr(0, 7), shortReply, oldCallsign, ""},
      {"function byte alone", call, sam::startRequest(), "", statusByte, "-"},
      // Reply buffers of other sizes: what fits is written, the rest stays.
      {"4 into a 65,535-byte buffer", call, sam::lookupCallRequest("K1ABC"), std::string(65535, ' '), recordAlone,
       "K1ABC/DOE/97"},
      {"3 into a 1,000-byte buffer", call, sam::descriptionRequest(), nameReply, editionText, "JUN 2026 "},
      {"4 into a 50-byte buffer", call, sam::lookupCallRequest("K1ABC"), std::string(50, ' '), recordFields,
       "K1ABC/D/0"},  // the last name cut after its first byte
      {"unknown function", call, "\x63", shortReply, untouchedReply, "untouched"},
      {"empty request", call, "", shortReply, untouchedReply, "untouched"},
      {"call for another number", sam::callRegisters(0x9800), sam::countyRequest("62701"), shortReply,
       untouchedReply, "untouched"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The call works on copies, because the row's own registers and reply are needed afterwards to
    // see what changed.
    MuxRegisters regs = row.regs;
    std::string reply = row.reply;
    answerCall(*store_, kMux, regs, row.request, reply);
    EXPECT_EQ(row.read(regs, reply), row.expected);
    // A writer may fill the caller's buffer but not lengthen or shorten it, whatever the size of
    // the answer.
    EXPECT_EQ(reply.size(), row.reply.size());
    // Only an install check for this multiplex number may change AX. One for 9800h is not of that
    // kind under kMux, so its registers must come back unchanged like those of the database calls.
    if (sam::callKind(row.regs, kMux) != sam::CallKind::kInstallCheck) {
      EXPECT_EQ(regs, row.regs);
    }
  }
}

// Function F6h over the zip index files of the built folder: ZI.62 holds the two US
// records of 62701 (14 bytes of entries, 7 blanks), ZI.00 none.
TEST_F(AnswerTest, ZipIndexBytesOfTheBuild) {
  ZipIndexFiles files(dir_->path());
  const std::string zi62 = testing::readFile(*dir_ / "ZI.62");
  // An ASSERT, since the rows below cut their expected bytes out of this file; with another size
  // the test stops here instead of failing row by row.
  ASSERT_EQ(zi62.size(), 21u);
  using A = sam::ZipIndexBytes::Answer;
  // The bytes start at offset 8 of a reply, so 7008 has room for the 7000 asked for and 11 for
  // only 3. An offset past the end is an answer with no bytes, and so is a file without entries,
  // while a name that is not two digits gives kNoSuchFile.
  struct Case {
    std::string name, request;
    std::size_t replySize;
    A answer;
    std::string bytes;
  } cases[] = {
      {"a whole piece asked", sam::zipIndexBytesRequest("62", 0, 7000), 7008, A::kBytes, zi62},
      {"from an offset", sam::zipIndexBytesRequest("62", 7, 7), 7008, A::kBytes, zi62.substr(7, 7)},
      {"past the end", sam::zipIndexBytesRequest("62", 7000, 7000), 7008, A::kBytes, ""},
      {"cut to the reply", sam::zipIndexBytesRequest("62", 0, 63000), 11, A::kBytes, zi62.substr(0, 3)},
      {"a file with no entries", sam::zipIndexBytesRequest("00", 0, 7000), 7008, A::kBytes, ""},
      {"not two digits", sam::zipIndexBytesRequest("6", 0, 7000), 7008, A::kNoSuchFile, ""},
      {"letters", sam::zipIndexBytesRequest("AB", 0, 7000), 7008, A::kNoSuchFile, ""},
      {"a reply too small for the count", sam::zipIndexBytesRequest("62", 0, 7000), 7, A::kNotAnswered, ""},
      {"a request cut short", sam::zipIndexBytesRequest("62", 0, 7000).substr(0, 11), 7008, A::kNotAnswered, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply(c.replySize, ' ');
    answerZipIndexBytes(files, c.request, reply);
    EXPECT_EQ(reply.size(), c.replySize);
    sam::ZipIndexBytes read = sam::readZipIndexBytesReply(reply);
    EXPECT_EQ(read.answer, c.answer);
    EXPECT_EQ(read.bytes, c.bytes);
    // Behind the bytes the prepared blanks must still stand: for the whole file of 21 bytes that
    // is from offset 8 + 21 = 29 on. The check is made only where bytes were answered.
    if (c.answer == A::kBytes) {
      EXPECT_EQ(reply.find_first_not_of(' ', sam::kZipBytes + c.bytes.size()), std::string::npos);
    }
  }
  // The calls of the Store know nothing of it.
  EXPECT_EQ(answer(sam::zipIndexBytesRequest("62", 0, 7000), std::string(7008, ' ')), std::string(7008, ' '));
}

}  // namespace
}  // namespace samdb
