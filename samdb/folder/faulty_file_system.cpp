/*
 * Puts a counted, breakable step in front of the operations of a wrapped file system. Each method
 * asks fails() first and throws the chosen error when told to; otherwise it hands the call to
 * base_, except for the syncs, which stop there. Methods that open and then write ask twice, so a
 * test can break either half. Where there are two paths, the target is the one recorded.
 */
#include "samdb/folder/faulty_file_system.h"

namespace samdb::testing {

namespace fs = std::filesystem;

// The number of this operation is one more than the calls recorded so far: with failAt_ 3 and two
// calls recorded, 2 + 1 matches and this one fails. The next is number 4 and goes through, so one
// setting breaks one operation. Numbers start at 1, which is why 0 breaks none.
bool FaultyFileSystem::fails(Op op, const fs::path& path) {
  // The hook runs before the comparison and the recording, so a failAt() made inside it can still
  // hit this operation, and calls() does not yet show it.
  if (onCall_) onCall_(calls_.size() + 1, op);
  bool failed = calls_.size() + 1 == failAt_;
  calls_.push_back({op, path, failed});
  return failed;
}

void FaultyFileSystem::write(const fs::path& file, std::string_view bytes) {
  if (fails(Op::kOpen, file)) throwFileError(file, "cannot create", error_);
  if (fails(Op::kWrite, file)) {
    // The half is rounded down: of 5 bytes, 2 reach the file before the error is thrown.
    base_.write(file, bytes.substr(0, bytes.size() / 2));
    throwFileError(file, "cannot write", error_);
  }
  base_.write(file, bytes);
}

namespace {

// The close of a created file is its one counted write.
class FaultyOutputFile final : public OutputFile {
 public:
  // Keeps a reference to the file system that counts for it, so that one must outlive the file.
  FaultyOutputFile(FaultyFileSystem& files, std::unique_ptr<OutputFile> base, fs::path file)
      : files_(files), base_(std::move(base)), file_(std::move(file)) {}
  // Appends are not counted; a test sees the write failure at close().
  void append(std::string_view bytes) override { base_->append(bytes); }
  void close() override {
    // On the chosen failure the base file is not closed here; it is released with this object.
    if (files_.fails(FaultyFileSystem::Op::kWrite, file_)) throwFileError(file_, "cannot write", files_.error());
    base_->close();
  }

 private:
  FaultyFileSystem& files_;
  std::unique_ptr<OutputFile> base_;
  fs::path file_;
};

}  // namespace

std::unique_ptr<OutputFile> FaultyFileSystem::create(const fs::path& file) {
  if (fails(Op::kOpen, file)) throwFileError(file, "cannot create", error_);
  return std::make_unique<FaultyOutputFile>(*this, base_.create(file), file);
}

std::unique_ptr<HeldLock> FaultyFileSystem::lock(const fs::path& file, std::string_view holder, bool wait,
                                                 std::string& heldBy) {
  if (fails(Op::kOpen, file)) throwFileError(file, "cannot lock", error_);
  return base_.lock(file, holder, wait, heldBy);
}

std::optional<std::string> FaultyFileSystem::read(const fs::path& file) {
  if (fails(Op::kOpen, file)) throwFileError(file, "cannot open", error_);
  return base_.read(file);
}

std::unique_ptr<MappedFile> FaultyFileSystem::map(const fs::path& file) {
  if (fails(Op::kOpen, file)) throwFileError(file, "cannot open", error_);
  return base_.map(file);
}

void FaultyFileSystem::copy(const fs::path& from, const fs::path& to) {
  // copy() and createDirectories() throw filesystem_error in place of throwFileError; it too is a
  // std::runtime_error, so callers that catch that type see both.
  std::error_code error(error_, std::generic_category());
  if (fails(Op::kOpen, to)) throw fs::filesystem_error("cannot copy file", from, to, error);
  if (fails(Op::kWrite, to)) {
    // A missing source counts as empty here, which leaves an empty target behind the error.
    std::string bytes = base_.read(from).value_or("");
    base_.write(to, std::string_view(bytes).substr(0, bytes.size() / 2));
    throw fs::filesystem_error("cannot copy file", from, to, error);
  }
  base_.copy(from, to);
}

void FaultyFileSystem::syncFile(const fs::path& file) {
  if (fails(Op::kSync, file)) throwFileError(file, "cannot sync", error_);
}

void FaultyFileSystem::syncDirectory(const fs::path& dir) {
  if (fails(Op::kSync, dir)) throwFileError(dir, "cannot sync", error_);
}

void FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  // The base is not called on a failure, so both names stay as they were.
  if (fails(Op::kRename, to)) throwFileError(to, "cannot rename into place", error_);
  base_.rename(from, to);
}

bool FaultyFileSystem::remove(const fs::path& file) {
  if (fails(Op::kRemove, file)) throwFileError(file, "cannot remove", error_);
  return base_.remove(file);
}

bool FaultyFileSystem::removeFolder(const fs::path& dir) {
  if (fails(Op::kRemove, dir)) throwFileError(dir, "cannot remove", error_);
  return base_.removeFolder(dir);
}

void FaultyFileSystem::symlink(const fs::path& target, const fs::path& link) {
  if (fails(Op::kLink, link)) throwFileError(link, "cannot create link", error_);
  base_.symlink(target, link);
}

void FaultyFileSystem::link(const fs::path& from, const fs::path& to) {
  if (fails(Op::kLink, to)) throwFileError(to, "cannot link", error_);
  base_.link(from, to);
}

std::vector<std::string> FaultyFileSystem::list(const fs::path& dir) {
  if (fails(Op::kOpen, dir)) throwFileError(dir, "cannot open", error_);
  return base_.list(dir);
}

void FaultyFileSystem::createDirectories(const fs::path& dir) {
  if (fails(Op::kOpen, dir))
    throw fs::filesystem_error("cannot create directories", dir, std::error_code(error_, std::generic_category()));
  base_.createDirectories(dir);
}

}  // namespace samdb::testing
