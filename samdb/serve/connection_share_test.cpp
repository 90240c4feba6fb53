#include "samdb/serve/connection_share.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace samdb {
namespace {

// Connections named by their user's letter and number: "A1" is user A's first.
class ConnectionShareTest : public ::testing::Test {
 protected:
  // "taken", "refused" or "taken for A1" (the connection given up).
  std::string connect(char user) {
    names_.push_back(user + std::to_string(++opened_[user]));
    ConnectionShare::Key key = &names_.back();
    std::string givenUp;
    bool taken = share_.admit(static_cast<uid_t>(user), key,
                              [&](ConnectionShare::Key k) { givenUp = *static_cast<const std::string*>(k); });
    if (taken) keys_[names_.back()] = key;
    return !taken ? "refused" : givenUp.empty() ? "taken" : "taken for " + givenUp;
  }
  void leave(const std::string& name) { share_.leave(keys_.at(name)); }
  int held(char user) const { return share_.held(static_cast<uid_t>(user)); }

  ConnectionShare share_{6};
  std::list<std::string> names_;  // stable addresses: the keys
  std::map<char, int> opened_;
  std::map<std::string, ConnectionShare::Key> keys_;
};

TEST_F(ConnectionShareTest, AUserBelowTheFairShareTakesThePlaceOfTheOneWhoHoldsMost) {
  struct Step {
    char user;
    std::string outcome;
  } steps[] = {
      {'A', "taken"},        {'A', "taken"},        {'A', "taken"},
      {'A', "taken"},        {'A', "taken"},        {'B', "taken"},  // below the cap
      {'A', "refused"},                                              // at the cap, A holds more than 6 / 2
      {'B', "taken for A1"},                                         // B holds fewer than 3: A's oldest goes
      {'B', "taken for A2"}, {'B', "refused"},                       // B holds its share
      {'A', "refused"},      {'C', "taken for A3"},                  // 6 / 3 = 2 each
      {'C', "taken for B1"},                                         // A and B hold 2 and 3: B's oldest
      {'C', "refused"},      {'D', "taken for A4"},  // 6 / 4 = 1: from one of those holding 2 (A5, B2 and B3, C1
                                                     // and C2 left)
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.user) + std::to_string(opened_[s.user] + 1));
    EXPECT_EQ(connect(s.user), s.outcome);
  }
  EXPECT_EQ(share_.held(), 6);
  EXPECT_EQ(held('A') + held('B') + held('C') + held('D'), 6);
  EXPECT_EQ(held('D'), 1);
}

TEST_F(ConnectionShareTest, AConnectionEndedOrGivenUpLeavesOnce) {
  for (int i = 0; i < 6; ++i) ASSERT_EQ(connect('A'), "taken");
  ASSERT_EQ(connect('B'), "taken for A1");
  leave("A1");  // given up already: nothing more
  EXPECT_EQ(share_.held(), 6);
  leave("A2");
  leave("A2");
  EXPECT_EQ(share_.held(), 5);
  EXPECT_EQ(connect('A'), "taken");  // below the cap again
  leave("B1");
  EXPECT_EQ(held('B'), 0);
  EXPECT_EQ(connect('A'), "taken");
  EXPECT_EQ(connect('A'), "refused");  // alone, A may hold them all, and no more
}

}  // namespace
}  // namespace samdb
