// Daily files applied to an earlier import must serve what a full import of the weekly
// dump and the same daily files serves.

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "samdb/folder/data_folder.h"
#include "samdb/folder/store.h"
#include "samdb/import/import_command.h"
#include "samdb/import/import_test_util.h"

namespace samdb {
namespace {

namespace fs = std::filesystem;
using testing::am;
using testing::en;
using testing::hd;
using testing::Person;
using testing::readFile;
using testing::servedAnswers;
using testing::TempDir;
using testing::writeFile;
using testing::writeZip;

// First name, city and state are the same for each licensee, so rows differ only in what a test
// passes. The default zip 62701 is one that writeGazetteer() gives a point.
Person person(const std::string& last, const std::string& street, const std::string& zip = "62701") {
  return Person{last, "PAT", "Q", "", street, "SPRINGFIELD", "IL", zip};
}

// The counts file of a daily file made on that day of 2027.
std::string made(const std::string& day) { return "File Creation Date: " + day + " 20:00:00 EST 2027\r\n"; }

// GoogleTest makes a new fixture for each test, so each starts with its own folder holding the
// weekly dump, two daily files and a Gazetteer file, but no import. The tests run the imports
// themselves, through options() and import().
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Licences 1 to 6 and 20 leave a gap in the numbers, so that licences new in a daily file (7,
    // 8, 9 and later 15) fall between ones imported earlier.
    writeFile(tmp_ / "weekly/HD.dat",
              hd("1", "K1AA", "A", "01/01/2020", "01/01/2030") + hd("2", "K1AB", "A", "01/01/2020") +
                  hd("3", "W1OLD", "E", "01/01/2000") + hd("4", "K1GONE", "A", "02/02/2019") +
                  hd("5", "K1RE", "A", "03/03/2010") + hd("6", "N1FIVE", "A", "04/04/2021") +
                  hd("20", "K1TW", "A", "05/05/2022"));
    writeFile(tmp_ / "weekly/EN.dat",
              en("1", "", person("ONE", "1 OLD ST")) + en("2", "", person("TWO", "2 ST")) +
                  en("3", "", person("THREE", "3 ST")) + en("4", "", person("FOUR", "4 ST", "10001")) +
                  en("5", "", person("FIVE", "5 ST")) + en("6", "", person("FIVE", "6 ST")) +
                  en("20", "", person("TWENTY", "20 ST")));
    // Licence 1, K1AA, names W1OLD as its earlier call. Licence 9 of the Monday file names it too,
    // so the update has to settle a rivalry between an old licence and a new one.
    writeFile(tmp_ / "weekly/AM.dat", am("1", "", "E", "W1OLD") + am("2", "", "T") + am("3", "", "G") +
                                          am("4", "", "G") + am("5", "", "A") + am("6", "", "E") +
                                          am("20", "", "E"));
    // The daily file: K1AB moves, K1GONE is cancelled, K1RE is reissued to a new
    // licensee, N1NEW is new and was N1WAS, N1NINE is new and now the call W1OLD leads
    // to, N1FIVE gets a grant date.
    writeZip(tmp_ / "mon.zip",
             {{"HD.dat", hd("4", "K1GONE", "C", "02/02/2019") + hd("7", "K1RE", "A", "05/05/2026") +
                             hd("8", "N1NEW", "A", "05/05/2026") + hd("6", "N1FIVE", "A", "06/06/2026") +
                             hd("9", "N1NINE", "A", "07/07/2026")},
              {"EN.dat", en("2", "", person("TWO", "22 NEW RD", "30301")) + en("7", "", person("ABLE", "7 ST")) +
                             en("8", "", person("NEW", "8 ST"))},
              {"AM.dat", am("7", "", "T") + am("8", "", "E", "N1WAS") + am("9", "", "E", "W1OLD")},
              {"counts", made("Mon Jan 05")}});
    // Licence 8 is new in mon.zip and changed again here, so the result depends on Monday being
    // applied before Tuesday. Its zip 60601 is the one without a point.
    writeZip(tmp_ / "tue.zip",
             {{"EN.dat", en("8", "", person("NEWER", "8 ST", "60601"))}, {"counts", made("Tue Jan 06")}});
    writeGazetteer(tmp_ / "gazetteer.txt", 0);
  }

