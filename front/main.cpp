// zelvano: answers one callsign request from the host BBS and ends.

#include "front/dispatcher.h"
#include "platform/real_platform.h"

int main(int argc, char** argv) {
  zelvano::RealPlatform platform(argc, argv);
  zelvano::runZelvano(platform);
  return 0;
}
