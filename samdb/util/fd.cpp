#include "samdb/util/fd.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace samdb {

std::string fileErrorReason(int error) {
  // Copied into a string at once because a later strerror call may overwrite its buffer.
  std::string reason = std::strerror(error);
  switch (error) {
    case ENOSPC:
    case EDQUOT: return "the disk is full (" + reason + ")";
    case EFBIG: return "the disk is full (" + reason + ": the file-size limit is reached)";
    default: return reason;
  }
}

void throwFileError(const std::filesystem::path& file, const char* what, int error) {
  throw std::runtime_error(file.string() + ": " + what + ": " + fileErrorReason(error));
}

std::runtime_error osError(const std::string& what) {
  return std::runtime_error(what + ": " + fileErrorReason(errno));
}

}  // namespace samdb
