// spawn_bench: whole runs of programs, measured side by side.
//
//   spawn_bench RUNS COMMAND... (each COMMAND one argument, words split at blanks;
//                                leading words NAME=VALUE are set in its environment)
//
// Starts the commands in turn, round after round (so that a noisy machine slows them
// alike), RUNS rounds after a few rounds of warm-up, and prints for each the median and
// mean wall time of one run and the ratio of its median to the first command's.
// Standard output and error of the runs go to /dev/null.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Command {
  std::vector<std::string> env, argv;
};

Command command(const std::string& text) {
  Command c;
  for (const std::string& w : words(text)) {
    if (c.argv.empty() && w.find('=') != std::string::npos) c.env.push_back(w);
    else c.argv.push_back(w);
  }
  for (char** e = environ; *e; ++e) c.env.push_back(*e);  // the first entry of a name counts
  return c;
}

// Wall time of one run, in milliseconds.
double runOnce(const Command& command) {
  std::vector<char*> args, env;
  for (const std::string& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : command.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    std::fprintf(stderr, "spawn_bench: cannot start %s\n", args[0]);
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_bench RUNS COMMAND...\n");
    return 1;
  }
  int runs = std::atoi(argv[1]);
  std::vector<Command> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(command(argv[i]));
  std::vector<std::vector<double>> times(commands.size());
  for (int round = -runs / 10 - 5; round < runs; ++round)
    for (std::size_t c = 0; c < commands.size(); ++c) {
      double ms = runOnce(commands[c]);
      if (round >= 0) times[c].push_back(ms);
    }
  double base = 0;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double>& t = times[c];
    std::sort(t.begin(), t.end());
    double median = t[t.size() / 2];
    double mean = std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
    if (c == 0) base = median;
    std::printf("%-58s median %6.3f ms  mean %6.3f ms  %5.2f x %s\n", argv[c + 2], median, mean, median / base,
                argv[2]);
  }
  return 0;
}
