/*
 * Decodes UTF-8 one sequence at a time; isValidUtf8 walks a text by the lengths decodeUtf8
 * returns, and utf8Prefix cuts without decoding.
 */
#include "samdb/util/utf8.h"

namespace samdb {

std::size_t decodeUtf8(std::string_view s, std::size_t i, uint32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  std::size_t len;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // C0 and C1 are left out because they could only begin overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  // The bytes E0 80 AF decode to 2Fh, below the 800h a three-byte form needs, so they are refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool isValidUtf8(std::string_view text) {
  uint32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = decodeUtf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::size_t utf8Prefix(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  // s[n] is the first byte left out; while it is a continuation byte the cut is inside a character
  // and moves back.
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace samdb
