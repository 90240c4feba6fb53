#pragma once
// UTF-8 as samdb reads it in records files, counties files and licence data: no
// overlong forms, no surrogates, no code points past 10FFFFh.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace samdb {

// Decodes the sequence that starts at s[i] into `cp`; returns its length, 0 when it is
// not valid UTF-8.
std::size_t decodeUtf8(std::string_view s, std::size_t i, uint32_t& cp);

bool isValidUtf8(std::string_view text);

// The length of the longest start of `s` of at most `limit` bytes that does not end
// inside a character.
std::size_t utf8Prefix(std::string_view s, std::size_t limit);

}  // namespace samdb
