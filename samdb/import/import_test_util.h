#pragma once
// Helpers for the import tests (beside samdb/folder/test_support.h): zip archives, licence-file
// lines with the right field counts, and a quiet import log.

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/folder/test_support.h"
#include "samdb/import/import_command.h"
#include "samdb/import/import_log.h"
#include "samdb/local/local_command.h"

namespace samdb::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, content

// `stored`: entries uncompressed, so that a changed byte shows only in the CRC.
inline void writeZip(const std::filesystem::path& file, const Entries& entries, bool stored = false) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (stored) archive_write_set_options(a, "zip:compression=store");
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error("zip open");
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// One licence-file line of `width` fields: the record type, then the given fields
// (1-based positions), CR LF at the end.
inline std::string ulsLine(const std::string& type, std::size_t width,
                           std::initializer_list<std::pair<std::size_t, std::string>> fields) {
  std::vector<std::string> f(width);
  f[0] = type;
  for (const auto& [pos, value] : fields) f.at(pos - 1) = value;
  std::string line;
  for (std::size_t i = 0; i < width; ++i) line += (i ? "|" : "") + f[i];
  return line + "\r\n";
}

inline std::string hd(const std::string& usi, const std::string& call, const std::string& status,
                      const std::string& grant, const std::string& expiry = "") {
  return ulsLine("HD", 59, {{2, usi}, {5, call}, {6, status}, {7, "HA"}, {8, grant}, {9, expiry}});
}

inline std::string am(const std::string& usi, const std::string& call, const std::string& cls,
                      const std::string& previous = "") {
  return ulsLine("AM", 18, {{2, usi}, {5, call}, {6, cls}, {16, previous}});
}

struct Person {
  std::string last{}, first{}, middle{}, suffix{}, street{}, city{}, state{}, zip{}, box{};
  std::string applicant = "I", entityName{};
};

inline std::string en(const std::string& usi, const std::string& call, const Person& p) {
  std::string entity = p.entityName.empty() ? p.last + ", " + p.first : p.entityName;
  return ulsLine("EN", 30,
                 {{2, usi},
                  {5, call},
                  {6, "L"},
                  {8, entity},
                  {9, p.first},
                  {10, p.middle},
                  {11, p.last},
                  {12, p.suffix},
                  {16, p.street},
                  {17, p.city},
                  {18, p.state},
                  {19, p.zip},
                  {20, p.box},
                  {24, p.applicant}});
}

// Everything a client can ask of a data folder, as text: every record by call sign, by
// number and by name position, the first name positions of some keys, call changes both
// ways, locations, counts, features, edition, and the zip index files.
inline std::string servedAnswers(const std::filesystem::path& dir) {
  BuildInput all = loadBuildInput(dir / "sam.db");
  Store store(dir / "sam.db");
  std::string out = "edition " + store.edition() + " features " + std::to_string(store.features()) + "\n";
  for (Database db : {Database::kUS, Database::kVE}) {
    out += "count " + std::to_string(store.count(db)) + "\n";
    for (int64_t p = 0; p <= store.count(db); ++p)
      out += "at " + store.recordAtPosition(db, p).value_or("-") + "\n";
    for (const char* last : {"", "A", "DOE", "FIVE", "NEW", "ONE", "ZZ"})
      out += std::string("name ") + last + " " + std::to_string(store.namePosition(db, last, "", "")) + "\n";
  }
  for (const Record& r : all.records) {
    out += std::to_string(r.recordNumber) + " " + store.recordByNumber(r.recordNumber).value_or("-") + "\n";
    out += r.callsign + " " + store.recordByCallsign(r.callsign).value_or("-") + "\n";
    out += "new " + store.newCallsign(r.callsign).value_or("-") + " old " +
           store.oldCallsign(r.callsign).value_or("-") + "\n";
    if (std::optional<Location> l = store.location(r.db, r.callsign, r.zip))
      out += "at " + std::to_string(l->point.latitude) + " " + std::to_string(l->point.longitude) +
             (l->from == Location::From::kZip ? " zip\n" : " own\n");
  }
  for (const char* old : {"W1OLD", "K1GONE", "N1WAS"})
    out += std::string(old) + " " + store.newCallsign(old).value_or("-") + "\n";
  for (int f = 0; f < 100; ++f) out += zipIndexName(f) + " " + readFile(dir / zipIndexName(f)) + "\n";
  return out;
}

// Options of a local command that leaves any samdb serve alone.
inline LocalOptions noReload() {
  LocalOptions o;
  o.reload = false;
  return o;
}

// A log that writes nowhere visible; `text()` holds what it reported.
struct QuietLog {
  std::ostringstream err;
  ProgressLine progress{err, false};
  ImportLog log{err, progress};
  std::string text() const { return err.str(); }
};

}  // namespace samdb::testing
