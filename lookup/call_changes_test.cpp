/*
 * Runs both callsign lookups against a fake database behind a fake platform, checking the request
 * bytes sent, the trimming of replies and what happens to run.isNewCall. Each test gets a fresh
 * fixture, so recorded requests and the flag carry over only within one test.
 */
#include "lookup/call_changes.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

using testdb::FakeDatabase;

class CallChangesTest : public ::testing::Test {
 protected:
  CallChangesTest() { db.install(platform); }
  FakePlatform platform;
  // Built from platform, so it has to be declared after it.
  zelvano::Run run{platform};
  FakeDatabase db;
};

TEST_F(CallChangesTest, KeysAreTheFirstSixBytesPaddedWithNuls) {
  struct Case {
    const char* callsign;
    std::string key;
  };
  // Keys with NULs need an explicit length, or the literal would end at the first one. The
  // one-letter callsign gives a key of five bytes, not six.
  static const Case kCases[] = {
      {"N0CALL", "N0CALL"},
      {"N0CALLX", "N0CALL"},
      {"W1AW", std::string("W1AW\0\0", 6)},
      {"K", std::string("K\0\0\0\0", 5)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.callsign);
    findNewCall(run, c.callsign);
    findOldCall(run, c.callsign);
    const std::vector<std::string>& sent = platform.muxRequests();
    ASSERT_GE(sent.size(), 2u);
    // The log grows over the cases, so the latest pair is taken from its end.
    const std::string& newReq = sent[sent.size() - 2];
    const std::string& oldReq = sent[sent.size() - 1];
    EXPECT_EQ(newReq, std::string("\x17\0\0\0", 4) + c.key + std::string(1, '\0') + std::string(50, ' ') +
                          std::string(1, '\0'));
    EXPECT_EQ(oldReq, std::string("\x18\0\0\0", 4) + "10" + c.key + std::string(1, '\0') + std::string(50, ' ') +
                          std::string(1, '\0'));
    // 4 + key + 1 + 50 + 1: 62 bytes for N0CALL, 61 for K.
    EXPECT_EQ(newReq.size(), 56 + c.key.size());
  }
}

TEST_F(CallChangesTest, NewCallIsTrimmedAndSetsTheFlag) {
  db.newCalls["N0OLD"] = " K0NEW";
  EXPECT_EQ(findNewCall(run, "N0OLD"), "K0NEW");
  EXPECT_TRUE(run.isNewCall);
  // A lookup that finds nothing clears what an earlier one set.
  EXPECT_EQ(findNewCall(run, "N0NONE"), "");
  EXPECT_FALSE(run.isNewCall);
}

TEST_F(CallChangesTest, OldCallIsTrimmedAndLeavesTheFlagAlone) {
  db.oldCalls["K0NEW"] = "N0OLD ";
  run.isNewCall = true;
  EXPECT_EQ(findOldCall(run, "K0NEW"), "N0OLD");
  EXPECT_EQ(findOldCall(run, "K0NONE"), "");
  EXPECT_TRUE(run.isNewCall);
}

TEST_F(CallChangesTest, UnansweredCallsFindNothing) {
  platform.setMuxHandler(nullptr);
  // Set beforehand so that the miss has something to clear.
  run.isNewCall = true;
  EXPECT_EQ(findNewCall(run, "N0OLD"), "");
  EXPECT_FALSE(run.isNewCall);
  EXPECT_EQ(findOldCall(run, "K0NEW"), "");
}

TEST_F(CallChangesTest, AllBlankNewCallIsNone) {
  db.newCalls["N0OLD"] = "      ";
  EXPECT_EQ(findNewCall(run, "N0OLD"), "");
  EXPECT_FALSE(run.isNewCall);
}

}  // namespace
}  // namespace zelvano
