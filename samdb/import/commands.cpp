#include "samdb/import/commands.h"

#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "samdb/build.h"
#include "samdb/builder.h"
#include "samdb/data_folder.h"
#include "samdb/import/import_log.h"
#include "samdb/import/local_edits.h"
#include "samdb/import/other_sources.h"
#include "samdb/import/uls.h"
#include "samdb/store.h"

namespace samdb {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPidFile = "samdb-serve.pid";

std::string plural(uint64_t n, const char* one, const char* many) {
  return withCommas(n) + " " + (n == 1 ? one : many);
}

// Runs a command, turning its failure into one line on standard error and status 1.
template <typename F>
void guarded(const char* name, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::cerr << "samdb " << name << ": " << e.what() << std::endl;
    throw CLI::RuntimeError(1);
  }
}

}  // namespace

namespace {

std::string seconds(std::chrono::steady_clock::time_point started) {
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char took[32];
  std::snprintf(took, sizeof took, "%.1f", s);
  return took;
}

void printUlsCounts(const UlsCounts& c, std::ostream& out) {
  out << "  FCC: " << plural(c.licences, "licence", "licences") << ", " << withCommas(c.active)
      << " active; " << plural(c.records, "record", "records") << " (one per call sign with an active licence), "
      << plural(c.callsWithoutActive, "call sign", "call signs") << " without one left out, "
      << plural(c.callChanges, "call change", "call changes") << "\n";
  if (c.withoutEntity + c.withoutAmateur > 0)
    out << "  FCC: " << withCommas(c.withoutEntity) << " records without an EN row, "
        << withCommas(c.withoutAmateur) << " without an AM row\n";
}

std::string keyOf(Database db, const std::string& callsign) {
  return (db == Database::kVE ? "VE " : "US ") + callsign;
}

void runUpdate(const ImportOptions& o, std::ostream& out, std::ostream& err, bool terminal, FileSystem& files) {
  if (o.sources.empty()) throw std::runtime_error("--update: give the daily files to apply");
  if (!o.canada.empty() || !o.counties.empty())
    throw std::runtime_error("--update applies FCC daily files only; --canada and --counties need a full import");
  auto started = std::chrono::steady_clock::now();
  const std::string fullImport = "run a full samdb import-uls with the weekly dump first";
  fs::path dbFile = o.out / kDatabaseFile;
  if (!files.isFile(dbFile))
    throw std::runtime_error(o.out.string() + " holds no earlier import (no " + kDatabaseFile + "): " + fullImport);
  std::string id = storedText(dbFile, kLicencesKey);
  auto load = [&](const char* name, UlsStateIds& ids) {
    fs::path file = o.out / name;
    std::string bytes = id.empty() ? std::string() : files.read(file).value_or("");
    if (bytes.empty())
      throw std::runtime_error(o.out.string() + " was not built by an import of FCC files (no " + name + "): " +
                               fullImport);
    try {
      return parseUlsState(bytes, ids);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(file.string() + ": " + e.what() + ": " + fullImport);
    }
  };
  UlsStateIds baseIds, changedIds;
  std::vector<UlsLicence> changedLicences = load(kChangedLicencesFile, changedIds);
  std::vector<UlsLicence> licences = load(kLicencesFile, baseIds);
  if (changedIds.id != id || changedIds.baseId != baseIds.id)
    throw std::runtime_error(std::string(kLicencesFile) + " and " + kChangedLicencesFile + " do not belong to " +
                             dbFile.string() + ": " + fullImport);
  std::vector<uint32_t> changedSince;
  for (const UlsLicence& l : changedLicences) changedSince.push_back(l.usi);
  licences = mergeLicences(std::move(licences), std::move(changedLicences));

  ProgressLine progress(err, terminal);
  ImportLog log(err, progress);
  std::string newId = newBuildId();
  UlsUpdateResult uls = updateUls(std::move(licences), changedSince, o.sources, log, {newId, baseIds.id});

  // Local edits of the records that change: set edits again on top, an added record
  // still served in place of an imported one of its call sign.
  fs::path editsFile = o.out / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  const std::vector<LocalEdit> before = edits;
  std::unordered_set<std::string> changed;
  for (const Record& r : uls.records) changed.insert(keyOf(r.db, r.callsign));
  std::vector<LocalEdit> touched;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < edits.size(); ++i)
    if (changed.count(keyOf(edits[i].db, edits[i].callsign))) {
      touched.push_back(edits[i]);
      at.push_back(i);
    }
  for (const std::string& note : applyLocalEdits(touched, uls.records)) log.message(note);
  for (std::size_t k = 0; k < at.size(); ++k) edits[at[k]] = touched[k];
  std::erase_if(uls.records, [](const Record& r) { return r.localChange == 3; });  // served as it is

