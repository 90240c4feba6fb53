/*
 * Keeps a sysop's field edits in step in two places: the list of LocalEdit and the records being
 * served. A table of fields drives the reading, checking and restoring of values, so the file
 * parser and the commands share one set of rules. The set and add commands build their result in
 * copies and store it only once nothing can be refused any more; remove undoes an edit from the
 * imported values noted in it. After an import, applyLocalEdits replays the list on the new
 * records and notes their values afresh. Parsing and writing of the edits text mirror each other.
 */
#include "samdb/local/local_edits.h"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "protocol/ascii.h"
#include "protocol/sam_layout.h"
#include "samdb/folder/call_record_codec.h"
#include "samdb/folder/data_folder.h"
#include "samdb/util/text_fold.h"
#include "samdb/util/text_lines.h"

namespace samdb {
namespace {

// Selects the check and the stored form in setFieldValue. The switch there has no default, so a
// new kind needs its own case.
enum class Kind { kText, kClass, kMiddle, kState, kZip, kBirthYear, kNumber, kCall };

// A row sets either `text` or `number`, the member of Record the field lives in; the class row
// sets neither, because licenseClass is a single char and is handled by its kind. Code that
// follows these pointers must therefore test for kClass first, then for `number`, and only then
// use `text`. `max` counts for kNumber alone.
struct FieldSpec {
  const char* name;
  Kind kind;
  std::string Record::*text = nullptr;
  int Record::*number = nullptr;
  int max = 0;
};

// The order of the rows is visible outside: it is the order of editableFields() and of the list in
// the unknown field message.
const std::vector<FieldSpec>& specs() {
  static const std::vector<FieldSpec> kSpecs = {
      {"class", Kind::kClass},
      {"last", Kind::kText, &Record::last},
      {"first", Kind::kText, &Record::first},
      {"middle", Kind::kMiddle, &Record::middle},
      {"address", Kind::kText, &Record::address},
      {"city", Kind::kText, &Record::city},
      {"state", Kind::kState, &Record::state},
      {"zip", Kind::kZip, &Record::zip},
      {"birth_year", Kind::kBirthYear, &Record::birthYear},
      {"birth_day", Kind::kNumber, nullptr, &Record::birthDay, 366},
      {"expiry_day", Kind::kNumber, nullptr, &Record::expiryDay, 366},
      {"expiry_year", Kind::kNumber, nullptr, &Record::expiryYear, 99},
      {"license_day", Kind::kNumber, nullptr, &Record::licenseDay, 366},
      {"license_year", Kind::kNumber, nullptr, &Record::licenseYear, 255},
      {"previous_callsign", Kind::kCall, &Record::previousCallsign},
  };
  return kSpecs;
}

// Compares names exactly, so the caller gives them in lower case, as parseAssignments does. The
// reference points into the static table and stays valid.
const FieldSpec& spec(std::string_view field) {
  for (const auto& s : specs())
    if (field == s.name) return s;
  std::string known;
  for (const auto& s : specs()) known += std::string(known.empty() ? "" : ", ") + s.name;
  throw std::runtime_error("unknown field '" + std::string(field) + "' (fields: " + known + ")");
}

bool isDigits(std::string_view s) { return zelvano::ascii::allDigits(s); }

// Knows upper case only; normalCallsign folds the text before it asks.
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

// What a text field holds of a stored record.
std::size_t textLimit(std::string_view field) {
  namespace rec = zelvano::sam::rec;
  if (field == "last") return rec::kLastNameLen;
  if (field == "first") return rec::kFirstNameLen - 1;
  if (field == "address") return rec::kAddressLen - 1;
  // City is what is left of the kText rows. A new text field without its own line above would get
  // the city limit.
  return rec::kCityLen - 1;
}

// The record of a call sign: the US database first, then VE, as a lookup finds it.
Record* findRecord(std::vector<Record>& records, const std::string& call) {
  // A US match returns at once, even when a VE record of the same call sign stands earlier in the
  // vector; the VE one is only remembered as the fallback. The pointer goes stale when the vector
  // grows.
  Record* ve = nullptr;
  for (Record& r : records) {
    if (r.callsign != call) continue;
    if (r.db == Database::kUS) return &r;
    ve = &r;
  }
  return ve;
}

// Matches the call sign without its database, and the first hit in list order wins. The pointer is
// good only until `edits` is changed in size.
LocalEdit* findEdit(std::vector<LocalEdit>& edits, const std::string& call) {
  for (LocalEdit& e : edits)
    if (e.callsign == call) return &e;
  return nullptr;
}

// Replaces the value of a field already edited but keeps its old `imported`, so a second change of
// a field does not forget what the import gave. Example: 1 OLD ST edited to 12 NEW ST and then to
// 14 NEWER ST still has 1 OLD ST as imported. The field also keeps its place in the list.
void putField(LocalEdit& e, FieldEdit fe) {
  for (FieldEdit& old : e.fields) {
    if (old.field != fe.field) continue;
    old.value = std::move(fe.value);
    return;
  }
  e.fields.push_back(std::move(fe));
}

std::string shown(const FieldEdit& f) { return f.field + "=" + f.value; }

// Puts back a value as the import had it; it need not have the form an edit is given in
// (a records file may hold a zip of four digits).
void restoreFieldValue(Record& r, std::string_view field, const std::string& value) {
  const FieldSpec& s = spec(field);
  if (s.kind == Kind::kClass) {
    // Undoes what fieldValue does: the empty text stands for a blank class, held as a space.
    r.licenseClass = value.empty() ? ' ' : value[0];
  } else if (s.number) {
    // Nine digits at most fit an int (999999999), so stoi cannot overflow. The field's own maximum
    // is not asked: an imported expiry_year of 150 comes back although an edit may go to 99 only.
    // The parser does not check the imported column, so a bad number in it is first refused here.
    if (value.size() > 9 || !isDigits(value))
      throw std::runtime_error(std::string(s.name) + ": imported value '" + value + "' is not a number");
    r.*s.number = value.empty() ? 0 : std::stoi(value);
  } else {
    r.*s.text = value;
  }
}

// Written by localEditsText and compared as a whole by parseLocalEdits; a change here makes the
// parser refuse files already written.
constexpr std::string_view kHeader = "action\tdb\tcallsign\tfield\tvalue\timported";

}  // namespace

std::string normalCallsign(const std::string& raw) {
  std::string call = foldText(raw);
  // The search starts at the second character, so a digit that opens the prefix is not taken for
  // the one that ends it: K1AB gives 1, VE3XYZ gives 2, and 2E0ABC gives 2 as well.
  std::size_t digit = call.find_first_of("0123456789", 1);
  // The order of these tests matters. A call sign without a digit gives npos, which fails the test
  // for 1 or 2 before `digit` is used as an index, and a size of at least 3 keeps the subtraction
  // for the suffix length from going below zero.
  bool ok = isCallsign(call) && call.size() >= 3 && (digit == 1 || digit == 2) && isLetter(call[digit - 1]) &&
            (digit == 1 || isLetter(call[0]) || zelvano::ascii::isDigit(call[0])) &&
            call.size() - digit - 1 >= 1 && call.size() - digit - 1 <= 3 &&
            std::all_of(call.begin() + static_cast<std::ptrdiff_t>(digit) + 1, call.end(), isLetter);
  if (!ok)
    throw std::runtime_error("'" + raw +
                             "' is not a call sign (one or two prefix characters, the last a letter, "
                             "a digit, one to three letters: K1AB, VE3XYZ)");
  return call;
}

const std::vector<std::string>& editableFields() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> v;
    for (const auto& s : specs()) v.push_back(s.name);
    return v;
  }();
  return kNames;
}

