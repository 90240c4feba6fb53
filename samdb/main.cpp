// samdb: builds the SAM callsign database and serves its resident interface.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "samdb/build/build.h"
#include "samdb/command_names.h"
#include "samdb/folder/command_folder.h"
#include "samdb/folder/data_folder.h"
#include "samdb/import/gazetteer.h"
#include "samdb/import/import_command.h"
#include "samdb/local/local_command.h"
#include "samdb/local/local_edits.h"
#include "samdb/serve/server.h"
#include "samdb/serve/server_control.h"
#include "samdb/serve/server_status.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;

// The command line as typed, for the advice of a refusal.
std::string typedCommand;
// What a failure line ends with: where the data folder came from, whom samdb ran as.
std::string failureNote;

// Runs a command, turning its failure into one line on standard error and status 1.
template <typename F>
void guarded(const char* name, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::cerr << "samdb " << name << ": " << e.what() << failureNote << std::endl;
    // CLI::RuntimeError is a CLI::ParseError, so it leaves app.parse through the catch block in
    // main, where app.exit prints nothing more for it and gives back the 1. An exception not
    // derived from std::exception is not turned into a line here and passes through.
    throw CLI::RuntimeError(1);
  }
}

// The data folder of a command (chooseFolder), noted for its failure line.
fs::path folderOf(const fs::path& given, const char* option, FolderNeed need) {
  CommandFolder folder = chooseFolder(given, option, need);
  // Assigned, not appended: folderOf has to run before workAsOwner, whose addition to the note
  // would be lost here. When chooseFolder throws, the note keeps what it held before.
  failureNote = folder.note();
  return folder.dir;
}

// A command that writes `dir` works as its owner when run as root (becomeFolderOwner).
void workAsOwner(const fs::path& dir) {
  std::string line = becomeFolderOwner(dir, typedCommand);
  if (line.empty()) return;
  std::cerr << line << std::endl;
  // Drops the first word of the line with its blank, so a line "a b c" adds "; b c". In a line
  // without a blank, find gives npos, npos + 1 wraps to 0 and the whole line is added.
  failureNote += "; " + line.substr(line.find(' ') + 1);
}

