// The rasteriser: layers land where the Mac's geometry puts them (bottom-left origin unless
// flipped), in their colours, premultiplied; rounded corners stay clear, group opacity,
// hiding and masks apply to whole subtrees, strokes and rings paint only along their path,
// text leaves ink inside its layer only, and a tree may change while another thread paints.
#include <QuartzCore/CALayer.h>
#include <QuartzCore/macsim_render.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using macsim::quartz::image_t;
using macsim::quartz::render;

std::uint32_t alpha_of(std::uint32_t px) {
  return px >> 24;
}

std::shared_ptr<CALayer> box(CGRect frame, CGColorRef colour) {
  auto l = CALayer::layer();
  l->setFrame(frame);
  l->setBackgroundColor(std::move(colour));
  return l;
}

int ink_in(const image_t& img, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      n += alpha_of(img.at(x, y)) != 0;
    }
  }
  return n;
}

TEST(MacsimRender, PlacementFollowsFlipsAndScale) {
  // A 10 × 10 point square at (0, 0) of a 40 × 30 point root, painted at scale 2.
  struct row_t {
    bool flipped;
    int probe_x, probe_y; // a pixel inside the square
    int clear_x, clear_y; // the same corner on the other side
  };
  const row_t rows[] = {
    {false, 5, 55, 5, 5},  // y up: the square sits at the bottom
    {true, 5, 5, 5, 55},   // flipped: at the top
  };
  for (const auto& r : rows) {
    auto root = box({{0, 0}, {40, 30}}, nullptr);
    root->setGeometryFlipped(r.flipped);
    root->addSublayer(box({{0, 0}, {10, 10}}, CGColorCreateSRGB(1, 0, 0, 1)));
    const image_t img = render(*root, 80, 60, 2);
    ASSERT_EQ(img.width, 80);
    EXPECT_EQ(img.at(r.probe_x, r.probe_y), 0xFFFF0000u) << r.flipped;
    EXPECT_EQ(img.at(r.clear_x, r.clear_y), 0u) << r.flipped;
    EXPECT_EQ(img.at(19, r.probe_y), 0xFFFF0000u); // 10 points = 20 pixels wide
    EXPECT_EQ(img.at(20, r.probe_y), 0u);
  }
  // A sublayer of a flipped parent that is not flipped itself keeps the parent's top-left
  // space; the bounds' origin shifts the sublayers' space.
  auto root = box({{0, 0}, {40, 30}}, nullptr);
  root->setGeometryFlipped(true);
  auto mid = box({{10, 0}, {20, 20}}, nullptr);
  mid->setBounds({{5, 0}, {20, 20}});
  mid->addSublayer(box({{5, 2}, {4, 4}}, CGColorCreateSRGB(0, 0, 1, 1)));
  root->addSublayer(mid);
  const image_t img = render(*root, 40, 30, 1);
  EXPECT_EQ(img.at(11, 3), 0xFF0000FFu);
  EXPECT_EQ(img.at(9, 3), 0u);
  EXPECT_EQ(img.at(11, 1), 0u);
}

TEST(MacsimRender, RoundedCornersOpacityHiddenAndMask) {
  auto root = box({{0, 0}, {100, 40}}, nullptr);
  root->setGeometryFlipped(true);
  auto pill = box({{0, 0}, {60, 26}}, CGColorCreateSRGB(0, 1, 0, 1));
  pill->setCornerRadius(13);
  root->addSublayer(pill);
  auto faded = box({{70, 0}, {10, 10}}, CGColorCreateSRGB(1, 1, 1, 1));
  faded->setOpacity(0.5f);
  faded->addSublayer(box({{0, 0}, {5, 5}}, CGColorCreateSRGB(1, 1, 1, 1)));
  root->addSublayer(faded);
  auto hidden = box({{85, 0}, {10, 10}}, CGColorCreateSRGB(1, 1, 1, 1));
  hidden->setHidden(true);
  root->addSublayer(hidden);
  auto mask = box({{70, 20}, {10, 10}}, nullptr);
  mask->setMasksToBounds(true);
  mask->addSublayer(box({{5, 5}, {20, 20}}, CGColorCreateSRGB(1, 0, 0, 1)));
  root->addSublayer(mask);

  const image_t img = render(*root, 100, 40, 1);
  EXPECT_EQ(img.at(0, 0), 0u);             // the corner is cut away
  EXPECT_EQ(img.at(59, 25), 0u);
  EXPECT_EQ(img.at(30, 0), 0xFF00FF00u);   // the straight edge is not
  EXPECT_EQ(img.at(30, 13), 0xFF00FF00u);
  EXPECT_EQ(img.at(1, 13), 0xFF00FF00u);
  // Group opacity: the child over its parent is not darker than the parent (premultiplied).
  EXPECT_NEAR(alpha_of(img.at(72, 2)), 128, 1);
  EXPECT_EQ(img.at(72, 2), img.at(78, 8));
  EXPECT_EQ(ink_in(img, 85, 0, 95, 10), 0);
  EXPECT_EQ(img.at(77, 27), 0xFFFF0000u);
  EXPECT_EQ(img.at(81, 27), 0u);           // outside the mask
}

