/*
 * Checks the HTTP answers against a small data folder that is built once and then read through the
 * same calls the server makes. Fixture records go through buildDataFolder into sam.db and the zip
 * files. Each test opens its own Store on that folder, reads the BuildData, wraps both in a Source
 * with a fixed year and passes hand-made requests to handle(). The records differ in one or two
 * points each, so an expected value can be traced to the record that causes it; changing a record
 * can shift the counts, orders and listings that other tests expect. The time text is tested
 * apart, without a folder.
 */
#include "samdb/http/api.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "samdb/build/build.h"
#include "samdb/folder/test_support.h"

namespace samdb::http {
namespace {

using Json = nlohmann::json;
using samdb::testing::person;

// Days count from 1 within their year, and licence and expiry years are given without the century.
// Birth day 362 of "67" reads back as 1967-12-28, licence day 218 of 96 as 1996-08-05 (a leap
// year), and expiry day 308 of 29 as 2029-11-04.
Record dated(Record r, std::string birthYear, int birthDay, int licenseDay, int licenseYear, int expiryDay,
             int expiryYear) {
  r.birthYear = std::move(birthYear);
  r.birthDay = birthDay;
  r.licenseDay = licenseDay;
  r.licenseYear = licenseYear;
  r.expiryDay = expiryDay;
  r.expiryYear = expiryYear;
  return r;
}

// The folder belongs to the suite and the Store to one test. Tests share the files on disk, so a
// test that wrote to them would change what later ones see.
class ApiTest : public ::testing::Test {
 protected:
  // Must finish before the first SetUp, which opens the sam.db written here.
  static void SetUpTestSuite() {
    dir_ = new samdb::testing::TempDir;
    BuildInput input;
    Record jane = dated(person("N0CALL", "DOE", "JANE", "Q"), "67", 362, 218, 96, 308, 29);
    // Expiry day 0 beside a real year, 31, shows that the day alone is enough to leave the expiry
    // date out.
    Record john = dated(person("K0DOE", "DOE", "JOHN"), "69", 60, 58, 81, 0, 31);
    john.licenseClass = 'G';
    // Has full birth and licence data but a zip found in neither table below, so the shortened
    // birth and the null dates in its answer come from the missing county, not from missing data.
    Record nocounty = dated(person("W9ZIP", "DOE", "ZED"), "70", 32, 10, 100, 5, 30);
    nocounty.zip = "99999";
    // A birth year and day are set on purpose: the answer must drop them because of class C, not
    // because the record lacks them.
    Record club = dated(person("W1AW", "CLUB", "ARRL"), "50", 1, 1, 90, 1, 30);
    club.licenseClass = 'C';
    // Carries dates and the default zip 62701, which has a county, yet the answer shows neither;
    // localChange 3 is what holds them back.
    Record added = dated(person("K9NEW", "ADDED", "AL"), "80", 1, 1, 90, 1, 30);
    added.localChange = 3;
    Record edited = person("K9ED", "EDITED", "ED");
    edited.localChange = 1;
    edited.licenseClass = 'X';
    // Millionths of a degree: 64837800 is 64.8378. The record also has a zip with a point of its
    // own, so the answer "from": "record" proves which one wins.
    edited.point = GeoPoint{64837800, -147716400};
    Record changed = person("K1NEW", "ROE", "RICHARD");
    // No record is stored under WA1OLD; this field is the only place the old call appears, so a
    // lookup of it has to go through K1NEW.
    changed.previousCallsign = "WA1OLD";
    Record ve = person("VE3XY", "TREMBLAY", "MARC", "", Database::kVE);
    ve.licenseClass = ' ';
    Record technicianPlus = person("K5TP", "PLUS", "TED");
    technicianPlus.licenseClass = 'P';
    technicianPlus.zip = "99999";
    input.records = {jane, john, nocounty, club, added, edited, changed, ve, technicianPlus};
    for (char cls : {'A', 'B', 'C', 'H'}) {
      Record r = person(std::string("VE3Q") + cls, "QUALIFIED", "", "", Database::kVE);
      r.licenseClass = cls;
      input.records.push_back(r);
    }
    // Odd numbers are ANN and even ones BOB, so name order (K5AB, K5AD, K5AF, K5AA, ...) differs
    // from record order (K5AA, K5AB, ...). Class E goes to K5AA to K5AD, two of each first name,
    // so a class filter has to skip holders in the middle of the listing.
    for (int i = 0; i < 7; ++i) {
      Record r = person("K5A" + std::string(1, static_cast<char>('A' + i)), "SMITH", i % 2 ? "ANN" : "BOB");
      r.licenseClass = i < 4 ? 'E' : 'T';
      r.zip = "73301";
      input.records.push_back(r);
    }
    // Zip 99999 is left out of both tables; the tests for a null county and a null location rest
    // on that.
    input.counties = {{"62701", "SANGAMON"}, {"73301", "TRAVIS"}};
    input.zipPoints = {{"62701", {39781700, -89650100}}, {"73301", {30326500, -97771300}}};
    // The trailing space is deliberate: the status answer is expected without it.
    input.edition = "JUN 2026 ";
    PosixFileSystem files;
    buildDataFolder(input, dir_->path(), files);
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    store_ = std::make_unique<Store>(*dir_ / "sam.db");
    data_ = readBuildData(dir_->path());
  }

