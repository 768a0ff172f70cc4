#include <CoreGraphics/CGBitmapContext.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t bgra = std::uint32_t(kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little;
constexpr std::uint32_t rgba = std::uint32_t(kCGImageAlphaPremultipliedLast) | kCGBitmapByteOrderDefault;

} // namespace

CGContext::CGContext(std::size_t width, std::size_t height, std::size_t bytes_per_row, std::uint8_t* data,
                     std::uint32_t bitmap_info)
    : m_width(width), m_height(height), m_bytes_per_row(bytes_per_row), m_data(data), m_bitmap_info(bitmap_info) {
  if (m_data == nullptr) {
    m_owned.assign(bytes_per_row * height, 0);
    m_data = m_owned.data();
  }
}

void CGContext::cover(std::size_t x, std::size_t y, double c) const {
  if (m_bitmap_info != kCGImageAlphaOnly || x >= m_width || y >= m_height || !(c > 0)) return;
  std::uint8_t& px = m_data[y * m_bytes_per_row + x];
  const double a = std::min(c, 1.0);
  px = static_cast<std::uint8_t>(std::clamp(std::round(255.0 * a + px * (1.0 - a)), 0.0, 255.0));
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bits_per_component,
                                   std::size_t bytes_per_row, CGColorSpaceRef space, std::uint32_t bitmap_info) {
  if (bits_per_component != 8 || width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16) return nullptr;
  std::size_t pixel_bytes = 0;
  if (bitmap_info == kCGImageAlphaOnly && space == nullptr) pixel_bytes = 1;
  else if ((bitmap_info == bgra || bitmap_info == rgba) && space != nullptr) pixel_bytes = 4;
  else return nullptr;
  if (bytes_per_row == 0) bytes_per_row = width * pixel_bytes;
  if (bytes_per_row < width * pixel_bytes) return nullptr;
  return std::make_shared<CGContext>(width, height, bytes_per_row, static_cast<std::uint8_t*>(data), bitmap_info);
}

void* CGBitmapContextGetData(const CGContextRef& context) { return context ? context->data() : nullptr; }

CGImageRef CGBitmapContextCreateImage(const CGContextRef& context) {
  if (!context || (context->bitmap_info() != bgra && context->bitmap_info() != rgba)) return nullptr;
  const std::size_t w = context->width(), h = context->height();
  // Images keep red, green, blue, alpha in memory.
  std::vector<std::uint8_t> out(w * h * 4);
  const bool swap = context->bitmap_info() == bgra;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = context->data() + y * context->bytes_per_row();
    std::uint8_t* row = out.data() + y * w * 4;
    for (std::size_t x = 0; x < w; ++x, in += 4, row += 4) {
      row[0] = swap ? in[2] : in[0];
      row[1] = in[1];
      row[2] = swap ? in[0] : in[2];
      row[3] = in[3];
    }
  }
  return std::make_shared<const CGImage>(w, h, std::move(out));
}
