#pragma once
// zelvano --check: what a run in the working folder would find. ZELVANO.CFG read as a
// run reads it, each setting with the host path it stands for, the data files, the
// working folder, the interface socket and the server behind it. Each problem says what
// to do.

#include <string>
#include <vector>

#include "platform/platform.h"

namespace zelvano {

struct CheckFinding {
  enum Level { kOk, kNote, kProblem };  // kNote: a run works, but without something
  Level level = kOk;
  std::string text;
  bool operator==(const CheckFinding&) const = default;
};

// The findings in the order they are printed. Reads files and makes the install check
// and the start-up calls on the channel; writes nothing.
std::vector<CheckFinding> checkSetup(Platform& platform);

// One line each: the level ("ok", "note", "problem") in a column of 8, then the text; and
// a last line that says whether a run would work.
std::string checkReport(const std::vector<CheckFinding>& findings);

// True when no finding is a problem: a run would work.
bool runWouldWork(const std::vector<CheckFinding>& findings);

}  // namespace zelvano
