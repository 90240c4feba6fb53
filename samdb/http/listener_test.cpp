/*
 * Drives a Listener over real loopback connections and checks the bytes, closes and counters that
 * a client or the owner can observe. A fixture owns the listener and gives it a handler that
 * answers with the path and query it received, so a test can read back what was decoded. The
 * handler and the log callback run on the listener's threads while the test body runs on its own,
 * so what they share is atomic or behind a mutex. The fixture also lets a test hold a request
 * inside the handler and wait for the count of open connections to settle.
 */
#include "samdb/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/http_client.h"

namespace samdb::http {
namespace {

using std::chrono::milliseconds;
using Client = zelvano::testing::HttpClient;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two mutexes guard separate state: logMutex_ the collected lines, waitMutex_ the pair waiting_
// and released_. A test that reads any of these while the listener runs has to take the matching
// lock.
class ListenerTest : public ::testing::Test {
 protected:
  // Replaces whatever log callback the caller put in the options. Port 0 lets the system choose a
  // free port, so tests ask listener_->port() where to connect.
  void start(ListenerOptions options = {}) {
    options.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    listener_ = std::make_unique<Listener>(
        parseListenAddress("127.0.0.1:0", false), [this](const Request& r) { return answer(r); }, options);
    listener_->start();
  }
  // Runs on the loops' threads, possibly several at once. The count goes up before any branch, so
  // requests that end in an exception or a 405 are counted too, while those the listener refuses
  // by itself are not.
  Response answer(const Request& r) {
    ++requests_;
    if (r.path == "/big") return Response{200, kJsonType, "\"" + std::string(4 << 20, 'x') + "\""};
    // Holds the loop's thread here until release(). The predicate makes a release that came
    // earlier count as well, and since released_ is not set back, later requests for this path
    // pass straight through.
    if (r.path == "/wait") {
      std::unique_lock lock(waitMutex_);
      ++waiting_;
      // The test body waits on the same condition variable for waiting_ to change; this wakes it
      // once the request is really inside the handler.
      waitDone_.notify_all();
      waitDone_.wait(lock, [this] { return released_; });
    }
    // Matches by suffix, so both /throw and /v1/call/throw fail; the second has the form of a path
    // whose answers may be kept.
    if (r.path.ends_with("/throw")) throw std::runtime_error("the handler failed");
    std::string query;
    for (const auto& [k, v] : r.query) query += k + "=" + v + ";";
    return Response{r.method == "GET" || r.method == "HEAD" ? 200 : 405, kJsonType,
                    "{\"path\":\"" + r.path + "\",\"query\":\"" + query + "\"}"};
  }
  // Until the listener's open connections are down to `n` (connections close on their
  // loop's thread a moment after the client sees it).
  bool openComesTo(int n) {
    // Gives up after 1000 sleeps of 5 ms, so after five seconds or a little more.
    for (int i = 0; i < 1000; ++i) {
      // Asks for exactly n, so it can also wait for a count that is still rising.
      if (listener_->open() == n) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
  void release() {
    std::lock_guard lock(waitMutex_);
    released_ = true;
    waitDone_.notify_all();
  }
  // The release has to come first: stopping the listener waits for its threads, and one still held
  // in /wait would never end. The listener is then destroyed here, while the mutexes and the log
  // its callbacks use still exist; those members are declared after it and would otherwise be
  // destroyed before it.
  void TearDown() override {
    release();
    listener_.reset();
  }

  std::atomic<int> requests_{0};
  std::unique_ptr<Listener> listener_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::mutex waitMutex_;
  std::condition_variable waitDone_;
  int waiting_ = 0;
  bool released_ = false;
};

TEST_F(ListenerTest, ForwardsDecodedRequestsOnOneKeptConnection) {
  start();
  ASSERT_GT(listener_->port(), 0);
  Client c(listener_->port());
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 3; ++i) {
    std::string answer = c.get("/v1/find?last=O%27BRIEN&first=A+B&x=%C3%89");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(has(answer, "\r\nContent-Type: application/json; charset=utf-8\r\n"));
    EXPECT_TRUE(has(answer, "\r\nDate: "));
    // An HTTP/1.1 connection that stays open is the default and gets no Connection header;
    // answerBytes writes one only for a close or a kept HTTP/1.0 connection.
    EXPECT_FALSE(has(answer, "Connection:"));
    // The query comes back ordered by name, not as sent: last, first, x turns into first, last, x.
    // In it %27 is decoded to an apostrophe, + to a blank and %C3%89 to one two-byte UTF-8 letter.
    EXPECT_TRUE(has(answer, R"({"path":"/v1/find","query":"first=A B;last=O'BRIEN;x=É;"})")) << answer;
  }
  c.send("HEAD /x HTTP/1.1\r\nHost: x\r\n\r\n");
  std::string head = c.answer(500, true);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  // The length is that of the body a GET would get: {"path":"/x","query":""} is 24 bytes.
  EXPECT_TRUE(has(head, "Content-Length: 24\r\n")) << head;
  EXPECT_FALSE(has(head, "{")) << "no body for HEAD";
  // A Range is not looked at: the whole answer.
  c.send("GET /whole HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n");
  std::string whole = c.answer();
  EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n")) << whole;
  EXPECT_TRUE(has(whole, "{\"path\":\"/whole\",\"query\":\"\"}")) << whole;
}

TEST_F(ListenerTest, PipelinedRequestsAreAnsweredInOrder) {
  start();
  Client c(listener_->port());
  c.send(
      "GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\nHEAD /three HTTP/1.1\r\n\r\n"
      "GET /four HTTP/1.1\r\nConnection: close\r\n\r\nGET /never HTTP/1.1\r\n\r\n");
  for (const char* path : {"/one", "/two"}) {
    std::string answer = c.answer();
    EXPECT_TRUE(has(answer, std::string("\"path\":\"") + path + "\"")) << path << ": " << answer;
  }
  // This answer announces a Content-Length but carries no body, so the bytes right after its head
  // already belong to the answer for /four.
  EXPECT_FALSE(has(c.answer(10000, true), "{")) << "the HEAD answer has no body";
  std::string last = c.answer();
  EXPECT_TRUE(has(last, "\"path\":\"/four\"")) << last;
  EXPECT_TRUE(has(last, "Connection: close\r\n")) << last;
  EXPECT_TRUE(c.closedWithin(5000));
  // One, two, three and four; /never arrived in the same send but follows a request that asked for
  // the close, so it does not reach the handler.
  EXPECT_EQ(requests_, 4);
}

TEST_F(ListenerTest, ABurstOfKeptConnectionsIsServedAtOnce) {
  start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<Client>(listener_->port()));
  for (auto& c : clients) c->send("GET /burst HTTP/1.1\r\nHost: x\r\n\r\n");
  // None of them waits for another (kept open) to go idle.
  for (auto& c : clients) EXPECT_TRUE(has(c->answer(5000), "200 OK"));
  EXPECT_EQ(requests_, 32);
}

TEST_F(ListenerTest, FaultsGetAnExactAnswerAndTheConnectionGoesOnOrCloses) {
  start();
  // Over the 8 KiB (8192 bytes) bound by itself. The rows that cut it up use parts of 4500 and
  // 4500, or 5000 and 4000 bytes, each below the bound but 9000 together.
  std::string big(9000, 'a');
  // The status for an oversized head depends on whether a CRLF falls within the bytes read: with
  // one, the request line was complete and the answer is 431, without one it is 414. A fault
  // closes the connection where the reader cannot tell where the next request starts, such as
  // after a body it does not read; a bad target in a well-formed head leaves it open.
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    bool closes;
  } cases[] = {
      {"a request line over 8 KiB", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", "414", true},
      {"a header line over 8 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-A: " + big + "\r\n\r\n", "431", true},
      {"header lines over 8 KiB in all",
       "GET / HTTP/1.1\r\nX-A: " + big.substr(0, 4500) + "\r\nX-B: " + big.substr(0, 4500) + "\r\n\r\n", "431",
       true},
      {"a request line and headers over 8 KiB together",
       "GET /" + big.substr(0, 5000) + " HTTP/1.1\r\nX-A: " + big.substr(0, 4000) + "\r\n\r\n", "431", true},
      {"many short header lines",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string s;
             // 3000 lines of 4 bytes make 12000: no line is long, yet the head as a whole is over
             // the bound.
             for (int i = 0; i < 3000; ++i) s += "A:\r\n";
             return s;
           }() +
           "\r\n",
       "431", true},
      {"another method", "BREW / HTTP/1.1\r\nHost: x\r\n\r\n", "405", false},
      {"a method with a body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "405", true},
      {"a chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "405",
       true},
      {"a GET with a body", "GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "400", true},
      {"a GET with a transfer coding", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "400", true},
      {"Expect: 100-continue", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", "417", false},
      {"not HTTP", "hello\r\n\r\n", "400", true},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", "505", true},
      {"a bare line feed", "GET / HTTP/1.1\nHost: x\n\n", "400", true},
      {"a control byte in a header", "GET / HTTP/1.1\r\nX-A: a\x01z\r\n\r\n", "400", true},
      {"a byte past ASCII in the target", "GET /\xC3\x89 HTTP/1.1\r\n\r\n", "400", false},
      {"a broken percent-escape", "GET /v1/call/%G1 HTTP/1.1\r\n\r\n", "400", false},
      {"a cut percent-escape", "GET /v1/find?last=A%4 HTTP/1.1\r\n\r\n", "400", false},
      {"a control character escaped", "GET /v1/call/%00 HTTP/1.1\r\n\r\n", "400", false},
      {"an escape that is not UTF-8", "GET /v1/find?last=%FF HTTP/1.1\r\n\r\n", "400", false},
      {"the handler fails", "GET /throw HTTP/1.1\r\n\r\n", "500", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(listener_->port());
    client.send(c.request);
    std::string answer = client.answer();
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << answer;
    // The second form is for BREW: without a body it passes the reader as a well-formed request,
    // and the 405 comes from the handler with its usual body.
    EXPECT_TRUE(has(answer, "\r\n\r\n{\"error\":\"") || has(answer, "{\"path\"")) << answer;
    EXPECT_EQ(has(answer, "Connection: close\r\n"), c.closes) << answer;
    if (std::string(c.status) == "405") {
      EXPECT_TRUE(has(answer, "\r\nAllow: GET, HEAD\r\n")) << answer;
    }
    if (c.closes) {
      EXPECT_TRUE(client.closedWithin(5000));
    } else {
      // Shows that the refused head was consumed exactly, with nothing left over to spoil the next
      // request on this connection.
      EXPECT_TRUE(has(client.get("/next"), "\"path\":\"/next\""));
    }
  }
  // Eight rows keep the connection open, which gives eight /next requests, plus the two faults
  // that the handler itself answers.
  EXPECT_EQ(requests_, 10);  // BREW, /throw, and /next after each that goes on
}

TEST_F(ListenerTest, Http10IsAnsweredAndClosedUnlessKeptAlive) {
  start();
  Client once(listener_->port());
  once.send("GET /old HTTP/1.0\r\n\r\n");
  std::string answer = once.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(has(answer, "Connection: close\r\n")) << answer;
  EXPECT_TRUE(once.closedWithin(5000));
  Client kept(listener_->port());
  kept.send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(has(kept.answer(), "Connection: keep-alive\r\n"));
  kept.send("GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_TRUE(has(kept.answer(), "\"path\":\"/b\""));
}

TEST_F(ListenerTest, AnEndlessHeadIsRefusedAndClosedWithoutBeingRead) {
  start();
  Client c(listener_->port());
  c.send("GET / HTTP/1.1\r\n");
  // Keeps sending header lines without the blank line that would end the head.
  std::size_t sent = c.sendUntilRefused("X-Line: " + std::string(1000, 'a') + "\r\n", 64 << 20);
  std::string answer = c.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer;
  EXPECT_TRUE(c.closedWithin(10000));
  // Far above 8 KiB because socket buffers accept bytes the server has not read, but far below the
  // 64 MiB offered.
  EXPECT_LT(sent, 4u << 20);
}

TEST_F(ListenerTest, IdleConnectionsAndSlowHeadsAreClosedAtTheirDeadlines) {
  ListenerOptions o;
  o.headTimeout = milliseconds(300);
  o.idleTimeout = milliseconds(600);
  start(o);
  Client idle(listener_->port()), kept(listener_->port()), slow(listener_->port());
  EXPECT_TRUE(has(kept.get("/a"), "200 OK"));
  slow.send("GET / HTTP/1.1\r\n");
  // The slow head goes first, long before the idle ones; others are answered meanwhile.
  Client other(listener_->port());
  EXPECT_TRUE(has(other.get("/b"), "200 OK"));
  // One more header line still does not complete the head, so it must not save the connection from
  // its deadline.
  slow.send("X-A: b\r\n");
  EXPECT_TRUE(slow.closedWithin(10000));
  EXPECT_TRUE(idle.closedWithin(10000));
  EXPECT_TRUE(kept.closedWithin(10000));
  EXPECT_TRUE(other.closedWithin(10000));
  EXPECT_TRUE(openComesTo(0));
}

TEST_F(ListenerTest, ManyIdleConnectionsDoNotKeepOthersWaiting) {
  start();
  std::vector<std::unique_ptr<Client>> idle;
  // Both ends live in this process, so each connection takes two descriptors, about 800 here; the
  // process limit has to allow for that.
  for (int i = 0; i < 400; ++i) idle.push_back(std::make_unique<Client>(listener_->port()));
  for (int i = 0; i < 5; ++i) {
    Client c(listener_->port());
    EXPECT_TRUE(has(c.get("/x"), "200 OK"));
  }
  // The five short-lived clients may still be counted at first; the count settles at the idle
  // ones.
  EXPECT_TRUE(openComesTo(400));
  EXPECT_EQ(listener_->refused(), 0u);
}

TEST_F(ListenerTest, AConnectionOverTheLimitIsAnswered503AndClosed) {
  ListenerOptions o;
  o.maxConnections = 2;
  start(o);
  Client a(listener_->port()), b(listener_->port());
  // An answer on each proves that both connections are accepted and counted before the third one
  // arrives.
  EXPECT_TRUE(has(a.get("/a"), "200 OK"));
  EXPECT_TRUE(has(b.get("/b"), "200 OK"));
  {
    Client c(listener_->port());
    // Nothing was sent on this connection: the refusal does not wait for a request.
    std::string refused = c.answer();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
    EXPECT_TRUE(has(refused, "{\"error\":\"too many connections")) << refused;
    EXPECT_TRUE(has(refused, "Connection: close\r\n")) << refused;
    EXPECT_FALSE(has(refused, "Keep-Alive")) << refused;
    EXPECT_TRUE(c.closedWithin(5000));
  }
  EXPECT_EQ(listener_->refused(), 1u);
  EXPECT_TRUE(openComesTo(2));
  // Once one has gone, a new connection is served again.
  a.reset();
  // Without this wait the next client could arrive before the freed place is counted, and be
  // refused.
  EXPECT_TRUE(openComesTo(1));
  Client d(listener_->port());
  EXPECT_TRUE(has(d.get("/d"), "200 OK"));
  // One each for a, b and d; the refused connection did not reach the handler.
  EXPECT_EQ(requests_, 3);
}

TEST_F(ListenerTest, ARequestOverTheLimitInFlightIsAnswered503AtOnce) {
  ListenerOptions o;
  o.maxRequests = 1;
  // Connections are dealt to the loops in turn, so the two clients land on different loops. With a
  // single loop the second request would sit unread behind the blocked handler instead of being
  // refused.
  o.threads = 2;
  start(o);
  Client first(listener_->port()), second(listener_->port());
  first.send("GET /wait HTTP/1.1\r\n\r\n");
  {
    std::unique_lock lock(waitMutex_);
    waitDone_.wait(lock, [this] { return waiting_ == 1; });
  }
  // The first request is in the handler (on one loop); the second, on the other loop,
  // is one too many.
  second.send("GET /now HTTP/1.1\r\n\r\n");
  // Read before release(), so the refusal cannot have waited for the first request to finish.
  std::string refused = second.answer();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 ")) << refused;
  EXPECT_TRUE(has(refused, "Connection: close\r\n")) << refused;
  EXPECT_TRUE(second.closedWithin(5000));
  release();
  EXPECT_TRUE(has(first.answer(), "200 OK"));
  EXPECT_TRUE(has(first.get("/again"), "200 OK"));
}

TEST_F(ListenerTest, AClientThatResetsMidAnswerLeavesTheOthersServed) {
  start();
  for (int i = 0; i < 3; ++i) {
    Client c(listener_->port());
    c.send("GET /big HTTP/1.1\r\n\r\n");
    // Time for the server to begin sending the 4 MiB body, so that the reset comes while it is
    // being written.
    std::this_thread::sleep_for(milliseconds(20));
    c.reset();
  }
  Client next(listener_->port());
  EXPECT_TRUE(has(next.get("/next"), "200 OK"));
  // Only the last client remains, so the three connections that were reset have been given up.
  EXPECT_TRUE(openComesTo(1));
}

TEST_F(ListenerTest, TheAccessLogHasALinePerRequest) {
  ListenerOptions o;
  o.accessLog = true;
  start(o);
  {
    Client c(listener_->port());
    c.get("/v1/call/N0CALL?x=1");
    c.send("GET /a%20b HTTP/1.1\r\n\r\nBREW / HTTP/1.1\r\n\r\n");
    c.answer();
    c.answer();
    c.send("GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n");
    c.closedWithin(5000);
  }
  // Waits before taking logMutex_: the log callback needs that lock on a loop's thread, and
  // holding it here would keep the remaining lines from being written.
  ASSERT_TRUE(openComesTo(0));
  std::lock_guard lock(logMutex_);
  ASSERT_EQ(log_.size(), 4u);
  // Captures method, path, status and body size; the time, the client's port and the microseconds
  // vary and are checked for form only. The path is logged without its query and still escaped, so
  // /a%20b stays one field although its 26-byte body holds the decoded blank. The oversized
  // request line was never parsed, hence the dashes.
  std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1:\d+ (\S+) (\S+) (\d+) (\d+) \d+$)");
  const std::string expected[][4] = {
      {"GET", "/v1/call/N0CALL", "200", "41"},
      {"GET", "/a%20b", "200", "26"},
      {"BREW", "/", "405", "23"},
      {"-", "-", "414", "43"},
  };
  for (std::size_t i = 0; i < log_.size(); ++i) {
    SCOPED_TRACE(log_[i]);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log_[i], m, line));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(m[k + 1].str(), expected[i][k]);
  }
}

// With an edition each loop keeps the answers of the requests with an answer key: the
// handler answers such a request once, and the bytes are those of a server without it
// (but for the Date), until the edition changes.
TEST_F(ListenerTest, KeptAnswersAreTheHandlersByteForByteUntilTheEditionChanges) {
  std::atomic<uint64_t> edition{1};
  ListenerOptions options;
  options.threads = 1;  // one loop: one cache
  options.edition = [&edition] { return edition.load(); };
  start(options);
  // Has no edition, so each request reaches the handler. It shares answer() and therefore
  // requests_ with the listener under test.
  Listener plain(parseListenAddress("127.0.0.1:0", false), [this](const Request& r) { return answer(r); });
  plain.start();
  Client cached(listener_->port()), direct(plain.port());
  // The two servers may answer in different seconds, so the Date header is cut out before
  // comparing.
  auto withoutDate = [](const std::string& a) {
    return std::regex_replace(a, std::regex("\r\nDate: [^\r]*"), "");
  };
  // The order of the rows matters. Of two equal requests, 1 means the second came from the cache,
  // 2 that neither did, and 0 that an earlier row had already filled it: %4B is K, so the escaped
  // path is the one the first row asked for. The failing handler is called twice because a 500 is
  // not kept.
  struct Case {
    const char* what;
    std::string head;
    int calls;  // of the handler, for two of them
  } cases[] = {
      {"a call", "GET /v1/call/K1AB HTTP/1.1\r\nHost: x\r\n\r\n", 1},
      {"HEAD of the same", "HEAD /v1/call/K1AB HTTP/1.1\r\n\r\n", 0},
      {"the same path escaped", "GET /v1/call/%4B1AB HTTP/1.1\r\nAccept: */*\r\n\r\n", 0},
      {"callook", "GET /callook/K1AB/json HTTP/1.1\r\n\r\n", 1},
      {"hamdb", "GET /hamdb/K1AB/xml/app HTTP/1.1\r\n\r\n", 1},
      {"kept HTTP/1.0", "GET /v1/call/W1AW HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1},
      {"with a query", "GET /v1/call/K1AB?x=1 HTTP/1.1\r\n\r\n", 2},
      {"another path", "GET /v1/find?last=DOE HTTP/1.1\r\n\r\n", 2},
      {"another method", "POST /v1/call/K1AB HTTP/1.1\r\n\r\n", 2},
      {"a handler that fails", "GET /v1/call/throw HTTP/1.1\r\n\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool head = c.head.starts_with("HEAD");
    int before = requests_;
    std::string answers[2];
    for (std::string& a : answers) {
      cached.send(c.head);
      a = cached.answer(2000, head);
    }
    // Checked before the plain listener is asked, since its call of the handler would raise the
    // same counter.
    EXPECT_EQ(requests_ - before, c.calls);
    direct.send(c.head);
    std::string expected = withoutDate(direct.answer(2000, head));
    EXPECT_TRUE(expected.starts_with("HTTP/1.")) << expected;
    for (const std::string& a : answers) EXPECT_EQ(withoutDate(a), expected);
  }
  // Another build: answered anew, then kept again.
  ++edition;
  int before = requests_;
  for (int i = 0; i < 2; ++i) {
    cached.send("GET /v1/call/K1AB HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(has(cached.answer(), "\"path\":\"/v1/call/K1AB\""));
  }
  // The first request misses because the edition differs, the second finds the new answer.
  EXPECT_EQ(requests_ - before, 1);
}

TEST_F(ListenerTest, TakesAListeningSocketPassedIn) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  // The address gives port 0 and the system chose the real one at bind, so port() has to report
  // what the socket is bound to for the client to connect.
  ListenAddress passed{"127.0.0.1", 0, fd};
  Listener listener(passed, [](const Request& r) { return Response{200, kJsonType, "\"" + r.path + "\""}; });
  listener.start();
  Client c(listener.port());
  EXPECT_TRUE(has(c.get("/passed"), "\"/passed\""));
}

TEST_F(ListenerTest, AnAddressInUseIsAnError) {
  start();
  // The constructor already binds, so the error shows without a call to start().
  EXPECT_THROW(Listener(parseListenAddress("127.0.0.1:" + std::to_string(listener_->port()), false),
                        [](const Request&) { return Response{}; }),
               std::runtime_error);
}

}  // namespace
}  // namespace samdb::http
