#include "errors/error_trap.h"

#include <array>
#include <utility>

#include "errors/channel_cause.h"

namespace zelvano {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 63> kErrorTexts{{
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {15, "String formula too complex"},
    {16, "Cannot continue"},
    {17, "Function not defined"},
    {18, "No RESUME"},
    {19, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram NOT defined"},
    {37, "Argument-count mismatch"},
    {38, "Array NOT defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File NOT found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
    {81, "Invalid name"},
    {82, "Table not found"},
    {83, "Index not found"},
    {84, "Invalid column"},
    {85, "No current record"},
    {86, "Duplicate value for unique index"},
    {87, "Invalid operation on null index"},
    {88, "Database needs repair"},
}};

constexpr std::string_view kLogRule = "------------------------------------------------------------------";

// A reply whose writing failed may end anywhere, even inside a line: the host is to send
// nothing rather than a cut-off answer. After any other failure the reply keeps what was
// written.
void removeCutReply(Run& run) {
  const std::string& reply = run.request.replyFileName;
  try {
    if (!reply.empty() && run.platform.failedWriteFile() == reply) run.platform.deleteFile(reply);
  } catch (const std::exception&) {
    // What cannot be removed stays; the console line and the entry still follow.
  }
}

// The numbers a failed file operation of the platform throws.
bool isFileFailure(int number) {
  for (int n : {53, 57, 61, 62, 64, 67, 70, 76})
    if (n == number) return true;
  return false;
}

// The host path of the run's last file, for a console line that names it.
std::string consoleFile(Run& run) {
  if (!run.consoleNamesFile || run.lastFileOpened.empty()) return {};
  try {
    return run.platform.hostPath(run.lastFileOpened);
  } catch (const std::exception&) {
    return run.lastFileOpened;
  }
}

}  // namespace

std::string_view errorText(int number) {
  for (const auto& [n, text] : kErrorTexts)
    if (n == number) return text;
  return {};
}

std::string errorConsoleLine(int number, std::string_view file) {
  // The number prints with a blank before and after it, then one more blank.
  std::string line = "Execution Error # " + std::to_string(number) + "  " + std::string(errorText(number));
  if (!file.empty() && isFileFailure(number)) line += ": " + std::string(file);
  return line;
}

std::vector<std::string> errorLogEntry(int number, std::string_view lastFileOpened, std::string_view cause) {
  std::vector<std::string> lines{"*** Zelvano *** Execution error # " + std::to_string(number), std::string(cause),
                                 ""};
  if (!lastFileOpened.empty()) lines.push_back("Last file opened " + std::string(lastFileOpened));
  lines.emplace_back(kLogRule);
  return lines;
}

void trapError(Run& run, int number) {
  Platform& p = run.platform;
  p.clearScreen();
  p.setCursor(12, 12);
  p.consoleLine(errorConsoleLine(number, consoleFile(run)));
  // A channel that gave up is told whatever the error: the replies it left blank are the
  // likeliest cause, whichever file the entry names.
  std::optional<std::string> cause = channelCause(p);
  if (cause) p.consoleLine(*cause);
  try {
    p.closeAll();
  } catch (const std::exception&) {
    // Every slot is closed even when one of them fails to close; the entry is still owed.
  }
  removeCutReply(run);
  try {
    p.bell();
    p.openAppend(kErrorLogSlot, "ERROR.LOG");
    for (const std::string& line : errorLogEntry(number, run.lastFileOpened, cause.value_or("")))
      p.writeLine(kErrorLogSlot, line);
    p.closeAll();
  } catch (const std::exception&) {
    // The log itself failed: the console line stands alone; never trap again.
    try {
      p.closeAll();
    } catch (const std::exception&) {
    }
  }
  p.setCursor(run.savedRow, run.savedColumn);
}

}  // namespace zelvano
