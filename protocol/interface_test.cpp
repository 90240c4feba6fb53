/*
 * Checks the rules that lead to the resident interface: its number, the names made from that
 * number, its directory, and the reasons for refusing a path. The facts of each path are made up
 * in the tests, so no real directory or socket is needed. Refusals and advice are compared word
 * for word, so a change of wording in the code must be made here too.
 */
#include "protocol/interface.h"

#include <gtest/gtest.h>

namespace zelvano::mux {
namespace {

using namespace std::string_literals;

TEST(InterfaceTest, MultiplexNumberFromSamapi) {
  struct Case {
    // Halves go to the even neighbour: 152.5 gives 152 (98h) and 153.5 gives 154 (9Ah). 0.4 is
    // above 0, so it does not fall back to 99h but rounds to 00h. 1E2 is 100, or 64h.
    std::optional<std::string> value;
    uint8_t number;
  } cases[] = {
      {std::nullopt, 0x99}, {""s, 0x99},      {"0"s, 0x99},     {"-5"s, 0x99},     {"ABC"s, 0x99},
      {"153"s, 0x99},       {"200"s, 0xC8},   {"  200"s, 0xC8}, {"200XYZ"s, 0xC8}, {"1"s, 0x01},
      {"255"s, 0xFF},       {"153.4"s, 0x99}, {"152.5"s, 0x98}, {"153.5"s, 0x9A},  {"256"s, 0x99},
      {"1E2"s, 0x64},       {"&H99"s, 0x99},  {"0.4"s, 0x00},   {"1E999"s, 0x99},  {"INF"s, 0x99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(multiplexNumber(c.value), c.number);
  }
}

TEST(InterfaceTest, SocketNameIsTwoUpperCaseHexDigits) {
  EXPECT_EQ(socketName(0x99), "samapi-99.sock");
  // A number below 10h keeps its leading zero, which the fixed name length in socketNumber relies
  // on.
  EXPECT_EQ(socketName(0x0A), "samapi-0A.sock");
  EXPECT_EQ(socketName(0xC0), "samapi-C0.sock");
}

TEST(InterfaceTest, LockNameAndTheNumberOfASocketName) {
  EXPECT_EQ(lockName(0x99), "samapi-99.lock");
  EXPECT_EQ(lockName(0x0A), "samapi-0A.lock");
  // Starts at 1 because socketNumber returns nothing for 00h, although socketName would write a
  // name for it.
  for (int n = 1; n <= 255; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(socketNumber(socketName(static_cast<uint8_t>(n))), n);
  }
  struct Case {
    // Most rows break one condition each: samapi-9.sock is a character short, samapi-99.lock has
    // the right length but the wrong ending, and XY passes both tests but holds no hexadecimal
    // digits.
    const char* name;
    std::optional<uint8_t> number;
  } cases[] = {
      {"samapi-c0.sock", 0xC0},
      {"samapi-00.sock", std::nullopt},
      {"samapi-9.sock", std::nullopt},
      {"samapi-99.lock", std::nullopt},
      {"samapi-XY.sock", std::nullopt},
      {"samapi-99.sockx", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(socketNumber(c.name), c.number);
  }
}

TEST(InterfaceTest, DirectoryFromSamapiDir) {
  InterfaceDirectory given = interfaceDirectory("/srv/samapi"s, 1000);
  EXPECT_EQ(given.path, "/srv/samapi");
  EXPECT_TRUE(given.trusted);
  // An empty SAMAPI_DIR must act like an unset one, or the path would be empty and marked as
  // trusted.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional(""s)}) {
    InterfaceDirectory own = interfaceDirectory(unset, 1000);
    EXPECT_EQ(own.path, "/tmp/samapi-1000");
    EXPECT_FALSE(own.trusted);
  }
}

TEST(InterfaceTest, WhatIsRefused) {
  constexpr uint32_t kMe = 1000;
  // The values follow the member order of PathFacts: exists, isDirectory, isSocket, owner, mode.
  // The group and isLink keep their defaults.
  const PathFacts dir{true, true, false, kMe, 0700};
  const PathFacts socket{true, false, true, kMe, 0755};
  // Takes the facts by value, so each row changes its own copy and the base facts stay as they
  // are.
  auto with = [](PathFacts f, auto change) {
    change(f);
    return f;
  };
  // The write mask is 0022: 0720 leaves 0020 and is refused, 0755 leaves 0 and passes. The sticky
  // bit does not count either way, as 01700 and 01777 show.
  struct Case {
    const char* name;
    PathFacts facts;
    // Both functions judge every row. The type is tested before the owner, so a directory of
    // another user is still "not a socket" to socketRefusal.
    std::optional<std::string> directory, socket;  // the refusals
  } cases[] = {
      {"private directory", dir, std::nullopt, "not a socket"},
      {"readable by others", with(dir, [](PathFacts& f) { f.mode = 0755; }), std::nullopt, "not a socket"},
      {"sticky, closed to others", with(dir, [](PathFacts& f) { f.mode = 01700; }), std::nullopt, "not a socket"},
      {"group may write", with(dir, [](PathFacts& f) { f.mode = 0720; }), "others may write to it",
       "not a socket"},
      {"anyone may write", with(dir, [](PathFacts& f) { f.mode = 01777; }), "others may write to it",
       "not a socket"},
      {"another owner", with(dir, [](PathFacts& f) { f.owner = 0; }), "owned by user 0, not by user 1000",
       "not a socket"},
      {"missing", PathFacts{}, "does not exist", "does not exist"},
      {"a link or a file", PathFacts{true, false, false, kMe, 0700}, "not a directory", "not a socket"},
      {"own socket", socket, "not a directory", std::nullopt},
      {"socket of another user", with(socket, [](PathFacts& f) { f.owner = 1001; }), "not a directory",
       "owned by user 1001, not by user 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(directoryRefusal(c.facts, kMe), c.directory);
    EXPECT_EQ(socketRefusal(c.facts, kMe), c.socket);
  }
}

TEST(InterfaceTest, AClosedFolderOrSocketNamesItsGroupAndTheFix) {
  EXPECT_EQ(closedToUserText("bbs", "/run/samapi", true, "samdb", true),
            "user bbs may not enter the interface folder /run/samapi, of group samdb: add user bbs "
            "to group samdb (usermod -a -G samdb bbs), then start the BBS or the session again");
  // Here the group lacks the right itself, so the text has the chmod step in front of the usermod
  // step.
  EXPECT_EQ(closedToUserText("bbs", "/run/samapi/samapi-99.sock", false, "samdb", false),
            "user bbs may not connect to the interface socket /run/samapi/samapi-99.sock, of group "
            "samdb: give group samdb the right to write it (chmod g+w /run/samapi/samapi-99.sock) "
            "and add user bbs to group samdb (usermod -a -G samdb bbs), then start the BBS or the "
            "session again");
}

}  // namespace
}  // namespace zelvano::mux
