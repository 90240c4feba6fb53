#pragma once
// A request answered with its reply file kept in memory: what the reply file of
// `@BASE *WORDS` holds, for the ways zelvano answers besides a host's request.

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zelvano {

// The request words of a user's line: without the blanks around it and without a
// leading command word QTH (in any letter case), as a host hands them on after "*".
std::string_view requestWordsOf(std::string_view userLine);

struct MemoryReply {
  std::optional<std::string> reply;  // the reply file's bytes; nothing when none was written
  std::optional<int> failure;        // the number of the failure the error trap took
};

// Runs `@BASE *WORDS` for `words`, on a channel of its own, with the reply file BASE.OUT
// kept in memory; with writeNothing, every other file the run writes too (a trailer it
// creates, the entry of ERROR.LOG), so nothing reaches the disk, and the trap's console
// line names the file of a file failure, which no entry records. The console shows what a
// run shows. Leaves no memory file behind.
MemoryReply answerInMemory(Platform& platform, std::string_view base, std::string_view words, bool writeNothing);

// The reply's bytes with each CR LF line end turned into `lineEnd`.
std::string withLineEnds(std::string_view reply, std::string_view lineEnd);

}  // namespace zelvano
