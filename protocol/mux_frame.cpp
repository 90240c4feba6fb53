/*
 * Turns multiplex calls and answers into bytes and back. A frame is the registers followed by
 * blocks, each behind its 32-bit length. The decoders look at the front of a buffer that may still
 * be filling: kNeedMore asks for more bytes, kBroken reports a length that cannot be accepted, and
 * only kComplete sets the outputs. They leave the buffer alone and tell in consumed how many bytes
 * the frame took.
 */
#include "protocol/mux_frame.h"

#include "protocol/little_endian.h"

namespace zelvano::mux {

std::string encodeRegisters(const MuxRegisters& r) {
  std::string out;
  // The order here is the frame order and must match the list in decodeRegisters.
  for (uint16_t v : {r.ax, r.bx, r.cx, r.dx, r.bp, r.si, r.di, r.flags, r.ds, r.es}) le::putU16(out, v);
  return out;
}

// Needs at least 20 bytes in b; getU16 does not check, so the callers do.
MuxRegisters decodeRegisters(std::string_view b) {
  MuxRegisters r;
  uint16_t* fields[] = {&r.ax, &r.bx, &r.cx, &r.dx, &r.bp, &r.si, &r.di, &r.flags, &r.ds, &r.es};
  for (std::size_t i = 0; i < 10; ++i) *fields[i] = le::getU16(b, 2 * i);
  return r;
}

std::string encodeCall(const MuxRegisters& regs, std::string_view request, std::string_view reply) {
  std::string out = encodeRegisters(regs);
  le::putU32(out, static_cast<uint32_t>(request.size()));
  out.append(request);
  le::putU32(out, static_cast<uint32_t>(reply.size()));
  out.append(reply);
  return out;
}

std::string encodeAnswer(const MuxRegisters& regs, std::string_view reply) {
  std::string out = encodeRegisters(regs);
  le::putU32(out, static_cast<uint32_t>(reply.size()));
  out.append(reply);
  return out;
}

namespace {

// Reads a length-prefixed block at `at`; advances `at` past it.
Decode takeBlock(std::string_view buffer, std::size_t& at, std::string& block) {
  if (buffer.size() < at + 4) return Decode::kNeedMore;
  uint32_t n = le::getU32(buffer, at);
  // Judged before waiting for the block, so an excessive length is reported at once instead of
  // asking for more bytes.
  if (n > kMaxBlock) return Decode::kBroken;
  if (buffer.size() < at + 4 + n) return Decode::kNeedMore;
  block.assign(buffer.substr(at + 4, n));
  at += 4 + n;
  return Decode::kComplete;
}

}  // namespace

Decode decodeCall(std::string_view buffer, CallFrame& frame, std::size_t& consumed) {
  // Both lengths are checked before a byte is copied, so that a call arriving a byte at
  // a time costs no copy of its blocks until it is whole.
  std::size_t at = kRegisterBytes;
  // Steps over each block by its length alone; the next size test, here or after the loop, finds
  // out whether its bytes have arrived. Two empty blocks end at 20 + 4 + 4 = 28.
  for (int block = 0; block < 2; ++block) {
    if (buffer.size() < at + 4) return Decode::kNeedMore;
    uint32_t n = le::getU32(buffer, at);
    if (n > kMaxBlock) return Decode::kBroken;
    at += 4 + n;
  }
  if (buffer.size() < at) return Decode::kNeedMore;
  at = kRegisterBytes;
  frame.regs = decodeRegisters(buffer);
  // The results can be ignored because the loop above has already checked both lengths and the
  // buffer size.
  takeBlock(buffer, at, frame.request);
  takeBlock(buffer, at, frame.reply);
  consumed = at;
  return Decode::kComplete;
}

Decode decodeAnswer(std::string_view buffer, std::size_t replyLength, MuxRegisters& regs, std::string& reply,
                    std::size_t& consumed) {
  // A wrong length shows as soon as 24 bytes are there, before the reply itself has arrived.
  if (buffer.size() >= kRegisterBytes + 4 && le::getU32(buffer, kRegisterBytes) != replyLength)
    return Decode::kBroken;
  std::size_t at = kRegisterBytes;
  std::string block;
  if (buffer.size() < kRegisterBytes) return Decode::kNeedMore;
  if (Decode d = takeBlock(buffer, at, block); d != Decode::kComplete) return d;
  regs = decodeRegisters(buffer);
  reply = std::move(block);
  consumed = at;
  return Decode::kComplete;
}

}  // namespace zelvano::mux
