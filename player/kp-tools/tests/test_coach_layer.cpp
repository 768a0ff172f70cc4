// The coach's layer surface: which layers a scene becomes, where they sit and how they look
// when the window paints them over the video.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <QuartzCore/macsim_render.h>

#include "kp_coach/scene.h"
#include "kp_tools/coach_layer_mac.h"

using namespace kestrove_player;
using kp_coach::client::Scene;

namespace {

std::shared_ptr<CALayer> host_layer(double w = 200, double h = 100) {
  auto host = CALayer::layer();
  host->setFrame({{0, 0}, {w, h}});
  host->setGeometryFlipped(true);
  return host;
}

kp_coach::client::Tag name_tag(std::string name, std::string detail = "") {
  kp_coach::client::Tag t;
  t.name = std::move(name);
  t.detail = std::move(detail);
  t.x = 10;
  t.y = 20;
  t.colour = 0xB7B5FF;
  return t;
}

kp_coach::client::EdgeMarker marker(std::uint32_t side) {
  kp_coach::client::EdgeMarker m;
  m.name = "Ada";
  m.x = 50;
  m.y = 40;
  m.colour = 0x7CC4FF;
  m.side = side;
  return m;
}

double text_width(const std::string& text, bool bold, double size) {
  auto probe = CATextLayer::layer();
  probe->setFont(bold ? "DejaVu Sans Bold" : "DejaVu Sans");
  probe->setFontSize(size);
  probe->setString(text);
  return std::ceil(probe->preferredFrameSize().width);
}

} // namespace

TEST(CoachLayer, EmptyScenesHideTheRootAndAnyMarkShowsIt) {
  auto host = host_layer();
  coach_layer_mac::LayerSurface surface(host);
  const auto& root = surface.root();
  ASSERT_EQ(root->superlayer(), host);
  EXPECT_TRUE(root->isHidden());
  EXPECT_EQ(root->autoresizingMask(), unsigned(kCALayerWidthSizable | kCALayerHeightSizable));

  Scene only_tag;
  only_tag.tags.push_back(name_tag("Ada"));
  Scene only_marker;
  only_marker.edge_markers.push_back(marker(0));
  for (const Scene* s : {&only_tag, &only_marker}) {
    surface.show(*s, 1, 1);
    EXPECT_FALSE(root->isHidden());
    EXPECT_EQ(root->sublayers().size(), 1u);
    surface.show(Scene{}, 1, 1);
    EXPECT_TRUE(root->isHidden());
    EXPECT_TRUE(root->sublayers().empty());
  }
}

TEST(CoachLayer, RootFollowsItsHostAndIsRefittedAtTheNextScene) {
  auto host = host_layer(200, 100);
  coach_layer_mac::LayerSurface surface(host);
  host->setBounds({{0, 0}, {300, 160}});
  EXPECT_EQ(surface.root()->frame().size.width, 300);
  EXPECT_EQ(surface.root()->frame().size.height, 160);
  // A host whose size was set without its sublayers following (as a window's content does
  // when it is re-laid out) is caught up with at the next scene.
  surface.root()->setFrame({{0, 0}, {10, 10}});
  Scene s;
  s.tags.push_back(name_tag("Ada"));
  surface.show(s, 1, 1);
  EXPECT_EQ(surface.root()->frame().size.width, 300);
  EXPECT_EQ(surface.root()->frame().size.height, 160);
}

TEST(CoachLayer, DroppingTheSurfaceTakesItsRootOffTheHost) {
  auto host = host_layer();
  {
    coach_layer_mac::LayerSurface surface(host);
    EXPECT_EQ(host->sublayers().size(), 1u);
  }
  EXPECT_TRUE(host->sublayers().empty());
}