  // An update is given no Gazetteer file unless a test sets one afterwards, so by default the zip
  // points have to come from the folder itself.
  ImportOptions options(const fs::path& out, std::vector<fs::path> sources, bool update = false) const {
    ImportOptions o;
    o.sources = std::move(sources);
    o.out = out;
    o.edition = "JAN 2026";
    o.update = update;
    if (!update) o.gazetteer = tmp_ / "gazetteer.txt";
    return o;
  }
  // A Gazetteer file of the zips of the licences but one (60601), points `shift` apart.
  void writeGazetteer(const fs::path& file, int shift) {
    std::string text = "GEOID\tALAND\tINTPTLAT\tINTPTLONG \n";
    // The zip becomes the decimals of the latitude: 62701 with shift 0 gives 30.62701 and -80.5,
    // which the tests expect as GeoPoint{30627010, -80500000}. A point thus tells both its zip and
    // the file it came from.
    for (const char* zip : {"10001", "30301", "62701"})
      text += std::string(zip) + "\t1\t" + std::to_string(30 + shift) + "." + zip + "\t-" +
              std::to_string(80 + shift) + ".5\n";
    writeFile(file, text);
  }
  // Gives what was printed to both streams, one after the other, so a test can search for a line
  // without knowing its stream. Exceptions of runImport() pass through to the test.
  std::string import(const ImportOptions& o) {
    std::ostringstream out, err;
    runImport(o, out, err, false, files_);
    return out.str() + err.str();
  }
  // The K1AB edit touches the city alone, while mon.zip changes the street and zip of that
  // licence; both changes have to show in the result. The values are given in mixed case and
  // expected back in capitals.
  void localEdits(const fs::path& dir) {
    std::ostringstream out;
    runLocal(LocalAction::kSet, dir, "K1AB", {"city=Kent"}, testing::noReload(), out, files_);
    runLocal(LocalAction::kSet, dir, "K1AA", {"last=Local"}, testing::noReload(), out, files_);
    runLocal(LocalAction::kAdd, dir, "N0ADD", {"last=Doe", "zip=62701"}, testing::noReload(), out, files_);
  }
  PosixFileSystem files_;
  TempDir tmp_;
};

TEST_F(UpdateTest, ServesWhatAFullImportServes) {
  const fs::path updated = tmp_ / "updated", full = tmp_ / "full";
  import(options(updated, {tmp_ / "weekly"}));
  // The edits are made before the update, so it has to carry them over to the records it changes
  // as well as to those it leaves alone.
  localEdits(updated);
  std::string text = import(options(updated, {tmp_ / "mon.zip", tmp_ / "tue.zip"}, true));
  EXPECT_NE(text.find("updated in"), std::string::npos) << text;

  fs::create_directories(full);
  // The full folder holds just the edits file when its import starts, so the same edits must be
  // put on records built from the sources alone.
  fs::copy_file(updated / kLocalEditsFile, full / kLocalEditsFile);
  import(options(full, {tmp_ / "weekly", tmp_ / "mon.zip", tmp_ / "tue.zip"}));

  EXPECT_EQ(servedAnswers(updated), servedAnswers(full));
  EXPECT_EQ(readFile(updated / kLocalEditsFile), readFile(full / kLocalEditsFile));

  // The checks from here on name expected values, since two folders that are wrong in the same way
  // would still compare equal.
  Store store(updated / "sam.db");
  EXPECT_FALSE(store.recordByCallsign("K1GONE"));
  EXPECT_EQ(store.newCallsign("N1WAS"), "N1NEW");
  // K1AA, granted 01/01/2020, led from W1OLD before; N1NINE, granted 07/07/2026, takes its place.
  EXPECT_EQ(store.newCallsign("W1OLD"), "N1NINE");
  BuildInput served = loadBuildInput(updated / "sam.db");
  std::map<std::string, Record> byCall;
  for (const Record& r : served.records) byCall[r.callsign] = r;
  // Licences 5 and 7 both have status A for K1RE. Number 7, granted in 2026, is served rather than
  // number 5 of 2010.
  EXPECT_EQ(byCall["K1RE"].recordNumber, 7);
  EXPECT_EQ(byCall["K1RE"].last, "ABLE");
  EXPECT_EQ(byCall["K1AB"].address, "22 NEW RD");
  EXPECT_EQ(byCall["K1AB"].city, "KENT");
  // A changed record is expected to carry 1, and the added N0ADD below carries 3.
  EXPECT_EQ(byCall["K1AB"].localChange, 1);
  EXPECT_EQ(byCall["K1AA"].last, "LOCAL");
  EXPECT_EQ(byCall["N1NEW"].last, "NEWER");
  EXPECT_EQ(byCall["N0ADD"].localChange, 3);
  // The points of the full import stay: K1AB's new zip has its point, N1NEW's none.
  EXPECT_EQ(store.location(Database::kUS, "K1AB", "30301")->point, (GeoPoint{30303010, -80500000}));
  // N0ADD is in no source file; it gets its point through the zip typed in the local edit.
  EXPECT_EQ(store.location(Database::kUS, "N0ADD", "62701")->point, (GeoPoint{30627010, -80500000}));
  EXPECT_FALSE(store.location(Database::kUS, "N1NEW", "60601"));

  // A second update on top of the first one; licences new to each fall between earlier
  // ones. Its choice goes through scratch runs of a few licences each.
  writeZip(tmp_ / "wed.zip",
           {{"HD.dat", hd("7", "K1RE", "C", "05/05/2026") + hd("15", "N1MID", "A", "08/08/2026")},
            {"EN.dat", en("8", "", person("NEWEST", "8 ST")) + en("15", "", person("MIDDLE", "15 ST"))},
            {"counts", made("Wed Jan 07")}});
  ImportOptions wednesday = options(updated, {tmp_ / "wed.zip"}, true);
  // A tiny limit makes a handful of licences enough to reach the scratch runs, which a test this
  // small would otherwise hardly need.
  wednesday.sortMemory = 64;
  import(wednesday);
  import(options(full, {tmp_ / "weekly", tmp_ / "mon.zip", tmp_ / "tue.zip", tmp_ / "wed.zip"}));
  // Wednesday cancels licence 7, while licence 5 of the same call K1RE still has its weekly status
  // A, and it moves N1NEW from 60601 to 62701, a zip with a point. Both ways of importing must
  // settle these alike.
  EXPECT_EQ(servedAnswers(updated), servedAnswers(full));
  EXPECT_TRUE(Store(updated / "sam.db").recordByCallsign("N1MID"));
}

TEST_F(UpdateTest, RefusedWithoutAnEarlierImportAndHarmlessWhenItFails) {
  const fs::path dir = tmp_ / "data";
  // The message is checked along with the type, because other failures throw std::runtime_error
  // too.
  try {
    import(options(dir, {tmp_ / "mon.zip"}, true));
    ADD_FAILURE() << "an update of an empty folder was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("holds no earlier import"), std::string::npos) << e.what();
  }
  // A folder with only the Canadian list has no licences to update.
  writeFile(tmp_ / "amateur_delim.txt",
            "callsign;first_name;surname;address_line;city;prov_cd;postal_code;qual_a;qual_b;qual_c;qual_d;qual_e;"
            "club_name;club_name_2;club_address;club_city;club_prov_cd;club_postal_code\n"
            "VA3AAA;JO;SMITH;1 RUE;OTTAWA;ON;K1A0B1;A;;;;;;;;;;\n");
  // No sources and no update: the folder gets a database from the Canadian list alone, so the
  // refusal below cannot rest on the folder being empty.
  ImportOptions canada = options(dir, {});
  canada.canada = tmp_ / "amateur_delim.txt";
  import(canada);
  EXPECT_THROW(import(options(dir, {tmp_ / "mon.zip"}, true)), std::runtime_error);

  import(options(dir, {tmp_ / "weekly"}));
  // Taken once for all the cases: each failed run must leave these bytes as they are, so the next
  // case starts from the same folder.
  const auto before = testing::folderFiles(dir);
  std::string zip = readFile(tmp_ / "mon.zip");
  // A zip file keeps its central directory at the end, so the first half lacks it.
  writeFile(tmp_ / "cut.zip", zip.substr(0, zip.size() / 2));
  static const struct {
    const char* name;
    // A plain function pointer takes only lambdas without captures, hence the temporary folder is
    // handed in as an argument.
    void (*change)(ImportOptions&, const fs::path&);
  } kCases[] = {
      {"cut daily zip", [](ImportOptions& o, const fs::path& t) { o.sources.push_back(t / "cut.zip"); }},
      {"missing daily", [](ImportOptions& o, const fs::path& t) { o.sources.push_back(t / "thu.zip"); }},
      {"edition too long", [](ImportOptions& o, const fs::path&) { o.edition = "JANUARY 2026"; }},
      {"with --counties", [](ImportOptions& o, const fs::path& t) { o.counties = t / "counties.tsv"; }},
      {"a file that is no Gazetteer",
       [](ImportOptions& o, const fs::path& t) { o.gazetteer = t / "weekly/HD.dat"; }},
      {"a missing Gazetteer", [](ImportOptions& o, const fs::path& t) { o.gazetteer = t / "none.txt"; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an update with a good daily file and spoils one thing, so the failure
    // comes from that change. The cut and missing files are added after mon.zip, so a good first
    // source must not leave traces either.
    ImportOptions o = options(dir, {tmp_ / "mon.zip"}, true);
    c.change(o, tmp_.path());
    EXPECT_THROW(import(o), std::runtime_error);
    EXPECT_EQ(testing::folderFiles(dir), before);
  }
  // A licence file that does not belong to the build is refused.
  writeFile(dir / kChangedLicencesFile, readFile(dir / kChangedLicencesFile).substr(0, 40));
  // This check comes last because it damages the folder that the cases above compare with
  // `before`.
  EXPECT_THROW(import(options(dir, {tmp_ / "mon.zip"}, true)), std::runtime_error);
}

// An update given a Gazetteer file takes its points, one that gives none keeps the
// folder's; without one the points stay as they are.
TEST_F(UpdateTest, AGazetteerFileGivenReplacesTheZipPoints) {
  const fs::path dir = tmp_ / "data";
  import(options(dir, {tmp_ / "weekly"}));
  // Opens the database anew on each call, so it reads what the latest import put in place.
  auto pointOfK1AA = [&] { return Store(dir / "sam.db").location(Database::kUS, "K1AA", "62701")->point; };
  EXPECT_EQ(pointOfK1AA(), (GeoPoint{30627010, -80500000}));

  writeGazetteer(tmp_ / "newer.txt", 1);
  ImportOptions o = options(dir, {tmp_ / "mon.zip"}, true);
  o.gazetteer = tmp_ / "newer.txt";
  EXPECT_NE(import(o).find("  zip points: 3 zip areas\n"), std::string::npos);
  // Shift 1 moves 30.62701, -80.5 to 31.62701, -81.5, so the old and new points cannot be
  // confused.
  EXPECT_EQ(pointOfK1AA(), (GeoPoint{31627010, -81500000}));

  // The longitude column is misnamed. Unlike the file that is no Gazetteer at all, this one is
  // reported and skipped while the update goes on.
  writeFile(tmp_ / "renamed.txt", "GEOID\tINTPTLAT\tINTPTLON\n62701\t1\t1\n");
  o = options(dir, {tmp_ / "tue.zip"}, true);
  o.gazetteer = tmp_ / "renamed.txt";
  std::string text = import(o);
  EXPECT_NE(text.find("renamed.txt:1: the header lacks the column INTPTLONG, skipped\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  zip points: 0 zip areas in the Gazetteer file: the points stay as they were\n"),
            std::string::npos)
      << text;
  // The points kept are those of newer.txt, from the update before, and not those of the first
  // import.
  EXPECT_EQ(pointOfK1AA(), (GeoPoint{31627010, -81500000}));
}

}  // namespace
}  // namespace samdb