TEST(MacsimRender, StrokesAndRingsPaintAlongTheirPath) {
  auto root = box({{0, 0}, {100, 100}}, nullptr);
  root->setGeometryFlipped(true);
  auto path = CGPathCreateMutable();
  path->moveToPoint(10, 20);
  path->addLineToPoint(90, 20);
  auto line = CAShapeLayer::layer();
  line->setPath(path);
  line->setFillColor(nullptr);
  line->setStrokeColor(CGColorCreateSRGB(0x7C / 255.0, 0xC4 / 255.0, 1, 1));
  line->setLineWidth(6);
  line->setLineCap(kCALineCapRound);
  root->addSublayer(line);

  auto ring_path = CGPathCreateMutable();
  ring_path->addEllipseInRect({{30, 50}, {40, 40}});
  auto ring = CAShapeLayer::layer();
  ring->setPath(ring_path);
  ring->setFillColor(nullptr);
  ring->setStrokeColor(CGColorCreateSRGB(1, 0, 0, 0.5));
  ring->setLineWidth(3);
  root->addSublayer(ring);

  auto arrow_path = CGPathCreateMutable();
  arrow_path->moveToPoint(0, 0);
  arrow_path->addLineToPoint(8, 0);
  arrow_path->addLineToPoint(0, 8);
  arrow_path->closeSubpath();
  auto arrow = CAShapeLayer::layer();
  arrow->setPath(arrow_path);
  root->addSublayer(arrow);

  const image_t img = render(*root, 100, 100, 1);
  EXPECT_EQ(img.at(50, 20), 0xFF7CC4FFu);
  EXPECT_EQ(img.at(8, 20), 0xFF7CC4FFu);   // the round cap reaches past the end
  EXPECT_EQ(img.at(50, 25), 0u);
  EXPECT_EQ(img.at(50, 15), 0u);
  // The ring: premultiplied half red on its circle, nothing in its middle.
  EXPECT_EQ(img.at(50, 50), 0x80800000u);
  EXPECT_EQ(img.at(70, 70), 0x80800000u);
  EXPECT_EQ(img.at(50, 70), 0u);
  // The default fill is opaque black.
  EXPECT_EQ(img.at(2, 2), 0xFF000000u);
}

TEST(MacsimRender, TextLeavesInkInsideItsLayerUpright) {
  // The same words at the same place on the screen, under a flipped and an unflipped root.
  auto paint = [](bool flipped, CGSize& size) {
    auto root = box({{0, 0}, {200, 60}}, nullptr);
    root->setGeometryFlipped(flipped);
    auto text = CATextLayer::layer();
    text->setString("\u00C9\u00C9\u00C9");
    text->setFontSize(20);
    text->setForegroundColor(CGColorCreateSRGB(0, 0, 0, 1));
    size = text->preferredFrameSize();
    text->setFrame({{20, flipped ? 10 : 60 - 10 - size.height}, size});
    root->addSublayer(text);
    return render(*root, 400, 120, 2);
  };
  CGSize size;
  const image_t img = paint(true, size);
  const int x1 = static_cast<int>((20 + size.width) * 2);
  const int y1 = static_cast<int>((10 + size.height) * 2);
  // Accents may reach a little past the line's logical box, never further.
  const int inside = ink_in(img, 40 - 4, 20 - 4, x1 + 4, y1 + 4);
  EXPECT_GT(inside, 100);
  EXPECT_EQ(ink_in(img, 0, 0, 400, 120), inside);
  // Upright: accents and capitals put more ink in the upper half than in the empty descent.
  const int mid = (20 + y1) / 2;
  EXPECT_GT(ink_in(img, 40, 20, x1, mid), ink_in(img, 40, mid, x1, y1));
  EXPECT_EQ(paint(false, size).pixels, img.pixels);

  auto root = box({{0, 0}, {10, 10}}, nullptr);
  EXPECT_TRUE(render(*root, 0, 10, 1).pixels.empty());
  EXPECT_TRUE(render(*root, 10, 10, 0).pixels.empty());
  EXPECT_TRUE(render(*root, 40000, 10, 1).pixels.empty()); // beyond what cairo holds
}

