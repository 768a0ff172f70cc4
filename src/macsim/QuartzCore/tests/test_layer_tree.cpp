// The layer tree as plain state: geometry derived the Mac's way, sublayers that move between
// superlayers and never form a loop, paths and their boxes, and commit observers that run
// after the outermost commit only.
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CATransaction.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(MacsimLayerTree, FrameFollowsBoundsPositionAndAnchor) {
  struct row_t {
    CGRect bounds;
    CGPoint position;
    CGPoint anchor;
    CGRect frame;
  };
  const row_t rows[] = {
    {{{0, 0}, {100, 40}}, {50, 20}, {0.5, 0.5}, {{0, 0}, {100, 40}}},
    {{{0, 0}, {100, 40}}, {0, 0}, {0, 0}, {{0, 0}, {100, 40}}},
    {{{5, 7}, {100, 40}}, {10, 10}, {1, 1}, {{-90, -30}, {100, 40}}}, // bounds origin plays no part
    {{{0, 0}, {-3, 8}}, {0, 0}, {0.5, 0.5}, {{0, -4}, {0, 8}}},       // negative size is zero
  };
  for (const auto& r : rows) {
    auto l = CALayer::layer();
    l->setBounds(r.bounds);
    l->setAnchorPoint(r.anchor);
    l->setPosition(r.position);
    const CGRect f = l->frame();
    EXPECT_DOUBLE_EQ(f.origin.x, r.frame.origin.x);
    EXPECT_DOUBLE_EQ(f.origin.y, r.frame.origin.y);
    EXPECT_DOUBLE_EQ(f.size.width, r.frame.size.width);
    EXPECT_DOUBLE_EQ(f.size.height, r.frame.size.height);
  }
}

TEST(MacsimLayerTree, SetFrameKeepsAnchorAndBoundsOrigin) {
  auto l = CALayer::layer();
  l->setBounds({{3, 4}, {1, 1}});
  l->setAnchorPoint({0.25, 1});
  l->setFrame({{10, 20}, {40, 8}});
  EXPECT_DOUBLE_EQ(l->position().x, 20);
  EXPECT_DOUBLE_EQ(l->position().y, 28);
  EXPECT_DOUBLE_EQ(l->bounds().origin.x, 3);
  EXPECT_DOUBLE_EQ(l->bounds().origin.y, 4);
  EXPECT_DOUBLE_EQ(l->frame().origin.x, 10);
  EXPECT_DOUBLE_EQ(l->frame().origin.y, 20);
}

TEST(MacsimLayerTree, SublayersMoveAndNeverLoop) {
  auto a = CALayer::layer();
  auto b = CALayer::layer();
  auto c = CALayer::layer();
  a->addSublayer(b);
  b->addSublayer(c);
  EXPECT_EQ(c->superlayer(), b);

  // Moving c to a takes it out of b; it goes in front of b.
  a->addSublayer(c);
  EXPECT_TRUE(b->sublayers().empty());
  ASSERT_EQ(a->sublayers().size(), 2u);
  EXPECT_EQ(a->sublayers()[1], c);

  // A layer can hold neither itself nor one of its superlayers.
  c->addSublayer(a);
  c->addSublayer(c);
  EXPECT_TRUE(c->sublayers().empty());
  EXPECT_EQ(a->superlayer(), nullptr);

  c->removeFromSuperlayer();
  EXPECT_EQ(c->superlayer(), nullptr);
  ASSERT_EQ(a->sublayers().size(), 1u);

  // A sublayer kept by someone else outlives its superlayer without one.
  a.reset();
  EXPECT_EQ(b->superlayer(), nullptr);
}

TEST(MacsimLayerTree, ValuesAreClampedAsTheMacDoes) {
  auto l = CALayer::layer();
  l->setOpacity(1.5f);
  EXPECT_FLOAT_EQ(l->opacity(), 1.0f);
  l->setOpacity(-1.0f);
  EXPECT_FLOAT_EQ(l->opacity(), 0.0f);
  l->setContentsScale(2);
  l->setContentsScale(0);
  EXPECT_DOUBLE_EQ(l->contentsScale(), 2);

  auto shape = CAShapeLayer::layer();
  ASSERT_NE(shape->fillColor(), nullptr);
  EXPECT_EQ(*shape->fillColor(), (CGColor{0, 0, 0, 1}));
  EXPECT_EQ(shape->strokeColor(), nullptr);
  EXPECT_EQ(shape->lineCap(), kCALineCapButt);

  auto colour = CGColorCreateSRGB(2, -1, 0.5, 0.25);
  EXPECT_EQ(*colour, (CGColor{1, 0, 0.5, 0.25}));
  EXPECT_EQ(*CGColorCreateCopyWithAlpha(colour, 0.75), (CGColor{1, 0, 0.5, 0.75}));
}

