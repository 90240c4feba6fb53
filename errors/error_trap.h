#pragma once
// The run-wide error trap: the console line, the entry in ERROR.LOG, the end of the run.

#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace zelvano {

// The text of an error number; empty for a number the table does not hold.
std::string_view errorText(int number);

// "Execution Error # 53  File NOT found"; with a file, for the failures of a file
// operation: "Execution Error # 70  Permission denied: /var/lib/samdb/ZELVANO.TRL".
std::string errorConsoleLine(int number, std::string_view file = {});

// The lines of one ERROR.LOG entry (without line breaks); `cause`, when there is one,
// is its second line.
std::vector<std::string> errorLogEntry(int number, std::string_view lastFileOpened, std::string_view cause = {});

// Shows the error (clear screen, cursor to row 12 column 12, the console line, which
// names the host path of lastFileOpened when run.consoleNamesFile is set, and when the
// channel to the interface gave up a line with its cause, channel_cause.h), closes all
// files, removes the reply file when writing it failed, appends the entry (the cause on
// its second line) to ERROR.LOG, closes all files and puts the cursor back. Never
// throws: a failure while writing the log ends the run quietly after the console line.
void trapError(Run& run, int number);

}  // namespace zelvano
