#pragma once
// End-to-end fixture: builds a small database with `samdb build`, serves it with
// `samdb serve` on a private interface directory, runs the built `zelvano` in a scratch
// directory and reads back what it wrote. The server is stopped even when a test fails.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace zelvano::e2e {

// The column header of a records file.
std::string recordsHeader();
// One records-file line from its fields (joined with tabs, ended by a line feed).
std::string row(std::initializer_list<std::string> fields);

struct Result {
  std::string console;  // what zelvano wrote to standard error
  int status = -1;      // exit status
  std::string output;   // what it wrote to standard output
};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the database from records-file lines (the header is added) and starts the
  // server. `counties` holds `zip` TAB `county` lines.
  void startDatabase(const std::string& rows, const std::string& counties = "",
                     const std::string& edition = "DEC 2026 ");
  // Builds from files as they stand and starts the server.
  void startDatabaseFromFiles(const std::filesystem::path& records, const std::filesystem::path& counties,
                              const std::string& edition);
  void stopDatabase();
  // Sends `signal` to the server; with none running, fails the test and sends nothing (a
  // pid of 0 or -1 would signal the process group or every process).
  void signalServer(int signal);

  // Writes ZELVANO.CFG naming the data folder, then the white-pages path and layout.
  void writeSetup(const std::string& whitePages = "NO", const std::string& layout = "S");
  // Writes a file below the work directory (or an absolute path).
  void writeFile(const std::filesystem::path& path, const std::string& bytes);
  std::optional<std::string> readFile(const std::filesystem::path& path) const;
  // Runs zelvano in the work directory; each argument is one word of the command tail.
  Result runZelvano(const std::vector<std::string>& args);
  // The reply file U1.OUT after `runZelvano({"@U1", "*" + word1, ...})`.
  Result request(const std::string& words);
  std::optional<std::string> reply() const { return readFile(workDir_ / "U1.OUT"); }
  // The lines every completed reply ends with: the trailer (empty here) and the banner.
  static std::string bannerLine();

  std::filesystem::path root_, workDir_, dataDir_, interfaceDir_;
  pid_t server_ = -1;
};

// Paths of the built programs and the source tree.
std::filesystem::path zelvanoProgram();
std::filesystem::path samdbProgram();
std::filesystem::path sourceDir();

// Runs a program with extra environment entries ("NAME=value"); returns its exit status,
// standard error and standard output.
Result runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& workDir, const std::vector<std::string>& env);

// Starts a program in `workDir` with extra environment entries and the descriptors in,
// out and err as its standard input, output and error; returns its process id.
pid_t startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, const std::vector<std::string>& env, int in, int out,
                   int err);

}  // namespace zelvano::e2e