  progress.clear();
  DataUpdate update;
  update.removed = std::move(uls.removed);
  update.added = std::move(uls.records);
  update.edition = o.edition;
  update.licencesId = newId;
  update.sideFiles.emplace_back(kChangedLicencesFile, std::move(uls.changedState));
  if (edits != before) update.sideFiles.emplace_back(kLocalEditsFile, localEditsText(edits));
  std::unordered_set<int64_t> replaced;
  for (const Record& r : update.added) replaced.insert(r.recordNumber);
  std::size_t gone = 0;
  for (int64_t n : update.removed) gone += replaced.count(n) == 0;
  BuildSummary summary = updateDataFolder(update, o.out, files);

  out << "samdb import-uls: " << o.out.string() << " updated in " << seconds(started) << " s\n";
  printUlsCounts(uls.counts, out);
  out << "  changes: " << plural(update.added.size(), "record", "records") << " written, "
      << plural(gone, "record", "records") << " removed; " << withCommas(static_cast<uint64_t>(summary.usRecords))
      << " US and " << withCommas(static_cast<uint64_t>(summary.veRecords)) << " VE records served\n";
  out << "  source files: " << log.defectSummary() << "\n";
  if (o.reload) out << reloadServer(o.out) << "\n";
}

}  // namespace

void runImport(const ImportOptions& o, std::ostream& out, std::ostream& err, bool terminal, FileSystem& files) {
  if (o.update) return runUpdate(o, out, err, terminal, files);
  if (o.sources.empty() && o.canada.empty())
    throw std::runtime_error("nothing to import: give the FCC files, --canada FILE, or both");
  auto started = std::chrono::steady_clock::now();
  ProgressLine progress(err, terminal);
  ImportLog log(err, progress);

  BuildInput input;
  std::string licencesId = newBuildId();
  UlsImportResult uls = importUls(o.sources, log, licencesId);
  if (!o.sources.empty()) input.licencesId = licencesId;
  input.records = std::move(uls.records);
  std::size_t usCount = input.records.size();
  if (!o.canada.empty()) {
    std::vector<Record> ve = readCanadaList(o.canada, log);
    input.records.insert(input.records.end(), std::make_move_iterator(ve.begin()),
                         std::make_move_iterator(ve.end()));
  }
  std::size_t veCount = input.records.size() - usCount;
  if (!o.counties.empty()) input.counties = readCounties(o.counties, log);
  input.edition = o.edition;

  fs::path editsFile = o.out / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  const std::vector<LocalEdit> before = edits;
  for (const std::string& note : applyLocalEdits(edits, input.records)) log.message(note);

  progress.clear();
  {
    auto label = [](std::size_t i) { return "record " + std::to_string(i + 1); };
    Builder b(files, o.out, Origins{label, label});
    for (std::size_t i = 0; i < input.records.size(); ++i) b.add(input.records[i], i);
    std::vector<Record>().swap(input.records);
    b.setCounties(input.counties);
    b.setEdition(input.edition);
    b.setLicencesId(input.licencesId);
    if (!o.sources.empty()) {
      b.addSideFile(kLicencesFile, std::move(uls.state));
      b.addSideFile(kChangedLicencesFile, ulsStateBytes({}, {licencesId, licencesId}));
    }
    if (edits != before) b.addSideFile(kLocalEditsFile, localEditsText(edits));
    b.commit();
  }

  out << "samdb import-uls: " << o.out.string() << " built in " << seconds(started) << " s\n";
  if (!o.sources.empty()) printUlsCounts(uls.counts, out);
  if (!o.canada.empty()) out << "  Canada: " << plural(veCount, "record", "records") << "\n";
  if (!o.counties.empty()) out << "  counties: " << plural(input.counties.size(), "zip code", "zip codes") << "\n";
  out << "  source files: " << log.defectSummary() << "\n";
  if (!edits.empty()) out << "  local edits: " << plural(edits.size(), "call sign", "call signs") << "\n";
  if (o.reload) out << reloadServer(o.out) << "\n";
}

void runLocal(LocalAction action, const fs::path& dir, const std::string& callsign,
              const std::vector<std::string>& assignments, bool reload, std::ostream& out, FileSystem& files) {
  fs::path editsFile = dir / kLocalEditsFile;
  std::vector<LocalEdit> edits = readLocalEdits(files, editsFile);
  if (action == LocalAction::kList) {
    for (const std::string& line : listLocalEdits(edits)) out << line << "\n";
    return;
  }
  fs::path dbFile = dir / kDatabaseFile;
  if (!files.isFile(dbFile))
    throw std::runtime_error(dir.string() + " holds no " + kDatabaseFile + " (import or build it first)");
  BuildInput build = loadBuildInput(dbFile);
  std::vector<std::string> lines;
  switch (action) {
    case LocalAction::kSet: lines = localSet(edits, build, callsign, parseAssignments(assignments)); break;
    case LocalAction::kAdd: lines = localAdd(edits, build, callsign, parseAssignments(assignments)); break;
    case LocalAction::kRemove: lines = localRemove(edits, build, callsign); break;
    case LocalAction::kList: break;
  }
  buildDataFolder(build, dir, files, {{kLocalEditsFile, localEditsText(edits)}});
  for (const std::string& line : lines) out << line << "\n";
  out << dir.string() << " rebuilt\n";
  if (reload) out << reloadServer(dir) << "\n";
}

