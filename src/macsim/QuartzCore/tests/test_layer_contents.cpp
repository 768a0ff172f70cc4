// Layers that follow their superlayer's size, images as contents, masks and turns: where the
// Mac's geometry puts them, and what of the tree reaches the pixels.
#include <CoreGraphics/CGAffineTransform.h>
#include <CoreGraphics/CGImage.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/macsim_render.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using macsim::quartz::image_t;
using macsim::quartz::render;

// A 4 × 4 image, opaque white in its top row only.
CGImageRef image_of(std::vector<std::uint8_t> rgba, std::size_t width, std::size_t height, std::size_t row) {
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  auto provider = std::make_shared<const CGDataProvider>(
      std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba)), false);
  CGImageRef image = CGImageCreate(width, height, 8, 32, row, space, kCGImageAlphaPremultipliedLast, provider);
  CGColorSpaceRelease(space);
  return image;
}

// A 4 × 4 image, opaque white in its top row only.
CGImageRef top_row_image() {
  std::vector<std::uint8_t> rgba(64, 0);
  for (int i = 0; i < 16; ++i) rgba[i] = 255;
  return image_of(std::move(rgba), 4, 4, 16);
}

std::shared_ptr<CALayer> flipped_root(double w, double h) {
  auto root = CALayer::layer();
  root->setFrame({{0, 0}, {w, h}});
  root->setGeometryFlipped(true);
  return root;
}

TEST(MacsimLayerContents, SizableSublayersFollowTheirSuperlayer) {
  struct row_t {
    unsigned mask;
    double width, height; // of the sublayer after its host grows from 100 × 50 to 160 × 80
  };
  const row_t rows[] = {
    {kCALayerNotSizable, 100, 50},
    {kCALayerWidthSizable, 160, 50},
    {kCALayerHeightSizable, 100, 80},
    {kCALayerWidthSizable | kCALayerHeightSizable, 160, 80},
  };
  for (const auto& r : rows) {
    auto host = CALayer::layer();
    host->setFrame({{0, 0}, {100, 50}});
    auto sub = CALayer::layer();
    sub->setFrame(host->bounds());
    sub->setAutoresizingMask(r.mask);
    host->addSublayer(sub);
    host->setBounds({{0, 0}, {160, 80}});
    EXPECT_EQ(sub->frame().size.width, r.width) << r.mask;
    EXPECT_EQ(sub->frame().size.height, r.height) << r.mask;
    EXPECT_EQ(sub->frame().origin.x, 0) << r.mask;
  }
}

TEST(MacsimLayerContents, SetSublayersReplacesThemAll) {
  auto root = CALayer::layer();
  auto a = CALayer::layer(), b = CALayer::layer(), c = CALayer::layer();
  root->addSublayer(a);
  root->addSublayer(b);
  root->setSublayers({c});
  ASSERT_EQ(root->sublayers().size(), 1u);
  EXPECT_EQ(root->sublayers()[0], c);
  EXPECT_EQ(a->superlayer(), nullptr);
  root->setSublayers({});
  EXPECT_TRUE(root->sublayers().empty());
  EXPECT_EQ(c->superlayer(), nullptr);
}

TEST(MacsimLayerContents, ContentsStretchUprightInFlippedAndUnflippedSpaces) {
  for (const bool flipped : {false, true}) {
    auto root = CALayer::layer();
    root->setFrame({{0, 0}, {8, 8}});
    root->setGeometryFlipped(flipped);
    auto l = CALayer::layer();
    l->setFrame({{0, 0}, {8, 8}});
    l->setContents(top_row_image());
    root->addSublayer(l);
    const image_t img = render(*root, 8, 8, 1);
    ASSERT_EQ(img.width, 8);
    // The image's top row covers the visual top quarter (2 of 8 rows) whichever way y grows.
    EXPECT_EQ(img.at(4, 0), 0xFFFFFFFFu) << flipped;
    EXPECT_EQ(img.at(4, 7), 0u) << flipped;
    EXPECT_EQ(img.at(4, 5), 0u) << flipped;
  }
}

TEST(MacsimLayerContents, MaskKeepsOnlyWhereItsContentsCover) {
  auto root = flipped_root(8, 8);
  auto l = CALayer::layer();
  l->setFrame({{0, 0}, {8, 8}});
  l->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
  auto mask = CALayer::layer();
  mask->setFrame({{0, 0}, {8, 8}});
  mask->setContents(top_row_image());
  l->setMask(mask);
  root->addSublayer(l);
  const image_t img = render(*root, 8, 8, 1);
  EXPECT_EQ(img.at(4, 0), 0xFFFF0000u);
  EXPECT_EQ(img.at(4, 6), 0u);
  // A layer without contents as mask hides everything.
  mask->setContents(nullptr);
  EXPECT_EQ(render(*root, 8, 8, 1).at(4, 0), 0u);
}

TEST(MacsimLayerContents, TurnsAboutTheAnchorClockwiseOnAFlippedRoot) {
  // The bright top row of a square turned by an angle ends on this side of the square.
  struct row_t {
    double angle;
    int x, y; // a pixel the bright row lands on
    int clear_x, clear_y;
  };
  constexpr double pi = std::numbers::pi;
  const row_t rows[] = {
    {0, 8, 5, 8, 14},
    {pi / 2, 14, 8, 5, 8}, // a quarter turn clockwise: the top row goes to the right side
    {pi, 8, 14, 8, 5},
    {3 * pi / 2, 5, 8, 14, 8},
  };
  for (const auto& r : rows) {
    auto root = flipped_root(20, 20);
    auto l = CALayer::layer();
    l->setFrame({{4, 4}, {12, 12}});
    l->setContents(top_row_image());
    l->setAffineTransform(CGAffineTransformMakeRotation(r.angle));
    root->addSublayer(l);
    const image_t img = render(*root, 20, 20, 1);
    EXPECT_EQ(img.at(r.x, r.y) >> 24, 0xFFu) << r.angle;
    EXPECT_EQ(img.at(r.clear_x, r.clear_y), 0u) << r.angle;
  }
}

TEST(MacsimLayerContents, ImagesTakeOnlyTheirOneLayoutAndWholeRows) {
  std::vector<std::uint8_t> rgba(60 * 60 * 4, 0);
  EXPECT_NE(image_of(rgba, 60, 60, 240), nullptr);
  EXPECT_EQ(image_of(rgba, 60, 60, 200), nullptr);       // rows shorter than the pixels
  EXPECT_EQ(image_of(rgba, 60, 61, 240), nullptr);       // the bytes end before the last row
  EXPECT_EQ(image_of(rgba, 0, 60, 240), nullptr);
  auto provider = std::make_shared<const CGDataProvider>(
      std::make_shared<const std::vector<std::uint8_t>>(rgba), false);
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  EXPECT_EQ(CGImageCreate(60, 60, 16, 64, 480, space, kCGImageAlphaPremultipliedLast, provider), nullptr);
  EXPECT_EQ(CGImageCreate(60, 60, 8, 32, 240, space, kCGImageAlphaNone, provider), nullptr);
  EXPECT_EQ(CGImageCreate(60, 60, 8, 32, 240, nullptr, kCGImageAlphaPremultipliedLast, provider), nullptr);
  EXPECT_EQ(CGImageCreate(60, 60, 8, 32, 240, space, kCGImageAlphaPremultipliedLast, nullptr), nullptr);
  CGColorSpaceRelease(space);
}

} // namespace
