#pragma once
// What an import tells the sysop: its counts in words, the time of each phase, the
// progress line of a build phase, and the call signs served without a name.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "samdb/build/folder_writer.h"
#include "samdb/import/import_log.h"
#include "samdb/import/licences.h"

namespace samdb {

// "1 record", "2,048 records".
std::string plural(uint64_t n, const char* one, const char* many);

// The seconds since `started`, as "2.1".
std::string seconds(std::chrono::steady_clock::time_point started);

// The FCC lines of an import summary.
void printUlsCounts(const UlsCounts& c, std::ostream& out);

// The line of the zip points a Gazetteer file gave; an update keeps the folder's when it
// gave none.
void printZipPoints(std::size_t count, bool update, std::ostream& out);

// The time each phase of an import took, for its summary.
class PhaseClock {
 public:
  void enter(const std::string& phase) {
    auto now = std::chrono::steady_clock::now();
    if (!phases_.empty()) phases_.back().second = now - since_;
    phases_.emplace_back(phase, std::chrono::steady_clock::duration{});
    since_ = now;
  }
  // "reading 2.1 s, choosing records 0.3 s, ...".
  std::string summary() {
    enter("");
    phases_.pop_back();
    std::string out;
    for (const auto& [phase, took] : phases_) {
      char text[32];
      std::snprintf(text, sizeof text, " %.2f s", std::chrono::duration<double>(took).count());
      out += (out.empty() ? "" : ", ") + phase + text;
    }
    return out;
  }

 private:
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> phases_;
  std::chrono::steady_clock::time_point since_;
};

// The progress line of a build phase, with a stop check.
BuildProgress buildProgress(ProgressLine& progress, PhaseClock& clock);

// The call signs of records served without a name, ten to a line of the log.
void printWithoutName(const std::vector<std::string>& calls, ImportLog& log);

}  // namespace samdb
