#include "front/setup_file.h"

#include "front/request_line.h"

namespace zelvano {

namespace {

std::string trimLeft(std::string s) {
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}

std::string trimBoth(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return trimLeft(std::move(s));
}

}  // namespace

std::string samDataPathValue(std::string_view line) {
  std::string value = trimBoth(upperAscii(line));
  // A drive path, or an absolute path of the host.
  if (value.find(':') == std::string::npos && (value.empty() || value.front() != '/')) return {};
  return value;
}

std::string whitePagesPathValue(std::string_view line) { return trimBoth(upperAscii(line)); }

std::string whitePagesLayoutValue(std::string_view line) {
  std::string value = trimLeft(upperAscii(line));
  return value.empty() ? value : value.substr(value.size() - 1);
}

std::vector<std::string> readSetupLines(Platform& p) {
  p.openInput(kSetupSlot, kSetupFileName);
  std::vector<std::string> lines;
  while (lines.size() < 3 && !p.atEnd(kSetupSlot)) {
    std::string line = p.readLine(kSetupSlot);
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
