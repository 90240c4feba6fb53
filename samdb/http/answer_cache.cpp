/*
 * Keeps answers in a list ordered by last use, with a map from key to list entry for the lookup.
 * find() moves an entry to the front, and put() evicts from the back until the new one fits. Both
 * first drop everything when the edition differs.
 */
#include "samdb/http/answer_cache.h"

#include <utility>

namespace samdb::http {

AnswerCache::AnswerCache(std::size_t maxEntries, std::size_t maxBytes)
    : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

void AnswerCache::useEdition(uint64_t edition) {
  if (edition == edition_) return;
  map_.clear();
  order_.clear();
  bytes_ = 0;
  edition_ = edition;
}

const Response* AnswerCache::find(uint64_t edition, std::string_view key) {
  useEdition(edition);
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  // Splicing relinks the node without moving it, so the iterators and key views in the map stay
  // valid.
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->response;
}

void AnswerCache::put(uint64_t edition, std::string_view key, Response response) {
  useEdition(edition);
  std::size_t size = key.size() + response.contentType.size() + response.body.size() + kEntryBytes;
  if (maxEntries_ == 0 || size > maxBytes_) return;
  if (auto it = map_.find(key); it != map_.end()) {
    auto entry = it->second;
    bytes_ -= entry->bytes;
    // The map entry goes first, as its key is a view into the list entry.
    map_.erase(it);
    order_.erase(entry);
  }
  while (!order_.empty() && (map_.size() >= maxEntries_ || bytes_ + size > maxBytes_)) {
    bytes_ -= order_.back().bytes;
    map_.erase(order_.back().key);
    order_.pop_back();
  }
  order_.push_front(Entry{std::string(key), std::move(response), size});
  // The view must be of the key held by the list, as the caller's text may not outlive the call.
  map_.emplace(order_.front().key, order_.begin());
  bytes_ += size;
}

}  // namespace samdb::http
