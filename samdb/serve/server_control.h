#pragma once
// Telling the `samdb serve` of a data folder to reopen its database, found by its pid file
// (samdb/folder/pid_file.h), and waiting until it serves the new build.

#include <chrono>
#include <filesystem>
#include <string>

namespace samdb {

// How long a reload waits for the server to serve the new build.
inline constexpr std::chrono::seconds kReloadWait{30};

// Tells the samdb serve of `dir` to reopen the database (SIGHUP), then asks it through the
// status call until it serves the build that DIR/samdb-current names (told again when a
// newer build comes meanwhile), and returns the line for the sysop. Throws
// std::runtime_error with the reason when no server was told (no pid file, a stale one, a
// signal that could not be sent) or when it does not serve the new build within `wait`:
// it cannot be asked (a socket or folder this user may not open is named as such), does
// not answer, or still serves the earlier build.
std::string reloadServer(const std::filesystem::path& dir, std::chrono::milliseconds wait = kReloadWait);

}  // namespace samdb
