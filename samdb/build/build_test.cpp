/*
 * Builds small data folders on disk and checks what Store, loadBuildInput and the zip index files
 * give back. The records come from person() with a field or two changed, and many expected values
 * rest on its defaults, such as zip 62701 for a US record. Records without a number are numbered
 * from 100000000 in the order given, which the expected numbers and list orders count on. servedBy
 * and locationsOf turn a folder into a list of texts, so that two folders, or one folder before
 * and after an update, compare in one EXPECT_EQ. Fault tests compare the whole message and then
 * check the folder itself.
 */
#include "samdb/build/build.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "protocol/call_record.h"
#include "protocol/little_endian.h"
#include "protocol/sam_layout.h"
#include "samdb/build/update.h"
#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

namespace sam = zelvano::sam;
using testing::person;

// Gives the last name at a place in the name order, or "(none)" when the store has no record
// there. readRecordText expects a whole reply, so the record is laid over a blank one at
// kRecordBase, where its field offsets fit.
std::string lastNameAt(Store& store, Database db, int64_t position) {
  std::string reply(600, ' ');
  auto record = store.recordAtPosition(db, position);
  if (!record) return "(none)";
  reply.replace(sam::kRecordBase, record->size(), *record);
  return zelvano::readRecordText(reply).lastNameText;
}

// Builds and hands back the fault text, so that a table of cases can compare it. A build that goes
// through gives "no fault", which matches none of the expected texts.
std::string faultOf(const BuildInput& input, const std::filesystem::path& dir) {
  PosixFileSystem files;
  try {
    buildDataFolder(input, dir, files);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no fault";
}

// Works on the real file system. GoogleTest makes a new fixture for each test, so every test
// starts with a dir_ of its own, while all builds inside one test share it unless they name
// another folder.
class BuildTest : public ::testing::Test {
 protected:
  void build(const BuildInput& input, const std::filesystem::path& dir) { buildDataFolder(input, dir, files_); }

  PosixFileSystem files_;
  testing::TempDir dir_;
};

// A blank sorts below the letters and a name sorts before its own extensions, so DOE comes before
// DOE JR, and DOE JR before DOEBLER. "doe jr" goes in as lower case and has to take its place as
// upper case.
TEST_F(BuildTest, NameOrderOfEachDatabase) {
  BuildInput input;
  for (const char* last : {"DOEHRING", "doe jr", "DOEBLER", "DOE"})
    input.records.push_back(person("K" + std::to_string(input.records.size()) + "US", last));
  // The callsigns count on from the four US records, VE4X to VE8X, so no callsign repeats. The
  // positions still start at 0 again, as each database has its own name order.
  for (const char* last : {"DOEBLER", "DOE", "DOEHRING", "DOE JR", "ABEL"})
    input.records.push_back(
        person("VE" + std::to_string(input.records.size()) + "X", last, "", "", Database::kVE));
  build(input, dir_.path());
  Store store(dir_ / "sam.db");
  ASSERT_EQ(store.count(Database::kUS), 4);
  ASSERT_EQ(store.count(Database::kVE), 5);
  std::vector<std::string> us, ve;
  for (int i = 0; i < 4; ++i) us.push_back(lastNameAt(store, Database::kUS, i));
  for (int i = 0; i < 5; ++i) ve.push_back(lastNameAt(store, Database::kVE, i));
  EXPECT_EQ(us, (std::vector<std::string>{"DOE", "DOE JR", "DOEBLER", "DOEHRING"}));
  EXPECT_EQ(ve, (std::vector<std::string>{"ABEL", "DOE", "DOE JR", "DOEBLER", "DOEHRING"}));
  // Positions run from 0 to count - 1: with 4 records, 4 is the first past the end and -1 the last
  // before the start. Both must give no record rather than a neighbour.
  EXPECT_EQ(lastNameAt(store, Database::kUS, 4), "(none)");
  EXPECT_EQ(lastNameAt(store, Database::kUS, -1), "(none)");
}

// namePosition gives the place of the first record whose name is not below the one asked for,
// which is also the number of records below it. The records go in out of order, so the positions
// come from the sort and not from the input.
TEST_F(BuildTest, NamePositionIsTheFirstNotBefore) {
  BuildInput input;
  input.records = {person("K1A", "DOE", "JANE", "Q"), person("K1B", "DOE", "JANE"), person("K1C", "DOE", "JOHN"),
                   person("K1D", "DOE", ""), person("K1E", "DOEBLER", "ANN")};
  build(input, dir_.path());
  Store store(dir_ / "sam.db");
  // Order: DOE / ; DOE JANE ; DOE JANE Q ; DOE JOHN ; DOEBLER ANN
  struct Case {
    std::string last, first, middle;
    int64_t position;
  } cases[] = {{"DOE", "", "", 0},      {"DOE", "A", "", 1},  {"DOE", "JANE", "", 1}, {"DOE", "JANE", "Q", 2},
               {"DOE", "JANE", "R", 3}, {"DOE", "JO", "", 3}, {"DOE ", "", "", 4},    {"DOEB", "", "", 4},
               {"DOF", "", "", 5},      {"", "", "", 0},      {"ZZZ", "", "", 5}};
  // With the order above, DOE / A falls after the bare DOE at 0 and before DOE JANE, so it gives
  // 1. "DOE " with its blank is above each DOE and below DOEBLER, giving 4, so the blank must not
  // be trimmed from the question. A name past the last record gives the count, 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last + "/" + c.first + "/" + c.middle);
    EXPECT_EQ(store.namePosition(Database::kUS, c.last, c.first, c.middle), c.position);
  }
  EXPECT_EQ(store.namePosition(Database::kVE, "", "", ""), 0);  // an empty database
}

