#pragma once
// Stand-in for CoreGraphics images and bitmap contexts: 8 bits per component, four
// components with alpha last and premultiplied (red, green, blue, alpha in memory), the only
// layout the stand-in's users draw with. An image is an immutable copy of its pixels.

#include <CoreGraphics/CGColorSpace.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CGImage {
public:
  CGImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba)
      : m_width{width}, m_height{height}, m_rgba{std::move(rgba)} {}
  std::size_t width() const { return m_width; }
  std::size_t height() const { return m_height; }
  // width × 4 bytes a row, rows from the top.
  const std::vector<std::uint8_t>& macsim_rgba() const { return m_rgba; }

private:
  std::size_t m_width, m_height;
  std::vector<std::uint8_t> m_rgba;
};
using CGImageRef = std::shared_ptr<const CGImage>;

class CGContext;
using CGContextRef = std::shared_ptr<CGContext>;

enum : std::uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
};

CGColorSpaceRef CGColorSpaceCreateDeviceRGB();

// Null unless the layout is the one above (8 bits per component, a device-RGB space, at
// least width × 4 bytes a row, premultiplied alpha last) and the memory can be had. With
// null data the context owns zeroed memory; otherwise it draws into the caller's.
CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, std::uint32_t bitmapInfo);
void* CGBitmapContextGetData(const CGContextRef& context);
// A copy of the context's pixels; null for null.
CGImageRef CGBitmapContextCreateImage(const CGContextRef& context);
