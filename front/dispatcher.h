#pragma once
// One whole run: start-up, the choice of answer, the end.

#include <optional>
#include <string_view>

#include "run/run.h"

namespace zelvano {

enum class Answer { kCallsign, kInformation, kAbout, kZip, kNameSearch, kHelp };

// The dispatcher's rules in order; the first that matches wins.
Answer chooseAnswer(const RequestLine& request);

// Runs the request of `commandTail` to its end on the given platform; every failure
// ends in the error trap, whose console line names the failed file with
// consoleNamesFile. The number of the failure the trap took, or nothing. Never throws.
std::optional<int> runRequest(Platform& platform, std::string_view commandTail, bool consoleNamesFile = false);

// One run: the request of the process's command tail.
void runZelvano(Platform& platform);

// The steps of a run, each ending it by throwing RunEnd (or RunError to the trap).
[[noreturn]] void startRun(Run& run, std::string_view commandTail);
[[noreturn]] void dispatchRequest(Run& run);
// Closes all files, writes the cause on the console when the channel gave up during the
// run (errors/channel_cause.h), and puts the cursor back.
[[noreturn]] void endRun(Run& run);

}  // namespace zelvano
