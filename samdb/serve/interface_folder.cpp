/*
 * Turns the command option and the environment values into the number and the directory to serve
 * on, and throws when one cannot be used. A malformed option throws rather than falling back to
 * SAMAPI. A directory not marked trusted goes through privateDirectory(), which creates it if
 * needed and then checks what is there.
 */
#include "samdb/serve/interface_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "protocol/interface.h"
#include "samdb/util/fd.h"

namespace samdb {

namespace fs = std::filesystem;
namespace mux = zelvano::mux;

uint8_t muxNumber(const std::optional<std::string>& option, const std::optional<std::string>& samapi) {
  if (!option) return mux::multiplexNumber(samapi);
  const std::string& s = *option;
  std::string digits = s;
  int base = 10;
  if (digits.size() > 2 && (digits.starts_with("0x") || digits.starts_with("0X"))) {
    digits = digits.substr(2);
    base = 16;
  } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
    digits.pop_back();
    base = 16;
  }
  // Three digits at most keep an accepted value small: FFF is 4095, which the range check then
  // refuses. A lone "0x" or "h" is not stripped above and fails on its letter.
  bool ok = !digits.empty() && digits.size() <= 3;
  unsigned value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'                 ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
    if (d < 0) ok = false;
    else value = value * base + static_cast<unsigned>(d);
  }
  if (!ok || value < 1 || value > 255)
    throw std::runtime_error("--mux \"" + s + "\": not a multiplex number (1 to 255, or 01h to FFh)");
  return static_cast<uint8_t>(value);
}

fs::path privateDirectory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw osError(dir.string());
  struct stat st {};
  // lstat shows a symbolic link as itself, not as the directory it leads to. A directory that
  // existed before is checked too, and its mode is left as it was.
  if (::lstat(dir.c_str(), &st) != 0) throw osError(dir.string());
  mux::PathFacts facts{true, S_ISDIR(st.st_mode), S_ISSOCK(st.st_mode), st.st_uid,
                       static_cast<uint32_t>(st.st_mode & 07777)};
  if (mux::directoryRefusal(facts, ::geteuid()))
    throw std::runtime_error(dir.string() + ": not a directory of this user closed to others; refusing to use it");
  return dir;
}

fs::path interfaceDirectory(const std::optional<std::string>& samapiDir) {
  mux::InterfaceDirectory dir = mux::interfaceDirectory(samapiDir, ::geteuid());
  if (!dir.trusted) return privateDirectory(dir.path);
  // mkdir makes one level only: a missing parent ends in an exception.
  if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) throw osError(dir.path);
  return dir.path;
}

}  // namespace samdb
