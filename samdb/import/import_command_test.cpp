/*
 * Runs imports, builds and local edits end to end on real files in a temporary folder, then checks
 * both what they print and what the data folder serves. The fixture writes one small weekly dump;
 * a test alters the options or adds sources, runs the command, and reads the result back through
 * loadBuildInput or Store. Tests of refusals take a snapshot of the folder first and compare it
 * afterwards, so a half-written build would show. GoogleTest makes a new fixture for each test, so
 * SetUp runs before each one.
 */
#include "samdb/import/import_command.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "samdb/build/build.h"
#include "samdb/folder/store.h"
#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::am;
using testing::en;
using testing::hd;
using testing::Person;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;

// The zip 62701 is the one that counties.tsv and gazetteer.txt list, so a record made from this
// person can be given a county and a point.
Person person(const std::string& last, const std::string& street) {
  return Person{last, "PAT", "", "", street, "SPRINGFIELD", "IL", "62701"};
}

// A data folder built from a small weekly dump, and the verbs of the tests.
class ImportCommandTest : public ::testing::Test {
 protected:
  // Licences 1 and 2 are active and 3 has expired. The AM row of licence 1 names W1OLD as its
  // previous call sign, which makes a call change from W1OLD to K1AA.
  void SetUp() override {
    writeFile(tmp_ / "weekly/HD.dat", hd("1", "K1AA", "A", "01/01/2020") + hd("2", "K1AB", "A", "01/01/2020") +
                                          hd("3", "W1OLD", "E", "01/01/2000"));
    writeFile(tmp_ / "weekly/EN.dat", en("1", "", person("ONE", "1 OLD ST")) + en("2", "", person("TWO", "2 ST")) +
                                          en("3", "", person("THREE", "3 ST")));
    writeFile(tmp_ / "weekly/AM.dat", am("1", "", "E", "W1OLD") + am("2", "", "T") + am("3", "", "G"));
    writeFile(tmp_ / "counties.tsv", "62701\tSangamon\n");
    writeFile(tmp_ / "gazetteer.txt", "GEOID\tINTPTLAT\tINTPTLONG\n62701\t39.7817\t-89.6501\n");
  }

  // Options for a test to copy and alter. They name the same data folder each time, so a second
  // import in one test replaces the build of the first.
  ImportOptions weekly() const {
    ImportOptions o;
    o.sources = {tmp_ / "weekly"};
    o.out = data();
    o.counties = tmp_ / "counties.tsv";
    o.gazetteer = tmp_ / "gazetteer.txt";
    o.edition = "JAN 2026";
    return o;
  }
  fs::path data() const { return tmp_ / "data"; }

  // Both streams come back as one text, the normal output first, so a test can search either.
  std::string import(const ImportOptions& o) {
    std::ostringstream out, err;
    runImport(o, out, err, false, files_);
    return out.str() + err.str();
  }
  std::string local(LocalAction action, const std::string& call, const std::vector<std::string>& fields = {}) {
    std::ostringstream out;
    runLocal(action, data(), call, fields, testing::noReload(), out, files_);
    return out.str();
  }
  // Reads the folder again on each call, so a test sees the latest change. The reference points
  // into build_.records and dies with the next call, so finish with one record before asking for
  // another. A call sign that is not found throws, which also serves to show that a record is
  // gone.
  const Record& served(const std::string& call) {
    build_ = loadBuildInput(data() / "sam.db");
    for (const Record& r : build_.records)
      if (r.callsign == call) return r;
    throw std::runtime_error(call + " not served");
  }
  std::map<std::string, std::string> snapshot() const { return testing::folderFiles(data()); }

  PosixFileSystem files_;
  TempDir tmp_;
  BuildInput build_;
};