// One build covers the numbering, the feature bits, the padded edition, the call change lookups in
// both directions and the counties. It is then read back with loadBuildInput and built once more
// to show that nothing was lost on the way.
TEST_F(BuildTest, NumbersChangesFeaturesAndLoadingBack) {
  BuildInput input;
  input.records = {person("K1A", "ABLE"), person("K1B", "BAKER"), person("K1C", "CHARLIE"),
                   person("VE3D", "DOG", "", "", Database::kVE)};
  input.records[1].recordNumber = 100000001;  // taken: the build numbers around it
  input.records[2].recordNumber = 4242;
  input.records[2].previousCallsign = "wa1old";
  input.records[2].localChange = 3;
  input.records[0].expiryYear = 26;
  input.counties = {{"62701", "Sangamon County"}};
  input.edition = "TEST ED";
  build(input, dir_.path());
  Store store(dir_ / "sam.db");
  // Compared for equality, so a feature bit set without data behind it fails here just like a
  // missing one.
  EXPECT_EQ(store.features(), sam::kExpiryDateBit | sam::kCallChangesBit);
  // "TEST ED" has 7 characters and is filled up with 2 blanks to the fixed 9.
  EXPECT_EQ(store.edition(), "TEST ED  ");
  EXPECT_EQ(store.newCallsign("WA1OLD").value_or("-"), "K1C");
  EXPECT_EQ(store.oldCallsign("K1C").value_or("-"), "WA1OLD");
  EXPECT_EQ(store.county("62701").value_or("-"), "SANGAMON COUNTY");

  BuildInput back = loadBuildInput(dir_ / "sam.db");
  ASSERT_EQ(back.records.size(), 4u);  // in record-number order
  std::vector<std::pair<std::string, int64_t>> numbers;
  for (const Record& r : back.records) numbers.emplace_back(r.callsign, r.recordNumber);
  // K1A has no number and takes 100000000. The next free one would be 100000001, but K1B was given
  // it, so VE3D moves on to 100000002. K1C keeps 4242 and therefore comes first in the list read
  // back.
  EXPECT_EQ(numbers, (std::vector<std::pair<std::string, int64_t>>{
                         {"K1C", 4242}, {"K1A", 100000000}, {"K1B", 100000001}, {"VE3D", 100000002}}));
  EXPECT_EQ(back.records[0].previousCallsign, "WA1OLD");
  EXPECT_EQ(back.records[0].localChange, 3);
  EXPECT_EQ(back.records[3].db, Database::kVE);
  // The test sets no zip on this record: this is the one person() gives a VE record. It must come
  // back with its blank in the middle.
  EXPECT_EQ(back.records[3].zip, "K1A 0B1");
  ASSERT_EQ(back.counties.size(), 1u);
  EXPECT_EQ(back.counties[0].county, "SANGAMON COUNTY");
  EXPECT_EQ(back.edition, "TEST ED  ");
  // Built again from what was read back, the records keep their numbers.
  testing::TempDir again;
  build(back, again.path());
  // The index file holds record numbers, so equal bytes show that the second build took the
  // numbers it was given and did not hand out new ones.
  EXPECT_EQ(testing::readFile(again / "ZI.62"), testing::readFile(dir_ / "ZI.62"));
}