// localSet and localAdd read a field back through this after setting it, so its result is the form
// in which edits are kept, listed and written.
std::string fieldValue(const Record& r, std::string_view field) {
  const FieldSpec& s = spec(field);
  if (s.kind == Kind::kClass) return r.licenseClass == ' ' ? "" : std::string(1, r.licenseClass);
  if (s.number) return r.*s.number == 0 ? "" : std::to_string(r.*s.number);
  return r.*s.text;
}

void setFieldValue(Record& r, std::string_view field, std::string_view value, FieldCheck check,
                   std::vector<std::string>* warnings) {
  // In each case below the record is assigned last, after the checks, so a refused value leaves it
  // as it was. The checks work on the folded text, while most messages quote the value as given.
  // Class, zip and birth_year depend on r.db, which the caller must have set before.
  const FieldSpec& s = spec(field);
  std::string v = foldText(value);
  auto bad = [&](const std::string& wants) {
    throw std::runtime_error(std::string(s.name) + ": '" + std::string(value) + "' is not " + wants);
  };
  switch (s.kind) {
    case Kind::kClass:
      if (v.size() > 1 || (v.size() == 1 && (v[0] < 'A' || v[0] > 'Z'))) bad("one letter A to Z or empty");
      // Which classes are known depends on the database: B passes for VE and not for US, G the
      // other way round. The edits file is held to a single letter only.
      if (check != FieldCheck::kFile && v.size() == 1) {
        std::string_view known = r.db == Database::kVE ? "ABCH" : "ACEGMNPRT";
        if (known.find(v[0]) == std::string_view::npos) {
          std::string list;
          for (char c : known) list += std::string(list.empty() ? "" : ", ") + c;
          bad(std::string("a class of the ") + databaseName(r.db) + " database (" + list + ") or empty");
        }
      }
      r.licenseClass = v.empty() ? ' ' : v[0];
      return;
    case Kind::kText: {
      std::size_t limit = textLimit(s.name);
      if (check != FieldCheck::kFile && v.size() > limit) {
        if (check == FieldCheck::kCommand)
          throw std::runtime_error(std::string(s.name) + ": '" + v + "' is longer than the " +
                                   std::to_string(limit) + " characters the record holds: '" + v.substr(0, limit) +
                                   "' fits (--cut cuts it so)");
        v = v.substr(0, limit);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (warnings)
          warnings->push_back(std::string(s.name) + ": cut to the " + std::to_string(limit) +
                              " characters the record holds: '" + v + "'");
      }
      r.*s.text = v;
      return;
    }
    case Kind::kMiddle:
      if (v.size() > 1) bad("one letter or empty");
      r.*s.text = v;
      return;
    case Kind::kState:
      if (v.size() > 2) bad("two letters or empty");
      r.*s.text = v;
      return;
    case Kind::kZip: {
      if (r.db == Database::kUS) {
        if (!v.empty() && (v.size() != 5 || !isDigits(v))) bad("a zip of five digits or empty");
        r.*s.text = v;
        return;
      }
      // Spaces are dropped first and one is put back after the third character, so k1a0b1 and K1A
      // 0B1 are both stored as K1A 0B1.
      std::string code;
      for (char c : v)
        if (c != ' ') code.push_back(c);
      bool ok = code.size() == 6;
      // Letters stand at the even positions and digits at the odd ones; `ok` in the condition ends
      // the loop at the first misfit and keeps a code of another length from being indexed.
      for (std::size_t i = 0; ok && i < 6; ++i)
        ok = i % 2 == 0 ? code[i] >= 'A' && code[i] <= 'Z' : code[i] >= '0' && code[i] <= '9';
      if (!code.empty() && !ok) bad("a postal code like K1A 0B1 or empty");
      r.*s.text = code.empty() ? "" : code.substr(0, 3) + " " + code.substr(3);
      return;
    }
    case Kind::kBirthYear:
      // The postal code of a VE record takes the bytes of the birth year.
      if (!v.empty() && r.db == Database::kVE) bad("empty: a VE record holds no birth year");
      // Kept as text, so a leading zero such as in 05 survives.
      if (!v.empty() && (v.size() != 2 || !isDigits(v))) bad("two digits or empty");
      r.*s.text = v;
      return;
    case Kind::kNumber: {
      // With three digits at most, stoi below cannot overflow. A sign fails the digit test, so -1
      // is refused here, while 400 passes this line and is refused by the maximum of 366 for a
      // day.
      if (v.size() > 3 || !isDigits(v)) bad(("a number from 0 to " + std::to_string(s.max)).c_str());
      int n = v.empty() ? 0 : std::stoi(v);
      if (n > s.max) bad(("a number from 0 to " + std::to_string(s.max)).c_str());
      r.*s.number = n;
      return;
    }
    case Kind::kCall:
      // Asks for less than normalCallsign does: the prefix and suffix shape is not tested.
      if (!v.empty() && !isCallsign(v)) bad("a call sign or empty");
      r.*s.text = v;
      return;
  }
}

