/*
 * Puts the results of an import into words and ties the build's progress reports to the terminal
 * line and the phase times. The print functions write to the summary stream, while the call signs
 * without a name go through the log, which clears the progress line first.
 */
#include "samdb/import/import_summary.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "samdb/util/stop_signals.h"

namespace samdb {

std::string plural(uint64_t n, const char* one, const char* many) {
  // Only 1 takes the singular, so 0 gives "0 records".
  return withCommas(n) + " " + (n == 1 ? one : many);
}

std::string seconds(std::chrono::steady_clock::time_point started) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", s);
  return took;
}

void printUlsCounts(const UlsCounts& c, std::ostream& out) {
  out << "  FCC: " << plural(c.licences, "licence", "licences") << ", " << withCommas(c.active) << " active; "
      << plural(c.records, "record", "records") << " (one per call sign with an active licence), "
      << plural(c.callsWithoutActive, "call sign", "call signs") << " without one left out, "
      << plural(c.callChanges, "call change", "call changes") << "\n";
  if (c.withoutEntity > 0)
    out << "  FCC: " << plural(c.withoutEntity, "record", "records")
        << " without a name: their EN rows were skipped (the log lists them)\n";
  if (c.withoutAmateur > 0)
    out << "  FCC: " << plural(c.withoutAmateur, "record", "records") << " without an AM row\n";
}

void printZipPoints(std::size_t count, bool update, std::ostream& out) {
  out << "  zip points: " << plural(count, "zip area", "zip areas")
      << (count == 0 && update ? " in the Gazetteer file: the points stay as they were" : "") << "\n";
}

// The progress line of a build phase, with a stop check.
BuildProgress buildProgress(ProgressLine& progress, PhaseClock& clock) {
  // The phase name is shared, so copies of the returned function agree on it. The function also
  // keeps references to progress and clock, which must outlive it.
  auto current = std::make_shared<std::string>();
  return [&progress, &clock, current](const std::string& phase, uint64_t done, uint64_t total) {
    StopSignals::check();
    // A new name ends the timing of the phase before and restarts the line.
    if (phase != *current) {
      *current = phase;
      clock.enter(phase);
      progress.start(phase, total, total == 0 ? "" : "done");
    }
    progress.update(done, done);
  };
}

void printWithoutName(const std::vector<std::string>& calls, ImportLog& log) {
  // 23 call signs make lines of 10, 10 and 3; an empty list writes nothing.
  for (std::size_t k = 0; k < calls.size(); k += 10) {
    std::string line = "served without a name (no EN row):";
    for (std::size_t j = k; j < std::min(calls.size(), k + 10); ++j) line += " " + calls[j];
    log.message(line);
  }
}

}  // namespace samdb