// All 100 files must exist, also those with no entry, which are empty. A zip is split into the
// file number, its first two digits, and a suffix, its last three: 62701 is suffix 701 in ZI.62,
// and 02134 is suffix 134 in ZI.02. The VE record must leave no entry anywhere.
TEST_F(BuildTest, ZipIndexFilesHoldEveryUsZip) {
  BuildInput input;
  input.records = {person("K1A", "ABLE"), person("K1B", "BAKER"),
                   person("VE3C", "CHARLIE", "", "", Database::kVE)};
  input.records[1].zip = "02134";
  build(input, dir_.path());
  for (int f = 0; f < 100; ++f) {
    SCOPED_TRACE(f);
    ASSERT_TRUE(std::filesystem::exists(dir_ / zipIndexName(f)));
    std::string bytes = testing::readFile(dir_ / zipIndexName(f));
    if (f == 62 || f == 2) {
      // A file with one entry has 14 bytes, with the suffix as 16 bits at offset 1 and the record
      // number as 32 bits at offset 3, both little-endian.
      ASSERT_EQ(bytes.size(), 14u);
      EXPECT_EQ(zelvano::le::getI16(bytes, 1), f == 62 ? 701 : 134);
      EXPECT_EQ(zelvano::le::getI32(bytes, 3), f == 62 ? 100000000 : 100000001);
    } else {
      EXPECT_EQ(bytes, "");
    }
  }
}

// Each case builds into the folder that already holds the good build. The fault has to come with
// its exact text, and sam.db, ZI.62 and the number of files have to stay as they were.
TEST_F(BuildTest, FaultsLeaveTheEarlierBuildUntouched) {
  BuildInput good;
  // Two records, so that a case with a single one is not refused for shrinking: 1 * 2 is not less
  // than 2. Otherwise a fault found late, such as the county zip given twice, could be hidden
  // behind the refusal.
  good.records = {person("K1A", "ABLE"), person("VE3A", "ABLE", "", "", Database::kVE)};
  build(good, dir_.path());
  std::string db = testing::readFile(dir_ / "sam.db");
  std::string zi = testing::readFile(dir_ / "ZI.62");

  struct Case {
    std::string name;
    BuildInput input;
    std::string fault;
  } cases[] = {
      {"same callsign twice",
       {{person("K1A", "ABLE"), person("K1B", "BAKER"), person("k1a", "CHARLIE")}, {}, "", ""},
       "record 3:callsign: callsign \"K1A\" already on record 1 (US)"},
      {"same number twice",
       {{person("K1A", "ABLE"), person("K1B", "BAKER")}, {}, "", ""},
       "record 2:record_number: record number 7 already on record 1"},
      {"state too long",
       {{person("K1A", "ABLE")}, {}, "", ""},
       "record 1:state: state \"ILL\" longer than 2 characters"},
      {"edition too long",
       {{person("K1A", "ABLE")}, {}, "DECEMBER 2026", ""},
       "edition \"DECEMBER 2026\" longer than 9 characters"},
      {"county zip twice",
       {{person("K1A", "ABLE")}, {{"62701", "A"}, {"62701", "B"}}, "", ""},
       "county 2: zip \"62701\" given twice"},
  };
  // These two cases need fields that person() takes no argument for, so they are set after the
  // table. Number 7 stands on both records of the second case.
  cases[1].input.records[0].recordNumber = cases[1].input.records[1].recordNumber = 7;
  cases[2].input.records[0].state = "ILL";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(faultOf(c.input, dir_.path()), c.fault);
    EXPECT_EQ(testing::readFile(dir_ / "sam.db"), db);
    EXPECT_EQ(testing::readFile(dir_ / "ZI.62"), zi);
    std::size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file();
    // sam.db and the 100 zip index files. A new file that a failed build did not remove would
    // raise the count.
    EXPECT_EQ(files, 101u);  // no temporary file left behind
  }
}

