#include <CoreGraphics/CGBitmapContext.h>

#include <algorithm>
#include <cmath>

CGContext::CGContext(std::size_t width, std::size_t height, std::size_t bytes_per_row, std::uint8_t* data)
    : m_width(width), m_height(height), m_bytes_per_row(bytes_per_row), m_data(data) {
  if (m_data == nullptr) {
    m_owned.assign(bytes_per_row * height, 0);
    m_data = m_owned.data();
  }
}

void CGContext::cover(std::size_t x, std::size_t y, double c) const {
  if (x >= m_width || y >= m_height || !(c > 0)) return;
  std::uint8_t& px = m_data[y * m_bytes_per_row + x];
  const double a = std::min(c, 1.0);
  px = static_cast<std::uint8_t>(std::clamp(std::round(255.0 * a + px * (1.0 - a)), 0.0, 255.0));
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bits_per_component,
                                   std::size_t bytes_per_row, CGColorSpaceRef space, std::uint32_t bitmap_info) {
  if (bits_per_component != 8 || space != nullptr || bitmap_info != kCGImageAlphaOnly) return nullptr;
  if (width == 0 || height == 0 || width > 1u << 16 || height > 1u << 16) return nullptr;
  if (bytes_per_row == 0) bytes_per_row = width;
  if (bytes_per_row < width) return nullptr;
  return std::make_shared<CGContext>(width, height, bytes_per_row, static_cast<std::uint8_t*>(data));
}

void* CGBitmapContextGetData(const CGContextRef& context) { return context ? context->data() : nullptr; }
