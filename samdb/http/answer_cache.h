#pragma once
// Answers kept by their key (answerKey of api.h) for one edition of what they depend on
// besides it: the build served and the year. A lookup or a store under another edition
// drops every answer kept first. At most maxEntries answers and maxBytes bytes (keys,
// content types and bodies, with a little for each entry) are kept; past either the
// answers used longest ago go first. Not thread-safe: one per loop thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "samdb/http/api.h"

namespace samdb::http {

class AnswerCache {
 public:
  static constexpr std::size_t kDefaultEntries = 4096;
  static constexpr std::size_t kDefaultBytes = 8u << 20;
  // What an entry costs besides its texts.
  static constexpr std::size_t kEntryBytes = 64;

  explicit AnswerCache(std::size_t maxEntries = kDefaultEntries, std::size_t maxBytes = kDefaultBytes);

  // The answer kept for `key` under `edition`, valid until the next call; none when there
  // is no such answer.
  const Response* find(uint64_t edition, std::string_view key);
  // Keeps `response` for `key` under `edition` (an answer over maxBytes is not kept).
  void put(uint64_t edition, std::string_view key, Response response);

  std::size_t entries() const { return map_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    Response response;
    std::size_t bytes;
  };
  void useEdition(uint64_t edition);

  std::size_t maxEntries_, maxBytes_;
  uint64_t edition_ = 0;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;                                                // used most recently first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> map_;  // keys of order_'s entries
};

}  // namespace samdb::http
