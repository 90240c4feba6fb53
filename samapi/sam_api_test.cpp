/*
 * Checks the client calls against a fake platform whose handler each test scripts for itself. The
 * tests look at both sides: the registers and functions the platform recorded, and the state left
 * in run.
 */
#include "samapi/sam_api.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "protocol/sam_layout.h"

namespace zelvano {
namespace {

using namespace std::string_literals;

TEST(SamApiTest, NotInstalledRingsAndThrows68) {
  FakePlatform p;
  zelvano::Run run(p);
  // The handler reports the call as answered but leaves FFh in the low byte of AX, so detection
  // must go by the register and not by the handler's result.
  p.setMuxHandler([](MuxRegisters& regs, std::string_view, std::string&) {
    regs.ax = 0x99FF;
    return true;
  });
  try {
    detectSamApi(run);
    FAIL() << "no throw";
  } catch (const RunError& e) {
    EXPECT_EQ(e.number, 68);
  }
  EXPECT_EQ(p.consoleEvents(), (std::vector<std::string>{"BELL", "LINE *** Samapi not installed"}));
  ASSERT_EQ(p.muxRegisters().size(), 1u);
  // With SAMAPI not set, the number used is 99h.
  EXPECT_EQ(p.muxRegisters()[0].ax, 0x9900);
  EXPECT_EQ(p.muxFunctions()[0], -1);
}

TEST(SamApiTest, CallsUseBasePlusOneWithWrap) {
  FakePlatform p;
  p.setEnvironment("SAMAPI", "255");
  zelvano::Run run(p);
  p.setMuxHandler([](MuxRegisters& regs, std::string_view, std::string&) {
    // Setting the low bit turns FF00h into FF01h, which passes the install check.
    regs.ax = static_cast<uint16_t>(regs.ax | 0x01);
    return true;
  });
  detectSamApi(run);
  EXPECT_EQ(run.multiplexBase, 0xFF00);
  samCall(run, "\x03", std::string(100, ' '));
  // Entry 0 is the install check made by detectSamApi, so entry 1 is the samCall.
  EXPECT_EQ(p.muxRegisters()[1].ax, 0xFF01);
  EXPECT_EQ(p.muxRegisters()[1].ds, sam::kRequestSegment);
  EXPECT_EQ(p.muxRegisters()[1].es, sam::kReplySegment);
  EXPECT_EQ(p.muxRegisters()[1].bx, 0);
}

TEST(SamApiTest, FeatureFlagsReuseTheStartReply) {
  FakePlatform p;
  zelvano::Run run(p);
  std::string seenByFunction22;
  p.setMuxHandler([&](MuxRegisters&, std::string_view request, std::string& reply) {
    // The handler writes nothing for function 22, so the 9 must come through from function 2. It
    // is 1 + 8: birth day and call changes.
    if (request[0] == 2) reply[4] = 0x09;  // function 2 leaves a byte that 22 keeps
    if (request[0] == 22) seenByFunction22 = reply;
    return true;
  });
  readFeatureFlags(run);
  EXPECT_EQ(p.muxFunctions(), (std::vector<int>{2, 22}));
  EXPECT_EQ(seenByFunction22[4], 0x09);
  EXPECT_TRUE(run.features.hasBirthDay);
  EXPECT_FALSE(run.features.hasLicenseDate);
  EXPECT_FALSE(run.features.hasExpiryDate);
  EXPECT_TRUE(run.features.hasCallChanges);
}

TEST(SamApiTest, FeatureBits) {
  // F0h sets only bits outside the four flags, and 20h is the blank of an unanswered reply.
  FeatureFlags all = featureFlagsFrom(0x0F), none = featureFlagsFrom(0xF0), blank = featureFlagsFrom(0x20);
  EXPECT_TRUE(all.hasBirthDay && all.hasLicenseDate && all.hasExpiryDate && all.hasCallChanges);
  for (const FeatureFlags& f : {none, blank})
    EXPECT_FALSE(f.hasBirthDay || f.hasLicenseDate || f.hasExpiryDate || f.hasCallChanges);
}

TEST(SamApiTest, UnansweredDescriptionGivesBlankEdition) {
  FakePlatform p;  // no handler: nothing is answered
  zelvano::Run run(p);
  readDatabaseInfo(run);
  readFeatureFlags(run);
  // Eleven blanks in a row: nine for the edition and one on each side.
  EXPECT_EQ(informationSourceLine(run), "Information source is the           SAM CallSign database");
  EXPECT_FALSE(run.features.hasBirthDay || run.features.hasCallChanges);
}

TEST(SamApiTest, EditionIsBytesFourToTwelve) {
  FakePlatform p;
  zelvano::Run run(p);
  // The s suffix keeps the leading NULs in the string. X and Y fall on bytes 13 and 14, just past
  // the edition.
  run.databaseInfo.replace(0, 14, "\0\0\0\0DEC 2026 XY"s);
  EXPECT_EQ(databaseEdition(run), "DEC 2026 ");
  EXPECT_EQ(informationSourceLine(run), "Information source is the DEC 2026  SAM CallSign database");
}

}  // namespace
}  // namespace zelvano
