// zelvano: answers one callsign request from the host BBS and ends; or, with an option
// that begins with "--", one of the other ways it runs (modes/modes.h).

#include <string>
#include <vector>

#include "modes/modes.h"
#include "platform/real_platform.h"

int main(int argc, char** argv) {
  zelvano::RealPlatform platform(argc, argv);
  return zelvano::runZelvanoMode(platform, std::vector<std::string>(argv + 1, argv + argc));
}
