// One panel's drawing of coach scenes, read back as layer trees (tables over strokes, rings,
// pointers, name tags, the toast and the panel's fate) and painted with the layer stand-in
// where a colour or a piece of text must really show.
#include "coach_service/macos/coach_overlay_layers.h"

#include <QuartzCore/macsim_render.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using platf::coach_scene_t;
using platf::panel_action_e;
using platf::panel_view_t;

constexpr double screen_w = 800, screen_h = 600;

// A flipped view's backing layer, as the overlay's panels have.
std::shared_ptr<CALayer> view_root() {
  auto root = CALayer::layer();
  root->setFrame({{0, 0}, {screen_w, screen_h}});
  root->setGeometryFlipped(true);
  return root;
}

panel_view_t view_at(double x, double y, bool main_display = true) {
  return panel_view_t{{{x, y}, {screen_w, screen_h}}, main_display, false, 2.0};
}

std::shared_ptr<CALayer> marks_of(const CALayer& root) {
  std::shared_ptr<CALayer> found;
  int count = 0;
  for (const auto& sub : root.sublayers()) {
    if (sub->name() == "marks") {
      found = sub;
      ++count;
    }
  }
  EXPECT_LE(count, 1);
  return found;
}

std::vector<std::shared_ptr<CAShapeLayer>> shapes_of(const CALayer& marks) {
  std::vector<std::shared_ptr<CAShapeLayer>> out;
  for (const auto& sub : marks.sublayers()) {
    if (auto shape = std::dynamic_pointer_cast<CAShapeLayer>(sub)) {
      out.push_back(shape);
    }
  }
  return out;
}

std::vector<std::shared_ptr<CALayer>> labels_of(const CALayer& marks) {
  std::vector<std::shared_ptr<CALayer>> out;
  for (const auto& sub : marks.sublayers()) {
    if (!std::dynamic_pointer_cast<CAShapeLayer>(sub)) {
      out.push_back(sub);
    }
  }
  return out;
}

std::shared_ptr<CATextLayer> text_of(const CALayer& label) {
  const auto subs = label.sublayers();
  return subs.size() == 1 ? std::dynamic_pointer_cast<CATextLayer>(subs[0]) : nullptr;
}

CGColor palette(int index, double alpha) {
  const auto rgb = platf::coach_colours[index & 7];
  return CGColor{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0,
                 alpha};
}

const CGColor outline{10 / 255.0, 10 / 255.0, 18 / 255.0, 1};

void expect_colour(const CGColorRef& got, CGColor want, const char* what) {
  ASSERT_NE(got, nullptr) << what;
  EXPECT_NEAR(got->red, want.red, 1e-9) << what;
  EXPECT_NEAR(got->green, want.green, 1e-9) << what;
  EXPECT_NEAR(got->blue, want.blue, 1e-9) << what;
  EXPECT_NEAR(got->alpha, want.alpha, 1e-6) << what;
}

coach_scene_t::stroke_t stroke(std::vector<platf::coach_point_t> points, std::uint8_t colour,
                               std::uint8_t style, float alpha = 1.0f) {
  return coach_scene_t::stroke_t{std::move(points), colour, style, alpha};
}