  // Leaves target at 0, so the request's length is taken from path and query. The year is fixed at
  // 2026 to keep the answers independent of the day the test runs.
  Response get(const std::string& path, std::multimap<std::string, std::string> query = {},
               const std::string& method = "GET") {
    Request r;
    r.method = method;
    r.path = path;
    r.query = std::move(query);
    r.headers = {{"Host", "127.0.0.1"}};
    Source source{*store_, data_, 2026};
    return handle(r, source);
  }
  // For answers that must be 200 with JSON. The checks are EXPECT because ASSERT cannot be used in
  // a function that returns a value; a body that is not JSON then makes parse throw, which fails
  // the test.
  Json json(const std::string& path, std::multimap<std::string, std::string> query = {}) {
    Response r = get(path, std::move(query));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.contentType, kJsonType);
    return Json::parse(r.body);
  }

  static samdb::testing::TempDir* dir_;
  // A pointer because the Store needs the folder's path, which is known only once the suite is set
  // up. It goes away with the test object, before the suite deletes the folder.
  std::unique_ptr<Store> store_;
  BuildData data_;
};

samdb::testing::TempDir* ApiTest::dir_ = nullptr;

TEST_F(ApiTest, AFoundCallHasEveryFieldAsTheReplyShowsIt) {
  Json expected = Json::parse(R"({"status": "found", "callsign": "N0CALL", "database": "US",
    "class": {"letter": "E", "name": "Extra"}, "type": "person",
    "name": {"first": "JANE", "middle": "Q", "last": "DOE"},
    "address": {"street": "1 MAIN ST", "city": "SPRINGFIELD", "state": "IL", "zip": "62701", "county": "SANGAMON"},
    "location": {"latitude": 39.7817, "longitude": -89.6501, "grid": "EM59es", "from": "zip"},
    "born": "1967-12-28", "licensed": "1996-08-05", "expires": "2029-11-04",
    "previous_callsign": null, "local_change": "none", "new_callsign": null})");
  // Asked in lower case, answered in upper case. Comparing whole objects also catches a field too
  // many.
  Json got = json("/v1/call/n0call");
  EXPECT_EQ(got, expected);
  // In the documented order.
  Response raw = get("/v1/call/N0CALL");
  // Json sorts its keys when parsing, so the comparison above cannot see the order of fields; only
  // the raw text can. It also shows the coordinates printed without stray digits.
  EXPECT_LT(raw.body.find("\"status\""), raw.body.find("\"callsign\""));
  EXPECT_LT(raw.body.find("\"local_change\""), raw.body.find("\"new_callsign\""));
  EXPECT_NE(raw.body.find(R"("location":{"latitude":39.7817,"longitude":-89.6501,"grid":"EM59es","from":"zip"})"),
            std::string::npos)
      << raw.body;
}

