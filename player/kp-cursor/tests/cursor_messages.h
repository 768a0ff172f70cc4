#pragma once
// Cursor messages as the host writes them, for the tests.

#include <cstdint>
#include <cstring>
#include <vector>

namespace kp_cursor_tests {

inline void put16(std::vector<std::uint8_t>& m, std::size_t at, std::uint16_t v) {
  m[at] = static_cast<std::uint8_t>(v);
  m[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::vector<std::uint8_t>& m, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putf(std::vector<std::uint8_t>& m, std::size_t at, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(m, at, bits);
}

struct PieceFields {
  std::uint8_t version = 1, zero = 0;
  std::uint16_t index = 0, count = 1;
  std::uint32_t id = 7;
  std::uint16_t width = 2, height = 2, hot_x = 0, hot_y = 0;
};

inline std::vector<std::uint8_t> piece(const PieceFields& f, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> m(20, 0);
  m[0] = f.version;
  m[1] = f.zero;
  put16(m, 2, f.index);
  put16(m, 4, f.count);
  put32(m, 8, f.id);
  put16(m, 12, f.width);
  put16(m, 14, f.height);
  put16(m, 16, f.hot_x);
  put16(m, 18, f.hot_y);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// Every piece of a whole image, in order.
inline std::vector<std::vector<std::uint8_t>> pieces(std::uint32_t id, std::uint16_t w, std::uint16_t h,
                                                     const std::vector<std::uint8_t>& pixels,
                                                     std::uint16_t hot_x = 0, std::uint16_t hot_y = 0) {
  const auto count = static_cast<std::uint16_t>((pixels.size() + 479) / 480);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t begin = std::size_t{i} * 480;
    const std::size_t end = std::min(pixels.size(), begin + 480);
    out.push_back(piece({.index = i, .count = count, .id = id, .width = w, .height = h, .hot_x = hot_x, .hot_y = hot_y},
                        std::vector<std::uint8_t>(pixels.begin() + begin, pixels.begin() + end)));
  }
  return out;
}

inline std::vector<std::uint8_t> state(std::uint16_t seq, std::uint8_t flags, std::uint32_t shape, float x, float y,
                                       float scale = 1) {
  std::vector<std::uint8_t> m(32, 0);
  m[0] = 1;
  m[1] = flags;
  put16(m, 2, seq);
  put32(m, 4, shape);
  putf(m, 8, x);
  putf(m, 12, y);
  putf(m, 16, scale);
  return m;
}

// A solid image.
inline std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                       std::uint8_t b, std::uint8_t a) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < p.size(); i += 4) p[i] = r, p[i + 1] = g, p[i + 2] = b, p[i + 3] = a;
  return p;
}

} // namespace kp_cursor_tests
