#pragma once
// The command tail from the host BBS: "@" reply-file base, blank, "*" and up to four
// request words.

#include <string>
#include <string_view>

#include "errors/run.h"

namespace zelvano {

// Leading blanks removed, a-z turned into A-Z; trailing blanks stay.
std::string normalizeCommandTail(std::string_view tail);

// Scans A (reply-file base), B (word 1 and the digit flag) and C (words 2 to 4), and the
// reply file name. No side effects.
RequestLine parseRequestLine(std::string_view commandLine);

// replyBase without trailing blanks + ".OUT"; "LO.OUT" when that is just ".OUT".
std::string replyFileNameFor(std::string_view replyBase);

// Upper-cases a-z only.
std::string upperAscii(std::string_view text);

}  // namespace zelvano
