/*
 * Keeps two views of the admitted connections under one mutex: a list per user in order of
 * admission, and a map from each key to its place in that list. admit() and leave() change both
 * together with total_, so a connection is removed by key without a search, and one already given
 * up is simply not found.
 */
#include "samdb/serve/connection_share.h"

namespace samdb {

bool ConnectionShare::admit(uid_t uid, Key key, const std::function<void(Key)>& giveUp) {
  std::lock_guard lock(mutex_);
  auto mine = byUser_.find(uid);
  int held = mine == byUser_.end() ? 0 : static_cast<int>(mine->second.size());
  if (total_ >= cap_) {
    // A user who holds none yet counts too, so the divisor is at least 1. With cap 6 and six
    // others, 6 / 7 = 0 and the newcomer is refused.
    int users = static_cast<int>(byUser_.size()) + (held == 0 ? 1 : 0);
    if (held >= cap_ / users) return false;
    // The user who holds the most, who holds more than the fair share, as this one holds
    // fewer and the cap is reached.
    auto most = byUser_.end();
    for (auto it = byUser_.begin(); it != byUser_.end(); ++it) {
      if (it->first == uid) continue;
      if (most == byUser_.end() || it->second.size() > most->second.size() ||
          (it->second.size() == most->second.size() && it->second.front().order < most->second.front().order))
        most = it;
    }
    if (most == byUser_.end()) return false;
    Key oldest = most->second.front().key;
    most->second.pop_front();
    places_.erase(oldest);
    if (most->second.empty()) byUser_.erase(most);
    --total_;
    giveUp(oldest);
  }
  // Reached only after the refusals, so that a refused user leaves no empty list, whose front()
  // the search above would read.
  std::list<Held>& list = byUser_[uid];
  list.push_back(Held{++admitted_, key});
  places_[key] = Place{uid, std::prev(list.end())};
  ++total_;
  return true;
}

void ConnectionShare::leave(Key key) {
  std::lock_guard lock(mutex_);
  auto place = places_.find(key);
  if (place == places_.end()) return;
  auto user = byUser_.find(place->second.uid);
  user->second.erase(place->second.at);
  if (user->second.empty()) byUser_.erase(user);
  places_.erase(place);
  --total_;
}

int ConnectionShare::held(uid_t uid) const {
  std::lock_guard lock(mutex_);
  auto it = byUser_.find(uid);
  return it == byUser_.end() ? 0 : static_cast<int>(it->second.size());
}

int ConnectionShare::held() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace samdb
