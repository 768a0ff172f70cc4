// The layer painter read back through its layer tree: a window's content view holds a stream
// view and, above it, the coach view whose layer holds one sublayer per drawn thing.

#include "coachsurface.h"

#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <QuartzCore/CALayer.h>
#include <QuartzCore/CATransaction.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

struct Stage {
  std::shared_ptr<NSWindow> window = NSWindow::macsim_windowWithContentSize({800, 600});
  std::shared_ptr<NSView> stream = std::make_shared<NSView>(NSRect{{0, 0}, {800, 600}});
  std::unique_ptr<CoachSurface> surface;

  Stage() {
    window->contentView()->setWantsLayer(true);
    window->contentView()->addSubview(stream);
    surface = createCoachLayerSurface(window.get());
  }
  std::shared_ptr<NSView> coachView() const { return window->contentView()->subviews().back(); }
  std::vector<std::shared_ptr<CALayer>> layers() const { return coachView()->layer()->sublayers(); }
  void show(const Coach::Scene& scene, double pixelRatio = 1.0, double uiScale = 1.0) {
    surface->show(scene, Ui::Rect{0, 0, 800, 600}, pixelRatio, uiScale);
  }
};

Coach::Scene edgeScene(const std::string& name, int side) {
  Coach::Scene scene;
  scene.edges.push_back({{400, 300}, name, side, 0xFFCC00, 1.0});
  return scene;
}

TEST(CoachLayer, NoSurfaceWithoutAWindowOrItsContentView) {
  EXPECT_EQ(createCoachLayerSurface(nullptr), nullptr);
  auto window = NSWindow::macsim_windowWithContentSize({100, 100});
  window->setContentView(nullptr);
  EXPECT_EQ(createCoachLayerSurface(window.get()), nullptr);
}

TEST(CoachLayer, StartsHiddenOnTopAndLeavesTheWindowWhenDestroyed) {
  Stage stage;
  ASSERT_NE(stage.surface, nullptr);
  auto view = stage.coachView();
  ASSERT_NE(view, stage.stream);
  EXPECT_TRUE(view->isHidden());
  EXPECT_TRUE(view->isFlipped());
  EXPECT_TRUE(view->layer()->isGeometryFlipped());
  EXPECT_EQ(view->autoresizingMask(), 18u);
  stage.surface.reset();
  ASSERT_EQ(stage.window->contentView()->subviews().size(), 1u);
  EXPECT_EQ(stage.window->contentView()->subviews().front(), stage.stream);
}

TEST(CoachLayer, AnEmptySceneHidesTheViewAndLeavesNoSublayers) {
  Stage stage;
  Coach::Scene ring;
  ring.rings.push_back({{100, 100}, 20, 3, 0xFF0000, 1.0});
  stage.show(ring);
  EXPECT_FALSE(stage.coachView()->isHidden());
  EXPECT_EQ(stage.layers().size(), 1u);
  const auto commits = CATransaction::macsim_commits();
  stage.show(Coach::Scene{});
  EXPECT_TRUE(stage.coachView()->isHidden());
  EXPECT_TRUE(stage.layers().empty());
  EXPECT_EQ(CATransaction::macsim_commits(), commits + 1);
}

