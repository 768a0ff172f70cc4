#include <CoreGraphics/CGAffineTransform.h>
#include <CoreGraphics/CGImage.h>

#include <cmath>
#include <cstring>
#include <new>

class CGContext {
public:
  std::size_t width = 0, height = 0, bytes_per_row = 0;
  std::vector<std::uint8_t> owned;
  std::uint8_t* data = nullptr;
};

CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
  const CGFloat c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

bool CGAffineTransformIsIdentity(CGAffineTransform t) {
  return t == CGAffineTransformIdentity;
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB() {
  // The stand-ins do no colour management: device RGB is sRGB.
  return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                   std::size_t bytesPerRow, CGColorSpaceRef space, std::uint32_t bitmapInfo) {
  if (space == nullptr || bitsPerComponent != 8 || (bitmapInfo & 0x1F) != kCGImageAlphaPremultipliedLast ||
      width == 0 || height == 0 || width > (1u << 15) || height > (1u << 15) || bytesPerRow < width * 4) {
    return nullptr;
  }
  auto context = std::make_shared<CGContext>();
  context->width = width;
  context->height = height;
  context->bytes_per_row = bytesPerRow;
  if (data != nullptr) {
    context->data = static_cast<std::uint8_t*>(data);
  } else {
    try {
      context->owned.assign(bytesPerRow * height, 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    context->data = context->owned.data();
  }
  return context;
}

void* CGBitmapContextGetData(const CGContextRef& context) {
  return context ? context->data : nullptr;
}

CGImageRef CGBitmapContextCreateImage(const CGContextRef& context) {
  if (!context) {
    return nullptr;
  }
  std::vector<std::uint8_t> rgba(context->width * 4 * context->height);
  for (std::size_t y = 0; y < context->height; ++y) {
    std::memcpy(rgba.data() + y * context->width * 4, context->data + y * context->bytes_per_row, context->width * 4);
  }
  return std::make_shared<const CGImage>(context->width, context->height, std::move(rgba));
}
