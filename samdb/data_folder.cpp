/*
 * Gives data folder files their names, swaps in new versions of them and locks the folder for one
 * writer. NewFiles registers each new file under a temporary name carrying the process number, and
 * commit flushes and renames them; what is still registered at destruction is removed. Its
 * constructor also clears temporary files whose process no longer exists.
 */
#include "samdb/data_folder.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

namespace samdb {

namespace fs = std::filesystem;

std::string zipIndexName(int file) {
  // Room for five characters and the closing null, as file runs from 0 to 99.
  char name[8];
  std::snprintf(name, sizeof name, "ZI.%02d", file);
  return name;
}

namespace {

constexpr std::string_view kNewTag = ".new-";

bool isDataFolderFile(std::string_view name) {
  bool zipIndex = name.size() == 5 && name.starts_with("ZI.") && name[3] >= '0' && name[3] <= '9' &&
                  name[4] >= '0' && name[4] <= '9';
  return zipIndex || name == kDatabaseFile || name == kLicencesFile || name == kChangedLicencesFile ||
         name == kLocalEditsFile;
}

// A new version of a data folder file ("ZI.07.new-PID") whose process is gone.
bool isAbandoned(std::string_view name) {
  std::size_t at = name.rfind(kNewTag);
  if (at == std::string_view::npos || !isDataFolderFile(name.substr(0, at))) return false;
  std::string_view pid = name.substr(at + kNewTag.size());
  // At most nine digits keep the number within a 32-bit pid_t and keep stol from throwing.
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // Signal 0 sends nothing and only tests for the process. A process of another user fails with
  // EPERM, which counts as running, so its file stays.
  return ::kill(static_cast<pid_t>(std::stol(std::string(pid))), 0) != 0 && errno == ESRCH;
}

}  // namespace

NewFiles::NewFiles(FileSystem& files, fs::path dir)
    : files_(files), dir_(std::move(dir)), tag_(std::string(kNewTag) + std::to_string(::getpid())) {
  files_.createDirectories(dir_);
  // Removing what a killed build left is worth a try, never a reason to fail.
  std::vector<std::string> names;
  try {
    names = files_.list(dir_);
  } catch (const std::exception&) {
  }
  for (const std::string& name : names)
    if (isAbandoned(name)) removeQuietly(dir_ / name);
}

// After a full commit the list is empty and nothing is removed.
NewFiles::~NewFiles() { removeFrom(0); }

// Registers the file before a byte is written, so that one left half written by a failure is
// removed too.
fs::path NewFiles::track(const std::string& name) {
  fs::path live = dir_ / name;
  // += appends to the file name itself, giving "ZI.07.new-123", where / would make a path below
  // it.
  pending_.push_back({fs::path(live) += tag_, live});
  return pending_.back().temp;
}

fs::path NewFiles::add(const std::string& name) {
  fs::path temp = track(name);
  files_.remove(temp);
  return temp;
}

void NewFiles::write(const std::string& name, std::string_view bytes) { files_.write(track(name), bytes); }

std::unique_ptr<OutputFile> NewFiles::create(const std::string& name) { return files_.create(track(name)); }

void NewFiles::commit() {
  // sam.db first, then the zip index files, then the others, each group as written.
  auto rank = [](const File& f) {
    std::string name = f.live.filename().string();
    return name == kDatabaseFile ? 0 : isDataFolderFile(name) && name.starts_with("ZI.") ? 1 : 2;
  };
  std::stable_sort(pending_.begin(), pending_.end(), [&](const File& a, const File& b) { return rank(a) < rank(b); });
  // Every file is flushed before the first rename, so no live name comes to stand for bytes not
  // yet on the disk. A failure here leaves the list for the destructor.
  for (const File& f : pending_) files_.syncFile(f.temp);
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    try {
      files_.rename(pending_[k].temp, pending_[k].live);
    } catch (...) {
      // Files before k already have their live names; only the temporary ones from k on are left
      // to remove.
      removeFrom(k);
      throw;
    }
  }
  pending_.clear();
  // Flushes the folder entries, without which the renames could be lost in a power cut.
  files_.syncDirectory(dir_);
}

void NewFiles::removeFrom(std::size_t first) noexcept {
  for (std::size_t k = first; k < pending_.size(); ++k) removeQuietly(pending_[k].temp);
  pending_.clear();
}

// Swallows the failure because destructors and the clean-up of another error call it, where a
// second exception would end the program.
void NewFiles::removeQuietly(const fs::path& file) noexcept {
  try {
    files_.remove(file);
  } catch (const std::exception&) {
  }
}

FolderLock::FolderLock(FileSystem& files, const fs::path& dir, const std::string& command, bool wait) {
  files.createDirectories(dir);
  fs::path file = dir / kLockFile;
  std::string heldBy;
  held_ = files.lock(file, std::to_string(::getpid()) + " " + command + "\n", wait, heldBy);
  if (held_) return;
  std::string who = "another samdb command";
  // Splits at the first blank only, as the command may hold blanks itself: "4711 samdb build"
  // gives process 4711 and `samdb build`. Text without that form keeps the general wording.
  if (auto blank = heldBy.find(' '); blank != std::string::npos && blank > 0)
    who = "`" + heldBy.substr(blank + 1) + "` (process " + heldBy.substr(0, blank) + ")";
  throw FolderBusy(dir.string() + " is being changed by " + who +
                   ": try again when it has finished, or add --wait to wait for it");
}

}  // namespace samdb
