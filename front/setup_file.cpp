/*
 * Turns three lines of the setup file into the run's settings, by position: data path, white-pages
 * path, layout. A missing file or too few lines goes to setupFailure, which throws and so never
 * returns to the reading code.
 */
#include "front/setup_file.h"

#include "protocol/ascii.h"

namespace zelvano {

std::string samDataPathValue(std::string_view line) {
  std::string value(ascii::trimBlanks(ascii::upper(line)));
  // A drive path, or an absolute path of the host.
  if (value.find(':') == std::string::npos && (value.empty() || value.front() != '/')) return {};
  return value;
}

std::string whitePagesPathValue(std::string_view line) {
  return std::string(ascii::trimBlanks(ascii::upper(line)));
}

std::string whitePagesLayoutValue(std::string_view line) {
  std::string value(ascii::trimLeadingBlanks(ascii::upper(line)));
  // Keeps just the last character, so "type b" gives "B"; the empty check stops size() - 1 from
  // wrapping around.
  return value.empty() ? value : value.substr(value.size() - 1);
}

std::vector<std::string> readSetupLines(Platform& p) {
  p.openInput(kSetupSlot, kSetupFileName);
  std::vector<std::string> lines;
  while (lines.size() < 3 && !p.atEnd(kSetupSlot)) {
    std::string line = p.readLine(kSetupSlot);
    // A line of blanks is not empty, so it counts as a value.
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

void readSetupFile(Run& run) {
  Platform& p = run.platform;
  run.lastFileOpened = kSetupFileName;
  if (!p.fileExists(kSetupFileName)) setupFailure(run);
  std::vector<std::string> lines = readSetupLines(p);
  if (lines.size() < 3) setupFailure(run);
  run.setup.samDataPath = samDataPathValue(lines[0]);
  run.setup.whitePagesPath = whitePagesPathValue(lines[1]);
  run.setup.whitePagesLayout = whitePagesLayoutValue(lines[2]);
  p.closeAll();
  run.setup.whitePagesEnabled = run.setup.whitePagesPath != "NO";
}

void setupFailure(Run& run) {
  run.platform.bell();
  run.platform.consoleLine("*** Zelvano ERROR *** Bad or missing setup file, have you edited " +
                           run.lastFileOpened + " ? ");
  throw RunEnd{};
}

}  // namespace zelvano