TEST_F(ApiTest, FieldsFollowTheReplysRules) {
  struct Case {
    const char* call;
    const char* pointer;
    const char* expected;  // JSON
  } cases[] = {
      // Licensed before 1981: no date known; expiry day 0: none.
      {"K0DOE", "/licensed", "null"},
      {"K0DOE", "/expires", "null"},
      {"K0DOE", "/born", "\"1969-03-01\""},
      {"K0DOE", "/class/name", "\"General\""},
      // No county for the zip: the year of birth alone, no dates.
      {"W9ZIP", "/address/county", "null"},
      {"W9ZIP", "/born", "\"1970\""},
      {"W9ZIP", "/licensed", "null"},
      {"W9ZIP", "/expires", "null"},
      // A club has no birth date.
      {"W1AW", "/type", "\"club\""},
      {"W1AW", "/born", "null"},
      {"W1AW", "/licensed", "\"1990-01-01\""},
      // Added at this BBS: no county, birth or dates.
      {"K9NEW", "/local_change", "\"added\""},
      {"K9NEW", "/born", "null"},
      {"K9NEW", "/address/county", "null"},
      {"K9NEW", "/licensed", "null"},
      // An unknown class letter is its own name.
      {"K9ED", "/class", R"({"letter": "X", "name": "X"})"},
      {"K9ED", "/local_change", "\"edited\""},
      {"K9ED", "/name/middle", "null"},
      // A Canadian record.
      {"VE3XY", "/database", "\"VE\""},
      {"VE3XY", "/class", "null"},
      {"VE3XY", "/address/zip", "\"K1A 0B1\""},
      {"VE3XY", "/address/county", "null"},
      // The call that replaced an old one knows it.
      {"K1NEW", "/previous_callsign", "\"WA1OLD\""},
      // A zip the Gazetteer does not hold has no location; a point of its own comes first.
      {"W9ZIP", "/location", "null"},
      {"K9ED", "/location",
       R"({"latitude": 64.8378, "longitude": -147.7164, "grid": "BP64du", "from": "record"})"},
      {"VE3XY", "/location", "null"},
      // Every class the importers write has its name.
      {"K5TP", "/class", R"({"letter": "P", "name": "Technician Plus"})"},
      {"VE3QA", "/class/name", "\"Advanced\""},
      {"VE3QB", "/class/name", "\"Basic\""},
      {"VE3QC", "/class/name", "\"Club\""},
      {"VE3QH", "/class/name", "\"Basic with Honours\""},
      {"VE3QC", "/type", "\"club\""},
  };
  // at() throws for a pointer that leads nowhere, so a row expecting null passes only if the field
  // is present and null, not if it is absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + c.pointer);
    EXPECT_EQ(json(std::string("/v1/call/") + c.call).at(Json::json_pointer(c.pointer)), Json::parse(c.expected));
  }
}

TEST_F(ApiTest, AnOldCallAnswersWithTheRecordOfTheCallThatReplacedIt) {
  // The answer keeps the call that was asked for in "callsign", while the name and the other
  // fields come from K1NEW's record.
  Json got = json("/v1/call/wa1old");
  EXPECT_EQ(got["status"], "changed");
  EXPECT_EQ(got["callsign"], "WA1OLD");
  EXPECT_EQ(got["new_callsign"], "K1NEW");
  EXPECT_EQ(got["name"]["last"], "ROE");

  // A call nobody holds is still a 200; the status field tells the difference, and the fields of a
  // record are left out entirely rather than set to null.
  Json unknown = json("/v1/call/K7NONE");
  EXPECT_EQ(unknown, Json::parse(R"({"status": "not_found", "callsign": "K7NONE", "new_callsign": null})"));
}

TEST_F(ApiTest, FindListsTheHoldersOfANameInNameOrderWithACursor) {
  auto calls = [](const Json& j) {
    std::vector<std::string> out;
    for (const Json& h : j["holders"]) out.push_back(h["callsign"]);
    return out;
  };
  using V = std::vector<std::string>;
  // JANE, JOHN, ZED: ordered by first name, not by callsign. The rows below show that a first name
  // matches by its beginning (JO finds JOHN) while a last name must match whole (DO finds no DOE),
  // and that without a database only US records are searched.
  EXPECT_EQ(calls(json("/v1/find", {{"last", "doe"}})), (V{"N0CALL", "K0DOE", "W9ZIP"}));
  EXPECT_EQ(calls(json("/v1/find", {{"last", "DOE"}, {"first", "JO"}})), (V{"K0DOE"}));
  EXPECT_EQ(calls(json("/v1/find", {{"last", "DOE"}, {"middle", "Q"}})), (V{"N0CALL"}));
  EXPECT_EQ(calls(json("/v1/find", {{"last", "DO"}})), V{});
  EXPECT_EQ(calls(json("/v1/find", {{"last", "TREMBLAY"}, {"database", "VE"}})), (V{"VE3XY"}));
  EXPECT_EQ(calls(json("/v1/find", {{"last", "TREMBLAY"}})), V{});

  // SMITH: ANN K5AB K5AD K5AF, then BOB K5AA K5AC K5AE K5AG; classes E for the first four calls.
  V all;
  std::multimap<std::string, std::string> q{{"last", "SMITH"}, {"limit", "3"}};
  // Seven holders at three a page come as 3, 3 and 1. The cap of five pages keeps a cursor that
  // never turns null from looping forever.
  for (int page = 0; page < 5; ++page) {
    Json j = json("/v1/find", q);
    V got = calls(j);
    all.insert(all.end(), got.begin(), got.end());
    if (j["next"].is_null()) break;
    // A multimap keeps duplicates, so the old cursor has to go before the new one is added;
    // otherwise the request would carry both.
    q.erase("after");
    q.emplace("after", j["next"]);
  }
  EXPECT_EQ(all, (V{"K5AB", "K5AD", "K5AF", "K5AA", "K5AC", "K5AE", "K5AG"}));
  // The cursor is used together with the filter: page one ends at K5AD, and page two must pass
  // over K5AF, which is class T, to reach K5AA and K5AC.
  Json classE = json("/v1/find", {{"last", "SMITH"}, {"class", "e"}, {"limit", "2"}});
  EXPECT_EQ(calls(classE), (V{"K5AB", "K5AD"}));
  EXPECT_EQ(calls(json("/v1/find", {{"last", "SMITH"}, {"class", "E"}, {"after", classE["next"]}})),
            (V{"K5AA", "K5AC"}));
  EXPECT_EQ(json("/v1/find", {{"last", "DOE"}})["holders"][0]["address"]["county"], "SANGAMON");
}

