/*
 * Writes indented lines about one data folder to the caller's stream: the record of imported
 * files, and the build folders whose writer is gone. The two functions share no state. Each turns
 * a std::exception from its folder read into one line of text and returns, so the rest of the
 * caller's report can still go out.
 */
#include "samdb/serve/folder_report.h"

#include <sys/stat.h>

#include <string>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/imported_files.h"
#include "samdb/util/user_names.h"

namespace samdb {

namespace fs = std::filesystem;

void reportImportedFiles(FileSystem& files, const fs::path& dir, std::ostream& out) {
  std::string problem;
  std::optional<ImportedFiles> record;
  try {
    record = readImportedFiles(files, dir, problem);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // Set by readImportedFiles or by the catch above; either way the record is not used.
  if (!problem.empty()) {
    out << "  weekly dump: " << problem << "\n";
    return;
  }
  if (!record) {
    // Said only of a folder of FCC data: a folder samdb build made has no dump.
    if (files.isFile(dir / kLicencesFile))
      out << "  weekly dump: not recorded (imported by an earlier samdb; the next full import records it)\n";
    return;
  }
  auto line = [](const ImportedFile& f) {
    return f.name + ", " + madeText(f.made, f.datedBy) + ", imported " + f.applied;
  };
  out << "  weekly dump: "
      << (record->weekly ? line(*record->weekly) : "not recorded (imported by an earlier samdb)") << "\n";
  std::size_t n = record->dailies.size();
  // No colon when no lines follow: 0 gives "none applied since", 1 gives "1 applied since:", 2
  // gives "2 applied since, in order:".
  out << "  daily files: "
      << (n == 0 ? "none applied since"
                 : std::to_string(n) + (n == 1 ? " applied since:" : " applied since, in order:"))
      << "\n";
  for (const ImportedFile& f : record->dailies) out << "               " << line(f) << "\n";
}

void reportLeftovers(const fs::path& dir, std::ostream& out) {
  PosixFileSystem files;
  std::vector<std::string> ids;
  try {
    ids = abandonedBuilds(files, dir);
  } catch (const std::exception& e) {
    out << "  left over:   " << e.what() << "\n";
    return;
  }
  struct stat folder {};
  bool known = ::stat(dir.c_str(), &folder) == 0;
  for (const std::string& id : ids) {
    fs::path build = dir / kBuildsFolder / id;
    struct stat st {};
    std::string whose = "process " + std::string(builderOf(id)) + ", which is gone";
    out << "  left over:   " << (fs::path(kBuildsFolder) / id).string() << ", of " << whose;
    // lstat gives the owner of the entry itself, not of a link's target. If either owner cannot be
    // read, as when the build went away since the listing, the general ending is printed.
    if (known && ::lstat(build.c_str(), &st) == 0 && st.st_uid != folder.st_uid)
      out << "; owned by " << userName(st.st_uid) << ", not by " << userName(folder.st_uid)
          << " as the folder: the next samdb build, import or local edit run as root on it removes it";
    else out << "; the next samdb build, import or local edit removes it";
    out << "\n";
  }
}

}  // namespace samdb