TEST(CoachLayer, MarksBecomeEdgedShapesAndHiddenCursorsNone) {
  auto host = host_layer();
  coach_layer_mac::LayerSurface surface(host);
  Scene s;
  kp_coach::client::Ink ink;
  ink.parts = {{{40, 50}}, {}}; // a dot, and a part without points that draws nothing
  ink.width = 10;
  ink.alpha = 0.5;
  ink.colour = 0xF2C66D;
  s.inks.push_back(ink);
  kp_coach::client::Pointer hidden;
  hidden.visible = false;
  s.pointers.push_back(hidden);
  kp_coach::client::Pointer shown;
  shown.x = 100;
  shown.y = 10;
  shown.colour = 0x5FD4C4;
  s.pointers.push_back(shown);
  surface.show(s, 2, 1);
  const auto layers = surface.root()->sublayers();
  ASSERT_EQ(layers.size(), 2u); // the ink and the shown pointer
  const auto ink_group = layers[0];
  EXPECT_FLOAT_EQ(ink_group->opacity(), 0.5f);
  ASSERT_EQ(ink_group->sublayers().size(), 2u);
  auto edge = std::dynamic_pointer_cast<CAShapeLayer>(ink_group->sublayers()[0]);
  auto core = std::dynamic_pointer_cast<CAShapeLayer>(ink_group->sublayers()[1]);
  ASSERT_TRUE(edge && core);
  EXPECT_DOUBLE_EQ(edge->lineWidth(), 10 + 2 * 1.25);
  EXPECT_DOUBLE_EQ(core->lineWidth(), 10);
  EXPECT_EQ(core->lineCap(), kCALineCapRound);
  EXPECT_EQ(core->fillColor(), nullptr);
  EXPECT_DOUBLE_EQ(core->contentsScale(), 2);
  auto arrow_edge = std::dynamic_pointer_cast<CAShapeLayer>(layers[1]->sublayers()[0]);
  auto arrow_core = std::dynamic_pointer_cast<CAShapeLayer>(layers[1]->sublayers()[1]);
  ASSERT_TRUE(arrow_edge && arrow_core);
  EXPECT_DOUBLE_EQ(arrow_edge->lineWidth(), 2 * 1.25);
  EXPECT_EQ(arrow_core->strokeColor(), nullptr);
  ASSERT_NE(arrow_core->fillColor(), nullptr);
  EXPECT_EQ(*arrow_core->fillColor(), (CGColor{0x5F / 255.0, 0xD4 / 255.0, 0xC4 / 255.0, 1}));

  // Painted: the dot's core colour at its centre, half faded, the dark edge just outside the
  // core, and nothing beyond the edge.
  const auto img = macsim::quartz::render(*host, 200, 100, 1);
  const std::uint32_t centre = img.at(40, 50);
  EXPECT_NEAR(double(centre >> 24), 0.5 * 255, 2);
  EXPECT_NEAR(double((centre >> 16) & 0xFF), 0.5 * 0xF2, 2);
  const std::uint32_t rim = img.at(40 + 5, 50); // 5.5 points out lies in the edge band
  EXPECT_NEAR(double(rim >> 24), 0.5 * 0.55 * 255, 12);
  EXPECT_LT((rim >> 16) & 0xFF, 20u);
  EXPECT_EQ(img.at(40 + 8, 50), 0u);
}

TEST(CoachLayer, TagsGrowByTheirDetail) {
  auto host = host_layer();
  coach_layer_mac::LayerSurface surface(host);
  for (const double u : {1.0, 2.0}) {
    Scene s;
    s.tags.push_back(name_tag("Ada"));
    s.tags.push_back(name_tag("Ada", "host"));
    surface.show(s, 1, u);
    const auto pills = surface.root()->sublayers();
    ASSERT_EQ(pills.size(), 2u);
    const double name_w = text_width("Ada", true, 11 * u);
    EXPECT_DOUBLE_EQ(pills[0]->frame().size.width, 12 * u + name_w) << u;
    EXPECT_DOUBLE_EQ(pills[0]->frame().size.height, 18 * u);
    EXPECT_EQ(pills[0]->frame().origin.x, 10);
    EXPECT_EQ(pills[0]->sublayers().size(), 1u);
    EXPECT_DOUBLE_EQ(pills[1]->frame().size.width, 12 * u + name_w + 4 * u + text_width("host", false, 9 * u)) << u;
    ASSERT_EQ(pills[1]->sublayers().size(), 2u);
    EXPECT_DOUBLE_EQ(pills[1]->sublayers()[1]->frame().origin.x, 10 * u + name_w);
  }
}

