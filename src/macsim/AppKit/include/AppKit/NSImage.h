#pragma once
// Images as a cursor needs them: an image of a size in points holding bitmap representations
// of that size at one or more pixel densities. Bitmaps are 8-bit RGBA, not planar; the
// stand-in keeps their bytes as given.

#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>
#include <memory>
#include <vector>

using NSSize = CGSize;

enum NSBitmapFormat : std::uint32_t {
  NSBitmapFormatAlphaFirst = 1u << 0,
  NSBitmapFormatAlphaNonpremultiplied = 1u << 1,
};

inline constexpr const char* NSDeviceRGBColorSpace = "NSDeviceRGBColorSpace";

class NSBitmapImageRep {
public:
  // A zero-filled bitmap that owns its bytes (the planes argument must be null). Null for what
  // the stand-in does not hold: other than 8 bits per sample, 4 samples with alpha, not
  // planar, device RGB, alpha last, bytes per row 4 × width, 32 bits per pixel, or an empty size.
  static std::shared_ptr<NSBitmapImageRep>
  initWithBitmapDataPlanes(unsigned char** planes, std::int64_t pixelsWide, std::int64_t pixelsHigh,
                           std::int64_t bitsPerSample, std::int64_t samplesPerPixel, bool hasAlpha, bool isPlanar,
                           const char* colorSpaceName, std::uint32_t bitmapFormat, std::int64_t bytesPerRow,
                           std::int64_t bitsPerPixel);

  unsigned char* bitmapData() { return m_bytes.data(); }
  const unsigned char* bitmapData() const { return m_bytes.data(); }
  std::int64_t pixelsWide() const { return m_width; }
  std::int64_t pixelsHigh() const { return m_height; }
  bool premultiplied() const { return m_premultiplied; }
  NSSize size() const { return m_size; }
  void setSize(NSSize size) { m_size = size; }

private:
  NSBitmapImageRep(std::int64_t width, std::int64_t height, bool premultiplied)
      : m_width(width), m_height(height), m_premultiplied(premultiplied),
        m_bytes(static_cast<std::size_t>(width * height * 4), 0),
        m_size{static_cast<double>(width), static_cast<double>(height)} {}

  std::int64_t m_width, m_height;
  bool m_premultiplied;
  std::vector<unsigned char> m_bytes;
  NSSize m_size;
};

class NSImage {
public:
  static std::shared_ptr<NSImage> initWithSize(NSSize size) { return std::shared_ptr<NSImage>(new NSImage(size)); }
  NSSize size() const { return m_size; }
  void addRepresentation(std::shared_ptr<NSBitmapImageRep> rep) { m_reps.push_back(std::move(rep)); }
  const std::vector<std::shared_ptr<NSBitmapImageRep>>& representations() const { return m_reps; }

private:
  explicit NSImage(NSSize size) : m_size(size) {}
  NSSize m_size;
  std::vector<std::shared_ptr<NSBitmapImageRep>> m_reps;
};
