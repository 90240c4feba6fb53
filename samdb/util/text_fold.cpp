/*
 * Folds text to plain upper-case ASCII in one pass. foldText picks one decoding for the whole
 * input and gives each code point to a Folder, which looks up its plain form and adds it character
 * by character. Blanks are collapsed at that last step, so it makes no difference whether they
 * came from spaces, control characters or no-break spaces.
 */
#include "samdb/util/text_fold.h"

#include <cstdint>

#include "protocol/ascii.h"
#include "samdb/util/utf8.h"

namespace samdb {
namespace {

// Plain forms of U+00C0 to U+024F; an empty entry has none.
// clang-format off
constexpr const char* kLatinFold[] = {
    // U+00C0
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "", "O", "U", "U", "U", "U", "Y", "TH", "SS",
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", "", "O", "U", "U", "U", "U", "Y", "TH", "Y",
    // U+0100
    "A", "A", "A", "A", "A", "A", "C", "C", "C", "C", "C", "C", "C", "C", "D", "D",
    "D", "D", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "G", "G", "G", "G",
    "G", "G", "G", "G", "H", "H", "H", "H", "I", "I", "I", "I", "I", "I", "I", "I",
    "I", "I", "IJ", "IJ", "J", "J", "K", "K", "K", "L", "L", "L", "L", "L", "L", "L",
    "L", "L", "L", "N", "N", "N", "N", "N", "N", "N", "N", "N", "O", "O", "O", "O",
    "O", "O", "OE", "OE", "R", "R", "R", "R", "R", "R", "S", "S", "S", "S", "S", "S",
    "S", "S", "T", "T", "T", "T", "T", "T", "U", "U", "U", "U", "U", "U", "U", "U",
    "U", "U", "U", "U", "W", "W", "Y", "Y", "Y", "Z", "Z", "Z", "Z", "Z", "Z", "S",
    // U+0180
    "B", "B", "B", "B", "", "", "", "C", "C", "", "D", "D", "D", "", "", "",
    "", "F", "F", "G", "", "HV", "", "I", "K", "K", "L", "", "", "N", "N", "O",
    "O", "O", "OI", "OI", "P", "P", "", "", "", "", "", "T", "T", "T", "T", "U",
    "U", "", "V", "Y", "Y", "Z", "Z", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "DZ", "DZ", "DZ", "LJ", "LJ", "LJ", "NJ", "NJ", "NJ", "A", "A", "I",
    "I", "O", "O", "U", "U", "U", "U", "U", "U", "U", "U", "U", "U", "", "A", "A",
    "A", "A", "AE", "AE", "G", "G", "G", "G", "K", "K", "O", "O", "O", "O", "", "",
    "J", "DZ", "DZ", "DZ", "G", "G", "", "", "N", "N", "A", "A", "AE", "AE", "O", "O",
    // U+0200
    "A", "A", "A", "A", "E", "E", "E", "E", "I", "I", "I", "I", "O", "O", "O", "O",
    "R", "R", "R", "R", "U", "U", "U", "U", "S", "S", "T", "T", "", "", "H", "H",
    "N", "D", "OU", "OU", "Z", "Z", "A", "A", "E", "E", "O", "O", "O", "O", "O", "O",
    "O", "O", "Y", "Y", "L", "N", "T", "", "", "", "A", "C", "C", "L", "T", "S",
    "Z", "", "", "B", "", "", "E", "E", "J", "J", "", "Q", "R", "R", "Y", "Y",
};
// clang-format on
static_assert(sizeof(kLatinFold) / sizeof(kLatinFold[0]) == 0x250 - 0xC0);

// Plain letters of U+1E00 to U+1EFF (Vietnamese and other letters with several marks);
// '-' has none. U+1E9E (capital sharp S) is "SS".
constexpr char kLatinAdditionalFold[] =
    "AABBBBBBCCDDDDDDDDDDEEEEEEEEEEFFGGHHHHHHHHHHIIIIKKKKKKLLLLLLLLMM"
    "MMMMNNNNNNNNOOOOOOOOPPPPRRRRRRRRSSSSSSSSSSTTTTTTTTUUUUUUUUUUVVVV"
    "WWWWWWWWWWXXXXYYZZZZZZHTWYAS--S-AAAAAAAAAAAAAAAAAAAAAAAAEEEEEEEE"
    "EEEEEEEEIIIIOOOOOOOOOOOOOOOOOOOOOOOOUUUUUUUUUUUUUUYYYYYYYY----YY";
// One letter for each of the 256 code points, and the closing NUL.
static_assert(sizeof(kLatinAdditionalFold) == 0x100 + 1);

// The plain form of one code point; empty when it has none.
std::string_view plainForm(uint32_t cp) {
  // Tabs and line ends become blanks here, so they part words as spaces do.
  if (cp < 0x20 || cp == 0x7F) return " ";
  if (cp < 0x80) return {};  // handled by the caller
  // The index is the distance from U+00C0: É (U+00C9) is entry 9, "E", and ß (U+00DF) is entry 31,
  // "SS".
  if (cp >= 0xC0 && cp < 0x250) return kLatinFold[cp - 0xC0];
  if (cp >= 0x1E00 && cp < 0x1F00) {
    // The table has room for one letter per code point, so this two-letter form is chosen before
    // the lookup.
    if (cp == 0x1E9E) return "SS";
    const char* c = &kLatinAdditionalFold[cp - 0x1E00];
    // The view points into the static table, so it stays valid after the return.
    return *c == '-' ? std::string_view() : std::string_view(c, 1);
  }
  switch (cp) {
    case 0xA0: return " ";
    case 0x2018:
    case 0x2019:
    case 0x201B:
    case 0x2032: return "'";
    case 0x201C:
    case 0x201D: return "\"";
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2015: return "-";
    // Whatever is not listed is dropped without leaving a blank: "5€" becomes "5".
    default: return {};
  }
}

// Windows-1252 code points of bytes 80h-9Fh (FFFDh: none).
constexpr uint16_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

class Folder {
 public:
  // Only a first guess at the length: a single-byte Æ gives two letters, so the text can outgrow
  // it.
  explicit Folder(std::size_t size) { out_.reserve(size); }

