#include "samapi/sam_api.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "samapi/sam_layout.h"

namespace zelvano {
namespace {

using namespace std::string_literals;

TEST(SamApiTest, MultiplexBaseFromSamapiVariable) {
  struct Case {
    std::optional<std::string> value;
    uint16_t base;
  } cases[] = {
      {std::nullopt, 0x9900}, {""s, 0x9900},    {"0"s, 0x9900},    {"-5"s, 0x9900},
      {"ABC"s, 0x9900},       {"153"s, 0x9900}, {"200"s, 0xC800},  {"  200"s, 0xC800},
      {"200XYZ"s, 0xC800},    {"1"s, 0x0100},   {"255"s, 0xFF00},  {"153.4"s, 0x9900},
      {"152.5"s, 0x9800},     {"153.5"s, 0x9A00}, {"256"s, 0x9900}, {"1E2"s, 0x6400},
      {"&H99"s, 0x9900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(multiplexBaseFrom(c.value), c.base);
  }
}

TEST(SamApiTest, InstallCheckOutcomes) {
  struct Case {
    uint16_t ax;
    bool passes;
  } cases[] = {{0x9901, true}, {0xFF01, true}, {0x0101, true},
               {0x99FF, false}, {0x9900, false}, {0x0001, false}, {0x0000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ax);
    EXPECT_EQ(installCheckPassed(c.ax), c.passes);
  }
}

TEST(SamApiTest, NotInstalledRingsAndThrows68) {
  FakePlatform p;
  zelvano::Run run(p);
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
  EXPECT_EQ(p.muxRegisters()[0].ax, 0x9900);
  EXPECT_EQ(p.muxFunctions()[0], -1);
}

TEST(SamApiTest, CallsUseBasePlusOneWithWrap) {
  FakePlatform p;
  p.setEnvironment("SAMAPI", "255");
  zelvano::Run run(p);
  p.setMuxHandler([](MuxRegisters& regs, std::string_view, std::string&) {
    regs.ax = static_cast<uint16_t>(regs.ax | 0x01);
    return true;
  });
  detectSamApi(run);
  EXPECT_EQ(run.multiplexBase, 0xFF00);
  samCall(run, "\x03", std::string(100, ' '));
  EXPECT_EQ(p.muxRegisters()[1].ax, 0xFF01);
  EXPECT_EQ(p.muxRegisters()[1].ds, kRequestSegment);
  EXPECT_EQ(p.muxRegisters()[1].es, kReplySegment);
  EXPECT_EQ(p.muxRegisters()[1].bx, 0);
}

TEST(SamApiTest, FeatureFlagsReuseTheStartReply) {
  FakePlatform p;
  zelvano::Run run(p);
  std::string seenByFunction22;
  p.setMuxHandler([&](MuxRegisters&, std::string_view request, std::string& reply) {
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
  EXPECT_EQ(informationSourceLine(run), "Information source is the           SAM CallSign database");
  EXPECT_FALSE(run.features.hasBirthDay || run.features.hasCallChanges);
}

TEST(SamApiTest, EditionIsBytesFourToTwelve) {
  FakePlatform p;
  zelvano::Run run(p);
  run.databaseInfo.replace(0, 14, "\0\0\0\0DEC 2026 XY"s);
  EXPECT_EQ(databaseEdition(run), "DEC 2026 ");
  EXPECT_EQ(informationSourceLine(run), "Information source is the DEC 2026  SAM CallSign database");
}

TEST(SamApiTest, RequestBlocksByteForByte) {
  EXPECT_EQ(lookupCallRequest("N0CALL"), "\x04\0\0\0\0\x3F"s + "N0CALL" + std::string(500, ' ') + '\0');
  EXPECT_EQ(lookupCallRequest("N0CALL").size(), 513u);
  EXPECT_EQ(countyRequest("12345-6789"), "\x15\0\0\0"s + "12345" + "\0\0\0\0"s + std::string(50, ' ') + '\0');
  EXPECT_EQ(countyRequest("12345").size(), 64u);
  EXPECT_EQ(newCallRequest("N0CALL"), "\x17\0\0\0"s + "N0CALL" + '\0' + std::string(50, ' ') + '\0');
  EXPECT_EQ(newCallRequest("N0CALL").size(), 62u);
  EXPECT_EQ(oldCallRequest("N0CALL"), "\x18\0\0\0"s + "10" + "N0CALL" + '\0' + std::string(50, ' ') + '\0');
  EXPECT_EQ(oldCallRequest("N0CALL").size(), 64u);
}

TEST(SamApiTest, CallsignKeys) {
  struct Case {
    std::string call, key;
  } cases[] = {{"N0CALL", "N0CALL"}, {"KA1ABCD", "KA1ABC"}, {"W1AW", "W1AW\0\0"s},
               {"K", "K\0\0\0\0"s}, {"", "\0\0\0\0"s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(callsignKey(c.call), c.key);
  }
  EXPECT_EQ(newCallRequest("K").size(), 61u);
}

}  // namespace
}  // namespace zelvano
