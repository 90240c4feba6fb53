#pragma once
// What the fuzz targets share: the input as bytes, its sections, pieces of it as reads
// deliver them, and the check that turns a broken promise into a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zelvano::fuzz {

inline std::string_view bytesOf(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A promise of the code under test that the input broke: the process aborts, so the
// fuzzer keeps the input as a finding.
[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

// The parts of an input separated by lines that hold just "%%" (the bytes LF % % LF);
// the first part starts the input, the last ends it.
inline std::vector<std::string_view> sections(std::string_view input) {
  constexpr std::string_view kSeparator = "\n%%\n";
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = input.find(kSeparator);
    parts.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return parts;
    input.remove_prefix(at + kSeparator.size());
  }
}

// `bytes` in pieces, as reads of a file or a socket may deliver them: mostly a few bytes,
// now and then a few thousand, the sizes drawn from `seed`.
inline std::vector<std::string_view> pieces(std::string_view bytes, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<std::string_view> out;
  while (!bytes.empty()) {
    uint32_t r = next();
    std::size_t size = 1 + (r % 4 == 0 ? (r >> 2) % 4096 : (r >> 2) % 16);
    if (size > bytes.size()) size = bytes.size();
    out.push_back(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return out;
}

}  // namespace zelvano::fuzz

// The entry point every target defines; libFuzzer, or the replay main, calls it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);