TEST_F(ImportCommandTest, BuildsTheDataFolder) {
  std::string text = import(weekly());
  EXPECT_NE(text.find("FCC: 3 licences, 2 active; 2 records (one per call sign with an active licence), "
                      "1 call sign without one left out, 1 call change\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("counties: 1 zip code\n  zip points: 1 zip area\n  source files: no lines skipped\n"),
            std::string::npos)
      << text;
  const Record& r = served("K1AA");
  EXPECT_EQ(r.recordNumber, 1);
  EXPECT_EQ(r.previousCallsign, "W1OLD");
  // The grant date 01/01/2020 is kept as day 1 of year 120, counted from 1900.
  EXPECT_EQ(r.licenseDay, 1);
  EXPECT_EQ(r.licenseYear, 120);
  // build_ is what served() loaded above, so these checks depend on that call.
  EXPECT_EQ(build_.counties.size(), 1u);
  EXPECT_EQ(build_.edition.substr(0, 8), "JAN 2026");
  // The first two digits of a zip code choose its index file: 62701 falls in ZI.62.
  EXPECT_TRUE(fs::exists(data() / "ZI.62"));
  Store store(data() / "sam.db");
  EXPECT_EQ(store.newCallsign("W1OLD"), "K1AA");
  EXPECT_EQ(store.county("62701"), "SANGAMON");
  // Coordinates are whole millionths of a degree: 39.7817 becomes 39781700.
  EXPECT_EQ(store.location(Database::kUS, "K1AA", "62701")->point, (GeoPoint{39781700, -89650100}));
}

TEST_F(ImportCommandTest, LocalEditsSurviveAReimport) {
  import(weekly());
  EXPECT_EQ(local(LocalAction::kSet, "K1AA", {"address=9 Local Rd"}),
            "K1AA: address set to '9 LOCAL RD' (was '1 OLD ST')\n" + data().string() + " changed\n");
  EXPECT_EQ(local(LocalAction::kAdd, "N0NEW", {"last=Doe", "zip=62701"}),
            "N0NEW: added to the US database: last=DOE zip=62701\n" + data().string() + " changed\n");
  EXPECT_EQ(served("K1AA").address, "9 LOCAL RD");
  // localChange tells the kinds apart: 1 for an edited record, 3 for an added one, and 0 for an
  // untouched one such as K1AB below.
  EXPECT_EQ(served("K1AA").localChange, 1);
  EXPECT_EQ(served("N0NEW").localChange, 3);

  // The next import moves K1AA: the local address stays, the imported one is noted.
  writeFile(tmp_ / "mon/EN.dat", en("1", "", person("ONE", "5 MOVED AVE")));
  ImportOptions o = weekly();
  // The daily source follows the weekly one and holds just an EN row, so the call sign and status
  // of licence 1 still come from the weekly dump.
  o.sources.push_back(tmp_ / "mon");
  import(o);
  EXPECT_EQ(served("K1AA").address, "9 LOCAL RD");
  EXPECT_EQ(served("K1AA").localChange, 1);
  EXPECT_EQ(served("N0NEW").last, "DOE");
  EXPECT_EQ(served("K1AB").localChange, 0);
  EXPECT_EQ(
      local(LocalAction::kList, ""),
      "K1AA (US) edited: address=9 LOCAL RD (imported: '5 MOVED AVE')\nN0NEW (US) added: last=DOE zip=62701\n");

  // Removing an edit uncovers the address last imported, not the 1 OLD ST that the edit first
  // replaced. An added record has no imported one behind it, so it goes altogether.
  local(LocalAction::kRemove, "K1AA");
  local(LocalAction::kRemove, "N0NEW");
  EXPECT_EQ(served("K1AA").address, "5 MOVED AVE");
  EXPECT_EQ(served("K1AA").localChange, 0);
  EXPECT_THROW(served("N0NEW"), std::runtime_error);
  EXPECT_EQ(local(LocalAction::kList, ""), "no local edits\n");
}

TEST_F(ImportCommandTest, AFailedImportLeavesTheOldBuild) {
  import(weekly());
  // The edit is made before the snapshot, so the comparison also shows that local edits outlive a
  // failed import.
  local(LocalAction::kSet, "K1AB", {"city=Kent"});
  const auto before = snapshot();

  writeFile(tmp_ / "bad_canada.txt", "callsign;first_name\nVE3AA;X\n");
  writeZip(tmp_ / "no_en.zip", {{"HD.dat", hd("1", "K1AA", "A", "")}, {"AM.dat", am("1", "", "E")}});
  std::string zip = readFile(tmp_ / "no_en.zip");
  // Half of the archive is lost, and with it the central directory that a zip keeps at its end.
  writeFile(tmp_ / "cut.zip", zip.substr(0, zip.size() / 2));

  static const struct {
    const char* name;
    // A plain function pointer will do because the lambdas capture nothing; the temporary folder
    // reaches them as an argument.
    void (*change)(ImportOptions&, const fs::path&);
  } kCases[] = {
      {"Canadian header", [](ImportOptions& o, const fs::path& t) { o.canada = t / "bad_canada.txt"; }},
      {"weekly without EN", [](ImportOptions& o, const fs::path& t) { o.sources = {t / "no_en.zip"}; }},
      {"cut daily zip", [](ImportOptions& o, const fs::path& t) { o.sources.push_back(t / "cut.zip"); }},
      {"missing daily", [](ImportOptions& o, const fs::path& t) { o.sources.push_back(t / "tue.zip"); }},
      {"edition too long", [](ImportOptions& o, const fs::path&) { o.edition = "JANUARY 2026"; }},
      {"no Gazetteer file", [](ImportOptions& o, const fs::path& t) { o.gazetteer = t / "counties.tsv"; }},
  };
  // Each case starts from fresh weekly options, so one thing is wrong at a time. No tue.zip is
  // ever written, and JANUARY 2026 has 12 characters where the accepted JAN 2026 has 8.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ImportOptions o = weekly();
    c.change(o, tmp_.path());
    EXPECT_THROW(import(o), std::runtime_error);
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_THROW(local(LocalAction::kSet, "K1AB", {"zip=1"}), std::runtime_error);
  EXPECT_EQ(snapshot(), before);
}

// A build, import, update or local edit that would serve no records, or fewer than half
// of those served, is refused with both counts and leaves the folder as it was, unless
// allowed; a first build into an empty folder is never refused.
TEST_F(ImportCommandTest, RefusesToShrinkTheServedRecordsUnlessAllowed) {
  // The HD, EN and AM rows of five active licences, K1AB to K1AF.
  std::string rows[3];
  for (int k = 1; k <= 5; ++k) {
    std::string usi = std::to_string(k), call = "K1A" + std::string(1, static_cast<char>('A' + k));
    rows[0] += hd(usi, call, "A", "01/01/2020");
    rows[1] += en(usi, "", person("P" + usi, usi + " ST"));
    rows[2] += am(usi, "", "E");
  }
  writeZip(tmp_ / "five.zip", {{"HD.dat", rows[0]}, {"EN.dat", rows[1]}, {"AM.dat", rows[2]}});
  writeZip(tmp_ / "empty.zip", {{"HD.dat", ""}, {"EN.dat", ""}, {"AM.dat", ""}});
  // The five HD rows are equally long, so two fifths of their text is exactly two rows. EN and AM
  // rows alone make no record, which leaves 2 served, fewer than half of 5.
  writeZip(tmp_ / "cut.zip",
           {{"HD.dat", rows[0].substr(0, rows[0].size() * 2 / 5)}, {"EN.dat", rows[1]}, {"AM.dat", rows[2]}});
  // Cancelling licences 1 to 3 leaves K1AE and K1AF, again 2 of 5.
  writeZip(tmp_ / "cancel.zip",
           {{"HD.dat", hd("1", "K1AB", "C", "01/01/2020") + hd("2", "K1AC", "C", "01/01/2020") +
                           hd("3", "K1AD", "C", "01/01/2020")}});
  const std::string header =
      "db\tcallsign\tclass\tlast\tfirst\tmiddle\taddress\tcity\tstate\tzip\tbirth_year\tbirth_day\t"
      "expiry_day\texpiry_year\tlicense_day\tlicense_year\tlocal_change\tprevious_callsign\n";
  writeFile(tmp_ / "header-only.tsv", header);
  ImportOptions o = weekly();
  o.sources = {tmp_ / "five.zip"};
  import(o);
  const auto before = snapshot();

  auto importing = [this](const char* source, bool update) {
    // The inner lambda copies source and update, since the arguments are gone by the time a case
    // runs.
    return [this, source, update](bool allow) {
      ImportOptions i = weekly();
      i.sources = {tmp_ / source};
      if (update) i.counties.clear();
      i.update = update;
      i.allowShrink = allow;
      import(i);
    };
  };
  const struct {
    const char* name;
    int64_t served;  // by the new build
    // These cases capture the fixture, which a plain function pointer could not hold.
    std::function<void(bool allow)> run;
  } kCases[] = {
      {"build of a header-only file", 0,
       [this](bool allow) { buildFromFiles(tmp_ / "header-only.tsv", {}, "", data(), files_, allow); }},
      {"import of empty files", 0, importing("empty.zip", false)},
      {"import of a cut dump", 2, importing("cut.zip", false)},
      {"update", 2, importing("cancel.zip", true)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.run(false);
      ADD_FAILURE() << "not refused";
    } catch (const ShrinkRefused& e) {
      // Another type of exception would not be caught here and would fail the test.
      EXPECT_EQ(std::string(e.what()),
                data().string() + ": refused: the new build would serve " + std::to_string(c.served) +
                    " records where the one it replaces serves 5 "
                    "records (fewer than half: a source cut short or empty?); the folder is "
                    "as it was; add --allow-shrink to replace it all the same");
    }
    EXPECT_EQ(snapshot(), before);
  }
  // Allowed, the last one replaces the build.
  kCases[3].run(true);
  // The refusals left all five records in place, so the three cancellations bring the count to 2.
  EXPECT_EQ(Store(data() / kDatabaseFile).count(Database::kUS), 2);

  // A local edit that takes away the one record of a folder.
  const fs::path small = tmp_ / "small";
  buildFromFiles(tmp_ / "header-only.tsv", {}, "", small, files_);
  std::ostringstream out;
  runLocal(LocalAction::kAdd, small, "N0NEW", {"last=Doe"}, testing::noReload(), out, files_);
  const auto one = testing::folderFiles(small);
  LocalOptions options = testing::noReload();
  // Going from 1 record to 0 is refused too; the same call goes through once allowShrink is set.
  EXPECT_THROW(runLocal(LocalAction::kRemove, small, "N0NEW", {}, options, out, files_), ShrinkRefused);
  EXPECT_EQ(testing::folderFiles(small), one);
  options.allowShrink = true;
  runLocal(LocalAction::kRemove, small, "N0NEW", {}, options, out, files_);
  EXPECT_EQ(Store(small / kDatabaseFile).count(Database::kUS), 0);
}

TEST_F(ImportCommandTest, ImportsTheCanadianListBesideTheFccData) {
  writeFile(tmp_ / "amateur_delim.txt",
            "callsign;first_name;surname;address_line;city;prov_cd;postal_code;qual_a;qual_b;qual_c;qual_d;qual_e;"
            "club_name;club_name_2;club_address;club_city;club_prov_cd;club_postal_code\r\n"
            "VE3ZZ;ANN;ROY;1 KING;OTTAWA;ON;K1A0B1;A;;;D;;;;;;;\r\n");
  ImportOptions o = weekly();
  o.canada = tmp_ / "amateur_delim.txt";
  EXPECT_NE(import(o).find("Canada: 1 record\n"), std::string::npos);
  const Record& r = served("VE3ZZ");
  EXPECT_EQ(r.db, Database::kVE);
  // The space is put in by the import: the file has K1A0B1. The row brings no licence identifier,
  // so the record is numbered from kFirstBuildNumber up.
  EXPECT_EQ(r.zip, "K1A 0B1");
  EXPECT_GE(r.recordNumber, kFirstBuildNumber);
  // This call loads build_ again, so it has to follow the last use of r.
  EXPECT_EQ(served("K1AA").db, Database::kUS);
}

}  // namespace
}  // namespace samdb