// Registers `import-uls` and `local` (set, add, remove, list) on samdb's command line.
// A failing command prints one line to standard error and ends samdb with status 1.
void addImportCommands(CLI::App& app) {
  // Shared with the callback below, whose copy of the pointer keeps the options alive: CLI11 holds
  // references to the members given to add_option and writes them in app.parse, after
  // addImportCommands has returned.
  auto o = std::make_shared<ImportOptions>();
  CLI::App* imp = app.add_subcommand("import-uls",
                                     "Build DIR from the FCC ULS amateur weekly dump (zip or folder of .dat "
                                     "files), then its daily files in order");
  imp->add_option("FILE", o->sources, "The weekly dump l_amat.zip, then daily files l_am_<day>.zip, in order");
  imp->add_option("--out", o->out, "Data folder to build (DIR; default $SAMDB_DATA, else /var/lib/samdb)");
  imp->add_option("--canada", o->canada, "The Canadian amateur list: amateur_delim.txt or its zip");
  imp->add_option("--counties", o->counties,
                  "Counties: zip TAB county, or the Census ZCTA-to-county relationship file");
  imp->add_option("--gazetteer", o->gazetteer,
                  "The Census Gazetteer file of zip areas (YEAR_Gaz_zcta_national.txt or its zip): a point "
                  "and grid square for each US record, in the HTTP answers");
  imp->add_option("--edition", o->edition, "Edition, at most 9 characters (default: this month and year)");
  imp->add_flag("--reload", o->reload, "Tell the samdb serve of DIR to reopen the new build");
  imp->add_flag(
      "--update", o->update,
      "Apply the daily files FILE... to the data folder an earlier import built, without the weekly dump");
  imp->add_flag(
      "--new-only", o->newOnly,
      "Import only what DIR lacks: the weekly dump when it is newer than the one DIR holds, then the daily "
      "files not applied yet");
  imp->add_flag("--wait", o->wait, "When another samdb command is changing DIR, wait for it instead of failing");
  imp->add_flag("--allow-shrink", o->allowShrink,
                "Replace the build even when the new one serves fewer than half its records (or none)");
  imp->add_option("--threads", o->threads, "Threads to read and build with (default: one per CPU)");
  // Runs inside app.parse once the command line is read, so the import is over before main reaches
  // its own branches. The order counts: the folder is settled first, then the user samdb works as,
  // and only then does the import start.
  imp->callback([o] {
    guarded("import-uls", [&] {
      o->out = folderOf(o->out, "--out", FolderNeed::kFolder);
      workAsOwner(o->out);
      PosixFileSystem files;
      // Names the command with its folder already resolved: --update with /srv/sam gives "samdb
      // import-uls --update --out /srv/sam". The sources and the other flags are left out.
      o->command = std::string("samdb import-uls") + (o->update ? " --update" : "") + " --out " + o->out.string();
      runImport(*o, std::cout, std::cerr, ::isatty(2) == 1, files);
    });
  });

  CLI::App* local = app.add_subcommand("local", "Local edits kept in DIR and applied after every import");
  // `samdb local` alone is refused: exactly one of the subcommands added below must follow.
  local->require_subcommand(1);
  // Each subcommand gets its own set of these values. noReload and reload are kept apart because
  // the first decides whether a reload is wanted, while the second only records that --reload was
  // typed.
  struct LocalArguments {
    fs::path dir;
    std::string callsign;
    std::vector<std::string> fields;
    bool noReload = false, reload = false;
    LocalOptions options;
  };
  // Registers one subcommand of `local`. withCall and withFields decide which positional arguments
  // it has, and those it has are required. The action picks the flags as well and is handed to
  // runLocal when the command runs.
  auto add = [&](const char* name, const char* help, LocalAction action, bool withCall, bool withFields) {
    auto l = std::make_shared<LocalArguments>();
    CLI::App* cmd = local->add_subcommand(name, help);
    cmd->add_option("--data", l->dir, "Data folder (DIR; default $SAMDB_DATA, else /var/lib/samdb)");
    if (withCall) cmd->add_option("CALL", l->callsign, "Call sign")->required();
    if (withFields)
      cmd->add_option(
             "FIELD=VALUE", l->fields,
             "Fields: " +
                 [] {
                   // Joins the field names with commas; the separator is left out only while s is
                   // empty, so the names a and b give "a, b".
                   std::string s;
                   for (const auto& f : editableFields()) s += (s.empty() ? "" : ", ") + f;
                   return s;
                 }() +
                 (action == LocalAction::kAdd ? ", db (US or VE)" : ""))
          ->required();
    // `list` only shows the edits, so the flags about reloading, waiting and shrinking are not
    // offered there, and typing one is a usage error.
    if (action != LocalAction::kList) {
      cmd->add_flag("--no-reload", l->noReload, "Do not tell the samdb serve of DIR to reopen the changed folder");
      cmd->add_flag("--reload", l->reload,
                    "Tell the samdb serve of DIR to reopen the changed folder (the default)");
      cmd->add_flag("--wait", l->options.wait, "When another samdb command is changing DIR, wait for it");
      cmd->add_flag("--allow-shrink", l->options.allowShrink,
                    "Change DIR even when it then serves fewer than half its records (or none)");
    }
    if (withFields)
      cmd->add_flag("--cut", l->options.cut,
                    "Cut a value longer than its record field, with a warning, instead of refusing it");
    std::string label = std::string("local ") + name;
    // l, action and label are captured by value, because `add` has returned by the time app.parse
    // runs the callback. The copy of l also keeps alive the members its options are bound to.
    cmd->callback([l, action, label] {
      guarded(label.c_str(), [&] {
        l->dir = folderOf(l->dir, "--data", FolderNeed::kDatabase);
        // `list` skips this step and goes on as the user who started it.
        if (action != LocalAction::kList) workAsOwner(l->dir);
        PosixFileSystem files;
        // --no-reload wins: typed together with --reload it leaves reload false while reloadAsked
        // is true. With neither flag reload is true and reloadAsked false, which lets runLocal
        // tell the default from an explicit wish.
        l->options.reload = !l->noReload;
        l->options.reloadAsked = l->reload;
        l->options.command = "samdb " + label + " " + l->callsign + " --data " + l->dir.string();
        runLocal(action, l->dir, l->callsign, l->fields, l->options, std::cout, files);
      });
    });
  };
  add("set", "Change fields of a record: samdb local set CALL FIELD=VALUE...", LocalAction::kSet, true, true);
  add("add", "Add a record: samdb local add CALL FIELD=VALUE...", LocalAction::kAdd, true, true);
  add("remove", "Drop the local edit or the added record of CALL", LocalAction::kRemove, true, false);
  add("list", "Show the local edits", LocalAction::kList, false, false);
}

}  // namespace
}  // namespace samdb

