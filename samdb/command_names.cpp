/*
 * Finds the first word of a command line that should name a command but does not, and suggests the
 * nearest name. unknownCommand walks down the CLI11 command tree word by word, and at a mismatch
 * hands the names of that level to closestName, which ranks them by edit distance.
 */
#include "samdb/command_names.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <numeric>

namespace samdb {

namespace {

// Levenshtein distance kept in one row: before pass i, row[j] is the distance from the first i - 1
// letters of a to the first j of b. Swapped letters cost two edits, so "biuld" is 2 from "build".
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, as it is the diagonal of the next column.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string closestName(std::string_view given, const std::vector<std::string>& names) {
  std::string best;
  std::size_t bestDistance = 0;
  for (const std::string& name : names) {
    std::size_t d = editDistance(given, name);
    // The strict comparison keeps the earlier of two equally close names.
    if (best.empty() || d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<std::string> unknownCommand(const CLI::App& app, const std::string& program,
                                          const std::vector<std::string>& words) {
  const CLI::App* level = &app;
  std::string path = program;
  for (const std::string& word : words) {
    // The filter makes CLI11 return the defined subcommands; without one it returns those already
    // parsed.
    std::vector<const CLI::App*> commands = level->get_subcommands([](const CLI::App*) { return true; });
    // At a level without commands the word is an argument, and after an option it may be the
    // option's value, so the walk ends.
    if (commands.empty() || word.rfind('-', 0) == 0) return std::nullopt;
    auto named =
        std::find_if(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->get_name() == word; });
    if (named == commands.end()) {
      std::vector<std::string> names;
      for (const CLI::App* c : commands) names.push_back(c->get_name());
      return path + ": unknown command \"" + word + "\"; the closest is \"" + closestName(word, names) + "\" (" +
             path + " --help lists the commands)";
    }
    level = *named;
    path += " " + word;
  }
  return std::nullopt;
}

}  // namespace samdb
