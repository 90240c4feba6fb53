#include "protocol/ascii.h"

#include <cstdlib>

namespace zelvano::ascii {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view trimLeadingBlanks(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  return b == std::string_view::npos ? text.substr(text.size()) : text.substr(b);
}

std::string_view trimTrailingBlanks(std::string_view text) {
  std::size_t e = text.find_last_not_of(' ');
  return e == std::string_view::npos ? text.substr(0, 0) : text.substr(0, e + 1);
}

std::string_view trimBlanks(std::string_view text) { return trimTrailingBlanks(trimLeadingBlanks(text)); }

double leadingNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // The number is copied out in the form strtod reads, so that it reads nothing more.
  std::string number;
  bool digits = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) number += s[i++];
  for (; i < s.size() && isDigit(s[i]); digits = true) number += s[i++];
  if (i < s.size() && s[i] == '.') {
    number += s[i++];
    for (; i < s.size() && isDigit(s[i]); digits = true) number += s[i++];
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exponent += s[j++];
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) exponent += s[j++];
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace zelvano::ascii
