#pragma once
// One whole run: start-up, the choice of answer, the reply file's completion, the end.

#include <string>
#include <vector>

#include "errors/run.h"

namespace zelvano {

enum class Answer { kCallsign, kInformation, kAbout, kZip, kNameSearch, kHelp };

// The dispatcher's rules in order; the first that matches wins.
Answer chooseAnswer(const RequestLine& request);

// "Zelvano V2.13C, Real time server" and the build's credit.
std::string bannerLine();

// The 13 lines of the about text.
std::vector<std::string> aboutLines(const Run& run);

// Runs one request to its end on the given platform; every failure ends in the error
// trap. Never throws.
void runZelvano(Platform& platform);

// The steps of a run, each ending it by throwing RunEnd (or RunError to the trap).
[[noreturn]] void startRun(Run& run);
[[noreturn]] void dispatchRequest(Run& run);
[[noreturn]] void writeHelpReply(Run& run);
[[noreturn]] void writeAboutText(Run& run);
[[noreturn]] void endRun(Run& run);
// Appends the trailer and the banner to the reply file, then closes all files.
void finishReply(Run& run);

}  // namespace zelvano
