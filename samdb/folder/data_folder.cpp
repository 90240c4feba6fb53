/*
 * Writes new data files into a build folder of their own and puts them into service by replacing
 * one symbolic link. The served names in the data folder are links through kCurrentLink, so moving
 * that link switches them all at once. NewFiles clears what dead processes left, begins a build,
 * collects files, and in commit links in the unchanged files of the served build before the
 * switch; destroyed without a switch, it removes its build. NewFiles takes no lock itself:
 * FolderLock is the separate class that keeps other commands out.
 */
#include "samdb/folder/data_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "samdb/util/user_names.h"

namespace samdb {

namespace fs = std::filesystem;

bool isDataFolderFile(std::string_view name) {
  constexpr std::string_view prefix = zelvano::sam::kZipIndexPrefix;
  // The size test comes first, so name[3] and name[4] exist; ZI.07 passes, ZI.7 and ZI.123 do not.
  bool zipIndex = name.size() == prefix.size() + 2 && name.starts_with(prefix) && name[3] >= '0' &&
                  name[3] <= '9' && name[4] >= '0' && name[4] <= '9';
  return zipIndex || name == kDatabaseFile || name == kLicencesFile || name == kChangedLicencesFile ||
         name == kLocalEditsFile || name == kImportedFilesFile;
}

namespace {

constexpr std::string_view kNewTag = ".new-";

// True when `pid`, decimal, names this process or one that is gone.
bool writerGone(std::string_view pid) {
  // Nine digits at most keep the number within pid_t; text that is no such number does not count
  // as a gone writer, so its file stays.
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto id = static_cast<pid_t>(std::stol(std::string(pid)));
  // Signal 0 only asks whether the process exists. A refusal for lack of rights (EPERM) means that
  // it does, so only ESRCH counts as gone. This process's own number counts too, since a leftover
  // of an earlier process can bear it.
  return id == ::getpid() || (::kill(id, 0) != 0 && errno == ESRCH);
}

// A new version of a served file or of samdb-current ("ZI.07.new-PID") whose process is
// gone; also one that an earlier samdb wrote the same way.
bool isAbandoned(std::string_view name) {
  std::size_t at = name.rfind(kNewTag);
  if (at == std::string_view::npos) return false;
  std::string_view base = name.substr(0, at);
  if (!isDataFolderFile(base) && base != kCurrentLink) return false;
  return writerGone(name.substr(at + kNewTag.size()));
}

// "20260105-031502.PID.N": when and by which process a build was begun.
std::string newBuildName() {
  // Tells apart builds begun by one process within the same second, as can happen when commit
  // calls takeOver.
  static std::atomic<unsigned> made{0};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string(stamp) + "." + std::to_string(::getpid()) + "." + std::to_string(++made);
}

}  // namespace

std::string_view builderOf(std::string_view name) {
  std::size_t first = name.find('.'), last = name.rfind('.');
  // Fewer than two dots give an empty text, which writerGone does not take for a gone process.
  // 20260105-031502.4711.2 gives 4711.
  if (first == std::string_view::npos || first == last) return {};
  return name.substr(first + 1, last - first - 1);
}

NewFiles::NewFiles(FileSystem& files, fs::path dir)
    : files_(files), dir_(std::move(dir)), tag_(std::string(kNewTag) + std::to_string(::getpid())) {
  files_.createDirectories(dir_);
  // This comes before the new build gets its folder: that name bears this process's number, and
  // removeAbandoned would take it away. For the same reason a second NewFiles on this folder must
  // not begin in this process while one is uncommitted.
  removeAbandoned();
  build_ = newBuildName();
  files_.createDirectories(buildPath(build_));
}

NewFiles::~NewFiles() {
  // After the switch the build is the served one and must stay.
  if (switched_) return;
  removeBuild(build_);
  for (const fs::path& link : placedLinks_) removeQuietly(link);
}

fs::path NewFiles::buildPath(const std::string& id) const { return dir_ / kBuildsFolder / id; }

fs::path NewFiles::track(const std::string& name) {
  // A name written twice is listed once. commit takes the listed names as this build's own and
  // does not link the served file over them.
  if (std::find(written_.begin(), written_.end(), name) == written_.end()) written_.push_back(name);
  return buildPath(build_) / name;
}

fs::path NewFiles::add(const std::string& name) { return track(name); }

void NewFiles::write(const std::string& name, std::string_view bytes) { files_.write(track(name), bytes); }

std::unique_ptr<OutputFile> NewFiles::create(const std::string& name) { return files_.create(track(name)); }

std::optional<std::string> NewFiles::servedBuild() {
  std::optional<fs::path> target = files_.readLink(dir_ / kCurrentLink);
  if (!target || target->parent_path() != kBuildsFolder || !target->has_filename()) return std::nullopt;
  // A link to a build that is gone counts as no served build.
  if (files_.kindOf(dir_ / *target) != FileSystem::Kind::kDirectory) return std::nullopt;
  return target->filename().string();
}

std::vector<std::string> NewFiles::servedNames() {
  std::vector<std::string> names = files_.list(dir_);
  std::erase_if(names, [](const std::string& name) { return !isDataFolderFile(name); });
  std::sort(names.begin(), names.end());
  return names;
}

bool NewFiles::linksToCurrent(const std::string& name) {
  return files_.readLink(dir_ / name) == fs::path(kCurrentLink) / name;
}

void NewFiles::placeLink(const fs::path& target, const std::string& name) {
  // No such file is left: what this process number left was removed on the way in.
  fs::path temp = dir_ / (name + tag_);
  files_.symlink(target, temp);
  try {
    // rename replaces the old link in one step, so a reader finds the old target or the new one,
    // never a missing name.
    files_.rename(temp, dir_ / name);
  } catch (...) {
    removeQuietly(temp);
    throw;
  }
}

// A folder whose served files are not all links through samdb-current: a build of them
// as they are is made and served, then each becomes a link to its same file in it.
std::string NewFiles::takeOver(const std::optional<std::string>& served) {
  std::string id = newBuildName();
  fs::path to = buildPath(id);
  std::vector<std::string> names = servedNames();
  files_.createDirectories(to);
  try {
    for (const std::string& name : names)
      if (files_.isFile(dir_ / name)) files_.link(dir_ / name, to / name);
    // Both folders go to disk before the link is placed, so that a crash does not leave a link to
    // a build that was lost.
    files_.syncDirectory(to);
    files_.syncDirectory(dir_ / kBuildsFolder);
    placeLink(fs::path(kBuildsFolder) / id, kCurrentLink);
  } catch (...) {
    removeBuild(id);
    throw;
  }
  // Each name can change on its own now, since the build holds the same file under it.
  for (const std::string& name : names)
    if (!linksToCurrent(name)) placeLink(fs::path(kCurrentLink) / name, name);
  files_.syncDirectory(dir_);
  if (served) removeBuild(*served);
  return id;
}

void NewFiles::commit() {
  std::optional<std::string> served = servedBuild();
  bool plain = false;
  // A name counts as plain when it does not go through samdb-current, or when it opens a file
  // although no build is served.
  for (const std::string& name : servedNames())
    plain = plain || !linksToCurrent(name) || (!served && files_.isFile(dir_ / name));
  if (plain) served = takeOver(served);

  const fs::path to = buildPath(build_);
  std::vector<std::string> names = written_;
  // With sam.db and ZI.07 served and only sam.db written, ZI.07 is linked into the new build;
  // without this it would lead nowhere after the switch.
  if (served)
    for (const std::string& name : files_.list(buildPath(*served)))
      if (isDataFolderFile(name) && std::find(written_.begin(), written_.end(), name) == written_.end()) {
        files_.link(buildPath(*served) / name, to / name);
        names.push_back(name);
      }
  std::vector<fs::path> newFiles;
  for (const std::string& name : written_) newFiles.push_back(to / name);
  files_.syncFiles(newFiles);
  files_.syncDirectory(to);
  files_.syncDirectory(dir_ / kBuildsFolder);
  // A file the served build lacks gets its link now; until the switch it leads nowhere.
  for (const std::string& name : names)
    if (!linksToCurrent(name)) {
      placeLink(fs::path(kCurrentLink) / name, name);
      // Kept so that the destructor can remove these links when the switch fails.
      placedLinks_.push_back(dir_ / name);
    }
  placeLink(fs::path(kBuildsFolder) / build_, kCurrentLink);
  // Set before the next call that can throw: the destructor would otherwise remove the build now
  // served.
  switched_ = true;
  files_.syncDirectory(dir_);
  // The old build goes only once the switch is synced, since after a crash the old link might
  // still need it.
  if (served) removeBuild(*served);
}

void NewFiles::removeAbandoned() noexcept { removeAbandonedFiles(files_, dir_); }

std::vector<std::string> abandonedBuilds(FileSystem& files, const fs::path& dir) {
  std::vector<std::string> ids;
  if (files.kindOf(dir / kBuildsFolder) != FileSystem::Kind::kDirectory) return ids;
  std::optional<fs::path> served = files.readLink(dir / kCurrentLink);
  for (const std::string& id : files.list(dir / kBuildsFolder))
    if ((!served || served->filename() != id) && writerGone(builderOf(id))) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void removeAbandonedFiles(FileSystem& files, const fs::path& dir) noexcept {
  // Removing what a killed build left is worth a try, never a reason to fail.
  auto quietly = [](auto&& remove) {
    try {
      remove();
    } catch (const std::exception&) {
    }
  };
  quietly([&] {
    // The inner call lets the loop go on after a file that cannot be removed; the outer one covers
    // a failed listing.
    for (const std::string& name : files.list(dir))
      if (isAbandoned(name)) quietly([&] { files.remove(dir / name); });
  });
  quietly([&] {
    for (const std::string& id : abandonedBuilds(files, dir))
      quietly([&] { files.removeFolder(dir / kBuildsFolder / id); });
  });
}

// Called from the destructor and from a catch block, where an exception let out would end the
// program or replace the first error.
void NewFiles::removeBuild(const std::string& id) noexcept {
  try {
    files_.removeFolder(buildPath(id));
  } catch (const std::exception&) {
  }
}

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
  try {
    held_ = files.lock(file, std::to_string(::getpid()) + " " + command + "\n", wait, heldBy);
  } catch (const std::runtime_error& e) {
    // Most often the lock of a command root ran with an earlier samdb.
    struct stat st {};
    // The advice below fits only a lock file of another user; otherwise the first error goes on
    // unchanged.
    if (::stat(file.c_str(), &st) != 0 || st.st_uid == ::geteuid()) throw;
    throw std::runtime_error(std::string(e.what()) + "; it belongs to " + userName(st.st_uid) +
                             (st.st_uid == 0 ? ": any samdb command that writes " + dir.string() +
                                                   ", run once as root, gives root's files in it back to its owner"
                                             : ""));
  }
  if (held_) return;
  std::string who = "another samdb command";
  // A holder text of "4711 samdb build" is shown as `samdb build` (process 4711); with no blank,
  // or one at the very start, the general words stay.
  if (auto blank = heldBy.find(' '); blank != std::string::npos && blank > 0)
    who = "`" + heldBy.substr(blank + 1) + "` (process " + heldBy.substr(0, blank) + ")";
  throw FolderBusy(dir.string() + " is being changed by " + who +
                   ": try again when it has finished, or add --wait to wait for it");
}

}  // namespace samdb
