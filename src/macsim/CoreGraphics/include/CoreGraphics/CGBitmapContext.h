#pragma once
// Stand-in for CoreGraphics bitmap contexts: 8-bit alpha-only bitmaps, as text draws into,
// and 32-bit premultiplied colour bitmaps that software painting fills and turns into an
// image. Rows from the top in memory, drawing coordinates from the bottom left.

#include <CoreGraphics/CGImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr std::uint32_t kCGImageAlphaOnly = 7;

class CGContext {
public:
  CGContext(std::size_t width, std::size_t height, std::size_t bytes_per_row, std::uint8_t* data,
            std::uint32_t bitmap_info = kCGImageAlphaOnly);
  std::size_t width() const { return m_width; }
  std::size_t height() const { return m_height; }
  std::size_t bytes_per_row() const { return m_bytes_per_row; }
  std::uint8_t* data() const { return m_data; }
  std::uint32_t bitmap_info() const { return m_bitmap_info; }
  // Alpha-only bitmaps: lays coverage c (0..1) over the pixel at column x, row y from the
  // top, source-over.
  void cover(std::size_t x, std::size_t y, double c) const;

private:
  std::size_t m_width = 0, m_height = 0, m_bytes_per_row = 0;
  std::vector<std::uint8_t> m_owned;
  std::uint8_t* m_data = nullptr;
  std::uint32_t m_bitmap_info = kCGImageAlphaOnly;
};

using CGContextRef = std::shared_ptr<CGContext>;

// data may be null for a context that owns its zeroed bitmap; bytes_per_row 0 takes the
// narrowest rows. Made here: 8-bit alpha-only bitmaps without a colour space, and 8 bits per
// component, 4 bytes a pixel, premultiplied alpha with a colour space, either alpha first in
// 32-bit little-endian order (blue, green, red, alpha in memory) or alpha last in the default
// order (red, green, blue, alpha). Anything else gives null.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bits_per_component,
                                   std::size_t bytes_per_row, CGColorSpaceRef space, std::uint32_t bitmap_info);
void* CGBitmapContextGetData(const CGContextRef& context);
// A copy of a colour context's pixels as an image; null for alpha-only contexts and null.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context);
// The shared pointer keeps the count: the caller's reference goes when it lets go of it.
inline void CGContextRelease(const CGContextRef&) {}
