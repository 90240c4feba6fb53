#pragma once
// What the front end writes into the reply file itself: the help reply, the about text,
// and the completion of an answer's reply with the trailer and the banner.

#include <string>
#include <vector>

#include "run/run.h"

namespace zelvano {

// "Zelvano V2.13C, Real time server" and the build's credit.
std::string bannerLine();

// The 13 lines of the about text.
std::vector<std::string> aboutLines(const Run& run);

// Closes all files and writes the two lines of the help reply as the reply file.
void writeHelpReply(Run& run);

// Writes the about text as the reply file, then closes all files.
void writeAboutText(Run& run);

// Appends the trailer and the banner to the reply file, then closes all files.
void finishReply(Run& run);

}  // namespace zelvano
