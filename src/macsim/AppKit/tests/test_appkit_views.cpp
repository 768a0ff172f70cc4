// Views as a tree: subviews in front of each other with their layers in the same order, sizes
// that follow the superview, hits that pass through hidden views and views that take none,
// and the desktop-independent parts of appearances.

#include <AppKit/NSAppearance.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class GlassView : public NSView {
public:
  using NSView::NSView;
  bool hitTest(NSPoint) const override { return false; }
};

class FlippedView : public NSView {
public:
  using NSView::NSView;
  bool isFlipped() const override { return true; }
};

// Notes the windows it is told it moved to.
class WindowedLayer : public CALayer {
public:
  static std::shared_ptr<WindowedLayer> make() { return std::shared_ptr<WindowedLayer>{new WindowedLayer}; }
  void macsim_movedToWindow(std::uint32_t window_id) override { moves.push_back(window_id); }
  std::vector<std::uint32_t> moves;
};

TEST(AppKitViews, LayersAreToldWhenTheirViewJoinsOrLeavesAWindowTree) {
  auto window = NSWindow::macsim_windowWithContentSize({300, 200});
  const auto& content = window->contentView();
  auto outer = std::make_shared<NSView>(NSRect{{0, 0}, {300, 200}});
  auto inner = std::make_shared<NSView>(NSRect{{0, 0}, {100, 100}});
  auto outer_layer = WindowedLayer::make();
  auto inner_layer = WindowedLayer::make();
  outer->setLayer(outer_layer);
  inner->setLayer(inner_layer);
  outer->addSubview(inner);
  content->addSubview(outer);
  EXPECT_TRUE(outer_layer->moves.empty()) << "a window of no shell";

  content->macsim_setContentOfWindow(7);
  EXPECT_EQ(outer_layer->moves, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(inner_layer->moves, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(inner->macsim_windowID(), 7u);
  auto replacement = WindowedLayer::make();
  inner->setLayer(replacement);
  EXPECT_EQ(inner_layer->moves, (std::vector<std::uint32_t>{7, 0}));
  EXPECT_EQ(replacement->moves, (std::vector<std::uint32_t>{7}));
  outer->removeFromSuperview();
  EXPECT_EQ(outer_layer->moves, (std::vector<std::uint32_t>{7, 0}));
  EXPECT_EQ(replacement->moves, (std::vector<std::uint32_t>{7, 0}));
  EXPECT_EQ(inner->macsim_windowID(), 0u);
}

TEST(AppKitViews, SubviewsAndTheirLayersStackInTheSameOrder) {
  auto window = NSWindow::macsim_windowWithContentSize({300, 200});
  const auto& content = window->contentView();
  ASSERT_NE(content, nullptr);
  EXPECT_DOUBLE_EQ(content->bounds().size.width, 300);
  content->setWantsLayer(true);
  auto a = std::make_shared<NSView>(NSRect{{10, 10}, {50, 50}});
  auto b = std::make_shared<NSView>(NSRect{{0, 0}, {300, 200}});
  a->setWantsLayer(true);
  b->setWantsLayer(true);
  content->addSubview(a);
  content->addSubview(b);
  content->addSubview(a); // again: moves to the front
  ASSERT_EQ(content->subviews().size(), 2u);
  EXPECT_EQ(content->subviews().back(), a);
  EXPECT_EQ(content->layer()->sublayers().back(), a->layer());
  EXPECT_DOUBLE_EQ(a->layer()->frame().origin.x, 10); // placed at the frame in its superlayer
  EXPECT_EQ(a->superview(), content);

  auto other = std::make_shared<NSView>(NSRect{{0, 0}, {10, 10}});
  other->setWantsLayer(true);
  other->addSubview(a); // another tree takes it
  EXPECT_EQ(content->subviews().size(), 1u);
  EXPECT_EQ(content->layer()->sublayers().size(), 1u);
  a->removeFromSuperview();
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_TRUE(other->subviews().empty());
  EXPECT_TRUE(other->layer()->sublayers().empty());
}

TEST(AppKitViews, SizableSubviewsFollowTheSuperview) {
  auto parent = std::make_shared<NSView>(NSRect{{0, 0}, {100, 100}});
  auto grows = std::make_shared<NSView>(NSRect{{0, 0}, {100, 100}});
  auto fixed = std::make_shared<NSView>(NSRect{{5, 5}, {20, 20}});
  grows->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  grows->setWantsLayer(true);
  parent->addSubview(grows);
  parent->addSubview(fixed);
  parent->setFrame(NSRect{{0, 0}, {160, 90}});
  EXPECT_DOUBLE_EQ(grows->frame().size.width, 160);
  EXPECT_DOUBLE_EQ(grows->frame().size.height, 90);
  EXPECT_DOUBLE_EQ(grows->layer()->bounds().size.width, 160);
  EXPECT_DOUBLE_EQ(fixed->frame().size.width, 20);
}

TEST(AppKitViews, HitsPassThroughHiddenViewsAndViewsThatTakeNone) {
  auto root = std::make_shared<NSView>(NSRect{{0, 0}, {200, 200}});
  auto below = std::make_shared<NSView>(NSRect{{0, 0}, {200, 200}});
  auto glass = std::make_shared<GlassView>(NSRect{{0, 0}, {200, 200}});
  auto flipped = std::make_shared<FlippedView>(NSRect{{100, 100}, {100, 100}});
  auto corner = std::make_shared<NSView>(NSRect{{0, 0}, {10, 10}}); // top left of the flipped view
  flipped->addSubview(corner);
  root->addSubview(below);
  root->addSubview(flipped);
  root->addSubview(glass);
  EXPECT_EQ(root->macsim_hitView({50, 50}), below);
  EXPECT_EQ(root->macsim_hitView({105, 195}), corner);
  EXPECT_EQ(root->macsim_hitView({105, 105}), flipped);
  flipped->setHidden(true);
  EXPECT_EQ(root->macsim_hitView({105, 195}), below);
  EXPECT_EQ(root->macsim_hitView({250, 50}), nullptr); // outside everything
}

TEST(AppKitViews, AppearancesMatchTheirOwnNameElseTheOther) {
  EXPECT_EQ(NSAppearance::appearanceNamed("NSAppearanceNameVibrant"), nullptr);
  const auto dark = NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua);
  ASSERT_NE(dark, nullptr);
  EXPECT_EQ(dark->bestMatchFromAppearancesWithNames({NSAppearanceNameAqua, NSAppearanceNameDarkAqua}),
            NSAppearanceNameDarkAqua);
  EXPECT_EQ(dark->bestMatchFromAppearancesWithNames({NSAppearanceNameAqua}), NSAppearanceNameAqua);
  EXPECT_EQ(dark->bestMatchFromAppearancesWithNames({"elsewhere"}), "");
}

} // namespace
