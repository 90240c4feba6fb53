#include "front/setup_file.h"

#include "protocol/ascii.h"

namespace zelvano {

namespace {

constexpr char kSetupFileName[] = "ZELVANO.CFG";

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
  std::string value(ascii::trimBlanks(ascii::upper(line)));
  // A drive path, or an absolute path of the host.
  if (value.find(':') == std::string::npos && (value.empty() || value.front() != '/')) return {};
  return value;
}

std::string whitePagesPathValue(std::string_view line) { return std::string(ascii::trimBlanks(ascii::upper(line))); }

std::string whitePagesLayoutValue(std::string_view line) {
  std::string value(ascii::trimLeadingBlanks(ascii::upper(line)));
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
