// Both ends of every call together: the client's request builder, the server's answer
// from a small store, and the client's reply reader.

#include <gtest/gtest.h>

#include <functional>

#include "protocol/ascii.h"
#include "protocol/call_record.h"
#include "protocol/sam_calls.h"
#include "protocol/sam_layout.h"
#include "samdb/answer.h"
#include "samdb/build.h"
#include "samdb/test_support.h"

namespace samdb {
namespace {

namespace sam = zelvano::sam;
using zelvano::MuxRegisters;
using testing::person;

// The same number in two forms: the server takes 99h, the registers are built from it in the high
// byte, 99h * 256 = 9900h. Change both together, or the rows become calls for another number.
constexpr uint8_t kMux = 0x99;
constexpr uint16_t kBase = 0x9900;

using Reader = std::function<std::string(const MuxRegisters& regs, const std::string& reply)>;

// The readers as the client uses them, their results shown as text ("-" for nothing).
std::string installed(const MuxRegisters& regs, const std::string&) {
  // The answer to an install check comes back in AX, so the reply text is ignored.
  return sam::installCheckPassed(regs.ax) ? "installed" : "not installed";
}
std::string status(const MuxRegisters&, const std::string& reply) {
  // The buffers start as spaces, so a NUL here was written by the server. The row without a reply
  // buffer has no status byte to look at, hence the test for empty first.
  return !reply.empty() && reply[sam::kStatus] == '\0' ? "status 0" : "-";
}
std::string untouched(const MuxRegisters&, const std::string& reply) {
  // Works only while the rows fill their buffers with spaces.
  return reply.find_first_not_of(' ') == std::string::npos ? "untouched" : "written";
}
std::string edition(const MuxRegisters&, const std::string& reply) { return sam::readDescriptionReply(reply); }
std::string features(const MuxRegisters&, const std::string& reply) {
  return std::to_string(sam::readFeaturesReply(reply));
}
// Text fields from the upper-cased reply, numbers from the reply as received.
std::string record(const MuxRegisters&, const std::string& reply) {
  zelvano::CallRecordText text = zelvano::readRecordText(zelvano::ascii::upper(reply));
  if (text.callsign.empty()) return "-";
  // Upper-casing the reply first would turn the byte 61h into 41h, and a birth day of 97 would be
  // read as 65.
  return text.callsign + "/" + text.lastNameText + "/" +
         std::to_string(zelvano::readRecordNumbers(reply).birthDay);
}
// The record, and whether anything was written after it.
std::string recordAlone(const MuxRegisters& regs, const std::string& reply) {
  // The search starts at the first byte behind the record; a buffer that ends before it counts as
  // nothing written.
  bool after = reply.find_first_not_of(' ', sam::kRecordBase + sam::rec::kSize) != std::string::npos;
  return record(regs, reply) + (after ? " and more" : "");
}
std::string position(const MuxRegisters&, const std::string& reply) {
  // Position 0 is a real answer, so "nothing" has to be told apart by the empty optional and not
  // by a number.
  std::optional<int32_t> at = sam::readNamePositionReply(reply);
  return at ? std::to_string(*at) : "-";
}
std::string county(const MuxRegisters&, const std::string& reply) {
  return sam::readCountyReply(reply).value_or("-");
}
std::string newCall(const MuxRegisters&, const std::string& reply) { return sam::readNewCallReply(reply); }
std::string oldCall(const MuxRegisters&, const std::string& reply) { return sam::readOldCallReply(reply); }

// A name key as the client builds it: each part NUL-padded to its length.
std::string nameKey(std::string last, std::string first = "") {
  // resize also cuts a part that is too long, so the key has the same length whatever the names.
  // The middle name is left all NUL.
  last.resize(sam::req::kNameKeyLast, '\0');
  first.resize(sam::req::kNameKeyFirst, '\0');
  return last + first + std::string(sam::req::kNameKeyMiddle, '\0');
}

class RoundTripTest : public ::testing::Test {
 protected:
  // Runs once for the suite: the data folder is built here, and the test opens its own Store on
  // the result.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    BuildInput input;
    // K1ABC is in both databases, and the lookup row expects DOE, the US record. By name the US
    // records stand at positions 0 (DOE) and 1 (ROE), the VE records at 0 (ROY) and 1 (TREMBLAY).
    // The rows rely on these positions, so a record added here can shift their expected values.
    input.records = {person("K1ABC", "DOE", "JANE"), person("K1C", "ROE", "RICHARD"),
                     person("K1ABC", "TREMBLAY", "", "", Database::kVE),
                     person("VE3XY", "ROY", "", "", Database::kVE)};
    input.records[0].birthDay = 97;  // low byte 61h, a lower-case letter in the reply
    // Links the two callsigns both ways: function 23 leads from WA1OLD to K1C, function 24 from
    // K1C back to WA1OLD.
    input.records[1].previousCallsign = "WA1OLD";
    input.counties = {{"62701", "Sangamon County"}};
    input.edition = "JUN 2026 ";
    buildDataFolder(input, dir_->path());
  }
  static void TearDownTestSuite() { delete dir_; }

