#pragma once

// Byte reader and abort-on-failure check shared by the player's coach fuzzers: running out of
// input reads as zeros, so every input drives the code to the end of its script.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace fuzz_input {

inline void check(bool ok) {
  if (!ok) std::abort();
}

struct reader_t {
  std::span<const std::uint8_t> in;
  std::size_t at = 0;
  bool more() const { return at < in.size(); }
  std::uint8_t byte() { return at < in.size() ? in[at++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return u16() | (std::uint32_t(u16()) << 16); }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, in.size() - at);
    const auto out = in.subspan(at, n);
    at += n;
    return out;
  }
};

} // namespace fuzz_input
