// samdb: builds the SAM callsign database and serves its resident interface.

#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "samdb/builder.h"
#include "samdb/command_names.h"
#include "samdb/data_folder.h"
#include "samdb/import/commands.h"
#include "samdb/server.h"
#include "samdb/server_control.h"
#include "samdb/server_status.h"

int main(int argc, char** argv) {
  CLI::App app{"samdb: the SAM callsign database and its resident interface"};
  app.require_subcommand(1);

  std::string records, out, counties, edition;
  CLI::App* build = app.add_subcommand("build", "Build DIR/sam.db and DIR/ZI.00 to DIR/ZI.99 from a records file");
  build->add_option("--records", records, "Records file (tab-separated, with a header line)")->required();
  build->add_option("--out", out, "Data folder to build into (DIR)")->required();
  build->add_option("--counties", counties, "Counties file: zip TAB county");
  build->add_option("--edition", edition, "Edition, at most 9 characters (default: this month and year, as \"DEC 2026 \")");
  bool allowShrink = false, wait = false;
  build->add_flag("--allow-shrink", allowShrink,
                  "Replace the build in DIR even when the new one serves fewer than half its records (or none)");
  build->add_flag("--wait", wait, "When another samdb command is changing DIR, wait for it instead of failing");

  std::string data;
  std::optional<std::string> mux;
  bool reload = false;
  samdb::ServerOptions serving;
  int idleSeconds = static_cast<int>(serving.idleTimeout.count() / 1000);
  CLI::App* serve = app.add_subcommand("serve", "Answer the resident interface from DIR/sam.db until SIGTERM or SIGINT");
  serve->add_option("--data", data, "Data folder holding sam.db (DIR)")->required();
  serve->add_option("--mux", mux, "Multiplex number, decimal (153) or hexadecimal (99h); default SAMAPI, else 99h");
  serve->add_flag("--reload", reload, "Tell the samdb serve of DIR to reopen its database, then end");
  serve->add_option("--max-connections", serving.maxConnections, "Connections open at once; more are closed at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  serve->add_option("--idle-timeout", idleSeconds, "Seconds a connection may go without a whole call before it is closed")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));

  std::optional<std::string> httpAddress;
  bool httpAllowRemote = false;
  serve->add_option("--http", httpAddress, "Answer HTTP on ADDR:PORT as well (a loopback address; port 0: any free one)");
  serve->add_flag("--http-allow-remote", httpAllowRemote, "Let --http listen on an address other hosts can reach");
  serve->add_flag("--http-log", serving.httpLimits.accessLog, "Log each HTTP request on standard error");

  std::string statusData;
  CLI::App* status = app.add_subcommand(
      "status", "Show whether a samdb serve answers for DIR, what it serves and has answered, and what DIR holds");
  status->add_option("--data", statusData, "Data folder (DIR)")->required();

  samdb::addImportCommands(app);

  // --version on samdb and on each of its commands, so that every --help names it.
  const std::string version = "samdb " SAMDB_VERSION;
  std::function<void(CLI::App&)> versioned = [&](CLI::App& a) {
    a.set_version_flag("--version", version, "Print the version of samdb and exit");
    for (CLI::App* sub : a.get_subcommands([](CLI::App*) { return true; })) versioned(*sub);
  };
  versioned(app);

  if (auto unknown = samdb::unknownCommand(app, "samdb", std::vector<std::string>(argv + 1, argv + argc))) {
    std::cerr << *unknown << std::endl;
    return 1;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  }

  if (build->parsed()) {
    try {
      samdb::PosixFileSystem files;
      samdb::FolderLock lock(files, out, "samdb build --out " + out, wait);
      samdb::BuildSummary built = samdb::buildFromFiles(records, counties, edition, out, files, allowShrink);
      std::cout << "samdb build: " << built.usRecords << " US and " << built.veRecords << " VE records, "
                << built.callChanges << " call changes, " << built.counties << " counties, edition \""
                << built.edition << "\", in " << out << std::endl;
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      return 1;
    }
    return 0;
  }
  if (serve->parsed() && reload) {
    try {
      std::cout << samdb::reloadServer(data) << std::endl;
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "samdb serve: " << e.what() << std::endl;
      return 1;
    }
  }
  if (serve->parsed()) {
    serving.idleTimeout = std::chrono::seconds(idleSeconds);
    try {
      if (auto passed = samdb::http::passedListenAddress(httpAllowRemote)) serving.http = *passed;
      else if (httpAddress) serving.http = samdb::http::parseListenAddress(*httpAddress, httpAllowRemote);
    } catch (const std::exception& e) {
      std::cerr << "samdb serve: " << e.what() << std::endl;
      return 1;
    }
    return samdb::runServe(data, mux, serving);
  }
  if (status->parsed()) return samdb::runStatus(statusData, std::cout);
  return 0;
}
