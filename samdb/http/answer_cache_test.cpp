/*
 * Checks that answers live for one edition only and that both limits hold while the least recently
 * used answers make room. The expected byte counts repeat the sum that put() makes, so a change to
 * what an entry is charged must be made here too.
 */
#include "samdb/http/answer_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace samdb::http {
namespace {

Response answer(const std::string& body, int status = 200) { return Response{status, kJsonType, body}; }

// A lookup through here also marks the answer as used, which the eviction test relies on.
std::string bodyOf(AnswerCache& cache, uint64_t edition, const std::string& key) {
  const Response* r = cache.find(edition, key);
  return r ? r->body : "-";
}

TEST(AnswerCacheTest, KeepsAnswersOfOneEditionAndDropsThemAllForAnother) {
  AnswerCache cache;
  EXPECT_EQ(bodyOf(cache, 1, "/v1/call/K1AB"), "-");
  cache.put(1, "/v1/call/K1AB", answer("{\"a\":1}"));
  cache.put(1, "/callook/K1AB/json", Response{404, kXmlType, "<x/>"});
  const Response* kept = cache.find(1, "/callook/K1AB/json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 404);
  EXPECT_EQ(kept->contentType, kXmlType);
  EXPECT_EQ(kept->body, "<x/>");
  EXPECT_EQ(bodyOf(cache, 1, "/v1/call/K1AB"), "{\"a\":1}");
  cache.put(1, "/v1/call/K1AB", answer("{\"a\":2}"));
  EXPECT_EQ(bodyOf(cache, 1, "/v1/call/K1AB"), "{\"a\":2}") << "a key stored again holds the new answer";
  EXPECT_EQ(cache.entries(), 2u);

  // Another build (or year): nothing of the one before, also not once it comes back.
  EXPECT_EQ(bodyOf(cache, 2, "/v1/call/K1AB"), "-");
  EXPECT_EQ(cache.entries(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  cache.put(2, "/v1/call/K1AB", answer("{\"a\":3}"));
  // Storing under edition 1 drops edition 2, and what edition 1 held before is not brought back.
  cache.put(1, "/v1/call/W1AW", answer("{}"));
  EXPECT_EQ(bodyOf(cache, 1, "/v1/call/K1AB"), "-");
  EXPECT_EQ(bodyOf(cache, 1, "/v1/call/W1AW"), "{}");
}

TEST(AnswerCacheTest, KeepsItsBoundsDroppingTheAnswersUsedLongestAgo) {
  const std::size_t entry = AnswerCache::kEntryBytes + std::string(kJsonType).size() + 8 + 10;  // key 8, body 10
  // The byte limit has room for four and a half answers, so four stay.
  struct Case {
    const char* what;
    std::size_t maxEntries, maxBytes;
    std::size_t kept;
  } cases[] = {
      {"bound by entries", 3, 1 << 20, 3},
      {"bound by bytes", 100, 4 * entry + entry / 2, 4},
      {"no room at all", 0, 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnswerCache cache(c.maxEntries, c.maxBytes);
    for (int i = 0; i < 10; ++i) {
      std::string key = "/key/" + std::to_string(100 + i);
      cache.put(7, key, answer(std::string(10, static_cast<char>('a' + i))));
      // Looking up the first key each round keeps it at the front. With room for 3 the keys left
      // at the end are 100, 109 and 108, and 101 was the first to go.
      if (c.kept > 1) {
        EXPECT_NE(bodyOf(cache, 7, "/key/100"), "-") << "the answer used each time stays";
      }
      EXPECT_LE(cache.entries(), c.maxEntries);
      EXPECT_LE(cache.bytes(), c.maxBytes);
    }
    EXPECT_EQ(cache.entries(), c.kept);
    EXPECT_EQ(cache.bytes(), c.kept * entry);
    if (c.kept > 1) {
      EXPECT_EQ(bodyOf(cache, 7, "/key/109"), std::string(10, 'j'));
      EXPECT_EQ(bodyOf(cache, 7, "/key/101"), "-");
    }
  }
  // The body alone is 200 bytes against a limit of 100, so put() returns before it stores
  // anything.
  AnswerCache small(10, 100);
  small.put(1, "/big", answer(std::string(200, 'x')));
  EXPECT_EQ(small.entries(), 0u) << "an answer over the bytes is not kept";
}

}  // namespace
}  // namespace samdb::http
