#pragma once
// Text helpers both programs share. Letters are the ASCII ones only: bytes above 7Fh
// are never changed, whatever they encode.

#include <string>
#include <string_view>

namespace zelvano::ascii {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
// True when every byte of `text` is a digit 0 to 9 (so also for empty text).
inline bool allDigits(std::string_view text) {
  for (char c : text)
    if (!isDigit(c)) return false;
  return true;
}
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string upper(std::string_view text);                         // a to z become A to Z
std::string lower(std::string_view text);                         // A to Z become a to z
bool equalsIgnoringCase(std::string_view a, std::string_view b);  // A to Z as a to z

// Blanks (20h) removed at both ends, at the start or at the end. The result is a view
// into `text`: keep what it views alive while it is used.
std::string_view trimBlanks(std::string_view text);
std::string_view trimLeadingBlanks(std::string_view text);
std::string_view trimTrailingBlanks(std::string_view text);

// The value of the decimal number at the start of text, as a numeric conversion of text
// reads it: leading blanks skipped, then a sign, digits, a point and digits, and an
// exponent (E, e, D or d, a sign, digits) only when both it and the part before it
// hold digits; reading stops at the first character that cannot continue the number.
// 0 when there is no digit. Hexadecimal, infinity and NaN are not numbers here.
double leadingNumber(std::string_view text);

}  // namespace zelvano::ascii
