#pragma once
// The connections a server takes at once, shared out by the user at the other end
// (SO_PEERCRED), so that the connections of one user cannot take the place of
// another's. Below the cap every connection is taken. At the cap, a new connection of a
// user who holds fewer than the fair share (the cap over the users holding connections,
// the newcomer counted) is taken in the place of the oldest connection of the user who
// holds the most (of two who hold as many, the one whose oldest is older); any other is
// refused. So a user whose connections stay within the
// fair share is never refused, however many the others open, and one who holds more
// loses only the ones the others need. Thread-safe.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

namespace samdb {

class ConnectionShare {
 public:
  using Key = const void*;  // the caller's name for one connection

  explicit ConnectionShare(int cap) : cap_(cap) {}

  // Takes connection `key` of user `uid` (true) or refuses it (false). A connection it
  // takes the place of is given up at once and handed to `giveUp`, under the share's
  // lock, so that it stays the caller's until its leave() returns.
  bool admit(uid_t uid, Key key, const std::function<void(Key)>& giveUp);
  // A connection taken has ended; nothing for one given up or never taken.
  void leave(Key key);

  int held(uid_t uid) const;  // connections of one user
  int held() const;           // connections of all

 private:
  struct Held {
    uint64_t order;  // of admission
    Key key;
  };
  struct Place {
    uid_t uid;
    std::list<Held>::iterator at;
  };
  const int cap_;
  mutable std::mutex mutex_;
  int total_ = 0;
  uint64_t admitted_ = 0;
  std::unordered_map<uid_t, std::list<Held>> byUser_;  // oldest first; no empty list
  std::unordered_map<Key, Place> places_;
};

}  // namespace samdb
