// samdb serve --http as a logging program reaches it, with curl: every answer agrees
// field by field with the BBS reply zelvano writes for the same callsign.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "protocol/record_fields.h"
#include "testing/http_client.h"
#include "tests/e2e_harness.h"

namespace zelvano::e2e {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Client = zelvano::testing::HttpClient;

// Starts one samdb server per test on a loopback port and asks it over HTTP, through curl or a raw
// client. startHttp and startServing build the database, start the server, read its port from the
// log into port_ and write zelvano's setup file, so one of them has to run before curl, json or
// bbsReply. From there the same record is fetched two ways: json gets the HTTP answer, and
// bbsReply runs zelvano and cuts its reply into lines. replyLines turns the JSON into the lines
// that reply should hold, so the two can be compared whole.
const char* const kCurl = "/usr/bin/curl";

// A file that cannot be opened reads as an empty string, which lets the polling loops call this
// before anything has been logged.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "1967-12-28" as the reply writes it, "December 28, 1967"; a year alone stays.
std::string replyDate(const std::string& iso) {
  if (iso.size() != 10) return iso;
  // std::stoi drops the leading zero, so "2029-11-04" becomes "November 4, 2029", without padding.
  int month = std::stoi(iso.substr(5, 2)), day = std::stoi(iso.substr(8, 2));
  return std::string(fields::monthName(month)) + " " + std::to_string(day) + ", " + iso.substr(0, 4);
}

std::string trimmedRight(std::string s) {
  // For a string of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// The report lines the BBS reply holds for an answer of /v1/call.
std::vector<std::string> replyLines(const Json& j) {
  auto text = [](const Json& v) { return v.is_null() ? std::string() : v.get<std::string>(); };
  // Empty parts are left out together with their separator: "JOHN", "" and "DOE" give "JOHN DOE"
  // with a single space.
  auto joined = [&](std::initializer_list<Json> parts) {
    std::string out;
    for (const Json& p : parts)
      if (!text(p).empty()) out += (out.empty() ? "" : " ") + text(p);
    return out;
  };
  std::vector<std::string> lines;
  // An unknown callsign yields this one line and no report. If the answer names a new callsign,
  // the line speaks of that one and not of the callsign asked for.
  if (j["status"] == "not_found") {
    std::string call = j["new_callsign"].is_null() ? text(j["callsign"]) : text(j["new_callsign"]);
    lines.push_back("Call     = " + call + " Not in the SAM CallSign database at this time");
    return lines;
  }
  // The labels, here and below, are padded to 11 characters including "= ". The drop-in test cuts
  // values out of the reply at that offset.
  lines.push_back(j["status"] == "changed" ? "New Call = " + text(j["new_callsign"])
                                           : "Call     = " + text(j["callsign"]));
  if (!j["previous_callsign"].is_null()) lines.push_back("Old Call = " + text(j["previous_callsign"]));
  const Json& name = j["name"];
  const Json& address = j["address"];
  lines.push_back("Name     = " + joined({name["first"], name["middle"], name["last"]}));
  lines.push_back("Address  = " + text(address["street"]));
  lines.push_back("City     = " + joined({address["city"], address["state"], address["zip"]}));
  if (!address["county"].is_null()) lines.push_back("County   = " + text(address["county"]));
  if (!j["class"].is_null()) lines.push_back("Class    = " + text(j["class"]["name"]));
  if (!j["born"].is_null()) lines.push_back("Born     = " + replyDate(text(j["born"])));
  if (!j["licensed"].is_null()) lines.push_back("Licensed = " + replyDate(text(j["licensed"])));
  if (!j["expires"].is_null()) lines.push_back("Expires  = " + replyDate(text(j["expires"])));
  // The note is set off by an empty line, which bbsReply keeps because it stands between two lines
  // of text.
  if (j["local_change"] != "none") {
    lines.push_back("");
    lines.push_back(j["local_change"] == "edited" ? "This call's data has been edited at this BBS"
                                                  : "This call was added to the database at this BBS");
  }
  return lines;
}

// A status of 0 means that curl printed no HTTP status, for instance because it could not connect.
struct Answer {
  int status = 0;
  std::string contentType, body;
};

class HttpE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a machine without curl
    // reports this message once per test and not a string of failed requests.
    ASSERT_TRUE(fs::exists(kCurl)) << "the end-to-end tests of --http need curl";
  }