TEST(CoachLayer, AnEdgeAtTheBottomIsAPillAboveItsPointWithTheChevronDown) {
  Stage stage;
  for (const std::string name : {"aaaaa", "aaaaaa", "Mira"}) {
    SCOPED_TRACE(name);
    stage.show(edgeScene(name, 3));
    const auto layers = stage.layers();
    ASSERT_EQ(layers.size(), 1u);
    const double text = coachTextWidth(name, 12, true, false);
    const double w = 8 + text + 2 + 12 + 4;
    const CGRect pill = layers[0]->frame();
    EXPECT_DOUBLE_EQ(pill.size.width, w);
    EXPECT_DOUBLE_EQ(pill.size.height, 22);
    EXPECT_DOUBLE_EQ(pill.origin.x, 400 - w / 2);
    EXPECT_DOUBLE_EQ(pill.origin.y + pill.size.height, 300); // bottom edge at the edge point
    EXPECT_DOUBLE_EQ(layers[0]->cornerRadius(), 11);
    const auto inside = layers[0]->sublayers();
    ASSERT_EQ(inside.size(), 2u);
    auto label = std::dynamic_pointer_cast<CATextLayer>(inside[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->string(), name);
    EXPECT_DOUBLE_EQ(label->frame().size.width, text);
    const CGRect chevron = inside[1]->frame();
    EXPECT_DOUBLE_EQ(chevron.origin.x, 8 + text + 2);
    EXPECT_DOUBLE_EQ(chevron.origin.y, 5);
    EXPECT_DOUBLE_EQ(chevron.size.width, 12);
    const auto turn = inside[1]->affineTransform();
    EXPECT_NEAR(std::atan2(turn.b, turn.a), std::numbers::pi / 2, 1e-9);
    ASSERT_NE(inside[1]->mask(), nullptr);
    EXPECT_NE(inside[1]->mask()->contents(), nullptr);
  }
  // Six letters of the face are 42 points wide at 12.
  stage.show(edgeScene("aaaaaa", 3));
  EXPECT_DOUBLE_EQ(stage.layers()[0]->frame().size.width, 68);
}

TEST(CoachLayer, EdgeSidesPlaceThePillAndTurnTheChevron) {
  struct Case {
    int side;
    double dx, dy; // origin minus the point, in units of the width and height
    double turn;
  };
  const Case cases[] = {{0, 0, -0.5, std::numbers::pi}, {1, -0.5, 0, -std::numbers::pi / 2},
                        {2, -1, -0.5, 0}, {3, -0.5, -1, std::numbers::pi / 2}};
  Stage stage;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    stage.show(edgeScene("Ravi", c.side), 1.0, 2.0);
    const CGRect pill = stage.layers()[0]->frame();
    EXPECT_DOUBLE_EQ(pill.size.height, 44);
    EXPECT_DOUBLE_EQ(pill.origin.x, 400 + c.dx * pill.size.width);
    EXPECT_DOUBLE_EQ(pill.origin.y, 300 + c.dy * pill.size.height);
    const auto turn = stage.layers()[0]->sublayers()[1]->affineTransform();
    EXPECT_NEAR(std::atan2(turn.b, turn.a), c.turn, 1e-9);
  }
}

TEST(CoachLayer, AClippedTextIsCutWithAnEllipsis) {
  Stage stage;
  Coach::Scene scene;
  Ui::Item item;
  item.kind = Ui::Item::Kind::Text;
  item.x = 10;
  item.y = 20;
  item.w = 30;
  item.h = 16;
  item.text = "Draw on the picture";
  item.textSize = 13;
  item.color = {0x202020, 0.9};
  scene.items.push_back(item);
  item.text = "Ok";
  item.align = Ui::Item::AlignRight;
  scene.items.push_back(item);
  stage.show(scene);
  const auto layers = stage.layers();
  ASSERT_EQ(layers.size(), 2u);
  auto cut = std::dynamic_pointer_cast<CATextLayer>(layers[0]);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->truncationMode(), kCATruncationEnd);
  EXPECT_DOUBLE_EQ(cut->frame().size.width, 31);
  EXPECT_GT(cut->preferredFrameSize().width, 31);
  EXPECT_DOUBLE_EQ(cut->frame().origin.x, 10);
  EXPECT_DOUBLE_EQ(cut->frame().origin.y, 20 + (16 - cut->frame().size.height) / 2);
  ASSERT_NE(cut->foregroundColor(), nullptr);
  EXPECT_NEAR(cut->foregroundColor()->red, 0x20 / 255.0, 1e-9);
  EXPECT_NEAR(cut->foregroundColor()->alpha, 0.9, 1e-9);
  // A text that fits keeps its own width, right-aligned in the box.
  const double ok = coachTextWidth("Ok", 13, false, false);
  EXPECT_DOUBLE_EQ(layers[1]->frame().size.width, ok);
  EXPECT_DOUBLE_EQ(layers[1]->frame().origin.x, 40 - ok);
}

