#include "samdb/util/fd.h"

#include <cstring>
#include <stdexcept>

namespace samdb {

void throwFileError(const std::filesystem::path& file, const char* what, int error) {
  throw std::runtime_error(file.string() + ": " + what + ": " + std::strerror(error));
}

}  // namespace samdb
