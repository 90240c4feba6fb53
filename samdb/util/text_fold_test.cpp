#include "samdb/util/text_fold.h"

#include <gtest/gtest.h>

namespace samdb {
namespace {

TEST(TextFoldTest, FoldsToUpperCaseAscii) {
  static const struct {
    const char* raw;
    const char* folded;
  } kCases[] = {
      {"doe", "DOE"},
      {"McDonald", "MCDONALD"},
      {"  DOE   JR ", "DOE JR"},  // stray and doubled blanks
      {"Jos\xC3\xA9", "JOSE"},    // UTF-8 é
      {"JOS\xC9", "JOSE"},        // Latin-1 É
      {"M\xFCller", "MULLER"},    // Latin-1 ü
      {"Stra\xC3\x9F"
       "e",
       "STRASSE"},  // UTF-8 ß
      {"\xC3\x86"
       "sir \xC5\x92uvre",
       "AESIR OEUVRE"},
      {"\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "LODZ"},  // Łódź
      {"Z\xCC\x8C"
       "ak",
       "ZAK"},                                                                         // combining caron dropped
      {"Nguy\xE1\xBB\x85n Th\xE1\xBB\x8B Ph\xC6\xB0\xC6\xA1ng", "NGUYEN THI PHUONG"},  // Vietnamese
      {"\xC8\x98tef\xC4\x83nescu \xC7\x84", "STEFANESCU DZ"},  // Romanian comma-below S, DŽ
      {"\x8A"
       "imon",
       "SIMON"},  // Windows-1252 Š in a Latin-1 field
      {"O\xE2\x80\x99"
       "Brien",
       "O'BRIEN"},             // typographic apostrophe
      {"A\tB\r\nC", "A B C"},  // control characters as blanks
      {"5\xC2\xB0 N", "5 N"},  // no plain form: dropped
      {"\xE4\xB8\xAD", ""},    // CJK: nothing left
      {"\xC3", "A"},           // a cut UTF-8 sequence reads as Latin-1
      {"\xED\xA0\x80", "I"},   // a surrogate is not UTF-8: Latin-1 bytes
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(foldText(c.raw), c.folded);
  }
}

}  // namespace
}  // namespace samdb
