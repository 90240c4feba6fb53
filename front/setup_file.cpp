#include "front/setup_file.h"

#include "front/request_line.h"

namespace zelvano {

namespace {

constexpr char kSetupFileName[] = "ZELVANO.CFG";

std::string trimLeft(std::string s) {
  s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
  return s;
}

std::string trimBoth(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return trimLeft(std::move(s));
}

std::string nextSetupLine(Run& run) {
  if (run.platform.atEnd(kSetupSlot)) setupFailure(run);
  return run.platform.readLine(kSetupSlot);
}

std::string nextValueLine(Run& run) {
  std::string line;
  do line = nextSetupLine(run);
  while (line.empty());
  return line;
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

void readSetupFile(Run& run) {
  Platform& p = run.platform;
  run.lastFileOpened = kSetupFileName;
  if (!p.fileExists(kSetupFileName)) setupFailure(run);
  p.openInput(kSetupSlot, kSetupFileName);
  run.setup.samDataPath = samDataPathValue(nextValueLine(run));
  run.setup.whitePagesPath = whitePagesPathValue(nextValueLine(run));
  run.setup.whitePagesLayout = whitePagesLayoutValue(nextValueLine(run));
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
