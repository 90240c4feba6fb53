#pragma once
// Little-endian numbers in byte strings: the byte order of the channel frames, the
// request and reply blocks, the CallRecord and the zip index files. Readers and the
// in-place writers leave the length check to the caller.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvano::le {

inline uint16_t getU16(std::string_view b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
inline uint32_t getU32(std::string_view b, std::size_t at) {
  return static_cast<uint32_t>(getU16(b, at)) | static_cast<uint32_t>(getU16(b, at + 2)) << 16;
}
// Two's complement.
inline int16_t getI16(std::string_view b, std::size_t at) { return static_cast<int16_t>(getU16(b, at)); }
inline int32_t getI32(std::string_view b, std::size_t at) { return static_cast<int32_t>(getU32(b, at)); }

// Overwrite the bytes at `at`; a signed value is written as its two's complement.
inline void setU16(std::string& b, std::size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
inline void setU32(std::string& b, std::size_t at, uint32_t v) {
  setU16(b, at, static_cast<uint16_t>(v & 0xFFFF));
  setU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// Append.
inline void putU16(std::string& out, uint16_t v) {
  out.append(2, '\0');
  setU16(out, out.size() - 2, v);
}
inline void putU32(std::string& out, uint32_t v) {
  out.append(4, '\0');
  setU32(out, out.size() - 4, v);
}

}  // namespace zelvano::le