TEST(MacsimRender, ABorderOutlinesTheInsideOfTheBounds) {
  auto root = box({{0, 0}, {40, 40}}, nullptr);
  auto framed = box({{10, 10}, {20, 20}}, nullptr);
  framed->setBorderColor(CGColorCreateSRGB(1, 0, 0, 1));
  framed->setBorderWidth(2);
  root->addSublayer(framed);
  const image_t img = render(*root, 40, 40, 1);
  EXPECT_EQ(img.at(10, 20), 0xFFFF0000u);
  EXPECT_EQ(img.at(29, 20), 0xFFFF0000u);
  EXPECT_EQ(img.at(20, 20), 0u);          // the inside stays clear
  EXPECT_EQ(ink_in(img, 0, 0, 40, 10), 0); // nothing outside the bounds
  framed->setBorderWidth(0);
  EXPECT_EQ(ink_in(render(*root, 40, 40, 1), 0, 0, 40, 40), 0);
}

TEST(MacsimRender, EndTruncationKeepsALongTextInsideItsBounds) {
  auto paint = [](const std::string& mode) {
    auto root = box({{0, 0}, {200, 40}}, nullptr);
    root->setGeometryFlipped(true);
    auto text = CATextLayer::layer();
    text->setString("Wide words that run on");
    text->setFontSize(16);
    text->setForegroundColor(CGColorCreateSRGB(0, 0, 0, 1));
    text->setTruncationMode(mode);
    text->setFrame({{0, 5}, {60, text->preferredFrameSize().height}});
    root->addSublayer(text);
    return render(*root, 200, 40, 1);
  };
  const image_t cut = paint(kCATruncationEnd);
  EXPECT_GT(ink_in(cut, 0, 0, 60, 40), 50);
  EXPECT_EQ(ink_in(cut, 62, 0, 200, 40), 0);
  EXPECT_GT(ink_in(paint(kCATruncationNone), 62, 0, 200, 40), 0);
}

TEST(MacsimRender, AlignmentPlacesTheLineAcrossItsBounds) {
  // Where the ink of a short word begins and ends across a 200-point line, by alignment.
  const auto ink_columns = [](const std::string& mode) {
    auto root = box({{0, 0}, {200, 40}}, nullptr);
    auto text = CATextLayer::layer();
    text->setString("MM");
    text->setFontSize(16);
    text->setForegroundColor(CGColorCreateSRGB(0, 0, 0, 1));
    text->setAlignmentMode(mode);
    text->setFrame({{0, 5}, {200, 30}});
    root->addSublayer(text);
    const image_t img = render(*root, 200, 40, 1);
    int first = 200, last = -1;
    for (int x = 0; x < 200; ++x) {
      if (ink_in(img, x, 0, x + 1, 40) > 0) {
        first = std::min(first, x);
        last = x;
      }
    }
    struct span_t {
      int first, last;
      bool operator==(const span_t&) const = default;
    };
    return span_t{first, last};
  };
  const auto natural = ink_columns(kCAAlignmentNatural);
  EXPECT_EQ(ink_columns(kCAAlignmentLeft), natural);
  EXPECT_LT(natural.first, 5);
  const auto centre = ink_columns(kCAAlignmentCenter);
  EXPECT_NEAR((centre.first + centre.last) / 2.0, 100, 3);
  EXPECT_NEAR(centre.last - centre.first, natural.last - natural.first, 1);
  EXPECT_GT(ink_columns(kCAAlignmentRight).last, 194);
}

TEST(MacsimRender, PaintsWhileAnotherThreadChangesTheTree) {
  auto root = box({{0, 0}, {64, 64}}, nullptr);
  std::atomic<bool> done{false};
  std::thread changer{[&] {
    for (int i = 0; i < 300; ++i) {
      auto marks = box({{0, 0}, {64, 64}}, nullptr);
      marks->setName("marks");
      for (int j = 0; j < 8; ++j) {
        marks->addSublayer(box({{j * 8.0, 0}, {8, 8}}, CGColorCreateSRGB(1, 0, 0, 1)));
      }
      for (const auto& old : root->sublayers()) {
        old->removeFromSuperlayer();
      }
      root->addSublayer(marks);
    }
    done = true;
  }};
  int frames = 0;
  while (!done.load() || frames == 0) {
    const auto img = render(*root, 64, 64, 1);
    const int ink = ink_in(img, 0, 0, 64, 64);
    // Whole trees only: nothing, or all eight squares.
    EXPECT_TRUE(ink == 0 || ink == 8 * 64) << ink;
    ++frames;
  }
  changer.join();
}

} // namespace
