#include "platform/os_error.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_names.h"

namespace zelvano {

int runErrorNumber(int err) {
  switch (err) {
    case ENOENT: return 53;
    case ENOTDIR: return 76;
    case EACCES:
    case EPERM:
    case EROFS: return 70;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 61;
    case EMFILE:
    case ENFILE: return 67;
    case ENOMEM: return 7;
    case EIO: return 57;
    case ENAMETOOLONG:
    case EILSEQ: return 64;
    case EEXIST: return 58;
    default: return 75;
  }
}

int pathErrorNumber(int err, const std::string& path) {
  if (err == ENOENT) {
    std::string dir = parentOf(path);
    if (dir.empty()) dir = ".";
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 76;
  }
  return runErrorNumber(err);
}

}  // namespace zelvano
