/*
 * Checks request reading, target decoding and answer writing on literal byte strings, with no
 * socket or server involved. The reader is given a head whole, the same head a byte at a time, and
 * several heads in one buffer, where `used` carries the position from one read to the next.
 * Decoded targets are compared with expected paths and queries, and answers are compared as text
 * once the Date line, which varies, is cut out.
 */
#include "samdb/http/wire.h"

#include <gtest/gtest.h>

#include <string>

namespace samdb::http {
namespace {

using Step = RequestReader::Step;

// A head of exactly `size` bytes: a request line and one header padded to fit.
std::string headOf(std::size_t size) {
  std::string head = "GET /x HTTP/1.1\r\nX-Pad: \r\n\r\n";
  // The unpadded head is 28 bytes, so `size` must be at least that: a smaller one would wrap the
  // unsigned subtraction. The padding goes in ahead of the last four bytes, the end of the header
  // line and the blank line, so a size of 100 puts 72 letters in the header's value.
  head.insert(head.size() - 4, size - head.size(), 'p');
  return head;
}

struct Read {
  Step step;
  std::size_t used = 0;
};

// Reads a head from `bytes` given one more byte at a time, as the slowest client sends it.
Read readByteByByte(RequestReader& reader, const std::string& bytes) {
  std::size_t used = 0;
  for (std::size_t n = 1; n <= bytes.size(); ++n) {
    // Each view starts at the first byte again and is one byte longer than the last, as read()
    // asks after kNeedMore; passing the new byte alone would break that contract.
    Step step = reader.read(std::string_view(bytes).substr(0, n), used);
    if (step != Step::kNeedMore) return {step, used};
  }
  return {Step::kNeedMore, 0};
}

TEST(RequestReaderTest, ReadsHeadsOfAnySizeUpToTheBound) {
  struct Case {
    const char* what;
    std::string bytes;
    Step step;
    int status;  // for kRefused
  } cases[] = {
      {"the simplest request", "GET / HTTP/1.1\r\n\r\n", Step::kRequest, 0},
      {"a head of 8 KiB exactly", headOf(kMaxRequestHead), Step::kRequest, 0},
      {"a head one byte over", headOf(kMaxRequestHead + 1), Step::kRefused, 431},
      {"a request line over the bound", "GET /" + std::string(kMaxRequestHead, 'a') + " HTTP/1.1\r\n\r\n",
       Step::kRefused, 414},
      {"blank lines before the request", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", Step::kRequest, 0},
      {"blank lines without end",
       [] {
         // Two bytes are added a turn until the bound is reached: at 8 KiB that is 4,096 blank
         // lines and no request line. They count towards the head, so the reader must answer 431
         // and not skip them for ever.
         std::string s;
         while (s.size() < kMaxRequestHead) s += "\r\n";
         return s;
       }(),
       Step::kRefused, 431},
      {"HTTP/0.9", "GET /\r\n\r\n", Step::kRefused, 400},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n\r\n", Step::kRefused, 505},
      {"a lone line feed", "GET / HTTP/1.1\n\n", Step::kRefused, 400},
      {"a header line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", Step::kRefused, 400},
      {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Step::kRefused, 400},
      {"a length of nought", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Step::kRequest, 0},
      {"a HEAD with a body", "HEAD / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", Step::kRefused, 400},
      {"DELETE without a body", "DELETE / HTTP/1.1\r\n\r\n", Step::kRequest, 0},
      {"Expect on another method", "PUT / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n",
       Step::kRefused, 405},
      {"a target with a blank escaped", "GET /a%20b HTTP/1.1\r\n\r\n", Step::kRequest, 0},
      {"a DEL byte in the target", "GET /a\x7F HTTP/1.1\r\n\r\n", Step::kRefused, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two readers, because one keeps its place in a head between calls.
    RequestReader whole, slow;
    std::size_t used = 0;
    Step step = whole.read(c.bytes, used);
    EXPECT_EQ(step, c.step);
    if (step == Step::kRefused) {
      EXPECT_EQ(whole.refusal().status, c.status) << whole.refusal().text;
    } else if (step == Step::kRequest) {
      // Holds because each accepted case is a single head with nothing after it.
      EXPECT_EQ(used, c.bytes.size());
    }
    // Cut anywhere, the same answer.
    Read r = readByteByByte(slow, c.bytes);
    EXPECT_EQ(r.step, c.step);
    if (r.step == Step::kRefused) {
      EXPECT_EQ(slow.refusal().status, c.status);
    }
  }
}

// The longest start tried lacks just the final line feed. A new reader for each length keeps the
// progress of one from helping the next.
TEST(RequestReaderTest, EveryShorterStartOfAHeadNeedsMore) {
  std::string head = "GET /v1/find?last=DOE HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";
  for (std::size_t n = 0; n < head.size(); ++n) {
    SCOPED_TRACE(n);
    RequestReader reader;
    std::size_t used = 0;
    EXPECT_EQ(reader.read(head.substr(0, n), used), Step::kNeedMore);
  }
}

TEST(RequestReaderTest, PipelinedHeadsAreReadOneAfterTheOther) {
  std::string bytes =
      "GET /one?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /two HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
      "GET /three HTTP/1.1\r\nConnection: close\r\n\r\nGET /fo";
  RequestReader reader;
  struct Want {
    const char* method;
    const char* path;
    bool keepAlive, http10;
  } wants[] = {{"GET", "/one", true, false}, {"HEAD", "/two", true, true}, {"GET", "/three", false, false}};
  std::string_view rest = bytes;
  for (const Want& w : wants) {
    SCOPED_TRACE(w.path);
    std::size_t used = 0;
    // An ASSERT, since `used` means nothing after a failed read and the next head would be looked
    // for in the wrong place.
    ASSERT_EQ(reader.read(rest, used), Step::kRequest);
    EXPECT_EQ(reader.request().method, w.method);
    EXPECT_EQ(reader.request().path, w.path);
    EXPECT_EQ(reader.keepAlive(), w.keepAlive);
    EXPECT_EQ(reader.http10(), w.http10);
    rest.remove_prefix(used);
  }
  std::size_t used = 0;
  EXPECT_EQ(reader.read(rest, used), Step::kNeedMore);
  // Holds if the three lengths add up to exactly the first three heads; one byte too many or too
  // few would show here.
  EXPECT_EQ(rest, "GET /fo");
}

TEST(RequestReaderTest, TheRequestHoldsTheHeadersAndTheTargetSize) {
  RequestReader reader;
  std::size_t used = 0;
  ASSERT_EQ(reader.read("GET /v1/status?x=%41 HTTP/1.1\r\nHost: a\r\nX-Two: b c\r\n\r\n", used), Step::kRequest);
  const Request& r = reader.request();
  // Counted as sent, before decoding: "/v1/status" is 10 bytes, "?x=" 3 and "%41" 3. Decoded, the
  // target would be 14.
  EXPECT_EQ(r.target, 16u);
  EXPECT_EQ(r.query, (std::multimap<std::string, std::string>{{"x", "A"}}));
  EXPECT_EQ(r.headers, (std::multimap<std::string, std::string>{{"Host", "a"}, {"X-Two", "b c"}}));
}

TEST(DecodeTargetTest, DecodesPathAndQuery) {
  struct Case {
    const char* target;
    const char* path;
    // A multimap, because a name may come twice: "a&&b=&=c&a=2" gives "a" with an empty value and
    // then "2", in the order sent. The empty piece between the two ampersands adds nothing, while
    // "=c" is kept under an empty name.
    std::multimap<std::string, std::string> query;
  } cases[] = {
      {"/", "/", {}},
      {"/v1/call/N0CALL", "/v1/call/N0CALL", {}},
      {"/a+b%2Fc", "/a+b/c", {}},
      {"/f?last=O%27BRIEN&first=A+B", "/f", {{"first", "A B"}, {"last", "O'BRIEN"}}},
      {"/f?a&&b=&=c&a=2", "/f", {{"", "c"}, {"a", ""}, {"a", "2"}, {"b", ""}}},
      {"/f?last=%C3%89MILE", "/f", {{"last", "\xC3\x89MILE"}}},
      {"http://127.0.0.1/callook/N0CALL/json", "/callook/N0CALL/json", {}},
      {"HTTP://host:80?x=1", "/", {{"x", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request r;
    EXPECT_EQ(decodeTarget(c.target, r), "");
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.query, c.query);
  }
  // Escapes cut short or not hexadecimal, control characters, and bytes that are not UTF-8: %C3
  // starts a two-byte character that never ends, and %ED%A0%80 spells a surrogate.
  for (const char* bad :
       {"/%", "/%4", "/%4G", "/%00", "/%1F", "/%7F", "/%FF", "/%C3", "/f?x=%", "/f?x=%0A", "/f?%ED%A0%80"}) {
    SCOPED_TRACE(bad);
    Request r;
    EXPECT_NE(decodeTarget(bad, r), "");
  }
}

TEST(AnswerBytesTest, WritesTheWholeAnswer) {
  Response ok{200, kJsonType, "{}"};
  std::string bytes = answerBytes(ok, {});
  std::size_t date = bytes.find("Date: ");
  ASSERT_NE(date, std::string::npos);
  std::size_t dateEnd = bytes.find("\r\n", date);
  EXPECT_EQ(dateEnd - date, 35u) << bytes;  // "Date: Sun, 06 Nov 1994 08:49:37 GMT"
  // Skipping the two bytes of the Date line's own end leaves the rest exactly as if the line had
  // not been written.
  EXPECT_EQ(bytes.substr(0, date) + bytes.substr(dateEnd + 2),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}");
  struct Case {
    Response response;
    AnswerForm form;
    const char* part;
  } cases[] = {
      {{405, kJsonType, "{}"}, {}, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {{405, kJsonType, "{}"}, {}, "\r\nAllow: GET, HEAD\r\n"},
      {{431, kJsonType, "{}"}, {}, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {{503, kJsonType, "{}"}, {.withBody = true, .closes = true}, "\r\nConnection: close\r\n\r\n{}"},
      {{200, kJsonType, "{}"},
       {.withBody = true, .closes = false, .keepAlive10 = true},
       "\r\nConnection: keep-alive\r\n"},
      {{200, kXmlType, "<x/>"}, {.withBody = false}, "Content-Length: 4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    EXPECT_NE(answerBytes(c.response, c.form).find(c.part), std::string::npos) << answerBytes(c.response, c.form);
  }
  // Without a body the bytes stop at the blank line, though the length stated is still the 4 of
  // "<x/>".
  EXPECT_TRUE(answerBytes({200, kXmlType, "<x/>"}, {.withBody = false}).ends_with("\r\n\r\n"));
}

}  // namespace
}  // namespace samdb::http
