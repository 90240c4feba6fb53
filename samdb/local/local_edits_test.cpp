/*
 * Checks the local edits against small in-memory builds: the commands, the refusals, the edits
 * file and the replay after an import. Most tests look at both sides of a change, the records and
 * the list of edits, since the two must agree. Only the file test touches the disk, in a temporary
 * folder.
 */
#include "samdb/local/local_edits.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "samdb/folder/test_support.h"

namespace samdb {
namespace {

using testing::TempDir;
using testing::writeFile;

// Name, city and class are fixed; the tests expect AKRON and E back as the imported values.
Record us(const std::string& call, const std::string& address, int64_t number) {
  Record r;
  r.callsign = call;
  r.last = "DOE";
  r.address = address;
  r.city = "AKRON";
  r.recordNumber = number;
  r.licenseClass = 'E';
  return r;
}

// Only the database, call sign and last name are set; the other fields keep the defaults of
// Record.
Record ve(const std::string& call) {
  Record r;
  r.db = Database::kVE;
  r.callsign = call;
  r.last = "ROY";
  return r;
}

// Follows one record through two edits and a removal. The point is that `imported` stays the value
// from before the first edit.
TEST(LocalEditsTest, SetThenRemoveRestoresTheImportedValues) {
  BuildInput build;
  build.records = {us("K1AA", "1 OLD ST", 11), ve("VE3XX")};
  std::vector<LocalEdit> edits;

  // Given in lower case on purpose: call sign and values come back folded.
  EXPECT_EQ(localSet(edits, build, "k1aa", {{"address", "12 new st"}, {"class", "g"}}),
            (std::vector<std::string>{"K1AA: address set to '12 NEW ST' (was '1 OLD ST')",
                                      "K1AA: class set to 'G' (was 'E')"}));
  // Changes address a second time and city for the first time, so that both the kept and the newly
  // noted imported value are seen below.
  localSet(edits, build, "K1AA", {{"address", "14 NEWER ST"}, {"city", "Kent"}});
  // This reference is used to the end of the test. It stays valid because no record is added or
  // erased here and the commands assign to the record in place.
  const Record& r = build.records[0];
  EXPECT_EQ(r.address + "/" + r.city + "/" + r.licenseClass, "14 NEWER ST/KENT/G");
  EXPECT_EQ(r.localChange, 1);
  ASSERT_EQ(edits.size(), 1u);
  // Address keeps the first place and 1 OLD ST although it was set twice; city is appended behind
  // class.
  EXPECT_EQ(edits[0].fields, (std::vector<FieldEdit>{{"address", "14 NEWER ST", "1 OLD ST"},
                                                     {"class", "G", "E"},
                                                     {"city", "KENT", "AKRON"}}));
  EXPECT_EQ(listLocalEdits(edits),
            (std::vector<std::string>{"K1AA (US) edited: address=14 NEWER ST (imported: '1 OLD ST') class=G "
                                      "(imported: 'E') city=KENT (imported: 'AKRON')"}));

  EXPECT_EQ(localRemove(edits, build, "K1AA"),
            (std::vector<std::string>{"K1AA: local edit removed, the imported values are back"}));
  EXPECT_EQ(r.address + "/" + r.city + "/" + r.licenseClass, "1 OLD ST/AKRON/E");
  EXPECT_EQ(r.localChange, 0);
  EXPECT_TRUE(edits.empty());
  EXPECT_EQ(listLocalEdits(edits), (std::vector<std::string>{"no local edits"}));

  // A value a records file gave, in a form an edit may not take, comes back as it was.
  build.records[0].zip = "1234";
  // Written straight into the record, since setFieldValue would refuse 150 for a field that goes
  // to 99. A restore that used the same check would throw.
  build.records[0].expiryYear = 150;
  localSet(edits, build, "K1AA", {{"zip", "12345"}, {"expiry_year", "5"}});
  localRemove(edits, build, "K1AA");
  EXPECT_EQ(r.zip, "1234");
  EXPECT_EQ(r.expiryYear, 150);
  EXPECT_TRUE(edits.empty());
}

// The records are looked at by position: K1AA is at 0 and the three added ones follow in the order
// they were added.
TEST(LocalEditsTest, AddsAndRemovesRecords) {
  BuildInput build;
  build.records = {us("K1AA", "1 OLD ST", 11)};
  std::vector<LocalEdit> edits;
  EXPECT_EQ(localAdd(edits, build, "n0new", {{"last", "Doe"}, {"first", "Jane"}, {"zip", "12345"}}),
            (std::vector<std::string>{"N0NEW: added to the US database: last=DOE first=JANE zip=12345"}));
  // No db is given, so the leading V makes it a VE record, and its zip is checked as a postal code
  // and gets its space.
  localAdd(edits, build, "VA3NEW", {{"zip", "k1a0b1"}});
  // The db assignment, in lower case here, wins over the leading V.
  localAdd(edits, build, "VY1US", {{"db", "us"}});
  ASSERT_EQ(build.records.size(), 4u);
  EXPECT_EQ(build.records[1].localChange, 3);
  EXPECT_EQ(build.records[1].recordNumber, 0);
  EXPECT_EQ(build.records[2].db, Database::kVE);
  EXPECT_EQ(build.records[2].zip, "K1A 0B1");
  EXPECT_EQ(build.records[3].db, Database::kUS);

  // A record added twice, or one the data holds, is refused; local set changes an added one.
  EXPECT_THROW(localAdd(edits, build, "N0NEW", {}), std::runtime_error);
  EXPECT_THROW(localAdd(edits, build, "K1AA", {}), std::runtime_error);
  // A set on an added record must not turn it into an edited one: the mark stays 3 and the edit
  // notes no imported value.
  localSet(edits, build, "N0NEW", {{"city", "Troy"}});
  EXPECT_EQ(build.records[1].localChange, 3);
  EXPECT_EQ(edits[0].fields.back(), (FieldEdit{"city", "TROY", ""}));

  localRemove(edits, build, "N0NEW");
  ASSERT_EQ(build.records.size(), 3u);
  // The erased record stood at 1, so VA3NEW moves up from 2.
  EXPECT_EQ(build.records[1].callsign, "VA3NEW");
  // The first removal took the edit away too, so there is nothing left to remove.
  EXPECT_THROW(localRemove(edits, build, "N0NEW"), std::runtime_error);
  EXPECT_THROW(localSet(edits, build, "W9NONE", {{"city", "X"}}), std::runtime_error);
}

// Each case pairs a bad assignment with a good one to show that a command is done whole or not at
// all.
TEST(LocalEditsTest, RefusesBadFieldsAndValuesLeavingAllAsItWas) {
  static const struct {
    const char* field;
    const char* value;
    const char* message;
  } kCases[] = {
      {"class", "12", "class: '12' is not one letter A to Z or empty"},
      {"middle", "AB", "middle: 'AB' is not one letter or empty"},
      {"state", "OHI", "state: 'OHI' is not two letters or empty"},
      {"zip", "1234", "zip: '1234' is not a zip of five digits or empty"},
      {"birth_year", "1950", "birth_year: '1950' is not two digits or empty"},
      {"birth_day", "400", "birth_day: '400' is not a number from 0 to 366"},
      {"expiry_year", "-1", "expiry_year: '-1' is not a number from 0 to 99"},
      {"previous_callsign", "TOOLONG7", "previous_callsign: 'TOOLONG7' is not a call sign or empty"},
      {"callsign", "K2ZZ",
       "unknown field 'callsign' (fields: class, last, first, middle, address, city, "
       "state, zip, birth_year, birth_day, expiry_day, expiry_year, license_day, "
       "license_year, previous_callsign)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    BuildInput build;
    build.records = {us("K1AA", "1 OLD ST", 11)};
    std::vector<LocalEdit> edits;
    try {
      // The city comes first and is valid, so it has been set in the working copy when the second
      // assignment is refused. AKRON below proves that the copy was dropped.
      localSet(edits, build, "K1AA", {{"city", "KENT"}, {c.field, c.value}});
      FAIL() << "taken";
    } catch (const std::runtime_error& e) {
      // Compares the whole text, so a change in the order of the field table breaks the last case.
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(edits.empty());
    EXPECT_EQ(build.records[0].city, "AKRON");
  }
  // The postal code of a VE record takes the bytes of a birth year: none is taken, from
  // the sysop or the edits file, so that no later build refuses the record.
  BuildInput build;
  build.records = {ve("VE3XY")};
  std::vector<LocalEdit> edits;
  EXPECT_THROW(localSet(edits, build, "VE3XY", {{"birth_year", "61"}}), std::runtime_error);
  // The parser tries each value on a record of the line's database, so the VE rule applies to the
  // file as well.
  EXPECT_THROW(parseLocalEdits("action\tdb\tcallsign\tfield\tvalue\timported\nadd\tVE\tVA3NEW\tbirth_year\t61\t\n",
                               "edits.tsv"),
               std::runtime_error);
  // An empty birth year is fine for VE; only a value is refused.
  localSet(edits, build, "VE3XY", {{"birth_year", ""}});
  EXPECT_EQ(build.records[0].birthYear, "");

  EXPECT_THROW(parseAssignments({"city"}), std::runtime_error);
  // The field name is put in lower case, and just the first equals sign splits the word.
  EXPECT_EQ(parseAssignments({"City=A=B"}), (Assignments{{"city", "A=B"}}));
}

TEST(LocalEditsTest, FileRoundTripAndBadFiles) {
  TempDir tmp;
  PosixFileSystem files;
  // Three shapes of an edit: a set with an empty value, which must not be mistaken for a line
  // without a field, an add without any field, which is written as a line of its own, and an add
  // with one.
  std::vector<LocalEdit> edits = {
      {false, Database::kUS, "K1AA", {{"address", "12 NEW ST", "1 OLD ST"}, {"class", "", "E"}}},
      {true, Database::kVE, "VA3NEW", {}},
      {true, Database::kUS, "N0NEW", {{"last", "DOE", ""}}},
  };
  writeFile(tmp / "edits.tsv", localEditsText(edits));
  // Compares whole edits, so the order of edits and fields and the imported values must survive
  // too.
  EXPECT_EQ(readLocalEdits(files, tmp / "edits.tsv"), edits);
  EXPECT_TRUE(readLocalEdits(files, tmp / "missing.tsv").empty());
  EXPECT_TRUE(parseLocalEdits("", "empty.tsv").empty());
  // Carriage returns at a line's end are not part of its last value.
  EXPECT_EQ(parseLocalEdits("action\tdb\tcallsign\tfield\tvalue\timported\r\r\n"
                            "set\tUS\tK1AA\tclass\t\tE\r\r\r\n",
                            "dos.tsv"),
            (std::vector<LocalEdit>{{false, Database::kUS, "K1AA", {{"class", "", "E"}}}}));

  static const struct {
    const char* text;
    const char* message;
  } kBad[] = {
      {"callsign\tfield\n", ":1: not a local edits file"},
      {"action\tdb\tcallsign\tfield\tvalue\timported\nset\tUS\tK1AA\tcity\n", ":2: 4 fields, expected 6"},
      {"action\tdb\tcallsign\tfield\tvalue\timported\ndrop\tUS\tK1AA\tcity\tX\t\n", ":2: action 'drop'"},
      {"action\tdb\tcallsign\tfield\tvalue\timported\nset\tUK\tK1AA\tcity\tX\t\n", ":2: database 'UK'"},
      {"action\tdb\tcallsign\tfield\tvalue\timported\nset\tUS\tK1AA\tzip\tX\t\n", ":2: zip: 'X'"},
      {"action\tdb\tcallsign\tfield\tvalue\timported\nset\tUS\tK1AA\tcity\tX\t\nadd\tUS\tK1AA\tlast\tY\t\n",
       ":3: K1AA is both set and added"},
  };
  for (const auto& c : kBad) {
    SCOPED_TRACE(c.text);
    writeFile(tmp / "bad.tsv", c.text);
    try {
      readLocalEdits(files, tmp / "bad.tsv");
      FAIL() << "read";
    } catch (const std::runtime_error& e) {
      // Looks for the path and the start of the message only, as some of the messages go on, for
      // instance with the expected header.
      EXPECT_NE(std::string(e.what()).find((tmp / "bad.tsv").string() + c.message), std::string::npos) << e.what();
    }
  }
}

// The four edits take the four ways through applyLocalEdits: a set whose record is there, a set
// whose record is gone, an add that is new and an add that the import holds as well.
TEST(LocalEditsTest, AppliesAfterAReimport) {
  std::vector<LocalEdit> edits = {
      {false, Database::kUS, "K1AA", {{"address", "12 NEW ST", "1 OLD ST"}}},
      {false, Database::kUS, "K9GONE", {{"city", "X", "Y"}}},
      {true, Database::kUS, "N0NEW", {{"last", "DOE", ""}}},
      {true, Database::kUS, "K2BB", {{"last", "LOCAL", ""}}},
  };
  // The new import moved K1AA elsewhere and now holds K2BB.
  std::vector<Record> records = {us("K1AA", "3 MOVED AVE", 11), us("K2BB", "2 ST", 22)};
  std::vector<std::string> notes = applyLocalEdits(edits, records);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "K9GONE: not in the imported data; its local edit is kept for later imports",
                       "K2BB: added here and now imported too; the added record is served (after samdb local "
                       "remove K2BB, the next import serves the imported one)"}));
  // Two imported records and N0NEW. K2BB was replaced in its place and K9GONE adds nothing.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].address, "12 NEW ST");
  EXPECT_EQ(records[0].localChange, 1);
  // A set edit changes fields of the imported record in place, so its record number survives.
  EXPECT_EQ(records[0].recordNumber, 11);
  // Refreshed from 1 OLD ST, so that a removal now would give the address of the latest import.
  EXPECT_EQ(edits[0].fields[0].imported, "3 MOVED AVE");
  // Without a record there is nothing new to note, and the old imported value stays.
  EXPECT_EQ(edits[1].fields[0].imported, "Y");
  EXPECT_EQ(records[1].last, "LOCAL");
  EXPECT_EQ(records[1].localChange, 3);
  EXPECT_EQ(records[2].callsign, "N0NEW");
  EXPECT_EQ(records[2].localChange, 3);
}

}  // namespace
}  // namespace samdb
