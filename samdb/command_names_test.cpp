/*
 * Checks the suggestion by itself and then the whole message, using small command trees built with
 * CLI11. The words are passed straight to unknownCommand; CLI11 parses nothing here.
 */
#include "samdb/command_names.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

namespace samdb {
namespace {

// Ties are settled by list order. Case counts, so "BUILD" is 5 edits from "build", "serve" and
// "local" alike, and the first wins. An empty word is as far from a name as the name is long,
// which again gives "build" with 5.
TEST(ClosestName, FewestEditsFirstOfEquals) {
  const std::vector<std::string> names{"build", "serve", "status", "import-uls", "local"};
  struct Case {
    const char* given;
    const char* closest;
  } cases[] = {
      {"biuld", "build"}, {"serv", "serve"},  {"stats", "status"}, {"import", "import-uls"},
      {"lcoal", "local"}, {"BUILD", "build"}, {"", "build"},       {"xyzzy", "build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(closestName(c.given, names), c.closest);
  }
  EXPECT_EQ(closestName("x", {}), "");
}

TEST(UnknownCommand, NamesTheWordAndTheClosestAtItsLevel) {
  CLI::App app;
  app.add_subcommand("build");
  app.add_subcommand("serve");
  CLI::App* local = app.add_subcommand("local");
  local->add_subcommand("set");
  local->add_subcommand("remove");
  EXPECT_EQ(unknownCommand(app, "samdb", {"biuld", "--out", "x"}),
            "samdb: unknown command \"biuld\"; the closest is \"build\" (samdb --help lists the commands)");
  // The path in the message grows with the level reached, and K1ABC is never looked at.
  EXPECT_EQ(
      unknownCommand(app, "samdb", {"local", "rmove", "K1ABC"}),
      "samdb local: unknown command \"rmove\"; the closest is \"remove\" (samdb local --help lists the commands)");
  // Known commands, options and words past the last level are CLI11's to judge.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {}, {"build", "--out", "x"}, {"--help"}, {"local", "set", "K1ABC"}, {"serve", "extra"}}) {
    // An empty word list has no first word to show in the trace.
    SCOPED_TRACE(words.empty() ? "" : words[0]);
    EXPECT_EQ(unknownCommand(app, "samdb", words), std::nullopt);
  }
}

}  // namespace
}  // namespace samdb