TEST(CoachLayer, PixelRatioTwoRendersShapesAndTextsAtScaleTwo) {
  Stage stage;
  Coach::Scene scene;
  scene.strokes.push_back({{{{10, 10}, {50, 60}}, {{70, 70}}}, 4, 0x00FF00, 0.8});
  scene.labels.push_back({{200, 200}, "Lee", "2", 0x3366FF, 1.0});
  for (const double ratio : {2.0, 0.0}) {
    SCOPED_TRACE(ratio);
    stage.show(scene, ratio, 1.0);
    const double expected = ratio > 0 ? ratio : 1.0;
    const auto layers = stage.layers();
    ASSERT_EQ(layers.size(), 2u);
    for (const auto& shape : layers[0]->sublayers()) EXPECT_DOUBLE_EQ(shape->contentsScale(), expected);
    for (const auto& text : layers[1]->sublayers()) EXPECT_DOUBLE_EQ(text->contentsScale(), expected);
  }
}

TEST(CoachLayer, AStrokeIsABodyOverAHaloAndADotIsALineToItself) {
  Stage stage;
  Coach::Scene scene;
  scene.strokes.push_back({{{{70, 70}}, {}}, 4, 0x00FF00, 0.8});
  stage.show(scene, 1.0, 2.0);
  const auto group = stage.layers().at(0);
  EXPECT_FLOAT_EQ(group->opacity(), 0.8f);
  const auto pair = group->sublayers();
  ASSERT_EQ(pair.size(), 2u);
  auto halo = std::dynamic_pointer_cast<CAShapeLayer>(pair[0]);
  auto body = std::dynamic_pointer_cast<CAShapeLayer>(pair[1]);
  ASSERT_TRUE(halo && body);
  EXPECT_DOUBLE_EQ(halo->lineWidth(), 4 + 2 * 1.25 * 2);
  EXPECT_NEAR(halo->strokeColor()->alpha, 0.55, 1e-9);
  EXPECT_EQ(halo->fillColor(), nullptr);
  EXPECT_DOUBLE_EQ(body->lineWidth(), 4);
  EXPECT_EQ(body->fillColor(), nullptr);
  EXPECT_EQ(body->lineCap(), kCALineCapRound);
  const auto& elements = body->path()->elements();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].kind, CGPath::element_e::move);
  EXPECT_EQ(elements[1].kind, CGPath::element_e::line);
  EXPECT_DOUBLE_EQ(elements[1].point.x, 70);
}

TEST(CoachLayer, ATagIsAPillHoldingItsNameAndFadedBadgeAndAPointerAFilledArrow) {
  Stage stage;
  Coach::Scene scene;
  scene.pointers.push_back({{100, 100}, 0xFFFFFF, 0.5, true});
  scene.pointers.push_back({{300, 300}, 0xFFFFFF, 1.0, false}); // the host's own: the video shows it
  scene.labels.push_back({{120, 130}, "Noor", "3", 0x33AA55, 0.6});
  stage.show(scene, 1.0, 2.0);
  const auto layers = stage.layers();
  ASSERT_EQ(layers.size(), 2u);
  const auto arrow = layers[0]->sublayers();
  auto halo = std::dynamic_pointer_cast<CAShapeLayer>(arrow.at(0));
  auto body = std::dynamic_pointer_cast<CAShapeLayer>(arrow.at(1));
  ASSERT_TRUE(halo && body);
  EXPECT_DOUBLE_EQ(halo->lineWidth(), 2 * 1.25 * 2);
  EXPECT_NE(body->fillColor(), nullptr);
  EXPECT_EQ(body->strokeColor(), nullptr);
  const auto& points = body->path()->elements();
  ASSERT_EQ(points.size(), 8u); // seven corners, closed
  EXPECT_DOUBLE_EQ(points[1].point.y, 100 + 2 * 15.5);
  EXPECT_EQ(points.back().kind, CGPath::element_e::close);

  const auto pill = layers[1];
  const auto texts = pill->sublayers();
  ASSERT_EQ(texts.size(), 2u);
  const double name = coachTextWidth("Noor", 22, true, false), badge = coachTextWidth("3", 18, false, false);
  EXPECT_DOUBLE_EQ(pill->frame().size.width, 12 + name + 8 + badge + 12);
  EXPECT_DOUBLE_EQ(pill->frame().size.height, 36);
  EXPECT_DOUBLE_EQ(pill->frame().origin.x, 120);
  EXPECT_FLOAT_EQ(pill->opacity(), 0.6f);
  EXPECT_DOUBLE_EQ(texts[1]->frame().origin.x, 12 + name + 8);
  auto faded = std::dynamic_pointer_cast<CATextLayer>(texts[1]);
  ASSERT_NE(faded, nullptr);
  EXPECT_NEAR(faded->foregroundColor()->alpha, 0.7, 1e-9);
}