  // Builds the database, then serves it with --http 127.0.0.1:0 (and `options`) and reads
  // the port from the log.
  void startHttp(const std::string& rows, const std::string& counties, std::vector<std::string> options = {}) {
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The port
    // really bound is known only from the server's log.
    std::vector<std::string> args{"serve", "--data", "DATA", "--http", "127.0.0.1:0"};
    args.insert(args.end(), options.begin(), options.end());
    startServing(rows, counties, samdbProgram(), args, -1);
  }
  // The same, with `program` and `args` ("DATA" for the data folder), and `in` (unless -1)
  // as the standard input of the server.
  void startServing(const std::string& rows, const std::string& counties, const fs::path& program,
                    std::vector<std::string> args, int in) {
    // startDatabase builds the data folder but also starts a server of its own. That one is
    // stopped so that the server with this test's arguments can take its place on the same data.
    startDatabase(rows, counties);
    stopDatabase();
    for (std::string& a : args)
      if (a == "DATA") a = dataDir_.string();
    log_ = root_ / "http-server.log";
    // O_TRUNC empties the log, so the search below can only find a port that this server wrote.
    int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The process is kept in server_, where signalServer finds it. SAMAPI_DIR points it at the
    // test's own interface folder, so the zelvano runs of bbsReply are answered by this same
    // server.
    server_ = startProgram(program, args, root_, {"SAMAPI_DIR=" + interfaceDir_.string()}, in >= 0 ? in : null,
                           null, err);
    ::close(err);
    ::close(null);
    std::smatch m;
    std::regex bound("answering HTTP on 127\\.0\\.0\\.1:([0-9]+)");
    // Waits up to about ten seconds, 1000 rounds of 10 ms, and ends as soon as port_ is set. The
    // log text needs a named variable because the match in m points into it.
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
      std::string log = slurp(log_);
      if (std::regex_search(log, m, bound)) port_ = std::stoi(m[1]);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(port_, 0) << slurp(log_);
    // Without a setup file zelvano would stop with its setup error and write no reply for bbsReply
    // to read.
    writeSetup();
  }

  Answer curl(const std::string& path, std::vector<std::string> options = {}) {
    // The body goes to a file while -w prints the status and content type on standard output, so
    // the two cannot mix. With -g curl leaves brackets and braces in the path as they are.
    std::vector<std::string> args{"-s", "-g",
                                  "-o", (root_ / "body").string(),
                                  "-w", "%{http_code} %{content_type}"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + path);
    Result r = runProgram(kCurl, args, root_, {});
    Answer a;
    std::istringstream out(r.output);
    out >> a.status;
    // A content type such as "application/json; charset=utf-8" contains a blank, so the rest of
    // the line is taken; >> would stop after the semicolon.
    std::getline(out >> std::ws, a.contentType);
    a.body = slurp(root_ / "body");
    return a;
  }
  Json json(const std::string& path) {
    Answer a = curl(path);
    // The checks here do not end the function, as a fatal assertion cannot be used where a value
    // is returned. A body that is not JSON then makes Json::parse throw, which also fails the
    // test.
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
    return Json::parse(a.body);
  }