std::vector<LocalEdit> parseLocalEdits(std::string_view text, const std::string& fileName) {
  std::vector<LocalEdit> edits;
  // Maps database and call sign to a position in `edits`, not to a pointer, since push_back may
  // move the elements. Lines of one record are thus gathered even when others stand between them.
  std::map<std::string, std::size_t> byKey;
  // `fail` captures this by reference and so names the line being read when it is called.
  uint64_t number = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(fileName + ":" + std::to_string(number) + ": " + why);
  };
  Lines lines(text);
  for (std::string_view line; lines.next(line);) {
    number = lines.number();
    // Carriage returns left at a line's end (a file saved on DOS twice) end the line too.
    while (line.ends_with('\r')) line.remove_suffix(1);
    // The header is asked for only when there is a first line, so an empty text gives no edits
    // instead of an error.
    if (number == 1) {
      if (line != kHeader) fail("not a local edits file (header: " + std::string(kHeader) + ")");
      continue;
    }
    if (line.empty()) continue;
    auto f = splitFields(line, '\t');
    if (f.size() != 6) fail(std::to_string(f.size()) + " fields, expected 6");
    if (f[0] != "set" && f[0] != "add") fail("action '" + std::string(f[0]) + "' is neither set nor add");
    std::optional<Database> named = databaseNamed(f[1]);
    if (!named) fail("database '" + std::string(f[1]) + "' is neither US nor VE");
    if (!isCallsign(f[2])) fail("bad call sign '" + std::string(f[2]) + "'");
    bool added = f[0] == "add";
    Database db = *named;
    std::string call(f[2]);
    // edits.size() is the position the push_back on the next line fills, so the two lines must
    // stay together.
    auto [it, fresh] = byKey.emplace(recordKey(db, call), edits.size());
    if (fresh) edits.push_back(LocalEdit{added, db, call, {}});
    LocalEdit& e = edits[it->second];
    if (e.added != added) fail(call + " is both set and added");
    // An add line without a field serves just to name the record, which the lines above have
    // entered already.
    if (f[3].empty()) {
      if (!added) fail("a set line without a field");
      continue;
    }
    try {
      // A throwaway record: the field is set on it only for the checks, so that a bad value is
      // reported with its line. The edit itself keeps the text as the file has it.
      Record probe;
      probe.db = db;
      setFieldValue(probe, f[3], f[4]);
    } catch (const std::runtime_error& err) {
      fail(err.what());
    }
    putField(e, FieldEdit{std::string(f[3]), std::string(f[4]), std::string(f[5])});
  }
  return edits;
}

