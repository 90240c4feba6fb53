/*
 * Checks the two text helpers on tables of lines, then compares answers kept in memory with those
 * of ordinary runs. The fixture's platform and database serve both kinds of run, so equal request
 * words must give equal reply bytes. fileBytes shows what reached the disk.
 */
#include "front/memory_reply.h"

#include <gtest/gtest.h>

#include "front/dispatcher.h"
#include "platform/fake_platform.h"
#include "samapi/fake_database.h"

namespace zelvano {
namespace {

TEST(RequestWordsOf, DropsTheBlanksAroundAndALeadingQth) {
  static const struct {
    const char* line;
    const char* words;
  } kCases[] = {
      {"W1AW", "W1AW"},
      {"  qth  W1AW  ", "W1AW"},
      {"Qth find jane  doe", "find jane  doe"},
      {"QTH ?", "?"},
      {"QTH", ""},
      {"QTHFIND DOE", "QTHFIND DOE"},
      {"QTH QTH W1AW", "QTH W1AW"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(requestWordsOf(c.line), c.words);
  }
}

TEST(WithLineEnds, TurnsEachCrLfAndNothingElse) {
  static const struct {
    const char* reply;
    const char* lineEnd;
    const char* text;
  } kCases[] = {
      {"A\r\nB\r\n", "\n", "A\nB\n"},
      {"A\r\n\r\nB", "\r", "A\r\rB"},
      {"A\rB\nC\r\r\n", "\n", "A\rB\nC\r\n"},
      {"", "\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(withLineEnds(c.reply, c.lineEnd), c.text);
  }
}

class AnswerInMemoryTest : public ::testing::Test {
 protected:
  // The second setup line, NO, turns the white pages off for the runs.
  AnswerInMemoryTest() {
    testdb::TestRecord r;
    r.callsign = "N0CALL";
    r.last = "DOE";
    r.first = "JANE";
    db_.records = {r};
    db_.install(p_);
    p_.putFile("ZELVANO.CFG", "C:\\SAM\\\r\nNO\r\nS\r\n");
    p_.putFile("SAM/ZI.80", "");
  }
  // The yardstick is an ordinary run with the base U1, so its U1.OUT on the disk cannot be taken
  // for the NODE.OUT or ASK.OUT under test.
  std::string runReply(const std::string& words) {
    p_.setCommandTail("@U1 *" + words);
    runZelvano(p_);
    return p_.fileBytes("U1.OUT").value_or("(no reply)");
  }

  FakePlatform p_;
  testdb::FakeDatabase db_;
};

TEST_F(AnswerInMemoryTest, TheReplyIsTheRunsAndNeverReachesTheDisk) {
  p_.putFile("SAM/ZELVANO.TRL", "trailer\r\n");
  p_.putFile("NODE.OUT", "an old answer");
  for (const char* words : {"N0CALL", "FIND JANE DOE", "I", "HELP", ""}) {
    SCOPED_TRACE(words);
    MemoryReply answer = answerInMemory(p_, "NODE", words, false);
    EXPECT_FALSE(answer.failure);
    EXPECT_EQ(answer.reply, runReply(words));
    EXPECT_FALSE(p_.memoryFile("NODE.OUT"));
  }
  EXPECT_EQ(p_.fileBytes("NODE.OUT"), "an old answer");
  // One reset for each of the five request words; the runs of runReply add none.
  EXPECT_EQ(p_.channelResets(), 5);
}

TEST_F(AnswerInMemoryTest, WriteNothingKeepsTheTrailerAndTheErrorLogOffTheDisk) {
  // Checked before runReply, because that run creates the trailer and this check needs it absent.
  MemoryReply answer = answerInMemory(p_, "ASK", "N0CALL", true);  // no trailer yet
  EXPECT_FALSE(p_.fileBytes("SAM/ZELVANO.TRL"));
  EXPECT_EQ(answer.reply, runReply("N0CALL"));
  EXPECT_EQ(p_.fileBytes("SAM/ZELVANO.TRL"), "");  // the run creates it

  // Without a handler the run fails with number 68, which shows on the console while no reply is
  // left.
  p_.setMuxHandler(nullptr);
  answer = answerInMemory(p_, "ASK", "N0CALL", true);
  EXPECT_EQ(answer.failure, 68);
  EXPECT_FALSE(answer.reply);
  EXPECT_FALSE(p_.fileBytes("ERROR.LOG"));
  EXPECT_EQ(p_.consoleLines().back(), "Execution Error # 68  Device unavailable");
  answer = answerInMemory(p_, "NODE", "N0CALL", false);  // a node's failure is logged
  EXPECT_EQ(answer.failure, 68);
  EXPECT_TRUE(p_.fileBytes("ERROR.LOG"));
}

}  // namespace
}  // namespace zelvano
