/*
 * Keeps sorted runs in an unnamed scratch file and reads their records back through a buffer for
 * each cursor. Appends go to the end that size_ records, while reads name their own offset, so
 * several cursors can share one file without moving a common position. A cursor refills its buffer
 * only when the next length or record is not wholly in it.
 */
#include "samdb/util/spill_sort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace samdb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadChunk = std::size_t{256} << 10;
constexpr const char* kScratchFault = "cannot write a scratch file";

bool writableFolder(const char* path) {
  struct stat st {};
  return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// An unnamed file in `folder`: made so at once where the file system can, else named and
// unlinked at once.
int openScratch(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These three errors are taken to mean that an unnamed file cannot be made here, and lead on to
  // the named one; others, such as a full disk, are reported.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwFileError(folder, kScratchFault, errno);
  std::string name = (folder / "samdb-scratch-XXXXXX").string();
  // Replaces the X's in name itself, which is then the path to unlink.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throwFileError(folder, kScratchFault, errno);
  ::unlink(name.c_str());
  return fd;
}

}  // namespace

fs::path scratchFolder() {
  const char* const kFolders[] = {std::getenv("SQLITE_TMPDIR"), std::getenv("TMPDIR"), "/var/tmp", "/usr/tmp",
                                  "/tmp"};
  for (const char* path : kFolders)
    if (writableFolder(path)) return path;
  return ".";
}

// folder_ is declared before fd_, so it is already set when openScratch reads it.
ScratchFile::ScratchFile() : folder_(scratchFolder()), fd_(openScratch(folder_)) {}

void ScratchFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes counts as a full disk; trying again could loop forever.
    if (n <= 0) throwFileError(folder_, kScratchFault, n < 0 ? errno : ENOSPC);
    size_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::size_t ScratchFile::read(uint64_t offset, char* into, std::size_t n) const {
  for (;;) {
    ssize_t got = ::pread(fd_.get(), into, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throwFileError(folder_, "cannot read a scratch file", errno);
  }
}

namespace spill {

bool RunCursor::fill(std::size_t needed) {
  std::size_t have = buffer_.size() - used_;
  if (have >= needed) return true;
  // Checked before the buffer changes: with 30 bytes held, 100 needed and 50 left in the run, 70
  // are missing and the call fails.
  if (needed - have > end_ - at_) return false;
  buffer_.erase(0, used_);
  used_ = 0;
  // Reads ahead, but never past the run's end, where another run may begin: with 2 bytes held, 4
  // needed and plenty left, it reads 262142 to fill 256 KiB.
  std::size_t size =
      have + static_cast<std::size_t>(std::min<uint64_t>(end_ - at_, std::max(needed, kReadChunk) - have));
  buffer_.resize(size);
  while (have < size) {
    std::size_t got = file_->read(at_, buffer_.data() + have, size - have);
    if (got == 0) return false;
    at_ += got;
    have += got;
  }
  return true;
}

bool RunCursor::next(std::string_view& record) {
  // On the heap, so that moving the cursor leaves its records in place.
  if (buffer_.capacity() < 32) buffer_.reserve(32);
  if (used_ == buffer_.size() && at_ == end_) return false;
  if (!fill(4)) throw std::runtime_error("a scratch file ends early");
  uint32_t size = 0;
  // The lowest byte comes first in the file, so it is added last: 2C 01 00 00 gives 300.
  for (int k = 3; k >= 0; --k)
    size = size << 8 | static_cast<unsigned char>(buffer_[used_ + static_cast<std::size_t>(k)]);
  // This may shift the unread bytes to the front and reset used_, so the record is located only
  // afterwards.
  if (!fill(4 + std::size_t{size})) throw std::runtime_error("a scratch file ends early");
  record = std::string_view(buffer_).substr(used_ + 4, size);
  used_ += 4 + std::size_t{size};
  return true;
}

}  // namespace spill
}  // namespace samdb