std::vector<LocalEdit> readLocalEdits(FileSystem& files, const std::filesystem::path& file) {
  std::optional<std::string> text = files.read(file);
  return text ? parseLocalEdits(*text, file.string()) : std::vector<LocalEdit>();
}

std::string localEditsText(const std::vector<LocalEdit>& edits) {
  std::string out = std::string(kHeader) + "\n";
  for (const LocalEdit& e : edits) {
    std::string head = std::string(e.added ? "add" : "set") + "\t" + databaseName(e.db) + "\t" + e.callsign + "\t";
    // `head` ends in a tab, so two more make the six columns the parser counts, the last three
    // empty.
    if (e.fields.empty()) out += head + "\t\t\n";
    for (const FieldEdit& f : e.fields) out += head + f.field + "\t" + f.value + "\t" + f.imported + "\n";
  }
  return out;
}

std::vector<std::string> applyLocalEdits(std::vector<LocalEdit>& edits, std::vector<Record>& records) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(records.size());
  // emplace keeps the first position if a key comes twice. The positions stay right during the
  // loop below because records are only replaced or appended, never erased.
  for (std::size_t i = 0; i < records.size(); ++i) index.emplace(recordKey(records[i].db, records[i].callsign), i);

  std::vector<std::string> notes;
  for (LocalEdit& e : edits) {
    auto it = index.find(recordKey(e.db, e.callsign));
    // The catch adds the file name and call sign to the error. Edits handled before the failing
    // one have changed the records by then, unlike in the commands below.
    try {
      if (e.added) {
        Record r;
        r.db = e.db;
        r.callsign = e.callsign;
        r.localChange = 3;
        for (const FieldEdit& f : e.fields) setFieldValue(r, f.field, f.value);
        if (it == index.end()) {
          // The size is taken before the push_back, as it is the position the new record will get.
          index.emplace(recordKey(e.db, e.callsign), records.size());
          records.push_back(std::move(r));
        } else {
          notes.push_back(e.callsign +
                          ": added here and now imported too; the added record is served"
                          " (after samdb local remove " +
                          e.callsign + ", the next import serves the imported one)");
          // The imported record is overwritten whole and its values are noted nowhere, which is
          // why only the next import can bring it back.
          records[it->second] = std::move(r);
        }
        continue;
      }
      if (it == index.end()) {
        notes.push_back(e.callsign + ": not in the imported data; its local edit is kept for later imports");
        continue;
      }
      Record& r = records[it->second];
      for (FieldEdit& f : e.fields) {
        // Must come before the set, which overwrites the value. If K1AA was imported with 1 OLD ST
        // and now comes with 3 MOVED AVE, the edit notes 3 MOVED AVE, and removing it later
        // restores that and not the stale address.
        f.imported = fieldValue(r, f.field);
        setFieldValue(r, f.field, f.value);
      }
      r.localChange = 1;
    } catch (const std::runtime_error& err) {
      throw std::runtime_error(std::string(kLocalEditsFile) + ": " + e.callsign + ": " + err.what());
    }
  }
  return notes;
}