  static testing::TempDir* dir_;
};

// A pointer, so that the object lives only from SetUpTestSuite to TearDownTestSuite.
testing::TempDir* RoundTripTest::dir_ = nullptr;

// Each row sends one request through answerCall and reads the reply with the client's own code, so
// a layout on which the two ends disagree shows up as a wrong value.
TEST_F(RoundTripTest, EveryFunction) {
  Store store(*dir_ / "sam.db");
  const MuxRegisters call = sam::callRegisters(kBase);
  // Filled with spaces, so that what the server leaves alone can be told from what it writes.
  const std::string shortReply(sam::kShortReply, ' '), recordReply(sam::kRecordReply, ' '),
      nameReply(sam::kNameReply, ' ');
  // A name position is that of the first record not before the key: ROE with first name A comes
  // after DOE and before ROE RICHARD, giving 1, and VE ROZ falls between ROY and TREMBLAY, also 1.
  // A key after all names gives the number of records, 2 for the US, and reading position 2 then
  // finds nothing. In the 50-byte reply the birth day lies past the end and reads as 0, though the
  // record holds 97.
  struct Row {
    std::string name;
    MuxRegisters regs;
    std::string request, reply;
    Reader read;
    std::string expected;
  } rows[] = {
      {"install check", sam::installCheckRegisters(kBase), "", "", installed, "installed"},
      {"install check of another number", sam::installCheckRegisters(0x9800), "", "", installed,
       "not installed"},
      {"2", call, sam::startRequest(), shortReply, status, "status 0"},
      {"3", call, sam::descriptionRequest(), shortReply, edition, "JUN 2026 "},
      {"22", call, sam::featuresRequest(), shortReply, features, "9"},
      {"4 in the US data", call, sam::lookupCallRequest("k1abc"), recordReply, record, "K1ABC/DOE/97"},
      {"4 in the VE data", call, sam::lookupCallRequest("VE3XY"), recordReply, record, "VE3XY/ROY/0"},
      {"4 unknown", call, sam::lookupCallRequest("N0CALL"), recordReply, record, "-"},
      {"5", call, sam::readByNumberRequest(100000001, 0), recordReply, record, "K1C/ROE/0"},
      {"5 with the bare option", call, sam::readByNumberRequest(100000001, 127), recordReply, record,
       "K1C/ROE/0"},
      {"5 unknown", call, sam::readByNumberRequest(7, 0), recordReply, record, "-"},
      {"6", call, sam::namePositionRequest(nameKey("ROE", "A"), false), nameReply, position, "1"},
      {"6 past the end", call, sam::namePositionRequest(nameKey("ZED", "A"), false), nameReply, position, "2"},
      {"6 VE", call, sam::namePositionRequest(nameKey("ROZ"), true), nameReply, position, "1"},
      {"7", call, sam::readByPositionRequest(1, false), nameReply, record, "K1C/ROE/0"},
      {"7 VE", call, sam::readByPositionRequest(0, true), nameReply, record, "VE3XY/ROY/0"},
      {"7 past the end", call, sam::readByPositionRequest(2, false), nameReply, record, "-"},
      {"21", call, sam::countyRequest("62701-1234"), shortReply, county, "SANGAMON COUNTY "},
      {"21 unknown", call, sam::countyRequest("99999"), shortReply, county, "-"},
      {"23", call, sam::newCallRequest("wa1old"), shortReply, newCall, "K1C"},
      {"23 none", call, sam::newCallRequest("K1C"), shortReply, newCall, ""},
      {"24", call, sam::oldCallRequest("K1C"), shortReply, oldCall, "WA1OLD"},
      {"24 none", call, sam::oldCallRequest("K1ABC"), shortReply, oldCall, ""},
      // Requests cut short: what lies past the end is missing, never read.
      {"4 cut before the callsign", call, sam::lookupCallRequest("K1ABC").substr(0, 6), recordReply, record, "-"},
      {"5 cut inside the number", call, sam::readByNumberRequest(100000001, 0).substr(0, 9), recordReply,
       record, "-"},
      {"6 cut inside the last name", call, sam::namePositionRequest(nameKey("ROE", "A"), false).substr(0, 9),
       nameReply, position, "1"},
      {"21 cut inside the zip", call, sam::countyRequest("62701").substr(0, 7), shortReply, county, "-"},
      {"24 cut inside the key", call, sam::oldCallRequest("K1C").substr(0, 7), shortReply, oldCall, ""},
      {"function byte alone", call, sam::startRequest(), "", status, "-"},
      // Reply buffers of other sizes: what fits is written, the rest stays.
      {"4 into a 65,535-byte buffer", call, sam::lookupCallRequest("K1ABC"), std::string(65535, ' '),
       recordAlone, "K1ABC/DOE/97"},
      {"3 into a 1,000-byte buffer", call, sam::descriptionRequest(), nameReply, edition, "JUN 2026 "},
      {"4 into a 50-byte buffer", call, sam::lookupCallRequest("K1ABC"), std::string(50, ' '), record,
       "K1ABC/D/0"},  // the last name cut after its first byte
      {"unknown function", call, "\x63", shortReply, untouched, "untouched"},
      {"empty request", call, "", shortReply, untouched, "untouched"},
      {"call for another number", sam::callRegisters(0x9800), sam::countyRequest("62701"), shortReply,
       untouched, "untouched"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // answerCall changes the registers and the reply in place; working on copies keeps the values
    // sent, which the checks below compare with.
    MuxRegisters regs = row.regs;
    std::string reply = row.reply;
    answerCall(store, kMux, regs, row.request, reply);
    EXPECT_EQ(row.read(regs, reply), row.expected);
    // The buffer is the client's, so an answer may neither lengthen nor shorten it, even when the
    // record does not fit.
    EXPECT_EQ(reply.size(), row.reply.size());
    // The install check answers in a register. Other calls, including those the server does not
    // answer, must hand the registers back as they came.
    if (sam::callKind(row.regs, kMux) != sam::CallKind::kInstallCheck) {
      EXPECT_EQ(regs, row.regs);
    }
  }
}

}  // namespace
}  // namespace samdb
