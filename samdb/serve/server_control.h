#pragma once
// Telling the `samdb serve` of a data folder to reopen its database, found by its pid file
// (samdb/folder/pid_file.h).

#include <filesystem>
#include <string>

namespace samdb {

// Tells the samdb serve of `dir` to reopen the database (SIGHUP) and returns the line for
// the sysop. Throws std::runtime_error with the reason when no server was told: no pid
// file, a stale one, or a signal that could not be sent.
std::string reloadServer(const std::filesystem::path& dir);

}  // namespace samdb