std::vector<std::string> localSet(std::vector<LocalEdit>& edits, BuildInput& build, const std::string& callsign,
                                  const Assignments& fields, FieldCheck check) {
  std::string call = normalCallsign(callsign);
  if (fields.empty()) throw std::runtime_error("local set: no FIELD=VALUE given");
  Record* target = findRecord(build.records, call);
  if (!target) throw std::runtime_error(call + " is not in the database (samdb local add adds it)");
  // From here on copies of the record and the edit are changed, so a refusal of a later assignment
  // leaves the originals untouched, including the fields already set in this command.
  Record record = *target;
  LocalEdit* existing = findEdit(edits, call);
  LocalEdit edit = existing ? *existing : LocalEdit{false, record.db, call, {}};
  std::vector<std::string> lines;
  for (const auto& [field, value] : fields) {
    // Read from the copy, so a field given twice in one command shows its first new value as the
    // old one the second time.
    std::string before = fieldValue(record, field);
    std::vector<std::string> warnings;
    setFieldValue(record, field, value, check, &warnings);
    for (const std::string& w : warnings) lines.push_back(call + ": " + w);
    // The value is read back from the record instead of taken from the command, so the edit holds
    // it folded and, where it was cut, shortened.
    FieldEdit fe{field, fieldValue(record, field), ""};
    bool known = std::any_of(edit.fields.begin(), edit.fields.end(),
                             [&name = field](const FieldEdit& f) { return f.field == name; });
    // Only the first edit of a field sees the imported value; later on `before` is an edited one.
    // An added record has no imported values at all.
    if (!known && !edit.added) fe.imported = before;
    lines.push_back(call + ": " + field + " set to '" + fe.value + "' (was '" + before + "')");
    putField(edit, std::move(fe));
  }
  // An added record keeps its mark 3, by which localRemove finds it.
  if (!edit.added) record.localChange = 1;
  *target = std::move(record);
  // `existing` still points into `edits`, which has not changed since findEdit.
  if (existing) *existing = std::move(edit);
  else edits.push_back(std::move(edit));
  return lines;
}

