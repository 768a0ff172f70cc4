#include <CoreGraphics/CGAffineTransform.h>
#include <CoreGraphics/CGImage.h>

#include <cmath>
#include <cstring>

CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
  const CGFloat c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

bool CGAffineTransformIsIdentity(CGAffineTransform t) {
  return t == CGAffineTransformIdentity;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
  return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

CGImageRef CGImageCreate(std::size_t width, std::size_t height, std::size_t bitsPerComponent, std::size_t bitsPerPixel,
                         std::size_t bytesPerRow, CGColorSpaceRef space, std::uint32_t bitmapInfo,
                         const CGDataProviderRef& provider) {
  if (space == nullptr || !provider || !provider->bytes() || bitsPerComponent != 8 || bitsPerPixel != 32 ||
      (bitmapInfo & 0x1F) != kCGImageAlphaPremultipliedLast || width == 0 || height == 0 || width > (1u << 15) ||
      height > (1u << 15) || bytesPerRow < width * 4) {
    return nullptr;
  }
  const auto& bytes = *provider->bytes();
  if (bytes.size() < bytesPerRow * (height - 1) + width * 4) {
    return nullptr;
  }
  std::vector<std::uint8_t> rgba(width * 4 * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(rgba.data() + y * width * 4, bytes.data() + y * bytesPerRow, width * 4);
  }
  return std::make_shared<const CGImage>(width, height, std::move(rgba));
}
