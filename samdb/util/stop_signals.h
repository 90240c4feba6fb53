#pragma once
// Ctrl-C (SIGINT) and SIGTERM during a command that writes a data folder: the command
// notices at its next step, removes its new files and ends, leaving the folder as it was.

#include <stdexcept>
#include <string>

namespace samdb {

class CommandStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// While one lives, SIGINT and SIGTERM only note that the command is to stop (a second
// one ends samdb at once, as usual); the earlier handlers come back when it goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Throws CommandStopped ("stopped by SIGINT") once a signal came.
  static void check();
};

}  // namespace samdb