TEST_F(ApiTest, ZipListsItsHoldersByRecordNumberWithACursor) {
  Json first = json("/v1/zip/73301", {{"limit", "4"}});
  ASSERT_EQ(first["holders"].size(), 4u);
  EXPECT_EQ(first["holders"][0]["callsign"], "K5AA");
  EXPECT_EQ(first["holders"][0]["address"]["county"], "TRAVIS");
  // From 30.3265, -97.7713, the zip's point: 82.2287 degrees east of the antimeridian gives E, 1,
  // c, and 120.3265 north of the south pole gives M, 0, h.
  EXPECT_EQ(first["holders"][0]["location"]["grid"], "EM10ch");
  Json rest = json("/v1/zip/73301", {{"after", first["next"]}});
  ASSERT_EQ(rest["holders"].size(), 3u);
  EXPECT_EQ(rest["holders"][2]["callsign"], "K5AG");
  EXPECT_TRUE(rest["next"].is_null());
  // N0CALL, K0DOE, W1AW, K9NEW, K9ED and K1NEW keep the default zip. A new US person() record
  // without a zip of its own would raise this count.
  EXPECT_EQ(json("/v1/zip/62701")["holders"].size(), 6u);
  EXPECT_EQ(json("/v1/zip/00000")["holders"], Json::array());
}

TEST_F(ApiTest, StatusTellsTheEditionCountsAndTimes) {
  Json got = json("/v1/status");
  EXPECT_EQ(got["edition"], "JUN 2026");
  // US is the eight single records plus seven SMITHs; VE is VE3XY plus the four QUALIFIED ones.
  // WA1OLD is not counted, having no record.
  EXPECT_EQ(got["records"], Json::parse(R"({"US": 15, "VE": 5})"));
  // Only the type is checked, since the times depend on when the test runs.
  EXPECT_TRUE(got["built"].is_string());
  EXPECT_TRUE(got["imported"].is_string());
  EXPECT_TRUE(got["updated"].is_null());
}