TEST(CoachOverlayLayers, StrokesGetOutlineThenColourByStyle) {
  struct row_t {
    std::uint8_t style;
    double width;
    double outline;
  };
  const row_t rows[] = {{0, 3, 5.5}, {1, 5, 7.5}, {2, 9, 11.5}, {3, 5, 7.5}, {6, 9, 11.5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.style));
    auto root = view_root();
    coach_scene_t scene;
    // On a second screen: desktop points lose the screen's origin.
    scene.strokes.push_back(stroke({{1000, 110}, {1100, 120}, {1150, 300}}, 3, r.style, 0.5f));
    EXPECT_EQ(platf::show_scene(*root, scene, view_at(800, 100), true), panel_action_e::front);
    const auto marks = marks_of(*root);
    ASSERT_NE(marks, nullptr);
    EXPECT_FALSE(marks->isGeometryFlipped());
    EXPECT_DOUBLE_EQ(marks->frame().size.width, screen_w);
    const auto shapes = shapes_of(*marks);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_DOUBLE_EQ(shapes[0]->lineWidth(), r.outline);
    EXPECT_DOUBLE_EQ(shapes[1]->lineWidth(), r.width);
    expect_colour(shapes[0]->strokeColor(), {outline.red, outline.green, outline.blue, 0.275},
                  "outline");
    expect_colour(shapes[1]->strokeColor(), palette(3, 0.5), "colour");
    for (const auto& s : shapes) {
      EXPECT_EQ(s->fillColor(), nullptr);
      EXPECT_EQ(s->lineCap(), kCALineCapRound);
      EXPECT_EQ(s->lineJoin(), kCALineJoinRound);
      EXPECT_DOUBLE_EQ(s->contentsScale(), 2.0);
      ASSERT_EQ(s->path()->elements().size(), 3u);
      EXPECT_DOUBLE_EQ(s->path()->elements()[0].point.x, 200);
      EXPECT_DOUBLE_EQ(s->path()->elements()[0].point.y, 10);
      EXPECT_DOUBLE_EQ(s->path()->elements()[2].point.x, 350);
      EXPECT_DOUBLE_EQ(s->path()->elements()[2].point.y, 200);
    }
  }
}

TEST(CoachOverlayLayers, OnePointStrokeIsADotAndEmptyStrokesAreSkipped) {
  auto root = view_root();
  coach_scene_t scene;
  scene.strokes.push_back(stroke({}, 1, 0));
  scene.strokes.push_back(stroke({{40, 50}}, 1, 2));
  platf::show_scene(*root, scene, view_at(0, 0), true);
  const auto shapes = shapes_of(*marks_of(*root));
  ASSERT_EQ(shapes.size(), 2u);
  const auto& e = shapes[1]->path()->elements();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].kind, CGPath::element_e::line);
  EXPECT_DOUBLE_EQ(e[1].point.x, 40.01);
  EXPECT_DOUBLE_EQ(e[1].point.y, 50);

  // Painted, the dot is round and as wide as the stroke (9 points, 18 pixels at scale 2).
  const auto img = macsim::quartz::render(*root, 1600, 1200, 2);
  EXPECT_EQ(img.at(80, 100), 0xFF7CC4FFu);
  EXPECT_EQ(img.at(80 + 7, 100), 0xFF7CC4FFu);
  EXPECT_EQ(img.at(80, 100 - 7), 0xFF7CC4FFu);
  EXPECT_EQ(img.at(80 + 5, 100 + 5), 0xFF7CC4FFu); // inside the circle ...
  EXPECT_NE(img.at(80 + 8, 100 + 8), 0xFF7CC4FFu); // ... not the square's corner
}

TEST(CoachOverlayLayers, PingRingsGrowAndFade) {
  struct ring_t {
    double radius;
    double alpha;
  };
  struct row_t {
    float age;
    std::vector<ring_t> rings;
  };
  const std::vector<row_t> rows = {
    {0.0f, {}},
    {0.5f, {{28.5, 0.25}, {21, 0.5}, {13.5, 0.75}}},
    {0.1f, {{10.5, 0.85}}},
    {0.6f, {{33, 0.1}, {25.5, 0.35}, {18, 0.6}}},
    {0.9f, {{31.5, 0.15}}},
    {1.0f, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.age);
    auto root = view_root();
    coach_scene_t scene;
    scene.pings.push_back({{300, 200}, 4, r.age});
    EXPECT_EQ(platf::show_scene(*root, scene, view_at(0, 0), true), panel_action_e::front);
    const auto shapes = shapes_of(*marks_of(*root));
    ASSERT_EQ(shapes.size(), r.rings.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      const auto& e = shapes[i]->path()->elements();
      ASSERT_EQ(e.size(), 1u);
      ASSERT_EQ(e[0].kind, CGPath::element_e::ellipse);
      EXPECT_NEAR(e[0].rect.size.width, 2 * r.rings[i].radius, 1e-5);
      EXPECT_NEAR(e[0].rect.size.height, 2 * r.rings[i].radius, 1e-5);
      EXPECT_NEAR(e[0].rect.origin.x + r.rings[i].radius, 300, 1e-5);
      EXPECT_NEAR(e[0].rect.origin.y + r.rings[i].radius, 200, 1e-5);
      EXPECT_DOUBLE_EQ(shapes[i]->lineWidth(), 3);
      EXPECT_EQ(shapes[i]->fillColor(), nullptr);
      expect_colour(shapes[i]->strokeColor(), palette(4, r.rings[i].alpha), "ring");
    }
  }
}

