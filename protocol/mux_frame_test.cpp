/*
 * Checks the channel frames by encoding and decoding them again. Whole frames must come back
 * unchanged with the right count of consumed bytes, and a frame cut at any point must ask for
 * more. Lengths over the limit, or other than the reply length expected, must be reported as
 * broken.
 */
#include "protocol/mux_frame.h"

#include <gtest/gtest.h>

#include "protocol/little_endian.h"

namespace zelvano::mux {
namespace {

// Ten different values, so two registers swapped in the frame would show. Several have the high
// bit of a byte set, which a signed byte would spoil.
const MuxRegisters kRegs{0x9901, 2, 3, 4, 5, 0x1234, 0xFFFE, 0x0202, 0xABCD, 0x8000};

TEST(MuxFrame, CallRoundTripsAndEveryShorterPrefixNeedsMore) {
  // The length 11 is given so that the NUL at the end belongs to the block.
  const std::string request("\x04N0CALL   \0", 11);
  const std::string reply(600, ' ');
  const std::string bytes = encodeCall(kRegs, request, reply);
  ASSERT_EQ(bytes.size(), kRegisterBytes + 4 + request.size() + 4 + reply.size());
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x01\x99", 2));  // little-endian AX

  CallFrame frame;
  std::size_t consumed = 0;
  // The extra bytes stand for the start of a following frame. They must not be counted: consumed
  // is 20 + 4 + 11 + 4 + 600 = 639.
  ASSERT_EQ(decodeCall(bytes + "next", frame, consumed), Decode::kComplete);
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(frame.regs, kRegs);
  EXPECT_EQ(frame.request, request);
  EXPECT_EQ(frame.reply, reply);

  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(decodeCall(std::string_view(bytes).substr(0, n), frame, consumed), Decode::kNeedMore);
  }
}

TEST(MuxFrame, InstallCheckCarriesNoBlocks) {
  CallFrame frame;
  std::size_t consumed = 0;
  // Only AX is given; the other registers stay 0. Both lengths are still written, which makes 28
  // bytes.
  const std::string bytes = encodeCall(MuxRegisters{0x9900}, "", "");
  ASSERT_EQ(decodeCall(bytes, frame, consumed), Decode::kComplete);
  EXPECT_EQ(consumed, kRegisterBytes + 8);
  EXPECT_TRUE(frame.request.empty());
  EXPECT_TRUE(frame.reply.empty());
}

TEST(MuxFrame, AnswerRoundTripsAndEveryShorterPrefixNeedsMore) {
  // 12 + 88 = 100 bytes, so the frame is 124 bytes long.
  const std::string reply = "reply bytes " + std::string(88, ' ');
  const std::string bytes = encodeAnswer(kRegs, reply);
  MuxRegisters regs;
  std::string got;
  std::size_t consumed = 0;
  ASSERT_EQ(decodeAnswer(bytes, reply.size(), regs, got, consumed), Decode::kComplete);
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(regs, kRegs);
  EXPECT_EQ(got, reply);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(decodeAnswer(std::string_view(bytes).substr(0, n), reply.size(), regs, got, consumed),
              Decode::kNeedMore);
  }
}

TEST(MuxFrame, BadLengthsAreBroken) {
  std::string overRequest = encodeRegisters(kRegs);
  // No block bytes follow the length, yet the result must be kBroken and not kNeedMore.
  le::putU32(overRequest, kMaxBlock + 1);
  std::string overReply = encodeRegisters(kRegs);
  // A valid empty request leads the decoder on to the second length.
  le::putU32(overReply, 0);
  le::putU32(overReply, kMaxBlock + 1);
  CallFrame frame;
  std::size_t consumed = 0;
  EXPECT_EQ(decodeCall(overRequest, frame, consumed), Decode::kBroken);
  EXPECT_EQ(decodeCall(overReply, frame, consumed), Decode::kBroken);

  // An answer must give back exactly the reply length that was sent.
  MuxRegisters regs;
  std::string reply;
  // Both frames are whole and within kMaxBlock; only the comparison with the expected 100 rejects
  // them.
  EXPECT_EQ(decodeAnswer(encodeAnswer(kRegs, std::string(101, ' ')), 100, regs, reply, consumed), Decode::kBroken);
  EXPECT_EQ(decodeAnswer(encodeAnswer(kRegs, std::string(99, ' ')), 100, regs, reply, consumed), Decode::kBroken);
}

}  // namespace
}  // namespace zelvano::mux
