/*
 * Opens a folder's zip index files once, read-only, and reads byte ranges from them. A missing or
 * non-regular file keeps its slot as Fd(-1), so a file's number stays its position in files_.
 * pread does not move the file offset, so reads do not disturb each other.
 */
#include "samdb/serve/zip_index_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "samdb/folder/data_folder.h"

namespace samdb {

ZipIndexFiles::ZipIndexFiles(const std::filesystem::path& folder) {
  files_.reserve(kZipIndexFiles);
  for (int i = 0; i < kZipIndexFiles; ++i) {
    std::filesystem::path file = folder / zipIndexName(i);
    // Not blocking on a FIFO or a device planted under the name.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // A missing file is accepted; another error, such as denied access, throws.
    if (fd.get() < 0 && errno != ENOENT && errno != ENOTDIR) throwFileError(file, "cannot open", errno);
    if (fd.get() >= 0 && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd = Fd(-1);
    files_.push_back(std::move(fd));
  }
}

bool ZipIndexFiles::has(int file) const {
  return file >= 0 && file < static_cast<int>(files_.size()) && files_[static_cast<std::size_t>(file)].get() >= 0;
}

std::optional<std::string> ZipIndexFiles::read(int file, uint64_t offset, std::size_t length) const {
  if (!has(file)) return std::nullopt;
  int fd = files_[static_cast<std::size_t>(file)].get();
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of file: the result is shorter than `length`, even empty, but not nullopt.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace samdb
