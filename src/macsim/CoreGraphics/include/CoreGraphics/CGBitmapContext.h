#pragma once
// Stand-in for CoreGraphics bitmap contexts, as far as text needs them: 8-bit alpha-only
// bitmaps, rows from the top in memory, drawing coordinates from the bottom left.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// As CGColorSpace.h declares it; alpha-only bitmaps take no colour space.
namespace macsim::cg {
class color_space_t;
}
using CGColorSpaceRef = const macsim::cg::color_space_t*;

inline constexpr std::uint32_t kCGImageAlphaOnly = 7;

class CGContext {
public:
  CGContext(std::size_t width, std::size_t height, std::size_t bytes_per_row, std::uint8_t* data);
  std::size_t width() const { return m_width; }
  std::size_t height() const { return m_height; }
  std::size_t bytes_per_row() const { return m_bytes_per_row; }
  std::uint8_t* data() const { return m_data; }
  // Lays coverage c (0..1) over the pixel at column x, row y from the top, source-over.
  void cover(std::size_t x, std::size_t y, double c) const;

private:
  std::size_t m_width = 0, m_height = 0, m_bytes_per_row = 0;
  std::vector<std::uint8_t> m_owned;
  std::uint8_t* m_data = nullptr;
};

using CGContextRef = std::shared_ptr<CGContext>;

// data may be null for a context that owns its zeroed bitmap. Only 8-bit alpha-only
// bitmaps without a colour space are made here; anything else gives null.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bits_per_component,
                                   std::size_t bytes_per_row, CGColorSpaceRef space, std::uint32_t bitmap_info);
void* CGBitmapContextGetData(const CGContextRef& context);