// Declares the whole command line, parses it, then branches on the command found. import-uls and
// local do their work in callbacks during parsing; build, serve and status only have their
// variables filled there and run in the branches further down.
int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG, reported as a full disk, instead of
  // ending samdb midway.
  ::signal(SIGXFSZ, SIG_IGN);
  CLI::App app{"samdb: the SAM callsign database and its resident interface"};
  app.require_subcommand(1);

  // The options below are bound to these variables by reference, so they must live until app.parse
  // has filled them. An option not given leaves its variable empty.
  std::string records, out, counties, gazetteer, edition;
  CLI::App* build = app.add_subcommand("build", "Build DIR/sam.db and DIR/ZI.00 to DIR/ZI.99 from a records file");
  build->add_option("--records", records, "Records file (tab-separated, with a header line)")->required();
  build->add_option("--out", out, "Data folder to build into (DIR; default $SAMDB_DATA, else /var/lib/samdb)");
  build->add_option("--counties", counties, "Counties file: zip TAB county");
  build->add_option("--gazetteer", gazetteer,
                    "The Census Gazetteer file of zip areas (or its zip): the point of each US record's zip");
  build->add_option("--edition", edition,
                    "Edition, at most 9 characters (default: this month and year, as \"DEC 2026 \")");
  bool allowShrink = false, wait = false;
  build->add_flag("--allow-shrink", allowShrink,
                  "Replace the build in DIR even when the new one serves fewer than half its records (or none)");
  build->add_flag("--wait", wait, "When another samdb command is changing DIR, wait for it instead of failing");

  std::string data;
  // Optional, so that runServe can tell a --mux that was not given, for which the default applies,
  // from one that was.
  std::optional<std::string> mux;
  bool reload = false;
  samdb::ServerOptions serving;
  // The default comes from ServerOptions in milliseconds and is offered in whole seconds: 90000
  // gives 90. It is written back after parsing even when the option is not given, so a default of
  // 1500 ms would become 1 s.
  int idleSeconds = static_cast<int>(serving.idleTimeout.count() / 1000);
  CLI::App* serve =
      app.add_subcommand("serve", "Answer the resident interface from DIR/sam.db until SIGTERM or SIGINT");
  serve->add_option("--data", data, "Data folder holding sam.db (DIR; default $SAMDB_DATA, else /var/lib/samdb)");
  serve->add_option("--mux", mux,
                    "Multiplex number, decimal (153) or hexadecimal (99h); default SAMAPI, else 99h");
  serve->add_flag("--reload", reload, "Tell the samdb serve of DIR to reopen its database, then end");
  serve
      ->add_option("--max-connections", serving.maxConnections,
                   "Connections open at once, shared out by the user at the other end; more are closed at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve
      ->add_option("--idle-timeout", idleSeconds,
                   "Seconds a connection may go without a whole call before it is closed")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  int callSeconds = static_cast<int>(serving.callTimeout.count() / 1000);
  serve
      ->add_option("--call-timeout", callSeconds,
                   "Seconds a call may take to arrive whole from its first byte before its connection is closed")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  int oldBuildSeconds = static_cast<int>(serving.oldBuildTime.count() / 1000);
  serve
      ->add_option(
          "--old-build-time", oldBuildSeconds,
          "Seconds a connection may stay on an earlier build once a newer one is open (more than a run lasts)")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));

  std::optional<std::string> httpAddress;
  bool httpAllowRemote = false;
  serve->add_option("--http", httpAddress,
                    "Answer HTTP on ADDR:PORT as well (a loopback address; port 0: any free one)");
  serve->add_flag("--http-allow-remote", httpAllowRemote, "Let --http listen on an address other hosts can reach");
  serve->add_flag("--http-log", serving.httpLimits.accessLog, "Log each HTTP request on standard error");

  std::string statusData;
  CLI::App* status = app.add_subcommand(
      "status", "Show whether a samdb serve answers for DIR, what it serves and has answered, and what DIR holds");
  status->add_option("--data", statusData, "Data folder (DIR; default $SAMDB_DATA, else /var/lib/samdb)");

  // Has to come before the version flags are set: versioned walks the commands registered so far,
  // and one added later would have no --version.
  samdb::addImportCommands(app);

  // --version on samdb and on each of its commands, so that every --help names it.
  const std::string version = "samdb " SAMDB_VERSION;
  // A std::function, because the lambda calls itself by name to go down to nested commands such as
  // `local set`. The filter that accepts everything makes get_subcommands return the registered
  // commands; without a filter CLI11 returns the parsed ones, and nothing is parsed yet.
  std::function<void(CLI::App&)> versioned = [&](CLI::App& a) {
    a.set_version_flag("--version", version, "Print the version of samdb and exit");
    for (CLI::App* sub : a.get_subcommands([](CLI::App*) { return true; })) versioned(*sub);
  };
  versioned(app);

  // Asked before CLI11 parses, so that this message appears in place of CLI11's own. argv + 1
  // leaves out the program name.
  if (auto unknown = samdb::unknownCommand(app, "samdb", std::vector<std::string>(argv + 1, argv + argc))) {
    std::cerr << *unknown << std::endl;
    return 1;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive here too, as exceptions with exit code 0 whose text app.exit
    // prints. The codes CLI11 has for usage errors, such as 106 for a missing required option, all
    // become 1.
    return app.exit(e) == 0 ? 0 : 1;
  }

  for (int k = 0; k < argc; ++k) samdb::typedCommand += (k == 0 ? "samdb" : " " + std::string(argv[k]));
  using samdb::failureNote;
  using samdb::FolderNeed;
  if (build->parsed()) {
    try {
      out = samdb::folderOf(out, "--out", FolderNeed::kFolder).string();
      samdb::workAsOwner(out);
      samdb::PosixFileSystem files;
      // A named object, so that it lives to the end of the try block: the gazetteer is read, the
      // folder built and the summary printed before it is destroyed. Leaving the block by an
      // exception destroys it as well.
      samdb::FolderLock lock(files, out, "samdb build --out " + out, wait);
      std::vector<samdb::ZipPoint> zipPoints;
      // Without a gazetteer zipPoints stays empty, and the summary below leaves out the zip points
      // instead of reporting 0.
      if (!gazetteer.empty()) {
        samdb::ProgressLine quiet(std::cerr, false);
        samdb::ImportLog log(std::cerr, quiet);
        zipPoints = samdb::readGazetteer(gazetteer, log);
      }
      samdb::BuildSummary built =
          samdb::buildFromFiles(records, counties, edition, out, files, allowShrink, std::move(zipPoints));
      std::cout << "samdb build: " << built.usRecords << " US and " << built.veRecords << " VE records, "
                << built.callChanges << " call changes, " << built.counties << " counties, "
                << (gazetteer.empty() ? "" : std::to_string(built.zipPoints) + " zip points, ") << "edition \""
                << built.edition << "\", in " << out << std::endl;
    } catch (const std::exception& e) {
      std::cerr << e.what() << failureNote << std::endl;
      return 1;
    }
    return 0;
  }
  // Has to stand before the plain serve branch, which would otherwise start a server for `serve
  // --reload`. There is no workAsOwner here, so the request is made as the user who typed it.
  if (serve->parsed() && reload) {
    try {
      data = samdb::folderOf(data, "--data", FolderNeed::kDatabase).string();
      std::cout << samdb::reloadServer(data) << std::endl;
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "samdb serve: " << e.what() << failureNote << std::endl;
      return 1;
    }
  }
  if (serve->parsed()) {
    serving.idleTimeout = std::chrono::seconds(idleSeconds);
    serving.callTimeout = std::chrono::seconds(callSeconds);
    serving.oldBuildTime = std::chrono::seconds(oldBuildSeconds);
    try {
      // An address from passedListenAddress takes the place of --http, whose text is then not even
      // parsed. The address is settled before the folder, so a bad one ends samdb with the failure
      // note still empty and the user unchanged.
      if (auto passed = samdb::http::passedListenAddress(httpAllowRemote)) serving.http = *passed;
      else if (httpAddress) serving.http = samdb::http::parseListenAddress(*httpAddress, httpAllowRemote);
      data = samdb::folderOf(data, "--data", FolderNeed::kDatabase).string();
      samdb::workAsOwner(data);
    } catch (const std::exception& e) {
      std::cerr << "samdb serve: " << e.what() << failureNote << std::endl;
      return 1;
    }
    // This status hides the command of the same name inside the block; the branch after it tests
    // the command again.
    int status = samdb::runServe(data, mux, serving);
    // The note is written to follow a message. Standing alone here, it loses its first two
    // characters, the "; " that workAsOwner puts in front of what it adds.
    if (status != 0 && !failureNote.empty()) std::cerr << "samdb serve: " << failureNote.substr(2) << std::endl;
    return status;
  }
  if (status->parsed()) {
    try {
      statusData = samdb::folderOf(statusData, "--data", FolderNeed::kFolder).string();
    } catch (const std::exception& e) {
      std::cerr << "samdb status: " << e.what() << std::endl;
      return 1;
    }
    return samdb::runStatus(statusData, std::cout);
  }
  // import-uls and local get here once their callbacks have succeeded; a failed one has thrown out
  // of app.parse and ended main with 1.
  return 0;
}
