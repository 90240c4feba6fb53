#pragma once
// One whole run: start-up, the choice of answer, the end.

#include "run/run.h"

namespace zelvano {

enum class Answer { kCallsign, kInformation, kAbout, kZip, kNameSearch, kHelp };

// The dispatcher's rules in order; the first that matches wins.
Answer chooseAnswer(const RequestLine& request);

// Runs one request to its end on the given platform; every failure ends in the error
// trap. Never throws.
void runZelvano(Platform& platform);

// The steps of a run, each ending it by throwing RunEnd (or RunError to the trap).
[[noreturn]] void startRun(Run& run);
[[noreturn]] void dispatchRequest(Run& run);
[[noreturn]] void endRun(Run& run);

}  // namespace zelvano