// What a build serves: each database in name order, each record by its callsign with
// its number and previous callsign, the zip index files.
std::vector<std::string> servedBy(const std::filesystem::path& dir) {
  // The same record shows up by more than one path: by position, by callsign and, if it has a
  // previous callsign, by that too. A row left stale in one of sam.db's lookups then shows as a
  // difference even when the others agree.
  std::vector<std::string> out;
  Store store(dir / "sam.db");
  for (Database db : {Database::kUS, Database::kVE})
    for (int64_t i = 0; i < store.count(db); ++i) out.push_back(store.recordAtPosition(db, i).value_or("-"));
  for (const Record& r : loadBuildInput(dir / "sam.db").records)
    out.push_back(std::to_string(r.recordNumber) + " " + r.callsign + " " + r.previousCallsign + " " +
                  store.recordByCallsign(r.callsign).value_or("-") + " " +
                  store.newCallsign(r.previousCallsign).value_or("-"));
  // Only the zip index files are compared as bytes. sam.db is compared through what is read from
  // it, as FolderWriter gives each build an id of its own.
  for (const auto& [name, bytes] : testing::folderFiles(dir))
    if (name.starts_with("ZI.")) out.push_back(name + " " + bytes);
  return out;
}

// A record replaced in place keeps the rows that stay the same: what the update serves
// is what a build of its outcome serves, and a callsign held elsewhere is refused.
TEST_F(BuildTest, AnUpdateServesWhatABuildOfItsOutcomeServes) {
  // The numbers are fixed by hand because servedBy prints them. Without them the build of the
  // outcome would number its records from 100000000 and could not match the updated folder.
  auto numbered = [](Record r, int64_t number, std::string previous = "") {
    r.recordNumber = number;
    r.previousCallsign = std::move(previous);
    return r;
  };
  const std::vector<Record> base = {numbered(person("K1A", "ABLE"), 1), numbered(person("K1B", "BAKER"), 2),
                                    numbered(person("K1C", "CHARLIE"), 3, "W1OLD"),
                                    numbered(person("VE3D", "DOG", "", "", Database::kVE), 4)};
  // Only the city and the zip differ, so the name order and the callsign stay while the index
  // entry has to move from ZI.62 to ZI.01.
  Record moved = base[0];
  moved.city = "SALEM";
  moved.zip = "01970";
  struct Case {
    const char* name;
    std::vector<int64_t> removed;
    std::vector<Record> added;
    std::vector<Record> outcome;  // empty: the update is refused with `fault`
    std::string fault;
  } cases[] = {
      {"the record changes, its name and callsign stay", {}, {moved}, {moved, base[1], base[2], base[3]}, ""},
      {"the name changes",
       {},
       {numbered(person("K1B", "ZULU"), 2)},
       {base[0], numbered(person("K1B", "ZULU"), 2), base[2], base[3]},
       ""},
      {"the callsign changes, the call change goes",
       {},
       {numbered(person("K1X", "CHARLIE"), 3, "K1C")},
       {base[0], base[1], numbered(person("K1X", "CHARLIE"), 3, "K1C"), base[3]},
       ""},
      {"the record moves to the other database",
       {},
       {numbered(person("K1A", "ABLE", "", "", Database::kVE), 1)},
       {numbered(person("K1A", "ABLE", "", "", Database::kVE), 1), base[1], base[2], base[3]},
       ""},
      {"removed, its callsign taken by a new number",
       {1, 4},
       {numbered(person("K1A", "NEW"), 9)},
       {base[1], base[2], numbered(person("K1A", "NEW"), 9)},
       ""},
      {"removed and given again",
       {2},
       {numbered(person("K1B", "BAKER", "JO"), 2)},
       {base[0], numbered(person("K1B", "BAKER", "JO"), 2), base[2], base[3]},
       ""},
      {"two records trade callsigns",
       {1, 2},
       {numbered(person("K1B", "ABLE"), 1), numbered(person("K1A", "BAKER"), 2)},
       {numbered(person("K1B", "ABLE"), 1), numbered(person("K1A", "BAKER"), 2), base[2], base[3]},
       ""},
      {"a callsign another record holds",
       {},
       {numbered(person("K1B", "ABLE"), 1)},
       {},
       "record 1: callsign \"K1B\" already on record 2 (US)"},
      {"a callsign taken earlier in the same update",
       {1},
       {numbered(person("K1A", "NEW"), 9), base[0]},
       {},
       "record 1: callsign \"K1A\" already on record 9 (US)"},
  };
  // Each case starts from a new build of base, so no case sees what another one changed. An added
  // record whose number base already has takes that record's place, and removals count before
  // additions: that is how number 9 can take K1A from the removed record 1, and how records 1 and
  // 2 can trade callsigns.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir updated, built;
    build({base, {}, "ED", ""}, updated.path());
    DataUpdate update;
    update.removed = c.removed;
    update.added = c.added;
    update.edition = "ED";
    update.allowShrink = true;
    if (c.outcome.empty()) {
      // Taken before the update, to show afterwards that a refused one changed nothing. In the
      // last case this matters most: record 9 is accepted as K1A before record 1 is refused, and
      // it must not remain.
      std::vector<std::string> before = servedBy(updated.path());
      try {
        updateDataFolder(update, updated.path(), files_);
        ADD_FAILURE() << "no fault";
      } catch (const std::runtime_error& e) {
        // Here "record 1" is the record's number and not its place in the list: in the last case
        // record 1 is the second one added.
        EXPECT_EQ(std::string(e.what()), c.fault);
      }
      EXPECT_EQ(servedBy(updated.path()), before);
      continue;
    }
    updateDataFolder(update, updated.path(), files_);
    build({c.outcome, {}, "ED", ""}, built.path());
    // The updated folder must serve the same as one built from the expected records in one go,
    // down to the bytes of the zip index files.
    EXPECT_EQ(servedBy(updated.path()), servedBy(built.path()));
  }
}