TEST(CoachOverlayLayers, WhatCountsAsOnThisScreen) {
  // Each mark alone on a screen at desktop (0, 0): front when it counts as on the screen,
  // otherwise the panel is hidden.
  struct row_t {
    const char* what;
    coach_scene_t scene;
    panel_action_e action;
    std::size_t shapes;
  };
  auto with_stroke = [](double x) {
    coach_scene_t s;
    s.strokes.push_back(stroke({{x, 100}, {x, 200}}, 0, 0));
    return s;
  };
  auto with_ping = [](double x) {
    coach_scene_t s;
    s.pings.push_back({{x, 100}, 0, 0.0f});
    return s;
  };
  auto with_pointer = [](double x) {
    coach_scene_t s;
    s.pointers.push_back({{x, 100}, 2, "", 1.0f, 0.0f});
    return s;
  };
  const row_t rows[] = {
    {"stroke 9 left", with_stroke(-9), panel_action_e::front, 2},
    {"stroke 11 left", with_stroke(-11), panel_action_e::hide, 2},
    {"stroke 10 below the right edge", with_stroke(screen_w + 10), panel_action_e::front, 2},
    {"ping 40 left", with_ping(-40), panel_action_e::front, 0},
    {"ping 41 left", with_ping(-41), panel_action_e::hide, 0},
    {"pointer 1 left", with_pointer(-1), panel_action_e::front, 1},
    {"pointer 2 left", with_pointer(-2), panel_action_e::front, 1},
    {"pointer 3 left", with_pointer(-3), panel_action_e::hide, 0},
    {"pointer 3 right", with_pointer(screen_w + 3), panel_action_e::hide, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto root = view_root();
    EXPECT_EQ(platf::show_scene(*root, r.scene, view_at(0, 0), true), r.action);
    const auto marks = marks_of(*root);
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(shapes_of(*marks).size(), r.shapes);
    // A panel in draw mode stays in front whatever the scene.
    auto drawing = view_at(0, 0);
    drawing.drawing = true;
    EXPECT_EQ(platf::show_scene(*root, r.scene, drawing, true), panel_action_e::front);
  }
}

TEST(CoachOverlayLayers, PointerArrowAndNameTag) {
  auto root = view_root();
  coach_scene_t scene;
  scene.pointers.push_back({{1300, 300}, 9, "Wren", 0.8f, 0.5f});
  scene.pointers.push_back({{1400, 300}, 2, "Idle", 1.0f, 0.0f});
  ASSERT_EQ(platf::show_scene(*root, scene, view_at(1000, 0), true), panel_action_e::front);
  const auto marks = marks_of(*root);
  const auto shapes = shapes_of(*marks);
  ASSERT_EQ(shapes.size(), 2u);
  const double arrow[][2] = {{0, 0}, {0, 18}, {4.5, 13.5}, {7.5, 20}, {10, 19}, {7, 12.5}, {13, 12.5}};
  const auto& e = shapes[0]->path()->elements();
  ASSERT_EQ(e.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_DOUBLE_EQ(e[i].point.x, 300 + arrow[i][0]) << i;
    EXPECT_DOUBLE_EQ(e[i].point.y, 300 + arrow[i][1]) << i;
  }
  EXPECT_EQ(e[7].kind, CGPath::element_e::close);
  expect_colour(shapes[0]->fillColor(), palette(1, 0.8), "fill");
  expect_colour(shapes[0]->strokeColor(), {outline.red, outline.green, outline.blue, 0.44},
                "arrow outline");
  EXPECT_DOUBLE_EQ(shapes[0]->lineWidth(), 1.25);

  // Only the moving pointer has a tag, at (x + 12, y + 20), faded as a whole.
  const auto labels = labels_of(*marks);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_DOUBLE_EQ(labels[0]->frame().origin.x, 312);
  EXPECT_DOUBLE_EQ(labels[0]->frame().origin.y, 320);
  EXPECT_FLOAT_EQ(labels[0]->opacity(), 0.4f);
  expect_colour(labels[0]->backgroundColor(), palette(1, 0.8), "tag");
  ASSERT_NE(text_of(*labels[0]), nullptr);
  EXPECT_EQ(text_of(*labels[0])->string(), "Wren");
}

TEST(CoachOverlayLayers, TagTextCountsUserPerceivedCharacters) {
  const std::string e_acute = "e\xCC\x81"; // e + combining acute
  std::string accents16, accents17;
  for (int i = 0; i < 16; ++i) {
    accents16 += e_acute;
  }
  accents17 = accents16 + e_acute;
  const std::string flag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB4"; // two regional indicators
  struct row_t {
    const char* what;
    std::string name;
    std::string shown;
  };
  const row_t rows[] = {
    {"16 letters", "abcdefghijklmnop", "abcdefghijklmnop"},
    {"17 letters", "abcdefghijklmnopq", "abcdefghijklmnop\u2026"},
    {"16 accented", accents16, accents16},
    {"17 accented", accents17, accents16 + "\u2026"},
    {"flags", "abcdefghijklmno" + flag + flag, "abcdefghijklmno" + flag + "\u2026"},
    {"multibyte letters", "\u00E5\u00E5\u00E5", "\u00E5\u00E5\u00E5"},
    {"empty", "", ""},
    {"not UTF-8", "Wren\xC3", ""},
    {"overlong", "\xC0\xAF", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(platf::tag_text(r.name), r.shown) << r.what;
  }
}

TEST(CoachOverlayLayers, PillGeometry) {
  const auto label = platf::pill("Drawing on your screen \u00B7 Esc \u00B7 Done", 2.0);
  const auto text = text_of(*label);
  ASSERT_NE(text, nullptr);
  const CGSize size = text->preferredFrameSize();
  const double w = std::ceil(size.width), h = std::ceil(size.height);
  EXPECT_GT(w, 100);
  EXPECT_DOUBLE_EQ(label->frame().origin.x, 0);
  EXPECT_DOUBLE_EQ(label->frame().size.width, w + 20);
  EXPECT_DOUBLE_EQ(label->frame().size.height, 26);
  EXPECT_DOUBLE_EQ(label->cornerRadius(), 13);
  expect_colour(label->backgroundColor(), palette(0, 1), "pill");
  EXPECT_DOUBLE_EQ(text->frame().origin.x, 10);
  EXPECT_DOUBLE_EQ(text->frame().origin.y, (26 - h) / 2);
  EXPECT_DOUBLE_EQ(text->frame().size.width, w + 1);
  EXPECT_DOUBLE_EQ(text->frame().size.height, h);
  EXPECT_DOUBLE_EQ(text->fontSize(), 13);
  EXPECT_DOUBLE_EQ(text->contentsScale(), 2.0);
  expect_colour(text->foregroundColor(), {12 / 255.0, 12 / 255.0, 20 / 255.0, 1}, "text");

  platf::centre_label(*label, 400, 12);
  EXPECT_DOUBLE_EQ(label->frame().origin.x, 400 - (w + 20) / 2);
  EXPECT_DOUBLE_EQ(label->frame().origin.y, 12);
}

TEST(CoachOverlayLayers, ToastOnlyOnTheMainDisplay) {
  coach_scene_t scene;
  scene.toast = "Mira asks to draw";
  struct row_t {
    bool main_display;
    panel_action_e action;
    std::size_t labels;
  };
  for (const auto& r : {row_t{true, panel_action_e::front, 1}, row_t{false, panel_action_e::hide, 0}}) {
    auto root = view_root();
    EXPECT_TRUE(platf::scene_draws(scene, true));
    EXPECT_EQ(platf::show_scene(*root, scene, view_at(0, 0, r.main_display), true), r.action);
    const auto labels = labels_of(*marks_of(*root));
    ASSERT_EQ(labels.size(), r.labels);
    if (r.labels == 1) {
      const CGRect f = labels[0]->frame();
      EXPECT_DOUBLE_EQ(f.origin.y, 48);
      EXPECT_DOUBLE_EQ(f.origin.x + f.size.width / 2, screen_w / 2);
      EXPECT_EQ(text_of(*labels[0])->string(), "Mira asks to draw");
    }
  }
}

TEST(CoachOverlayLayers, NothingDrawnReplacesOldMarks) {
  coach_scene_t scene;
  scene.strokes.push_back(stroke({{10, 10}, {20, 20}}, 0, 0));
  auto root = view_root();
  auto keep = CALayer::layer();
  keep->setName("draw-pill");
  root->addSublayer(keep);
  platf::show_scene(*root, scene, view_at(0, 0), true);
  platf::show_scene(*root, scene, view_at(0, 0), true);
  EXPECT_EQ(root->sublayers().size(), 2u); // one marks layer, the other layer kept

  // Not drawn: the marks go, the panel hides unless it is in draw mode.
  EXPECT_EQ(platf::show_scene(*root, scene, view_at(0, 0), false), panel_action_e::hide);
  EXPECT_EQ(marks_of(*root), nullptr);
  auto drawing = view_at(0, 0);
  drawing.drawing = true;
  EXPECT_EQ(platf::show_scene(*root, scene, drawing, false), panel_action_e::keep);
  ASSERT_EQ(root->sublayers().size(), 1u);
  EXPECT_EQ(root->sublayers()[0]->name(), "draw-pill");

  struct row_t {
    bool excluded;
    bool mark;
    bool toast;
    bool draws;
  };
  const row_t rows[] = {{true, false, false, false}, {true, true, false, true},
                        {true, false, true, true},   {false, true, true, false}};
  for (const auto& r : rows) {
    coach_scene_t s;
    if (r.mark) {
      s.pings.push_back({});
    }
    if (r.toast) {
      s.toast = "";
    }
    EXPECT_EQ(platf::scene_draws(s, r.excluded), r.draws);
  }
}

TEST(CoachOverlayLayers, PaintedMarksShowInPaletteColours) {
  auto root = view_root();
  coach_scene_t scene;
  scene.strokes.push_back(stroke({{100, 100}, {300, 100}}, 5, 2));
  scene.pointers.push_back({{500, 300}, 3, "Wren", 1.0f, 1.0f});
  platf::show_scene(*root, scene, view_at(0, 0), true);
  const auto img = macsim::quartz::render(*root, 1600, 1200, 2);
  // The stroke's colour in its middle, its outline just outside the colour.
  EXPECT_EQ(img.at(400, 200), 0xFFB5E07Au);
  const std::uint32_t edge = img.at(400, 200 + 10); // 5 points off the centre line
  EXPECT_NE(edge, 0xFFB5E07Au);
  EXPECT_GT(edge >> 24, 0u);
  EXPECT_EQ(img.at(400, 200 + 14), 0u);
  // Inside the arrow, the pointer's colour.
  EXPECT_EQ(img.at(1008, 616), 0xFFF2C66Du);
  // The name tag: its colour at its rounded body, dark text pixels inside it.
  const auto label = labels_of(*marks_of(*root)).at(0);
  const CGRect f = label->frame();
  EXPECT_EQ(img.at(static_cast<int>(f.origin.x * 2) + 4, static_cast<int>((f.origin.y + 13) * 2)),
            0xFFF2C66Du);
  EXPECT_EQ(img.at(static_cast<int>(f.origin.x * 2), static_cast<int>(f.origin.y * 2)) >> 24, 0u);
  int dark = 0;
  for (int y = static_cast<int>(f.origin.y * 2); y < static_cast<int>((f.origin.y + 26) * 2); ++y) {
    for (int x = static_cast<int>(f.origin.x * 2); x < static_cast<int>((f.origin.x + f.size.width) * 2); ++x) {
      const std::uint32_t px = img.at(x, y);
      dark += (px >> 24) == 0xFF && ((px >> 16) & 0xFF) < 0x40 && (px & 0xFF) < 0x40;
    }
  }
  EXPECT_GT(dark, 50);
}

} // namespace
