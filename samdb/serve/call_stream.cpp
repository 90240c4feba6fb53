#include "samdb/serve/call_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace samdb {

namespace mux = zelvano::mux;

namespace {

// An empty buffer keeps no more room than this, so that an idle connection costs little
// whatever it sent before.
constexpr std::size_t kRoomKept = 16384;

void release(std::string& buffer) {
  if (buffer.empty() && buffer.capacity() > kRoomKept) std::string().swap(buffer);
}

}  // namespace

CallStream::Progress CallStream::serve(bool readable, bool writable, std::span<char> scratch,
                                       const Answerer& answer) {
  Progress progress;
  if (writing_ && (writable || readable)) {
    if (!flush()) return {false, 0};
    if (writing_) return progress;  // still no room
    ++progress.answered;
  }
  if (readable && !writing_) {
    // No more than the rest of the longest call: in_ holds part of one call at most.
    std::size_t room = std::min(scratch.size(), kMaxCall - in_.size());
    ssize_t n = ::recv(fd_, scratch.data(), room, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return {false, progress.answered};
    if (n > 0) in_.append(scratch.data(), static_cast<std::size_t>(n));
  }
  std::size_t at = 0;
  while (!writing_) {
    mux::CallFrame frame;
    std::size_t used = 0;
    mux::Decode d = mux::decodeCall(std::string_view(in_).substr(at), frame, used);
    if (d == mux::Decode::kBroken) return {false, progress.answered};
    if (d == mux::Decode::kNeedMore) break;
    at += used;
    answer(frame);
    out_ = mux::encodeAnswer(frame.regs, frame.reply);
    sent_ = 0;
    if (!flush()) return {false, progress.answered};
    if (!writing_) ++progress.answered;
  }
  in_.erase(0, at);
  release(in_);
  return progress;
}

bool CallStream::flush() {
  while (sent_ < out_.size()) {
    ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writing_ = true;
      return true;
    } else {
      return false;
    }
  }
  out_.clear();
  release(out_);
  sent_ = 0;
  writing_ = false;
  return true;
}

}  // namespace samdb
