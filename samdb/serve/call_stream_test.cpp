#include "samdb/serve/call_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "protocol/little_endian.h"

namespace samdb {
namespace {

namespace mux = zelvano::mux;

// A stream on one end of a socket pair; the test is the client on the other. Each call
// is answered with BX = its number (from 1) and the reply as sent.
class CallStreamTest : public ::testing::Test {
 protected:
  CallStreamTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    server_ = fds[0];
    client_ = fds[1];
    stream_ = std::make_unique<CallStream>(server_);
  }
  ~CallStreamTest() override {
    ::close(server_);
    ::close(client_);
  }

  static std::string call(std::size_t replySize) {
    return mux::encodeCall({0x9901}, "\x03", std::string(replySize, '.'));
  }

  // What the client manages to send of `bytes` without waiting.
  std::size_t send(std::string_view bytes) {
    ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // Serves until the stream makes no more progress; the calls answered whole.
  int serve() {
    int answered = 0;
    for (;;) {
      CallStream::Progress p =
          stream_->serve(true, true, scratch_, [&](mux::CallFrame& f) { f.regs.bx = ++calls_; });
      open_ = p.open;
      answered += p.answered;
      if (!p.open || p.answered == 0) return answered;
    }
  }
  // The BX of every whole answer that has arrived, each holding `replySize` bytes.
  std::vector<int> answers(std::size_t replySize) {
    char chunk[65536];
    for (ssize_t n; (n = ::recv(client_, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
      in_.append(chunk, static_cast<std::size_t>(n));
    std::vector<int> out;
    zelvano::MuxRegisters regs;
    std::string reply;
    std::size_t used = 0;
    while (mux::decodeAnswer(in_, replySize, regs, reply, used) == mux::Decode::kComplete) {
      EXPECT_EQ(reply, std::string(replySize, '.'));
      out.push_back(regs.bx);
      in_.erase(0, used);
    }
    return out;
  }

  int server_ = -1, client_ = -1;
  std::unique_ptr<CallStream> stream_;
  std::vector<char> scratch_ = std::vector<char>(65536);
  int calls_ = 0;
  bool open_ = true;
  std::string in_;
};

TEST_F(CallStreamTest, CallsCutAnywhereAreAnsweredInOrder) {
  const std::string first = call(10), both = first + call(10);
  for (std::size_t cut = 0; cut <= both.size(); ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(send(std::string_view(both).substr(0, cut)), cut);
    int answered = serve();
    EXPECT_EQ(answered, cut < first.size() ? 0 : cut < both.size() ? 1 : 2);
    EXPECT_EQ(stream_->partCall(), cut != 0 && cut != first.size() && cut != both.size());
    ASSERT_EQ(send(std::string_view(both).substr(cut)), both.size() - cut);
    serve();
    EXPECT_TRUE(open_);
    EXPECT_FALSE(stream_->partCall());
    EXPECT_EQ(answers(10), (std::vector<int>{calls_ - 1, calls_}));
  }
}

TEST_F(CallStreamTest, ABrokenFrameEndsTheStream) {
  std::string tooLong = mux::encodeRegisters({});
  zelvano::le::putU32(tooLong, mux::kMaxBlock + 1);
  send(call(10) + tooLong);
  serve();
  EXPECT_FALSE(open_);
  EXPECT_EQ(answers(10), std::vector<int>{1});  // the call before it answered
}

TEST_F(CallStreamTest, APeerThatClosedEndsTheStream) {
  send(call(10).substr(0, 30));
  EXPECT_EQ(serve(), 0);
  EXPECT_TRUE(open_);
  ::shutdown(client_, SHUT_WR);
  serve();
  EXPECT_FALSE(open_);
}

// A client that sends calls and reads no answer gets only as many answered as its
// socket holds; each answer it reads lets the next call in.
TEST_F(CallStreamTest, NoCallIsReadWhileAnAnswerWaitsForRoom) {
  int small = 16384;
  ASSERT_EQ(::setsockopt(server_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string one = call(mux::kMaxBlock);
  const int kCalls = 20;
  std::string pending;
  for (int i = 0; i < kCalls; ++i) pending += one;
  std::size_t sentBefore = 0;
  for (int round = 0; round < 100 && !pending.empty(); ++round) {
    pending.erase(0, send(pending));
    serve();
    if (pending.size() == sentBefore) break;  // nothing more goes in
    sentBefore = pending.size();
  }
  ASSERT_TRUE(open_);
  EXPECT_TRUE(stream_->waitingForRoom());
  EXPECT_FALSE(stream_->partCall());
  EXPECT_LE(calls_, 3) << "calls answered for a client that reads nothing";
  EXPECT_FALSE(pending.empty());

  std::vector<int> got;
  for (int round = 0; round < 1000 && static_cast<int>(got.size()) < kCalls; ++round) {
    std::vector<int> more = answers(mux::kMaxBlock);
    got.insert(got.end(), more.begin(), more.end());
    pending.erase(0, send(pending));
    serve();
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i + 1);
  EXPECT_TRUE(open_);
}

}  // namespace
}  // namespace samdb
