#pragma once
// Frames of the multiplex channel between zelvano and the resident interface
// (samdb serve). All numbers little-endian.
//
//   call:   20 bytes registers (AX BX CX DX BP SI DI FLAGS DS ES),
//           u32 n, n bytes request block, u32 m, m bytes reply buffer
//   answer: 20 bytes registers, u32 m, m bytes reply buffer (the same m)

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvano {

// The ten 16-bit registers of a multiplex call, in frame order.
struct MuxRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;
  bool operator==(const MuxRegisters&) const = default;
};

}  // namespace zelvano

namespace zelvano::mux {

inline constexpr std::size_t kRegisterBytes = 20;
inline constexpr uint32_t kMaxBlock = 65535;

std::string encodeRegisters(const MuxRegisters& regs);
MuxRegisters decodeRegisters(std::string_view twentyBytes);

std::string encodeCall(const MuxRegisters& regs, std::string_view request, std::string_view reply);
std::string encodeAnswer(const MuxRegisters& regs, std::string_view reply);

enum class Decode { kComplete, kNeedMore, kBroken };

struct CallFrame {
  MuxRegisters regs;
  std::string request;
  std::string reply;
};

// Decodes one call from the front of `buffer`. kComplete sets `frame` and `consumed`;
// kBroken for a block length over kMaxBlock.
Decode decodeCall(std::string_view buffer, CallFrame& frame, std::size_t& consumed);

// Decodes one answer whose reply must hold `replyLength` bytes; any other length is kBroken.
Decode decodeAnswer(std::string_view buffer, std::size_t replyLength, MuxRegisters& regs, std::string& reply,
                    std::size_t& consumed);

}  // namespace zelvano::mux
