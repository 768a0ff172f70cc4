// Bitmap contexts: which layouts are made, and images of the colour ones in red, green, blue,
// alpha order whatever their own byte order.
#include <gtest/gtest.h>

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGColorSpace.h>

#include <cstring>

namespace {

constexpr std::uint32_t bgra = std::uint32_t(kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little;
constexpr std::uint32_t rgba = std::uint32_t(kCGImageAlphaPremultipliedLast);

} // namespace

TEST(BitmapContext, MadeOnlyForTheKnownLayouts) {
  CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
  ASSERT_NE(rgb, nullptr);
  struct Case {
    const char* name;
    std::size_t bits, row;
    bool space;
    std::uint32_t info;
    std::size_t made_row; // 0: refused
  };
  const Case cases[] = {
      {"alpha only", 8, 0, false, kCGImageAlphaOnly, 3},
      {"alpha only with a colour space", 8, 0, true, kCGImageAlphaOnly, 0},
      {"premultiplied first, little-endian", 8, 0, true, bgra, 12},
      {"premultiplied last", 8, 16, true, rgba, 16},
      {"colour without a colour space", 8, 0, false, bgra, 0},
      {"straight alpha", 8, 0, true, std::uint32_t(kCGImageAlphaFirst) | kCGBitmapByteOrder32Little, 0},
      {"big-endian", 8, 0, true, std::uint32_t(kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Big, 0},
      {"16 bits", 16, 0, true, bgra, 0},
      {"rows too short", 8, 11, true, bgra, 0},
  };
  for (const auto& c : cases) {
    const auto context = CGBitmapContextCreate(nullptr, 3, 2, c.bits, c.row, c.space ? rgb : nullptr, c.info);
    EXPECT_EQ(context ? context->bytes_per_row() : 0, c.made_row) << c.name;
    if (context) {
      EXPECT_NE(CGBitmapContextGetData(context), nullptr) << c.name;
    }
  }
  EXPECT_FALSE(CGBitmapContextCreate(nullptr, 0, 2, 8, 0, rgb, bgra));
  CGColorSpaceRelease(rgb);
}

TEST(BitmapContext, ImagesKeepRedGreenBlueAlphaOrder) {
  CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
  // Two pixels a row, with padding at the end of each row that the image leaves out.
  const std::uint8_t bgra_rows[] = {0x10, 0x20, 0x40, 0x80, 1, 2, 3, 0xFF, 0xEE, 0xEE,
                                    0,    0,    0,    0,    9, 8, 7, 0x7F, 0xEE, 0xEE};
  for (const bool little : {true, false}) {
    std::uint8_t data[sizeof bgra_rows];
    std::memcpy(data, bgra_rows, sizeof data);
    const auto context = CGBitmapContextCreate(data, 2, 2, 8, 10, rgb, little ? bgra : rgba);
    ASSERT_TRUE(context);
    const auto image = CGBitmapContextCreateImage(context);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 2U);
    EXPECT_EQ(image->height(), 2U);
    const std::vector<std::uint8_t> swapped = {0x40, 0x20, 0x10, 0x80, 3, 2, 1, 0xFF, 0, 0, 0, 0, 7, 8, 9, 0x7F};
    const std::vector<std::uint8_t> kept = {0x10, 0x20, 0x40, 0x80, 1, 2, 3, 0xFF, 0, 0, 0, 0, 9, 8, 7, 0x7F};
    EXPECT_EQ(image->macsim_rgba(), little ? swapped : kept);
    CGContextRelease(context);
  }
  EXPECT_FALSE(CGBitmapContextCreateImage(CGBitmapContextCreate(nullptr, 2, 2, 8, 0, nullptr, kCGImageAlphaOnly)));
  EXPECT_FALSE(CGBitmapContextCreateImage(nullptr));
  CGColorSpaceRelease(rgb);
}