std::string reloadServer(const fs::path& dir) {
  fs::path pidFile = dir / kPidFile;
  std::ifstream in(pidFile);
  if (!in) return "no samdb serve to reload: " + pidFile.string() + " is missing";
  std::string text;
  std::getline(in, text);
  char* end = nullptr;
  long pid = std::strtol(text.c_str(), &end, 10);
  if (pid <= 0 || end == text.c_str()) return "no samdb serve to reload: " + pidFile.string() + " holds no process id";
  std::string id = std::to_string(pid);
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
    return "no samdb serve to reload: process " + id + " of " + pidFile.string() + " is gone (a stale pid file)";
  std::ifstream comm("/proc/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name != "samdb")
    return "no samdb serve to reload: process " + id + " of " + pidFile.string() + " is not samdb (a stale pid file)";
  if (::kill(static_cast<pid_t>(pid), SIGHUP) != 0)
    return "cannot tell samdb serve (process " + id + ") to reload: " + std::strerror(errno);
  return "told samdb serve (process " + id + ") to reopen " + dir.string();
}

void addImportCommands(CLI::App& app) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* imp = app.add_subcommand(
      "import-uls",
      "Build DIR from the FCC ULS amateur weekly dump (zip or folder of .dat files), then its daily files in order");
  imp->add_option("FILE", o->sources, "The weekly dump l_amat.zip, then daily files l_am_<day>.zip, in order");
  imp->add_option("--out", o->out, "Data folder to build (DIR)")->required();
  imp->add_option("--canada", o->canada, "The Canadian amateur list: amateur_delim.txt or its zip");
  imp->add_option("--counties", o->counties,
                  "Counties: zip TAB county, or the Census ZCTA-to-county relationship file");
  imp->add_option("--edition", o->edition, "Edition, at most 9 characters (default: this month and year)");
  imp->add_flag("--reload", o->reload, "Tell the samdb serve of DIR to reopen the new build");
  imp->add_flag("--update", o->update,
                "Apply the daily files FILE... to the data folder an earlier import built, without the weekly dump");
  imp->callback([o] {
    guarded("import-uls", [&] {
      PosixFileSystem files;
      runImport(*o, std::cout, std::cerr, ::isatty(2) == 1, files);
    });
  });

  CLI::App* local = app.add_subcommand("local", "Local edits kept in DIR and applied after every import");
  local->require_subcommand(1);
  struct LocalOptions {
    fs::path dir;
    std::string callsign;
    std::vector<std::string> fields;
    bool reload = false;
  };
  auto add = [&](const char* name, const char* help, LocalAction action, bool withCall, bool withFields) {
    auto l = std::make_shared<LocalOptions>();
    CLI::App* cmd = local->add_subcommand(name, help);
    cmd->add_option("--data", l->dir, "Data folder (DIR)")->required();
    if (withCall) cmd->add_option("CALL", l->callsign, "Call sign")->required();
    if (withFields) cmd->add_option("FIELD=VALUE", l->fields, "Fields: " + [] {
      std::string s;
      for (const auto& f : editableFields()) s += (s.empty() ? "" : ", ") + f;
      return s;
    }() + (action == LocalAction::kAdd ? ", db (US or VE)" : ""))->required();
    if (action != LocalAction::kList) cmd->add_flag("--reload", l->reload, "Tell the samdb serve of DIR to reopen");
    std::string label = std::string("local ") + name;
    cmd->callback([l, action, label] {
      guarded(label.c_str(), [&] {
        PosixFileSystem files;
        runLocal(action, l->dir, l->callsign, l->fields, l->reload, std::cout, files);
      });
    });
  };
  add("set", "Change fields of a record: samdb local set CALL FIELD=VALUE...", LocalAction::kSet, true, true);
  add("add", "Add a record: samdb local add CALL FIELD=VALUE...", LocalAction::kAdd, true, true);
  add("remove", "Drop the local edit or the added record of CALL", LocalAction::kRemove, true, false);
  add("list", "Show the local edits", LocalAction::kList, false, false);
}

}  // namespace samdb