// A fault found in a records file names the path and line, and refers to the earlier record by its
// line too.
TEST_F(BuildTest, RecordsFileFaultNamesTheLine) {
  std::string header =
      "db\tcallsign\tclass\tlast\tfirst\tmiddle\taddress\tcity\tstate\tzip\tbirth_year\tbirth_day\t"
      "expiry_day\texpiry_year\tlicense_day\tlicense_year\tlocal_change\tprevious_callsign\n";
  std::string line = "US\tK1ABC\tE\tDOE\tJANE\t\t1 MAIN\tX\tIL\t62701\t\t\t\t\t\t\t0\t\n";
  testing::writeFile(dir_ / "recs.tsv", header + line + "VE\tK1ABC\t\tROY\t\t\t\t\t\t\t\t\t\t\t\t\t0\t\n" + line);
  try {
    buildFromFiles(dir_ / "recs.tsv", {}, "", dir_ / "out", files_);
    ADD_FAILURE() << "no fault";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              (dir_ / "recs.tsv").string() + ":4:callsign: callsign \"K1ABC\" already on line 2 (US)");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "sam.db"));
}

// Gives the callsign, the point as whole numbers and where the point came from: "own" for the
// record's own, "zip" for that of its zip. A record without a location gives "-".
std::string locationText(Store& store, const Record& r) {
  std::optional<Location> l = store.location(r.db, r.callsign, r.zip);
  if (!l) return r.callsign + " -";
  return r.callsign + " " + std::to_string(l->point.latitude) + " " + std::to_string(l->point.longitude) +
         (l->from == Location::From::kZip ? " zip" : " own");
}

// The list is in record-number order, as loadBuildInput gives the records, and not in name order.
// Expected lists have to be written that way.
std::vector<std::string> locationsOf(const std::filesystem::path& dir) {
  Store store(dir / "sam.db");
  std::vector<std::string> out;
  for (const Record& r : loadBuildInput(dir / "sam.db").records) out.push_back(locationText(store, r));
  return out;
}