std::vector<std::string> localAdd(std::vector<LocalEdit>& edits, BuildInput& build, const std::string& callsign,
                                  const Assignments& fields, FieldCheck check) {
  std::string call = normalCallsign(callsign);
  Record r;
  r.callsign = call;
  // A call sign starting with V is taken as VE and any other as US, unless a db assignment says
  // otherwise: VY1US with db=us goes to the US database.
  r.db = call[0] == 'V' ? Database::kVE : Database::kUS;
  // db is settled in a pass of its own because the checks of class, zip and birth_year ask for it,
  // wherever it stands among the assignments.
  for (const auto& [field, value] : fields) {
    if (field != "db") continue;
    std::string db = foldText(value);
    std::optional<Database> named = databaseNamed(db);
    if (!named) throw std::runtime_error("db: '" + value + "' is neither US nor VE");
    r.db = *named;
  }
  if (findEdit(edits, call))
    throw std::runtime_error(call + " has a local edit already (samdb local set changes it)");
  // Only the same database counts: a call sign held by the other one can still be added.
  for (const Record& other : build.records)
    if (other.callsign == call && other.db == r.db)
      throw std::runtime_error(call + " is in the " + databaseName(r.db) +
                               " database (samdb local set changes it)");
  r.localChange = 3;
  LocalEdit edit{true, r.db, call, {}};
  std::vector<std::string> warnings;
  for (const auto& [field, value] : fields) {
    // db is no row of the field table, so setFieldValue would refuse it as unknown.
    if (field == "db") continue;
    setFieldValue(r, field, value, check, &warnings);
    putField(edit, FieldEdit{field, fieldValue(r, field), ""});
  }
  std::string shownFields;
  for (const FieldEdit& f : edit.fields) {
    shownFields += ' ';
    shownFields += shown(f);
  }
  // `r` and `edit` are moved away here, after the last check that can refuse; the message below
  // therefore takes the database from the stored record.
  build.records.push_back(std::move(r));
  edits.push_back(std::move(edit));
  std::vector<std::string> lines;
  for (const std::string& w : warnings) lines.push_back(call + ": " + w);
  lines.push_back(call + ": added to the " + databaseName(build.records.back().db) + " database" +
                  (shownFields.empty() ? "" : ":" + shownFields));
  return lines;
}

std::vector<std::string> localRemove(std::vector<LocalEdit>& edits, BuildInput& build,
                                     const std::string& callsign) {
  std::string call = normalCallsign(callsign);
  LocalEdit* edit = findEdit(edits, call);
  if (!edit) throw std::runtime_error(call + " has no local edit (samdb local list shows the edits)");
  std::string line;
  auto& records = build.records;
  if (edit->added) {
    Database db = edit->db;
    // The mark 3 is part of the condition so that a record of the same key that was not added here
    // stays.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const Record& r) {
                                   return r.callsign == call && r.db == db && r.localChange == 3;
                                 }),
                  records.end());
    line = call + ": the record added here is removed";
  } else {
    auto it = std::find_if(records.begin(), records.end(),
                           [&](const Record& r) { return r.callsign == call && r.db == edit->db; });
    if (it != records.end()) {
      // Restored in a copy, because restoreFieldValue may throw on a later field and the record
      // must not be left half restored.
      Record restored = *it;
      for (const FieldEdit& f : edit->fields) restoreFieldValue(restored, f.field, f.imported);
      restored.localChange = 0;
      *it = std::move(restored);
      line = call + ": local edit removed, the imported values are back";
    } else {
      line = call + ": local edit removed (the call sign is not in the current data)";
    }
  }
  // The pointer is turned back into a position; this holds because `edits` has not changed since
  // findEdit, and `edit` must not be used afterwards.
  edits.erase(edits.begin() + (edit - edits.data()));
  return {line};
}

std::vector<std::string> listLocalEdits(const std::vector<LocalEdit>& edits) {
  if (edits.empty()) return {"no local edits"};
  std::vector<std::string> lines;
  for (const LocalEdit& e : edits) {
    std::string line = e.callsign + " (" + databaseName(e.db) + ") " + (e.added ? "added:" : "edited:");
    for (const FieldEdit& f : e.fields) {
      line += ' ';
      line += shown(f);
      if (!e.added) line += " (imported: '" + f.imported + "')";
    }
    lines.push_back(line);
  }
  return lines;
}

Assignments parseAssignments(const std::vector<std::string>& words) {
  Assignments out;
  for (const std::string& w : words) {
    // Splits at the first equals sign, so the value may hold more of them. "city=" is taken and
    // gives an empty value, while "=X" is refused below.
    auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0) throw std::runtime_error("'" + w + "' is not FIELD=VALUE");
    // Lower case because the field table is searched by exact name; the value is left as typed and
    // folded later by setFieldValue.
    std::string field = zelvano::ascii::lower(w.substr(0, eq));
    out.emplace_back(field, w.substr(eq + 1));
  }
  return out;
}

}  // namespace samdb