TEST(MacsimLayerTree, PathElementsAndBoundingBox) {
  auto p = CGPathCreateMutable();
  EXPECT_TRUE(p->isEmpty());
  EXPECT_DOUBLE_EQ(CGPathGetBoundingBox(p).size.width, 0);
  // A line without a current point starts a subpath there.
  p->addLineToPoint(4, 5);
  p->addLineToPoint(10, 1);
  p->closeSubpath();
  p->closeSubpath();
  p->addEllipseInRect({{-2, 0}, {4, 20}});
  ASSERT_EQ(p->elements().size(), 4u);
  EXPECT_EQ(p->elements()[0].kind, CGPath::element_e::move);
  EXPECT_EQ(p->elements()[1].kind, CGPath::element_e::line);
  EXPECT_EQ(p->elements()[2].kind, CGPath::element_e::close);
  EXPECT_EQ(p->elements()[3].kind, CGPath::element_e::ellipse);
  const CGRect box = p->boundingBox();
  EXPECT_DOUBLE_EQ(box.origin.x, -2);
  EXPECT_DOUBLE_EQ(box.origin.y, 0);
  EXPECT_DOUBLE_EQ(box.size.width, 12);
  EXPECT_DOUBLE_EQ(box.size.height, 20);
  EXPECT_DOUBLE_EQ(CGPathGetBoundingBox(nullptr).size.height, 0);
}

TEST(MacsimLayerTree, TextSizeGrowsWithTheTextAndTheFont) {
  auto t = CATextLayer::layer();
  t->setFontSize(13);
  EXPECT_DOUBLE_EQ(t->preferredFrameSize().width, 0);
  t->setString("Mira");
  const CGSize small = t->preferredFrameSize();
  EXPECT_GT(small.width, 20);
  EXPECT_GT(small.height, 13);
  EXPECT_LT(small.height, 20);
  t->setString("Mira Mira");
  EXPECT_GT(t->preferredFrameSize().width, 2 * small.width);
  t->setFontSize(26);
  t->setString("Mira");
  EXPECT_NEAR(t->preferredFrameSize().width, 2 * small.width, 1.0);
  t->setString("bad \xff\xfe");
  EXPECT_DOUBLE_EQ(t->preferredFrameSize().width, 0);
}

TEST(MacsimLayerTree, CommitObserversRunAfterTheOutermostCommit) {
  std::atomic<int> calls{0};
  const auto token = CATransaction::macsim_onCommit([&] { ++calls; });
  CATransaction::begin();
  CATransaction::begin();
  CATransaction::commit();
  EXPECT_EQ(calls.load(), 0);
  CATransaction::commit();
  EXPECT_EQ(calls.load(), 1);
  CATransaction::commit(); // unbalanced: nothing
  EXPECT_EQ(calls.load(), 1);

  // Another thread's transactions are its own, and announce themselves too.
  CATransaction::begin();
  std::thread other{[] {
    CATransaction::begin();
    CATransaction::commit();
  }};
  other.join();
  EXPECT_EQ(calls.load(), 2);
  CATransaction::commit();
  EXPECT_EQ(calls.load(), 3);

  // An observer may commit again itself, and removal stops it.
  std::atomic<int> nested{0};
  const auto second = CATransaction::macsim_onCommit([&] {
    if (nested++ == 0) {
      CATransaction::begin();
      CATransaction::commit();
    }
  });
  CATransaction::begin();
  CATransaction::commit();
  EXPECT_EQ(nested.load(), 2);
  CATransaction::macsim_removeCommitObserver(token);
  CATransaction::macsim_removeCommitObserver(second);
  const int before = calls.load();
  CATransaction::begin();
  CATransaction::commit();
  EXPECT_EQ(calls.load(), before);
}

} // namespace