TEST(CoachLayer, AClickOverTheCoachViewReachesTheStreamBelow) {
  Stage stage;
  Coach::Scene scene;
  scene.pointers.push_back({{100, 100}, 0xFFFFFF, 1.0, true});
  stage.show(scene);
  ASSERT_FALSE(stage.coachView()->isHidden());
  const auto& content = stage.window->contentView();
  for (const NSPoint at : {NSPoint{105, 495}, NSPoint{1, 1}, NSPoint{799, 599}}) {
    EXPECT_EQ(content->macsim_hitView(at), stage.stream);
  }
  EXPECT_FALSE(stage.coachView()->hitTest({105, 105}));
  EXPECT_FALSE(stage.coachView()->acceptsFirstResponder());
}

TEST(CoachLayer, AViewAddedAboveGoesUnderOnTheNextShow) {
  Stage stage;
  auto banner = std::make_shared<NSView>(NSRect{{0, 0}, {800, 40}});
  banner->setWantsLayer(true);
  stage.window->contentView()->addSubview(banner);
  ASSERT_EQ(stage.coachView(), banner);
  // The window grew meanwhile: the coach view takes the new bounds too.
  stage.window->contentView()->setFrame(NSRect{{0, 0}, {1024, 768}});
  Coach::Scene scene;
  scene.rings.push_back({{100, 100}, 20, 3, 0xFF0000, 1.0});
  stage.show(scene);
  const auto subviews = stage.window->contentView()->subviews();
  ASSERT_EQ(subviews.size(), 3u);
  EXPECT_EQ(subviews[1], banner);
  EXPECT_TRUE(subviews[2]->isFlipped());
  EXPECT_DOUBLE_EQ(subviews[2]->frame().size.width, 1024);
  const auto root = stage.window->contentView()->layer()->sublayers();
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back(), subviews[2]->layer()); // its layer lies on top too
}

TEST(CoachLayer, ItemsBecomeRectanglesAndTintedGlyphs) {
  Stage stage;
  Coach::Scene scene;
  Ui::Item rect;
  rect.x = 5, rect.y = 6, rect.w = 50, rect.h = 20, rect.radius = 6;
  rect.color = {0x101010, 0.0};
  rect.stroke = {0xFFFFFF, 0.5};
  rect.strokeWidth = 1;
  scene.items.push_back(rect);
  Ui::Item icon;
  icon.kind = Ui::Item::Kind::Icon;
  icon.x = 60, icon.y = 6, icon.w = 20, icon.h = 20, icon.icon = 7, icon.iconStyle = 6; // two low bits: 2
  icon.color = {0xFF8800, 1.0};
  scene.items.push_back(icon);
  icon.icon = 49; // no such glyph
  scene.items.push_back(icon);
  stage.show(scene);
  const auto layers = stage.layers();
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->backgroundColor(), nullptr);
  ASSERT_NE(layers[0]->borderColor(), nullptr);
  EXPECT_DOUBLE_EQ(layers[0]->borderWidth(), 1);
  EXPECT_DOUBLE_EQ(layers[0]->cornerRadius(), 6);
  EXPECT_DOUBLE_EQ(layers[1]->frame().size.width, 20);
  ASSERT_NE(layers[1]->mask(), nullptr);
  EXPECT_EQ(layers[1]->mask()->contentsGravity(), kCAGravityResize);
  const auto turn = layers[1]->affineTransform();
  EXPECT_NEAR(std::abs(std::atan2(turn.b, turn.a)), std::numbers::pi, 1e-9);
}

} // namespace
