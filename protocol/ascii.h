#pragma once
// Text helpers both programs share. Letters are the ASCII ones only: bytes above 7Fh
// are never changed, whatever they encode.

#include <string>
#include <string_view>

namespace zelvano::ascii {

std::string upper(std::string_view text);       // a to z become A to Z
std::string lower(std::string_view text);       // A to Z become a to z
std::string trimBlanks(std::string_view text);  // blanks (20h) removed at both ends

// The value of the decimal number at the start of text, as a numeric conversion of text
// reads it: leading blanks skipped, then a sign, digits, a point and digits, and an
// exponent (E, e, D or d, a sign, digits) only when both it and the part before it
// hold digits; reading stops at the first character that cannot continue the number.
// 0 when there is no digit. Hexadecimal, infinity and NaN are not numbers here.
double leadingNumber(std::string_view text);

}  // namespace zelvano::ascii