// The points are kept beside the records: the records, name order and zip index files
// are those of a build without them, so the BBS reply is the same byte for byte.
TEST_F(BuildTest, PointsLeaveTheServedRecordsAsTheyWere) {
  BuildInput plain;
  // The five records cover the ways to a point: K1A and K1B have one through their zips, K1C's zip
  // 99999 has none but the record has its own, VE3D has neither, and VE3E is a VE record with its
  // own.
  plain.records = {person("K1A", "ABLE"), person("K1B", "BAKER"), person("K1C", "CHARLIE"),
                   person("VE3D", "DOG", "", "", Database::kVE), person("VE3E", "EASY", "", "", Database::kVE)};
  plain.records[1].zip = "02134";
  plain.records[2].zip = "99999";
  BuildInput located = plain;
  located.zipPoints = {{"02134", {42353300, -71133000}}, {"62701", {39781700, -89650100}}};
  located.records[2].point = GeoPoint{-45000000, 170500000};
  located.records[4].point = GeoPoint{45421500, -75697200};
  testing::TempDir without;
  build(plain, without.path());
  build(located, dir_.path());
  EXPECT_EQ(servedBy(dir_.path()), servedBy(without.path()));
  EXPECT_EQ(locationsOf(without.path()),
            (std::vector<std::string>{"K1A -", "K1B -", "K1C -", "VE3D -", "VE3E -"}));
  const std::vector<std::string> expected = {"K1A 39781700 -89650100 zip", "K1B 42353300 -71133000 zip",
                                             "K1C -45000000 170500000 own", "VE3D -",
                                             "VE3E 45421500 -75697200 own"};
  EXPECT_EQ(locationsOf(dir_.path()), expected);

  // Read back and built again, the points are the same.
  BuildInput back = loadBuildInput(dir_ / "sam.db");
  ASSERT_EQ(back.zipPoints.size(), 2u);
  // The points went in with 02134 first and come back in that order. Both strings are joined to
  // check them in one go.
  EXPECT_EQ(back.zipPoints[0].zip + " " + back.zipPoints[1].zip, "02134 62701");
  testing::TempDir again;
  build(back, again.path());
  EXPECT_EQ(locationsOf(again.path()), expected);

  // An update moves K1A (its zip's point follows), drops K1C's own point, gives K1B one.
  DataUpdate update;
  Record moved = back.records[0], lost = back.records[2], given = back.records[1];
  // No zip points are given with this update, so the earlier ones stay and K1A now finds the one
  // of 02134. Its old point through 62701 must no longer show.
  moved.zip = "02134";
  // K1C's zip 99999 has no point to fall back on, so without its own it ends with no location.
  lost.point.reset();
  // K1B's zip 02134 has a point as well, so the expected "1 2 own" shows that a record's own point
  // goes before that of its zip.
  given.point = GeoPoint{1, 2};
  update.added = {moved, given, lost};
  updateDataFolder(update, dir_.path(), files_);
  EXPECT_EQ(locationsOf(dir_.path()),
            (std::vector<std::string>{"K1A 42353300 -71133000 zip", "K1B 1 2 own", "K1C -", "VE3D -",
                                      "VE3E 45421500 -75697200 own"}));
  // New zip points take the place of all of them.
  DataUpdate zips;
  // The new list lacks 02134, so K1A loses its location, which shows that the old points are
  // replaced and not added to. The points records have of their own are not touched.
  zips.zipPoints = std::vector<ZipPoint>{{"62701", {3, 4}}};
  updateDataFolder(zips, dir_.path(), files_);
  EXPECT_EQ(locationsOf(dir_.path()),
            (std::vector<std::string>{"K1A -", "K1B 1 2 own", "K1C -", "VE3D -", "VE3E 45421500 -75697200 own"}));
}

// A build of this format made before the points were kept has no such tables: it serves
// no location, and an update makes them.
TEST_F(BuildTest, ABuildWithoutThePointTablesServesNoLocation) {
  BuildInput input;
  input.records = {person("K1A", "ABLE")};
  input.zipPoints = {{"62701", {39781700, -89650100}}};
  build(input, dir_.path());
  {
    // The tables are dropped through a separate connection, closed at the end of this block before
    // the folder is opened again.
    SQLite::Database db((dir_ / "sam.db").string(), SQLite::OPEN_READWRITE);
    db.exec("DROP TABLE zip_points; DROP TABLE record_points");
  }
  EXPECT_EQ(locationsOf(dir_.path()), std::vector<std::string>{"K1A -"});
  EXPECT_TRUE(loadBuildInput(dir_ / "sam.db").zipPoints.empty());
  DataUpdate update;
  update.zipPoints = input.zipPoints;
  Record own = person("K1B", "BAKER");
  // A number below 100000000, so K1B comes before K1A in the list expected at the end. The update
  // carries both a zip point and a record's own point, so both dropped tables have to be there
  // again.
  own.recordNumber = 7;
  own.point = GeoPoint{5, 6};
  update.added = {own};
  updateDataFolder(update, dir_.path(), files_);
  EXPECT_EQ(locationsOf(dir_.path()), (std::vector<std::string>{"K1B 5 6 own", "K1A 39781700 -89650100 zip"}));
}

}  // namespace
}  // namespace samdb
