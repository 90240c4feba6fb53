#pragma once
// The command tail from the host BBS: "@" reply-file base, blank, "*" and up to four
// request words.

#include <string>
#include <string_view>

#include "run/run.h"

namespace zelvano {

// Leading blanks removed, a-z turned into A-Z; trailing blanks stay.
std::string normalizeCommandTail(std::string_view tail);

// Reads, left to right: the reply-file base (after "@", up to the first blank), word 1
// after "*" (the digit flag is set by any digit between the base and the end of word 1),
// then words 2 to 4; and names the reply file. No side effects.
RequestLine parseRequestLine(std::string_view commandLine);

// replyBase without trailing blanks + ".OUT"; "LO.OUT" when that is just ".OUT".
std::string replyFileNameFor(std::string_view replyBase);

}  // namespace zelvano
