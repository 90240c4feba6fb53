/*
 * Feeds whole command tails through normalizeCommandTail and parseRequestLine and compares the
 * parts, then checks the normalising alone and a very long tail.
 */
#include "front/request_line.h"

#include <gtest/gtest.h>

namespace zelvano {
namespace {

using namespace std::string_literals;

TEST(RequestLineTest, Scans) {
  struct Case {
    std::string tail;
    std::string reply, w1, w2, w3, w4;
    // The expected digit flag is false for ZIP 12345, because the scan for word 1 stops at the
    // blank before the number.
    bool digit;
  } cases[] = {
      {"@U123 *N0CALL", "U123.OUT", "N0CALL", "", "", "", true},
      {"@U123 *ZIP 12345", "U123.OUT", "ZIP", "12345", "", "", false},
      {"@U123 7 *HELP", "U123.OUT", "HELP", "", "", "", true},
      {"@U123*N0CALL", "U123*N0CALL.OUT", "", "", "", "", false},
      {"*N0CALL @U123", "LO.OUT", "", "", "", "", true},  // digits of @U123
      {"@ *N0CALL", "LO.OUT", "N0CALL", "", "", "", true},
      {"@U123 * N0CALL", "U123.OUT", "", "N0CALL", "", "", false},
      {"   @u1 *find  jane   q  doe  extra", "U1.OUT", "FIND", "JANE", "Q", "DOE", false},
      {"@U1 *FIND A B C", "U1.OUT", "FIND", "A", "B", "C", false},
      {"@U@1 *N*0", "U1.OUT", "N0", "", "", "", true},
      {"@U1 *FIND AN\tN DOE", "U1.OUT", "FIND", "ANN", "DOE", "", false},
      {"@U1 *FIND \x80\xFF DOE"s, "U1.OUT", "FIND", "\x80\xFF"s, "DOE", "", false},
      {"@U1 *\x01X", "U1.OUT", "\x01X"s, "", "", "", false},
      {"@U1 *FIND 12", "U1.OUT", "FIND", "12", "", "", false},
      {"@U1 *", "U1.OUT", "", "", "", "", false},
      {"", "LO.OUT", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // Normalising comes first because the base scan stops at the first blank, so leading blanks
    // would leave the base empty.
    RequestLine r = parseRequestLine(normalizeCommandTail(c.tail));
    EXPECT_EQ(r.replyFileName, c.reply);
    EXPECT_EQ(r.word1, c.w1);
    EXPECT_EQ(r.word2, c.w2);
    EXPECT_EQ(r.word3, c.w3);
    EXPECT_EQ(r.word4, c.w4);
    EXPECT_EQ(r.hasDigit, c.digit);
  }
}

TEST(RequestLineTest, CommandLineKeepsTrailingBlanks) {
  EXPECT_EQ(normalizeCommandTail("  @u1 *find doe  "), "@U1 *FIND DOE  ");
  // Only a-z change; the bytes 0xE9 on both sides stay.
  EXPECT_EQ(normalizeCommandTail("\xe9t\xe9"), "\xe9T\xe9");
}

TEST(RequestLineTest, HugeTailsDoNotOverrun) {
  std::string tail = "@U1 *";
  // Each cycle of 256 byte values holds one blank, so word 2 gets the 223 bytes 0x21 to 0xFF and
  // ends at the next cycle's blank.
  for (int i = 0; i < 20000; ++i) tail += static_cast<char>(i % 256);
  RequestLine r = parseRequestLine(normalizeCommandTail(tail));
  EXPECT_EQ(r.replyFileName, "U1.OUT");
  // Word 1 is left out because it keeps control characters.
  for (const std::string* w : {&r.word2, &r.word3, &r.word4})
    for (char c : *w) EXPECT_GT(static_cast<unsigned char>(c), 0x20);
}

}  // namespace
}  // namespace zelvano
