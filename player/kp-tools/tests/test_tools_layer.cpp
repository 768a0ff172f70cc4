// The tools bar's layer surface: one painted layer per panel above the coach marks, layers of
// unchanged panels kept, opacity-only frames that paint nothing, and pixels that reach the
// window as the painter made them.
#include <gtest/gtest.h>

#include <QuartzCore/macsim_render.h>

#include "kp_tools/coach_layer_mac.h"
#include "kp_tools/tools_layer_mac.h"

using namespace kestrove_player;
using kp_coach::tools::Panel;
using tools_layer_mac::ToolsLayer;

namespace {

std::shared_ptr<CALayer> tools_host(double w = 200, double h = 100) {
  auto host = CALayer::layer();
  host->setFrame({{0, 0}, {w, h}});
  host->setGeometryFlipped(true);
  return host;
}

// An opaque rectangle filling the panel.
Panel panel(std::uint8_t kind, double x, double y, double w, double h, std::uint32_t colour, double alpha = 1) {
  Panel p;
  p.kind = kind;
  p.x = x;
  p.y = y;
  p.w = w;
  p.h = h;
  p.alpha = alpha;
  kp_coach::tools::item::Fill fill;
  fill.x = x;
  fill.y = y;
  fill.w = w;
  fill.h = h;
  fill.alpha = 1;
  fill.colour = colour;
  p.items.emplace_back(fill);
  return p;
}

std::vector<std::shared_ptr<CALayer>> layers(const ToolsLayer& surface) { return surface.root()->sublayers(); }

void show(ToolsLayer& surface, const std::vector<Panel>& panels, bool repaint, double scale = 2.0) {
  surface.show(panels, repaint, 400, 200, nullptr, scale);
}

} // namespace

TEST(ToolsLayer, RootSitsOverTheHostAboveTheCoachMarks) {
  auto host = tools_host();
  auto surface = std::make_unique<ToolsLayer>(host);
  const auto root = surface->root();
  ASSERT_EQ(root->superlayer(), host);
  EXPECT_EQ(root->zPosition(), 50);
  EXPECT_EQ(root->autoresizingMask(), 18U);
  EXPECT_EQ(root->frame().size.width, 200);
  EXPECT_EQ(root->frame().size.height, 100);

  // A sibling added later at the default z position, as the coach marks' root is, stays below.
  coach_layer_mac::LayerSurface coach(host);
  auto marks = CALayer::layer();
  marks->setFrame({{0, 0}, {200, 100}});
  marks->setBackgroundColor(CGColorCreateSRGB(1, 0, 0, 1));
  host->addSublayer(marks);
  show(*surface, {panel(1, 10, 10, 40, 20, 0x336699)}, true);
  const auto image = macsim::quartz::render(*host, 400, 200, 2.0);
  ASSERT_EQ(image.width, 400);
  EXPECT_EQ(image.at(2 * 30, 2 * 20), 0xFF336699u); // the bar's pixels, painted as the painter made them
  EXPECT_EQ(image.at(2 * 100, 2 * 60), 0xFFFF0000u);

  surface.reset();
  for (const auto& l : host->sublayers()) EXPECT_NE(l, root);
}

TEST(ToolsLayer, SamePanelsAgainKeepEveryLayerAndPaintNothing) {
  auto host = tools_host();
  ToolsLayer surface(host);
  const std::vector<Panel> frame = {panel(0, 10, 60, 50, 20, 0x111111), panel(1, 10, 10, 90, 30, 0x222222)};
  show(surface, frame, true);
  const auto first = layers(surface);
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(surface.painted(), 2U);
  EXPECT_EQ(first[0]->frame().origin.y, 60);
  EXPECT_EQ(first[1]->frame().size.width, 90);
  show(surface, frame, true);
  EXPECT_EQ(layers(surface), first);
  EXPECT_EQ(surface.painted(), 2U);

  // Only the opacities move: the same layers carry the new ones.
  auto faded = frame;
  faded[0].alpha = 0.42;
  show(surface, faded, false);
  EXPECT_EQ(layers(surface), first);
  EXPECT_EQ(surface.painted(), 2U);
  EXPECT_FLOAT_EQ(first[0]->opacity(), 0.42f);
  EXPECT_FLOAT_EQ(first[1]->opacity(), 1.0f);
  // A repaint afterwards still finds the faded panel by its look, not its alpha.
  faded[0].alpha = 0.6;
  show(surface, faded, true);
  EXPECT_EQ(layers(surface), first);
  EXPECT_FLOAT_EQ(first[0]->opacity(), 0.6f);
  EXPECT_EQ(surface.painted(), 2U);
}

