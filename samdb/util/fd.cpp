#include "samdb/util/fd.h"

#include <cstring>
#include <stdexcept>

namespace samdb {

void throwFileError(const std::filesystem::path& file, const char* what, int error) {
  throw std::runtime_error(file.string() + ": " + what + ": " + std::strerror(error));
}

std::runtime_error osError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace samdb
