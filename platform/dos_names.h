#pragma once
// DOS file names laid over the host file system.
//
// `\` and `/` both separate components. A leading drive ("C:", any letter) and a
// leading separator both start at `root`; any other name starts at `cwd`. "." and ".."
// work as usual, and ".." never climbs above `root` when it is met at `root`. Each
// component is taken by its exact name when that exists, else by an ASCII
// case-insensitive match in its directory; a component found neither way keeps its
// name as given, so a new file is created with that name.

#include <filesystem>
#include <string_view>

namespace zelvano {

std::filesystem::path resolveDosName(std::string_view name, const std::filesystem::path& cwd,
                                     const std::filesystem::path& root);

}  // namespace zelvano