  // The report lines of zelvano's reply for a callsign, up to the home BBS or source line.
  std::vector<std::string> bbsReply(const std::string& call) {
    Result r = request(call);
    EXPECT_EQ(r.status, 0) << r.console;
    std::vector<std::string> lines;
    // A run that leaves no reply gives an empty list of lines.
    std::istringstream in(reply().value_or(""));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Reading stops here because the lines from this point on have no counterpart in replyLines.
      if (line.starts_with("Home BBS") || line.starts_with("Information source")) break;
      lines.push_back(trimmedRight(line));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  fs::path log_;
  // Stays 0 until the log names the port; startServing uses that as its sign to go on waiting.
  int port_ = 0;
};

// The rows cover the branches of replyLines: W1NEW has a previous callsign, W0PPR is a club
// without first name or birth date, K9NEW and K9ED carry local changes, and VE3XY has no class or
// dates. Days count within the year: birth_day 362 of year 67 is December 28, 1967. Tests rely on
// the number of US rows, of DOE holders and of rows in zip 73301, so a new row can change what
// they expect.
std::string testRows() {
  // db callsign class last first middle address city state zip birth_year birth_day
  // expiry_day expiry_year license_day license_year local_change previous_callsign
  return row({"US", "N0CALL", "E", "DOE", "JANE", "Q", "7873 LAKE ST", "SPRINGS", "CO", "80901", "67", "362",
              "308", "29", "218", "96", "0", ""}) +
         row({"US", "K0DOE", "G", "DOE", "JOHN", "", "374 CEDAR LN", "SPRINGS", "CO", "80901", "69", "60", "20",
              "31", "58", "81", "0", ""}) +
         row({"US", "W1NEW", "E", "HOLLOWAY", "GRACE", "M", "2592 LAKE ST", "SPRINGS", "CO", "80901", "54", "100",
              "364", "29", "41", "121", "0", "WA1OLD"}) +
         row({"US", "W0PPR", "C", "PIKES PEAK RADIO CLUB", "", "", "997 CEDAR LN", "SPRINGS", "CO", "80901", "",
              "0", "199", "27", "160", "121", "0", ""}) +
         row({"US", "K9NEW", "T", "ADDED", "AL", "", "1 ELM ST", "AUSTIN", "TX", "73301", "80", "1", "1", "30",
              "1", "90", "3", ""}) +
         row({"US", "K9ED", "A", "EDITED", "ED", "", "2 ELM ST", "AUSTIN", "TX", "73301", "81", "2", "2", "30",
              "2", "90", "1", ""}) +
         row({"US", "W9ZIP", "N", "FAR", "ZED", "", "3 ELM ST", "NOWHERE", "NV", "89999", "70", "32", "5", "30",
              "10", "100", "0", ""}) +
         row({"VE", "VE3XY", "", "TREMBLAY", "MARC", "", "1 RUE PRINCIPALE", "OTTAWA", "ON", "K1A 0B1", "", "0",
              "0", "0", "0", "0", "0", ""});
}

TEST_F(HttpE2eTest, EveryCallAnswersAsTheBbsReplyShowsIt) {
  startHttp(testRows(), "80901\tEL PASO\n73301\tTRAVIS\n");
  // WA1OLD has no row of its own and is known only as W1NEW's previous callsign; K7NONE is in no
  // row at all. W9ZIP's zip is missing from the counties given above, so its report has no county
  // line.
  for (const char* call :
       {"N0CALL", "K0DOE", "W1NEW", "WA1OLD", "W0PPR", "K9NEW", "K9ED", "W9ZIP", "VE3XY", "K7NONE"}) {
    SCOPED_TRACE(call);
    Json j = json(std::string("/v1/call/") + call);
    std::vector<std::string> expected = replyLines(j);
    // A licence from before 1981 has no date: the reply says so, the answer is null.
    if (std::string(call) == "K0DOE") {
      EXPECT_TRUE(j["licensed"].is_null());
      // The line belongs just before "Expires", which is the last one for K0DOE. That holds only
      // while its row has an expiry date and no local change, since a note would come after it.
      expected.insert(expected.end() - 1, "Licensed = Before 1981");
    }
    EXPECT_EQ(expected, bbsReply(call)) << j.dump();
  }
  // Lower case asks the same.
  EXPECT_EQ(json("/v1/call/w1new"), json("/v1/call/W1NEW"));
  // Listings hold the same records.
  Json holders = json("/v1/find?last=doe")["holders"];
  ASSERT_EQ(holders.size(), 2u);
  Json jane = json("/v1/call/N0CALL");
  // A listing's entries lack these two keys, which belong to the answer for a single call, so they
  // are removed before the whole records are compared.
  jane.erase("status");
  jane.erase("new_callsign");
  EXPECT_EQ(holders[0], jane);
  Json zip = json("/v1/zip/73301")["holders"];
  ASSERT_EQ(zip.size(), 2u);
  EXPECT_EQ(zip[1]["callsign"], "K9ED");
  Json status = json("/v1/status");
  // startHttp names no edition, so this is the one startDatabase builds with by default.
  EXPECT_EQ(status["edition"], "DEC 2026");
  // Eight rows less the one Canadian record.
  EXPECT_EQ(status["records"]["US"], 7);
}

TEST_F(HttpE2eTest, DropInAnswersHoldWhatTheBbsReplyShows) {
  startHttp(testRows(), "80901\tEL PASO\n73301\tTRAVIS\n");
  for (const char* call : {"N0CALL", "W1NEW", "W0PPR", "K9ED"}) {
    SCOPED_TRACE(call);
    Json v1 = json(std::string("/v1/call/") + call);
    Json callook = json(std::string("/callook/") + call + "/json");
    Json hamdb = json(std::string("/hamdb/") + call + "/json/zelvano-test")["hamdb"]["callsign"];
    std::vector<std::string> reply = bbsReply(call);
    auto line = [&](const std::string& label) {
      for (const std::string& l : reply)
        if (l.starts_with(label)) return l.substr(11);
      // A line the reply lacks counts as an empty string. N0CALL has no "Old Call" line, so its
      // previous callsign in the callook layout must be "" and not null.
      return std::string();
    };
    EXPECT_EQ(callook["status"], "VALID");
    EXPECT_EQ(callook["current"]["callsign"], line("Call     = "));
    EXPECT_EQ(callook["previous"]["callsign"], line("Old Call = "));
    EXPECT_EQ(callook["name"], line("Name     = "));
    EXPECT_EQ(callook["address"]["line1"], line("Address  = "));
    EXPECT_EQ(hamdb["call"], line("Call     = "));
    EXPECT_EQ(hamdb["addr1"], line("Address  = "));
    EXPECT_EQ(hamdb["addr2"], v1["address"]["city"]);
    EXPECT_EQ(hamdb["zip"], v1["address"]["zip"]);
    // MM/DD/YYYY in both layouts.
    std::string expires = v1["expires"];
    // N0CALL expires on day 308 of 2029, so "2029-11-04" is rearranged to "11/04/2029".
    std::string us = expires.substr(5, 2) + "/" + expires.substr(8, 2) + "/" + expires.substr(0, 4);
    EXPECT_EQ(callook["otherInfo"]["expiryDate"], us);
    EXPECT_EQ(hamdb["expires"], us);
  }
  Answer xml = curl("/callook/N0CALL/xml");
  EXPECT_EQ(xml.contentType, "application/xml; charset=utf-8");
  EXPECT_NE(xml.body.find("<line1>7873 LAKE ST</line1>"), std::string::npos) << xml.body;
  // In this layout an unknown callsign is still answered with status 200, which json checks; only
  // the message inside says that it was not found.
  EXPECT_EQ(json("/hamdb/K7NONE/json/x")["hamdb"]["messages"]["status"], "NOT_FOUND");
}

TEST_F(HttpE2eTest, BadRequestsGetA4xxJsonErrorAndTheServerGoesOn) {
  startHttp(testRows(), "");
  // The sizes are chosen around the limits: 65 bytes is one more than a query value may have, and
  // the two headers of 5000 bytes each stay under 8 KiB alone but exceed it together.
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"not a callsign", "/v1/call/N0-CALL", {}, 400},
      {"an unknown path", "/v1/calls/N0CALL", {}, 404},
      {"POST", "/v1/call/N0CALL", {"-X", "POST", "-d", "x=1"}, 405},
      {"a request line over 8 KiB", "/v1/call/" + std::string(9000, 'A'), {}, 414},
      {"headers over 8 KiB",
       "/v1/status",
       {"-H", "X-A: " + std::string(5000, 'a'), "-H", "X-B: " + std::string(5000, 'b')},
       431},
      {"a query value over 64 bytes", "/v1/find?last=" + std::string(65, 'A'), {}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = curl(c.path, c.options);
    EXPECT_EQ(a.status, c.status) << a.body;
    EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
    EXPECT_TRUE(Json::parse(a.body)["error"].is_string()) << a.body;
  }
  // The same server process must still answer properly after all the refused requests.
  EXPECT_EQ(json("/v1/call/N0CALL")["status"], "found");
  // With -I curl writes the response headers to the body file, so a brace in it would mean that
  // JSON was sent in answer to HEAD.
  Answer head = curl("/v1/call/N0CALL", {"-I"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body.find('{'), std::string::npos);
}

TEST_F(HttpE2eTest, AfterAReloadRequestsAnswerFromTheNewBuild) {
  startHttp(testRows(), "80901\tEL PASO\n");
  EXPECT_EQ(json("/v1/call/N0CALL")["address"]["street"], "7873 LAKE ST");
  std::string rows = std::regex_replace(testRows(), std::regex("7873 LAKE ST"), "1 NEW RD");
  // Only the records are rewritten; the counties file is the one already in place from startHttp.
  writeFile(root_ / "records.tsv", recordsHeader() + rows);
  Result built = runProgram(samdbProgram(),
                            {"build", "--records", (root_ / "records.tsv").string(), "--out", dataDir_.string(),
                             "--counties", (root_ / "counties.tsv").string(), "--edition", "JAN 2027 "},
                            root_, {});
  ASSERT_EQ(built.status, 0) << built.console;
  // Until the reload, the build the server opened.
  EXPECT_EQ(json("/v1/call/N0CALL")["address"]["street"], "7873 LAKE ST");
  // Building alone does not change what is served; the running server opens the new build on
  // SIGHUP.
  signalServer(SIGHUP);
  bool reopened = false;
  // The reload happens in the server's own time, so the log is polled for up to about ten seconds
  // before the new street is expected.
  for (int i = 0; i < 1000 && !(reopened = slurp(log_).find("reopened") != std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(reopened) << slurp(log_);
  EXPECT_EQ(json("/v1/call/N0CALL")["address"]["street"], "1 NEW RD");
  EXPECT_EQ(json("/v1/status")["edition"], "JAN 2027");
}

TEST_F(HttpE2eTest, AnAddressOtherHostsReachIsRefusedWithoutTheOption) {
  startDatabase(testRows(), "");
  stopDatabase();
  // Run directly and not through startHttp, which would wait for a port that is never logged.
  // runProgram returns the exit status, so the server has to end by itself.
  Result r = runProgram(samdbProgram(), {"serve", "--data", dataDir_.string(), "--http", "0.0.0.0:0"}, root_,
                        {"SAMAPI_DIR=" + interfaceDir_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("not a loopback address; give --http-allow-remote"), std::string::npos) << r.console;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(HttpE2eTest, IdleAndSlowClientsLeaveTheOthersAnswered) {
  startHttp(testRows(), "80901\tEL PASO\n");
  // More idle connections than the requests the server takes at once, and clients that
  // send their heads a piece at a time.
  std::vector<std::unique_ptr<Client>> idle, slow;
  // The idle connections are opened first and held to the end, so they are in the way of every
  // later request.
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Client>(port_));
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<Client>(port_));
    // The head breaks off inside a header name, so the server cannot yet answer.
    slow.back()->send("GET /v1/call/N0CALL HTTP/1.1\r\nHo");
  }
  for (int i = 0; i < 20; ++i) {
    Client good(port_);
    std::string answer = good.get("/v1/call/N0CALL");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    // Each round adds one letter, "t" then "s" in turn, so the header name grows to "Hotsts..."
    // over 20 rounds. It ends up as an ordinary unknown header, not as Host.
    for (auto& c : slow) c->send(i % 2 ? "s" : "t");
  }
  EXPECT_EQ(json("/v1/call/K0DOE")["status"], "found");
  // A BBS run is answered all the while.
  EXPECT_TRUE(has(bbsReply("N0CALL").front(), "N0CALL"));
  // The slow ones are answered once their heads are whole.
  for (auto& c : slow) {
    c->send(": x\r\n\r\n");
    EXPECT_TRUE(has(c->answer(), "\"callsign\":\"N0CALL\""));
  }
  // The connections opened at the start must still be usable after all this waiting.
  for (auto& c : idle) EXPECT_TRUE(has(c->get("/v1/status"), "200 OK"));
}

TEST_F(HttpE2eTest, AnEndlessHeadIsAnswered431AndClosed) {
  startHttp(testRows(), "");
  Client c(port_);
  c.send("GET /v1/status HTTP/1.1\r\n");
  // Each header line is 1010 bytes, so the ninth one takes the head past 8 KiB.
  std::size_t sent = c.sendUntilRefused("X-More: " + std::string(1000, 'a') + "\r\n", 64 << 20);
  std::string answer = c.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer;
  EXPECT_TRUE(has(answer, "Connection: close\r\n")) << answer;
  EXPECT_TRUE(c.closedWithin(10000));
  // The bound of 4 MiB is far above the limit on the head because the socket buffers can take in
  // many more bytes before the sender notices the refusal.
  EXPECT_LT(sent, 4u << 20);
  EXPECT_EQ(json("/v1/status")["edition"], "DEC 2026");
}

TEST_F(HttpE2eTest, APipelinedPairGetsBothAnswersInOrder) {
  startHttp(testRows(), "");
  Client c(port_);
  c.send("GET /v1/call/K0DOE HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/call/W1NEW HTTP/1.1\r\nHost: x\r\n\r\n");
  // The initialisers run from left to right, so the first answer read from the connection lands in
  // first.
  std::string first = c.answer(), second = c.answer();
  EXPECT_TRUE(has(first, "\"callsign\":\"K0DOE\"")) << first;
  EXPECT_TRUE(has(second, "\"callsign\":\"W1NEW\"")) << second;
  EXPECT_TRUE(has(c.get("/v1/status"), "200 OK"));
}

TEST_F(HttpE2eTest, OtherMethodsAre405WithTheMethodsAllowed) {
  startHttp(testRows(), "");
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"}) {
    SCOPED_TRACE(method);
    // curl is run directly because the Allow header has to be seen: -i puts the headers in front
    // of the body on standard output. BREW is no standard method and must be refused in the same
    // way.
    Result r =
        runProgram(kCurl,
                   {"-s", "-i", "-X", method, "http://127.0.0.1:" + std::to_string(port_) + "/v1/call/N0CALL"},
                   root_, {});
    EXPECT_TRUE(r.output.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << r.output;
    EXPECT_TRUE(has(r.output, "\r\nAllow: GET, HEAD\r\n")) << r.output;
  }
}

TEST_F(HttpE2eTest, TheAccessLogHasALinePerRequest) {
  startHttp(testRows(), "", {"--http-log"});
  json("/v1/call/N0CALL");
  curl("/v1/nothing");
  // The groups capture the path and the status. regex_match needs the whole line to fit, so the
  // server's other messages in the log are passed over.
  std::regex line("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ 127\\.0\\.0\\.1:\\d+ GET (\\S+) (\\d+) \\d+ \\d+");
  std::string log;
  std::vector<std::string> seen;
  for (int i = 0; i < 1000 && seen.size() < 2; ++i) {
    log = slurp(log_);
    // Each round reads the log again from its beginning, so lines found earlier would otherwise be
    // counted twice.
    seen.clear();
    std::istringstream lines(log);
    std::smatch m;
    for (std::string l; std::getline(lines, l);)
      if (std::regex_match(l, m, line)) seen.push_back(m[1].str() + " " + m[2].str());
    // A request's line may reach the log a little after curl has its answer.
    if (seen.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/v1/call/N0CALL 200", "/v1/nothing 404"})) << log;
}

TEST_F(HttpE2eTest, TakesTheSocketSystemdPasses) {
  // A listening socket on descriptor 3 and LISTEN_PID naming the server, as systemd
  // starts it from a socket unit (here through a shell that moves its input there).
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so bind picks a free one; startServing learns it from the log as
  // usual.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 64), 0);
  // Redirections apply from left to right: the socket is copied to descriptor 3 before the input
  // is replaced by /dev/null. exec keeps the process id, so $$ is also the server's. "$0" is the
  // argument after the command, the "DATA" that startServing replaces with the data folder.
  std::string command = "exec 3<&0 0</dev/null; LISTEN_PID=$$ LISTEN_FDS=1 exec '" + samdbProgram().string() +
                        "' serve --data \"$0\"";
  // No --http is given, so the passed socket is the server's only source of an HTTP address.
  startServing(testRows(), "", "/bin/sh", {"-c", command, "DATA"}, fd);
  ::close(fd);
  EXPECT_TRUE(has(slurp(log_), "(the socket systemd passed)")) << slurp(log_);
  EXPECT_EQ(json("/v1/status")["edition"], "DEC 2026");
}

}  // namespace
}  // namespace zelvano::e2e
