/*
 * Turns SIGINT and SIGTERM into a flag, which check() turns into an exception at a point the
 * command chooses. The flag and the saved handlers are shared by the whole process, so only one
 * StopSignals may live at a time: a second would save onSignal as the earlier handler.
 */
#include "samdb/util/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace samdb {
namespace {

std::atomic<int> gStopSignal{0};
struct sigaction gOldInt, gOldTerm;

void onSignal(int sig) {
  if (gStopSignal.exchange(sig) != 0) {
    // A second signal: the usual end.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

}  // namespace

StopSignals::StopSignals() {
  // Cleared before the handlers go in, so that a signal arriving during setup is kept.
  gStopSignal = 0;
  struct sigaction on {};
  on.sa_handler = onSignal;
  sigemptyset(&on.sa_mask);
  ::sigaction(SIGINT, &on, &gOldInt);
  ::sigaction(SIGTERM, &on, &gOldTerm);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &gOldInt, nullptr);
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  gStopSignal = 0;
}

void StopSignals::check() {
  int sig = gStopSignal;
  if (sig != 0) throw CommandStopped(std::string("stopped by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
}

}  // namespace samdb