TEST_F(ApiTest, DropInPathsAnswerInTheirServicesLayouts) {
  struct Case {
    const char* path;
    int status;
    const char* contentType;
    const char* within;  // a piece of the body
  } cases[] = {
      {"/callook/n0call/json", 200, kJsonType, R"("status":"VALID")"},
      {"/callook/N0CALL/xml", 200, kXmlType, "<callsign>N0CALL</callsign>"},
      {"/callook/WA1OLD/json", 200, kJsonType, R"({"status":"INVALID"})"},
      {"/callook/K1NEW/json", 200, kJsonType, R"("previous":{"callsign":"WA1OLD")"},
      {"/hamdb/N0CALL/json/mylog", 200, kJsonType, R"("fname":"JANE")"},
      {"/hamdb/N0CALL/json", 200, kJsonType, R"("messages":{"status":"OK"})"},
      {"/hamdb/K7NONE/xml/mylog", 200, kXmlType, "<status>NOT_FOUND</status>"},
      // The county and dates follow the reply's rules here too.
      {"/callook/W9ZIP/json", 200, kJsonType, R"("grantDate":"")"},
      // The point of the zip, or none.
      {"/callook/N0CALL/json", 200, kJsonType,
       R"("location":{"latitude":"39.781700","longitude":"-89.650100","gridsquare":"EM59es"})"},
      {"/callook/N0CALL/xml", 200, kXmlType, "<gridsquare>EM59es</gridsquare>"},
      {"/callook/W9ZIP/json", 200, kJsonType, R"("location":{"latitude":"","longitude":"","gridsquare":""})"},
      {"/hamdb/N0CALL/json/mylog", 200, kJsonType, R"("grid":"EM59es","lat":"39.7817000","lon":"-89.6501000")"},
      {"/hamdb/W9ZIP/xml/mylog", 200, kXmlType, "<grid/>\n<lat/>\n<lon/>"},
      {"/callook/N0CALL/yaml", 404, kJsonType, "error"},
      {"/callook/N0CALL", 404, kJsonType, "error"},
      {"/callook/N0CALL/json/more", 404, kJsonType, "error"},
      {"/hamdb/N0-CALL/json/mylog", 400, kJsonType, "error"},
  };
  // The body is searched for a piece, not compared whole. Errors come as JSON even where the path
  // asked for another layout.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Response r = get(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.contentType, c.contentType);
    EXPECT_NE(r.body.find(c.within), std::string::npos) << r.body;
  }
}

// A request with an answer key gets the answer of every other request with that key,
// whatever its method (GET or HEAD) and headers: the key, the build and the year make it.
TEST_F(ApiTest, RequestsOfOneAnswerKeyGetOneAnswer) {
  const std::string longValue(kMaxRequestHead, 'a');
  // keyed is about what the answer depends on, not whether it succeeds: the 400 for K1-AB and the
  // 404 for yaml have keys too, as the path alone decides them.
  struct Case {
    const char* what;
    std::string method, path;
    std::multimap<std::string, std::string> query;
    std::multimap<std::string, std::string> headers;
    bool keyed;
  } cases[] = {
      {"a call", "GET", "/v1/call/N0CALL", {}, {{"Host", "x"}}, true},
      {"a call asked in lower case", "GET", "/v1/call/n0call", {}, {}, true},
      {"a call by HEAD", "HEAD", "/v1/call/N0CALL", {}, {{"Accept", "*/*"}, {"User-Agent", "t"}}, true},
      {"a changed call", "GET", "/v1/call/WA1OLD", {}, {}, true},
      {"a call no one holds", "GET", "/v1/call/K7NONE", {}, {}, true},
      {"not a callsign", "GET", "/v1/call/K1-AB", {}, {}, true},
      {"callook", "GET", "/callook/K1NEW/json", {}, {}, true},
      {"callook's other layout", "HEAD", "/callook/N0CALL/xml", {}, {}, true},
      {"hamdb with an app", "GET", "/hamdb/N0CALL/json/mylog", {}, {}, true},
      {"hamdb, not a layout", "GET", "/hamdb/N0CALL/yaml", {}, {}, true},
      {"with a query", "GET", "/v1/call/N0CALL", {{"x", "1"}}, {}, false},
      {"POST", "POST", "/v1/call/N0CALL", {}, {}, false},
      {"headers over the limit", "GET", "/v1/call/N0CALL", {}, {{"X-Fill", longValue}}, false},
      {"a listing", "GET", "/v1/find", {{"last", "DOE"}}, {}, false},
      {"a zip", "GET", "/v1/zip/62701", {}, {}, false},
      {"the status", "GET", "/v1/status", {}, {}, false},
  };
  Source source{*store_, data_, 2026};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.query = c.query;
    r.headers = c.headers;
    std::optional<std::string_view> key = answerKey(r);
    // ASSERT, so that the key is never read when a row expected one and got none.
    ASSERT_EQ(key.has_value(), c.keyed);
    if (!key) continue;
    // The key is the path as asked, without folding case: /v1/call/n0call and /v1/call/N0CALL are
    // two keys, though they name the same call.
    EXPECT_EQ(*key, c.path);
    // The barest request with that key, without headers. Equal bodies for the HEAD rows show that
    // handle() fills the body for HEAD as well.
    Request plain;
    plain.method = "GET";
    plain.path = std::string(*key);
    Response asked = handle(r, source), same = handle(plain, source);
    EXPECT_EQ(asked.status, same.status);
    EXPECT_EQ(asked.contentType, same.contentType);
    EXPECT_EQ(asked.body, same.body);
  }
  Request overLong;
  overLong.method = "GET";
  overLong.path = "/v1/call/N0CALL";
  // The path itself is short, so only the received length can be what denies the key.
  overLong.target = kMaxRequestHead + 1;
  EXPECT_FALSE(answerKey(overLong)) << "answered 414";
}

