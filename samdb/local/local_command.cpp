/*
 * Carries out one local edit of a data folder, or lists the edits made so far. A change loads the
 * records of one call sign, lets the edit functions alter them together with the list of edits,
 * and compares the outcome with a copy taken before. The differences and the new edits file go to
 * the folder as a single update, after which a running server may be told to reload.
 */
#include "samdb/local/local_command.h"

#include <algorithm>
#include <stdexcept>

#include "samdb/build/update.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/local/local_edits.h"
#include "samdb/serve/server_control.h"
#include "samdb/util/stop_signals.h"

namespace samdb {
namespace fs = std::filesystem;
void runLocal(LocalAction action, const fs::path& dir, const std::string& callsign,
              const std::vector<std::string>& assignments, const LocalOptions& options, std::ostream& out,
              FileSystem& files) {
  fs::path dbFile = dir / kDatabaseFile;
  if (!files.isFile(dbFile))
    throw std::runtime_error(dir.string() + " is not a data folder: it holds no " + kDatabaseFile +
                             " (import or build it first)");
  fs::path editsFile = dir / kLocalEditsFile;
  if (action == LocalAction::kList) {
    // Listing only reads, so it takes no lock and returns before one is asked for.
    for (const std::string& line : listLocalEdits(readLocalEdits(files, editsFile))) out << line << "\n";
    return;
  }
  StopSignals signals;
  FolderLock lock(files, dir, options.command.empty() ? "samdb local --data " + dir.string() : options.command,
                  options.wait);
  // Read only once the lock is held, so that edits another command has just written are not lost
  // when the file is written back.
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  // Only the records of this call sign change, as an update changes them.
  BuildInput build;
  build.records = recordsWithCallsign(dbFile, normalCallsign(callsign));
  // A copy, since the edit changes build.records in place.
  const std::vector<Record> before = build.records;
  FieldCheck check = options.cut ? FieldCheck::kCommandCut : FieldCheck::kCommand;
  std::vector<std::string> lines;
  switch (action) {
    case LocalAction::kSet: lines = localSet(edits, build, callsign, parseAssignments(assignments), check); break;
    case LocalAction::kAdd: lines = localAdd(edits, build, callsign, parseAssignments(assignments), check); break;
    case LocalAction::kRemove: lines = localRemove(edits, build, callsign); break;
    case LocalAction::kList: break;
  }
  DataUpdate update;
  // A record whose number is no longer present was removed; one that was only changed keeps its
  // number and goes into added below.
  for (const Record& r : before)
    if (std::none_of(build.records.begin(), build.records.end(),
                     [&](const Record& a) { return a.recordNumber == r.recordNumber; }))
      update.removed.push_back(r.recordNumber);
  for (Record& r : build.records) {
    // Number 0 marks a record that is not in the database yet.
    if (r.recordNumber == 0) r.recordNumber = firstFreeNumber(dbFile);
    // Compares the stored form, so a difference that storing would drop is no change. The previous
    // call sign is compared beside it.
    bool same = std::any_of(before.begin(), before.end(), [&](const Record& b) {
      return b.recordNumber == r.recordNumber && readyForStore(b).callRecord == readyForStore(r).callRecord &&
             b.previousCallsign == r.previousCallsign;
    });
    if (!same) update.added.push_back(r);
  }
  update.edition = storedText(dbFile, "edition");
  while (!update.edition.empty() && update.edition.back() == ' ') update.edition.pop_back();
  // Goes with the update even when no record differs, so the edits and the records are handed over
  // together.
  update.sideFiles.emplace_back(kLocalEditsFile, localEditsText(edits));
  update.allowShrink = options.allowShrink;
  StopSignals::check();
  updateDataFolder(update, dir, files);
  // Printed only after the update returned, so a failed one reports no change.
  for (const std::string& line : lines) out << line << "\n";
  out << dir.string() << " changed\n";
  if (!options.reload) return;
  try {
    out << reloadServer(dir) << "\n";
  } catch (const std::runtime_error& e) {
    // The change is made; only a reload the sysop asked for fails the command.
    if (options.reloadAsked) throw;
    out << e.what() << "; the change is served from the next start of samdb serve\n";
  }
}

}  // namespace samdb
