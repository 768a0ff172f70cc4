#pragma once
// One pixel of an xwd dump of a window, to read what a window really shows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kp_window_tests {

inline std::uint32_t be32(const std::string& b, std::size_t at) {
  auto u = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

// 0xRRGGBB of one pixel of a 32-bit xwd dump, 0xffffffff when outside or not 32-bit.
inline std::uint32_t xwd_pixel(const std::string& dump, std::size_t x, std::size_t y) {
  if (dump.size() < 100 || be32(dump, 44) != 32) return 0xffffffffu;
  const std::size_t at = be32(dump, 0) + be32(dump, 76) * 12 + y * be32(dump, 48) + x * 4;
  if (x >= be32(dump, 16) || y >= be32(dump, 20) || at + 4 > dump.size()) return 0xffffffffu;
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(dump[at + i])); };
  return be32(dump, 28) == 0 ? (byte(2) << 16 | byte(1) << 8 | byte(0)) : (byte(1) << 16 | byte(2) << 8 | byte(3));
}

} // namespace kp_window_tests