TEST(CoachLayer, EdgeMarkersSitOnTheirEdgeAndPointAtIt) {
  constexpr double pi = std::numbers::pi;
  const double w = text_width("Ada", true, 12) + 26;
  struct row_t {
    std::uint32_t side;
    double angle, left, top;
  };
  const row_t rows[] = {
    {0, pi, 50, 40 - 11},
    {1, 3 * pi / 2, 50 - w / 2, 40},
    {2, 0, 50 - w, 40 - 11},
    {3, pi / 2, 50 - w / 2, 40 - 22},
    {7, 3 * pi / 2, 50 - w / 2, 40 - 11},
  };
  auto host = host_layer();
  coach_layer_mac::LayerSurface surface(host);
  for (const auto& r : rows) {
    Scene s;
    s.edge_markers.push_back(marker(r.side));
    surface.show(s, 1, 1);
    const auto pill = surface.root()->sublayers().at(0);
    EXPECT_DOUBLE_EQ(pill->frame().origin.x, r.left) << r.side;
    EXPECT_DOUBLE_EQ(pill->frame().origin.y, r.top) << r.side;
    EXPECT_DOUBLE_EQ(pill->cornerRadius(), 11);
    const auto chevron = pill->sublayers().at(1);
    const CGAffineTransform t = chevron->affineTransform();
    EXPECT_NEAR(t.a, std::cos(r.angle), 1e-9) << r.side;
    EXPECT_NEAR(t.b, std::sin(r.angle), 1e-9) << r.side;
    ASSERT_NE(chevron->mask(), nullptr);
    EXPECT_NE(chevron->mask()->contents(), nullptr);
  }
  // Drawn, the chevron of a marker on the right edge shows its label ink on the pill only where
  // the chevron's arms are: its tip lies to the right of the chevron square's centre.
  Scene s;
  auto m = marker(2);
  m.name = "";
  m.x = 100;
  s.edge_markers.push_back(m);
  surface.show(s, 1, 4);
  const auto img = macsim::quartz::render(*host, 200, 100, 1);
  // The pill is 26 u wide, 22 u high, ending at x = 100; the chevron square is (10 u, 5 u) in it.
  const double left = 100 - 26 * 4, top = 40 - 11 * 4;
  const int cy = int(top + 5 * 4 + 24);
  const auto dark = [&](int x) { return ((img.at(x, cy) >> 16) & 0xFF) < 0x40; };
  EXPECT_TRUE(dark(int(left + 10 * 4 + 30))); // near the tip (39 of 60 across)
  EXPECT_FALSE(dark(int(left + 10 * 4 + 12))); // the open side of the chevron
}

TEST(CoachLayer, ScalesNotAboveZeroCountAsOne) {
  auto host = host_layer();
  coach_layer_mac::LayerSurface surface(host);
  for (const double scale : {0.0, -2.0}) {
    Scene s;
    kp_coach::client::Ring ring;
    ring.x = ring.y = 30;
    ring.radius = 10;
    ring.width = 2.5;
    s.rings.push_back(ring);
    s.tags.push_back(name_tag("Ada"));
    surface.show(s, scale, scale);
    const auto layers = surface.root()->sublayers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_DOUBLE_EQ(layers[0]->sublayers()[1]->contentsScale(), 1);
    EXPECT_DOUBLE_EQ(layers[1]->sublayers()[0]->contentsScale(), 1);
    EXPECT_DOUBLE_EQ(layers[1]->frame().size.height, 18); // ui scale 1
  }
}
