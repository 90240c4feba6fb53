#include "samdb/serve/server_control.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "samdb/folder/pid_file.h"

namespace samdb {

namespace fs = std::filesystem;

std::string reloadServer(const fs::path& dir) {
  ServerRecord server = findServer(dir);
  if (!server.running) throw std::runtime_error("no samdb serve to reload: " + server.problem);
  std::string id = std::to_string(server.pid);
  if (::kill(static_cast<pid_t>(server.pid), SIGHUP) != 0)
    throw std::runtime_error("cannot tell samdb serve (process " + id + ") to reload: " + std::strerror(errno));
  return "told samdb serve (process " + id + ") to reopen " + dir.string();
}

}  // namespace samdb
