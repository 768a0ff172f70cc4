#pragma once
// Stand-in for CoreGraphics images: 8 bits per component, four components with alpha last
// and premultiplied (red, green, blue, alpha in memory), the one layout the stand-in's users
// make images in. An image is an immutable copy of its pixels.

#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGDataProvider.h>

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

enum : std::uint32_t {
  kCGImageAlphaNone = 0,
  kCGImageAlphaPremultipliedLast = 1,
  kCGImageAlphaPremultipliedFirst = 2,
  kCGImageAlphaLast = 3,
  kCGImageAlphaFirst = 4,
};

// The byte order of a bitmap's 32-bit pixels, or-ed into its bitmap info: little-endian
// 0xAARRGGBB with alpha first is blue, green, red, alpha in memory.
enum : std::uint32_t {
  kCGBitmapAlphaInfoMask = 0x1F,
  kCGBitmapByteOrderDefault = 0,
  kCGBitmapByteOrder32Big = 4u << 12,
  kCGBitmapByteOrder32Little = 2u << 12,
  kCGBitmapByteOrderMask = 0x7000,
};

// The stand-ins do no colour management: device RGB is sRGB.
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();

// The pixels of the provider's bytes, row by row from the top. Null unless the layout is the
// one above (8 bits per component, 32 per pixel, premultiplied alpha last, a colour space, at
// least width × 4 bytes a row) and the provider holds every row. The decode array,
// interpolation and rendering intent of the Mac's form are left out.
CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                         std::size_t bytesPerRow, CGColorSpaceRef space, std::uint32_t bitmapInfo,
                         const CGDataProviderRef& provider);