  void put(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) {
      putChar(zelvano::ascii::upper(static_cast<char>(cp)));
      return;
    }
    for (char c : plainForm(cp)) putChar(c);
  }

  std::string finish() {
    // putChar never lets two blanks stand together, so removing one is enough to trim the end.
    if (!out_.empty() && out_.back() == ' ') out_.pop_back();
    // Moves the text out, so a Folder is finished once and not used again.
    return std::move(out_);
  }

 private:
  void putChar(char c) {
    // Skips a blank at the start or after another: " a", a tab, a space and "b" give "A B".
    // Dropped characters never reach this point, so the blanks on both sides of one also become a
    // single blank.
    if (c == ' ' && (out_.empty() || out_.back() == ' ')) return;
    out_.push_back(c);
  }
  std::string out_;
};

}  // namespace

std::string foldText(std::string_view raw) {
  Folder f(raw.size());
  bool ascii = true;
  for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // One invalid sequence sends the whole text to the single-byte branch. An é stored as C3 A9 is
  // then read as Ã and ©, of which only "A" remains.
  if (ascii || isValidUtf8(raw)) {
    uint32_t cp = 0;
    for (std::size_t i = 0; i < raw.size();) {
      // Moves on by the bytes the code point took, not by one.
      i += decodeUtf8(raw, i, cp);
      f.put(cp);
    }
  } else {
    for (char ch : raw) {
      auto c = static_cast<unsigned char>(ch);
      // Other bytes are their own code points: E9h is é and gives "E". Byte 92h goes through the
      // table to U+2019 and gives an apostrophe, while 81h becomes FFFDh, which has no plain form
      // and is dropped.
      f.put(c >= 0x80 && c < 0xA0 ? kCp1252[c - 0x80] : c);
    }
  }
  return f.finish();
}

}  // namespace samdb
