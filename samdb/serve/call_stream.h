#pragma once
// The calls of one client connection and their answers, over a non-blocking stream
// socket. Calls are read as they arrive and answered one after another; while an answer
// is not yet sent whole, nothing more is read, so a client that does not read its
// answers gets no further call answered and holds little: the part of one call (at most
// kMaxCall bytes) and one answer, besides what its socket holds. Not thread-safe: one
// worker serves a stream.

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "protocol/mux_frame.h"

namespace samdb {

class CallStream {
 public:
  // The longest call frame: registers and two blocks of the most bytes a block may hold.
  static constexpr std::size_t kMaxCall = zelvano::mux::kRegisterBytes + 2 * (4 + zelvano::mux::kMaxBlock);

  // Answers one call: writes the output registers and the reply into the frame.
  using Answerer = std::function<void(zelvano::mux::CallFrame& frame)>;

  explicit CallStream(int fd) : fd_(fd) {}  // the socket stays the caller's to close

  struct Progress {
    bool open = true;  // false: close it (the peer closed, a failure, a broken frame)
    int answered = 0;  // calls whose answers went out whole
  };
  // After the socket became readable or writable (or both): sends what is left of the
  // answer, then reads what arrived (into `scratch` first) and answers the calls that
  // are whole, as long as each answer goes out whole. Exceptions of `answer` pass through.
  Progress serve(bool readable, bool writable, std::span<char> scratch, const Answerer& answer);

  // An answer waits for room in the socket: watch it for room, not for calls.
  bool waitingForRoom() const { return writing_; }
  // Part of a call has arrived and the stream is reading the rest.
  bool partCall() const { return !writing_ && !in_.empty(); }

 private:
  bool flush();  // false when the connection failed

  int fd_;
  std::string in_;   // received bytes of calls not yet answered
  std::string out_;  // the answer being sent
  std::size_t sent_ = 0;
  bool writing_ = false;
};

}  // namespace samdb