TEST_F(ApiTest, BadRequestsGetA4xxWithAJsonError) {
  std::string longValue(65, 'A');
  // Rows with status 200 mark the near side of a limit: 64 bytes pass where 65 fail, and a cursor
  // may be a holder of another name (K5AA is a SMITH) but not a call without a record.
  struct Case {
    const char* what;
    std::string method, path;
    std::multimap<std::string, std::string> query;
    int status;
  } cases[] = {
      {"not a callsign", "GET", "/v1/call/K1-AB", {}, 400},
      {"too long a callsign", "GET", "/v1/call/K1ABCDE", {}, 400},
      {"an empty callsign", "GET", "/v1/call/", {}, 400},
      {"a further segment", "GET", "/v1/call/K1ABC/more", {}, 404},
      {"an unknown path", "GET", "/v2/call/K1ABC", {}, 404},
      {"the root", "GET", "/", {}, 404},
      {"POST", "POST", "/v1/call/N0CALL", {}, 405},
      {"DELETE", "DELETE", "/v1/status", {}, 405},
      {"a value over 64 bytes", "GET", "/v1/find", {{"last", longValue}}, 400},
      {"a value of 64 bytes", "GET", "/v1/find", {{"last", longValue.substr(1)}}, 200},
      {"an unused value over 64 bytes", "GET", "/v1/status", {{"x", longValue}}, 400},
      {"a name over 64 bytes", "GET", "/v1/status", {{longValue, "1"}}, 400},
      {"no last name", "GET", "/v1/find", {{"first", "JANE"}}, 400},
      {"a class of two letters", "GET", "/v1/find", {{"last", "DOE"}, {"class", "EX"}}, 400},
      {"another database", "GET", "/v1/find", {{"last", "DOE"}, {"database", "DL"}}, 400},
      {"limit 0", "GET", "/v1/find", {{"last", "DOE"}, {"limit", "0"}}, 400},
      {"limit over the most", "GET", "/v1/find", {{"last", "DOE"}, {"limit", "501"}}, 400},
      {"limit not a number", "GET", "/v1/zip/62701", {{"limit", "5x"}}, 400},
      {"a cursor that is no holder", "GET", "/v1/find", {{"last", "DOE"}, {"after", "K7NONE"}}, 400},
      {"a cursor of another name", "GET", "/v1/find", {{"last", "DOE"}, {"after", "K5AA"}}, 200},
      {"a zip of four digits", "GET", "/v1/zip/7330", {}, 400},
      {"a postal code", "GET", "/v1/zip/K1A0B1", {}, 400},
      {"a zip cursor not a number", "GET", "/v1/zip/62701", {{"after", "-1"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Response r = get(c.path, c.query, c.method);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.contentType, kJsonType);
    Json body = Json::parse(r.body);
    if (c.status != 200) {
      EXPECT_TRUE(body["error"].is_string()) << r.body;
    }
  }

  // Made by hand, since get() sets neither long headers nor a target length.
  Request big;
  big.method = "GET";
  big.path = "/v1/status";
  big.headers = {{"Host", "x"}, {"X-Fill", std::string(kMaxRequestHead, 'a')}};
  Source source{*store_, data_, 2026};
  EXPECT_EQ(handle(big, source).status, 431);
  // The long header has to go first, so that the next answer can only come from the target's
  // length.
  big.headers = {{"Host", "x"}};
  big.target = kMaxRequestHead + 1;
  EXPECT_EQ(handle(big, source).status, 414);
}

// Past 2038 too, where a 32-bit time_t ends.
TEST(TimeTextTest, UnixSecondsAsUtc) {
  // Zero and below stand for an unknown time and give no text. The dates sit on edges: 2000 is a
  // leap year and has a 29 February, 2100 is not, so one second after 28 February 23:59:59 is 1
  // March; 2147483647 is the largest signed 32-bit value.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, ""},
      {-1, ""},
      {1, "1970-01-01T00:00:01Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {2147483647, "2038-01-19T03:14:07Z"},
      {2147483648, "2038-01-19T03:14:08Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(timeText(c.seconds), c.text);
  }
}

}  // namespace
}  // namespace samdb::http
