/*
 * Translates errno values into run-error numbers through one switch, and for failures on a path
 * first checks whether the directory itself is missing.
 */
#include "platform/os_error.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_names.h"
#include "protocol/run_errors.h"

namespace zelvano {

int runErrorNumber(int err) {
  switch (err) {
    case ENOENT: return run_error::kFileNotFound;
    case ENOTDIR: return run_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return run_error::kPermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return run_error::kDiskFull;
    case EMFILE:
    case ENFILE: return run_error::kTooManyFiles;
    case ENOMEM: return run_error::kOutOfMemory;
    case EIO: return run_error::kDeviceIoError;
    case ENAMETOOLONG:
    case EILSEQ: return run_error::kBadFileName;
    case EEXIST: return run_error::kFileAlreadyExists;
    default: return run_error::kPathFileAccessError;
  }
}

int pathErrorNumber(int err, const std::string& path) {
  if (err == ENOENT) {
    std::string dir = parentOf(path);
    // A bare name has no parent part and is looked up in the current directory.
    if (dir.empty()) dir = ".";
    struct stat st;
    // Any failure of stat counts as a missing directory, and so does a parent that is not a
    // directory.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return run_error::kPathNotFound;
  }
  return runErrorNumber(err);
}

}  // namespace zelvano
