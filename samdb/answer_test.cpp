/*
 * Checks answerCall byte for byte against a small database that is built once for the suite and
 * opened anew by each test. Helpers lay out raw requests, and the checks compare the whole reply,
 * so a stray write outside the expected bytes fails as surely as a wrong result. Expected records
 * are read from the store itself; what is tested is which record is chosen and where it lands, not
 * how it is encoded.
 */
#include "samdb/answer.h"

#include <gtest/gtest.h>

#include "samapi/sam_api.h"
#include "samapi/sam_layout.h"
#include "samdb/build.h"
#include "samdb/call_record_codec.h"
#include "samdb/test_support.h"

namespace samdb {
namespace {

namespace sam = zelvano::sam;
using namespace std::string_literals;
using testing::person;

constexpr uint8_t kMux = 0x99;

std::string withNumber(std::string request, std::size_t at, int32_t value) {
  // setI32 overwrites four bytes in place, so the request must already reach past them; the
  // callers put four blanks there.
  sam::setI32(request, at, value);
  return request;
}

// Function 5: 05h, 3 NULs, option, the record number, 500 blanks, NUL.
std::string byNumber(int32_t number) {
  // The s suffix keeps the NULs inside the literal, which would otherwise end it after the first
  // byte.
  return withNumber("\x05\0\0\0\0\0"s + "    " + std::string(500, ' ') + '\0', 6, number);
}

// Function 6: the client's name key, lower case, from byte 6.
std::string namePosition(bool ve, std::string last, std::string first, std::string middle) {
  auto part = [](std::string s, std::size_t n) {
    // Adding n NULs and then cutting to n pads a short part and trims a long one in one go.
    s.append(n, '\0');
    s.resize(n);
    // The stored names are upper case, so the expected positions come out only if the server folds
    // the key.
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  // The selector lands on byte 3 and the last name on byte 6: three bytes, the selector, then two
  // NULs.
  return "\x06\0\0"s + (ve ? '\1' : '\0') + "\0\0"s + part(last, 21) + part(first, 12) + part(middle, 2) +
         std::string(500, ' ') + '\0';
}

std::string atPosition(bool ve, int32_t position) {
  return withNumber("\x07\0\0"s + (ve ? '\1' : '\0') + "\0\0"s + "    " + std::string(500, ' ') + '\0', 6, position);
}

class AnswerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    BuildInput input;
    // K1ABC is in both databases on purpose: a lookup has to return the US holder, DOE.
    input.records = {person("K1ABC", "DOE", "JANE"), person("K1C", "ROE", "RICHARD"),
                     person("K1ABC", "TREMBLAY", "", "", Database::kVE), person("VE3XY", "ROY", "", "", Database::kVE)};
    // Record 1 is K1C, so WA1OLD leads to K1C by function 23 and back by function 24.
    input.records[1].previousCallsign = "WA1OLD";
    // This birth day and the previous callsign above account for the 09h that the features case
    // expects: bit 1 plus bit 8. No license or expiry date is set.
    input.records[0].birthDay = 97;
    input.counties = {{"62701", "Sangamon County"}};
    input.edition = "JUN 2026 ";
    PosixFileSystem files;
    buildDataFolder(input, dir_->path(), files);
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { store_ = std::make_unique<Store>(*dir_ / "sam.db"); }

  // The reply a call leaves from `prepared`, with registers AX = 9901h.
  std::string answer(const std::string& request, std::string prepared) {
    zelvano::MuxRegisters regs;
    regs.ax = 0x9901;
    // A value other than zero shows that the call leaves the segment register alone.
    regs.ds = 1;
    answerCall(*store_, kMux, regs, request, prepared);
    EXPECT_EQ(regs.ax, 0x9901);
    EXPECT_EQ(regs.ds, 1);
    return prepared;
  }

  // Walks the database by position and compares decoded callsigns; an unknown callsign gives an
  // empty string.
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
  std::string reply(size, ' ');
  reply[0] = '\0';
  reply.replace(at, bytes.size(), bytes);
  return reply;
}

TEST_F(AnswerTest, InstallCheckAndOtherRegisters) {
  struct Case {
    // In turn: the install check, another multiplex number, an unused low byte, zero, and a real
    // database call.
    uint16_t ax, answeredAx;
  } cases[] = {{0x9900, 0x9901}, {0x9800, 0x9800}, {0x9902, 0x9902}, {0x0000, 0x0000}, {0x9901, 0x9901}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    zelvano::MuxRegisters regs;
    regs.ax = c.ax;
    regs.bx = 7;
    std::string reply(100, ' ');
    answerCall(*store_, kMux, regs, "\x02", reply);
    EXPECT_EQ(regs.ax, c.answeredAx);
    EXPECT_EQ(regs.bx, 7);
    // Just the last case reaches function 2 and gets a status; the install check changes AX but
    // not the reply.
    EXPECT_EQ(reply, c.ax == 0x9901 ? answered(100, 0, "") : std::string(100, ' '));
  }
}

TEST_F(AnswerTest, EachFunction) {
  std::string us = record("K1ABC", Database::kUS), ve = record("VE3XY", Database::kVE);
  std::string roe = record("K1C", Database::kUS);
  // Positions count from 0 in name order. The US order is DOE, ROE: the key ROE A comes before ROE
  // RICHARD and gives 1, and ZED gives 2. The VE order is ROY, TREMBLAY, so ROZ gives 1.
  struct Case {
    std::string name, request;
    std::size_t size;
    std::string expected;  // empty: the reply stays as prepared
  } cases[] = {
      {"2 start", "\x02", 100, answered(100, 0, "")},
      {"3 edition", "\x03", 100, answered(100, 4, "JUN 2026 ")},
      {"22 features", "\x16", 100, answered(100, 4, "\x09")},
      {"4 found in US", zelvano::lookupCallRequest("k1abc"), 600, answered(600, 40, us)},
      {"4 found in VE", zelvano::lookupCallRequest("VE3XY"), 600, answered(600, 40, ve)},
      {"4 not found", zelvano::lookupCallRequest("N0CALL"), 600, ""},
      {"4 longer than a callsign", zelvano::lookupCallRequest("K1ABCDE"), 600, ""},
      {"4 empty", zelvano::lookupCallRequest(""), 600, ""},
      {"5 found", byNumber(100000001), 600, answered(600, 40, roe)},
      {"5 not found", byNumber(5), 600, ""},
      {"6 first not before", namePosition(false, "ROE", "A", ""), 1000, answered(1000, 8, "\1\0\0\0"s)},
      {"6 past the end", namePosition(false, "ZED", "A", ""), 1000, answered(1000, 8, "\2\0\0\0"s)},
      {"6 VE", namePosition(true, "ROZ", "", ""), 1000, answered(1000, 8, "\1\0\0\0"s)},
      {"7 US", atPosition(false, 1), 1000, answered(1000, 40, roe)},
      {"7 VE", atPosition(true, 0), 1000, answered(1000, 40, ve)},
      {"7 past the end", atPosition(false, 2), 1000, ""},
      {"7 negative", atPosition(false, -1), 1000, ""},
      {"21 county", zelvano::countyRequest("62701"), 100, answered(100, 4, "SANGAMON COUNTY\0"s)},
      {"21 unknown", zelvano::countyRequest("99999"), 100, ""},
      {"23 new call", zelvano::newCallRequest("wa1old"), 100, answered(100, 4, "K1C   ")},
      {"23 none", zelvano::newCallRequest("K1C"), 100, ""},
      {"24 old call", zelvano::oldCallRequest("K1C"), 100, answered(100, 8, "WA1OLD")},
      {"24 none", zelvano::oldCallRequest("K1ABC"), 100, ""},
      {"unknown function", "\x63", 100, ""},
      {"empty request", "", 100, ""},
      {"5 request too short", "\x05\0\0\0\0\0\1"s, 600, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.expected.empty() ? std::string(c.size, ' ') : c.expected;
    EXPECT_EQ(answer(c.request, std::string(c.size, ' ')), expected);
  }
}

TEST_F(AnswerTest, OnlyWhatFitsIsWritten) {
  std::string us = record("K1ABC", Database::kUS);
  // The record starts at byte 40, so a reply of 50 holds its first 10 bytes, and bytes 1 to 39
  // keep their stars.
  EXPECT_EQ(answer(zelvano::lookupCallRequest("K1ABC"), std::string(50, '*')),
            "\0"s + std::string(39, '*') + us.substr(0, 10));
  EXPECT_EQ(answer(zelvano::lookupCallRequest("K1ABC"), ""), "");
  // Of the nine edition characters, only the J at byte 4 fits.
  EXPECT_EQ(answer("\x03", "#####"), "\0###J"s);
  // The position 1 is four bytes from byte 8, of which the two low ones, 1 and 0, fit.
  EXPECT_EQ(answer(namePosition(false, "ROE", "", ""), std::string(10, '#')), "\0#######\1\0"s);
}

}  // namespace
}  // namespace samdb
