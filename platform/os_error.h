#pragma once
// The one place where operating-system error codes become run-error numbers.

#include <string>

namespace zelvano {

// The run-error number whose text describes errno value `err`: 53 no such file,
// 76 no such directory, 70 permission or read-only file system, 61 disk full, quota
// or file-size limit, 67 too many open files, 7 out of memory, 57 input/output error,
// 64 bad or too long name, 58 a name taken, 75 anything else (a link not followed, too).
int runErrorNumber(int err);

// As runErrorNumber for a failure on `path`, except that a missing entry whose
// directory does not exist is a missing directory on the way (76), not a missing file.
int pathErrorNumber(int err, const std::string& path);

}  // namespace zelvano
