#pragma once
// A samdb command line that names a command samdb does not have: the message that names
// the word and the closest command there is.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace samdb {

// The name of `names` with the fewest single-letter edits from `given` (the first of
// equals); empty when `names` is empty.
std::string closestName(std::string_view given, const std::vector<std::string>& names);

// For the words after the program name: where a command of `app` (or of one of its
// commands) is due and the word is none of them, "PATH: unknown command "WORD"; the
// closest is "NAME" (PATH --help lists the commands)", PATH being `program` and the
// commands before the word. None when every command word is known or an option comes
// first.
std::optional<std::string> unknownCommand(const CLI::App& app, const std::string& program,
                                          const std::vector<std::string>& words);

}  // namespace samdb