TEST(ToolsLayer, OneMorePanelRebuildsAndKeepsTheUnchangedLayers) {
  auto host = tools_host();
  ToolsLayer surface(host);
  const Panel tab = panel(0, 10, 60, 50, 20, 0x111111), bar = panel(1, 10, 10, 90, 30, 0x222222);
  show(surface, {tab}, true);
  const auto before = layers(surface);
  show(surface, {tab, bar}, false);
  const auto after = layers(surface);
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(surface.painted(), 2U);

  // A moved panel gets a new layer and the old one goes in the same show.
  Panel moved = bar;
  moved.x += 1;
  show(surface, {tab, moved}, true);
  const auto third = layers(surface);
  ASSERT_EQ(third.size(), 2U);
  EXPECT_EQ(third[0], before[0]);
  EXPECT_NE(third[1], after[1]);
  EXPECT_EQ(after[1]->superlayer(), nullptr);
  EXPECT_EQ(surface.painted(), 3U);

  // Drawing order follows the panels.
  show(surface, {moved, tab}, true);
  const auto swapped = layers(surface);
  EXPECT_EQ(swapped[0], third[1]);
  EXPECT_EQ(swapped[1], third[0]);

  show(surface, {}, true);
  EXPECT_TRUE(layers(surface).empty());
  EXPECT_EQ(third[0]->superlayer(), nullptr);
}

TEST(ToolsLayer, EachOldLayerIsTakenOnce) {
  auto host = tools_host();
  ToolsLayer surface(host);
  const Panel note = panel(7, 10, 10, 30, 30, 0x445566);
  show(surface, {note}, true);
  const auto old = layers(surface);
  show(surface, {note, note}, true);
  const auto now = layers(surface);
  ASSERT_EQ(now.size(), 2U);
  EXPECT_EQ(now[0], old[0]);
  EXPECT_NE(now[1], old[0]);
  EXPECT_EQ(surface.painted(), 2U);
}

TEST(ToolsLayer, CanvasSizeFollowsTheScale) {
  auto host = tools_host();
  ToolsLayer surface(host);
  show(surface, {panel(3, 10, 10, 0.4, 12, 0x777777), panel(4, 10, 40, 0, 12, 0x777777),
                 panel(5, 10, 40, -3, 12, 0x777777)},
       true, 2.0);
  const auto l = layers(surface);
  ASSERT_EQ(l.size(), 3U);
  ASSERT_TRUE(l[0]->contents());
  EXPECT_EQ(l[0]->contents()->width(), 1U);
  EXPECT_EQ(l[0]->contents()->height(), 24U);
  EXPECT_EQ(l[0]->contentsScale(), 2.0);
  EXPECT_FALSE(l[1]->contents()); // still in the stack, with its opacity
  EXPECT_FALSE(l[2]->contents());
  EXPECT_EQ(surface.painted(), 1U);
}

TEST(ToolsLayer, ResizedHostIsFilledAgainOnTheNextShow) {
  auto host = tools_host();
  ToolsLayer surface(host);
  surface.root()->setFrame({{5, 5}, {10, 10}});
  host->setFrame({{0, 0}, {640, 480}});
  show(surface, {panel(0, 1, 1, 5, 5, 0x101010)}, false);
  const CGRect f = surface.root()->frame(), b = host->bounds();
  EXPECT_EQ(f.origin.x, b.origin.x);
  EXPECT_EQ(f.origin.y, b.origin.y);
  EXPECT_EQ(f.size.width, 640);
  EXPECT_EQ(f.size.height, 480);
}

TEST(ToolsLayer, ImagePixelsRoundTrip) {
  kp_coach::raster::Canvas canvas;
  canvas.width = 2;
  canvas.height = 2;
  // Premultiplied: alpha 0x80 with red 0x40, green 0x20, blue 0x10; opaque; clear; half white.
  canvas.pixels = {0x80402010u, 0xFF0A0B0Cu, 0x00000000u, 0x80808080u};
  const auto image = tools_layer_mac::cg_image(canvas);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width(), 2U);
  ASSERT_EQ(image->height(), 2U);
  const std::vector<std::uint8_t> rgba = {0x40, 0x20, 0x10, 0x80, 0x0A, 0x0B, 0x0C, 0xFF,
                                          0,    0,    0,    0,    0x80, 0x80, 0x80, 0x80};
  EXPECT_EQ(image->macsim_rgba(), rgba);

  // As layer contents the same pixels reach the window.
  auto root = CALayer::layer();
  root->setFrame({{0, 0}, {2, 2}});
  root->setContents(image);
  const auto shown = macsim::quartz::render(*root, 2, 2, 1.0);
  ASSERT_EQ(shown.width, 2);
  EXPECT_EQ(shown.at(0, 0), 0x80402010u);
  EXPECT_EQ(shown.at(1, 0), 0xFF0A0B0Cu);
  EXPECT_EQ(shown.at(0, 1), 0u);
  EXPECT_EQ(shown.at(1, 1), 0x80808080u);

  EXPECT_FALSE(tools_layer_mac::cg_image({}));
  kp_coach::raster::Canvas short_pixels;
  short_pixels.width = 4;
  short_pixels.height = 4;
  short_pixels.pixels.resize(3);
  EXPECT_FALSE(tools_layer_mac::cg_image(short_pixels));
}
