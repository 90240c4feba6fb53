#pragma once
// DOS file names laid over the host file system.
//
// `\` and `/` both separate components. A leading drive ("C:", any letter) and a
// leading separator both start at `root`; any other name starts at `cwd`. "." and ".."
// work as usual, and ".." never climbs above `root` when it is met at `root`. Each
// component is taken by its exact name when that exists, else by its spelling in lower
// case when that exists (the usual spelling on the host: no directory scan), else by the
// ASCII case-insensitive match in its directory that sorts first; a component found none
// of these ways keeps its name as given, so a new file is created with that name.

#include <string>
#include <string_view>

namespace zelvano {

// Paths are plain strings, so that zelvano carries no path library (it adds start-up work
// to every run).
std::string resolveDosName(std::string_view name, const std::string& cwd, const std::string& root);

// The directory that holds `path`: "/" for an entry of the root, "" for a bare name.
std::string parentOf(const std::string& path);

}  // namespace zelvano
