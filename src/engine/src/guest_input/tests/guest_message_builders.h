#pragma once
// Builders of browser messages shared by the browser codec's tests.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Little-endian message builder.
struct msg_t {
  std::vector<std::uint8_t> b;
  explicit msg_t(std::uint8_t type) : b{type} {}
  msg_t& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  msg_t& le16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  msg_t& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  msg_t& le64(std::uint64_t v) { return le32(v & 0xFFFFFFFF).le32(v >> 32); }
  msg_t& f32(float v) { return le32(std::bit_cast<std::uint32_t>(v)); }
  operator std::vector<std::uint8_t>() const { return b; }
};

// A key message: its state byte (1 pressed, 0 released) and the key's name.
inline std::vector<std::uint8_t> key_message(std::uint8_t state, const std::string& name) {
  std::vector<std::uint8_t> m{1, state, static_cast<std::uint8_t>(name.size())};
  m.insert(m.end(), name.begin(), name.end());
  return m;
}

// An absolute pointer position on a surface of w by h.
inline std::vector<std::uint8_t> abs_position(int x, int y, int w, int h) {
  return msg_t{3}
      .le16(static_cast<std::uint16_t>(x))
      .le16(static_cast<std::uint16_t>(y))
      .le16(static_cast<std::uint16_t>(w))
      .le16(static_cast<std::uint16_t>(h));
}

} // namespace test
