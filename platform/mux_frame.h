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

#include "platform/platform.h"

namespace zelvano::mux {

inline constexpr std::size_t kRegisterBytes = 20;
inline constexpr uint32_t kMaxBlock = 65535;

// Socket name for multiplex number `number`: "samapi-99.sock" for 99h.
std::string socketName(uint8_t number);

void putU16(std::string& out, uint16_t v);
void putU32(std::string& out, uint32_t v);
uint16_t getU16(std::string_view in, std::size_t at);  // caller checks the length
uint32_t getU32(std::string_view in, std::size_t at);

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
Decode decodeAnswer(std::string_view buffer, std::size_t replyLength, MuxRegisters& regs,
                    std::string& reply, std::size_t& consumed);

}  // namespace zelvano::mux
