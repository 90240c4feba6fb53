#pragma once
// The ways zelvano runs: a host's request (`@BASE *WORDS`), or one of the options that
// begin with "--", which no host's command tail holds: --version, --help, --check,
// --ask WORDS..., --node [--no-call].

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zelvano {

// Runs what the arguments (those after the program name) ask for; returns the exit
// status. A host's request ends with 0 whatever happens, as hosts expect.
int runZelvanoMode(Platform& platform, const std::vector<std::string>& args);

// zelvano --ask: the reply to the words, to standard output, with LF line ends on a
// terminal and CR LF otherwise; nothing is written to the disk. 0 when a reply came, 1
// when the run failed (its console lines are on standard error).
int askMode(Platform& platform, const std::vector<std::string>& words);

}  // namespace zelvano
