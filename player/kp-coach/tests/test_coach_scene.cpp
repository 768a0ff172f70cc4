#include <gtest/gtest.h>

#include "coach_fixture.h"

using namespace coach_test;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

double mapped(std::uint16_t v, double size) { return size * (v + 0.5) / 65536; }

} // namespace

TEST(CoachScene, TagTextCutsLongNamesByCharacter) {
  struct Case {
    std::string name, tag;
  };
  const Case cases[] = {
      {"", ""},
      {"Sixteen chars ok", "Sixteen chars ok"},
      {"Seventeen chars!!", "Seventeen chars\u2026"},
      {repeat("\u00e9", 16), repeat("\u00e9", 16)},
      {repeat("\u00e9", 17), repeat("\u00e9", 15) + "\u2026"},
      {repeat("\U0001F600", 20), repeat("\U0001F600", 15) + "\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tag_text(c.name), c.tag);
  }
}

TEST(CoachScene, APingRunsThreeRingsOneAfterTheOther) {
  struct Ring_ {
    double radius, alpha;
  };
  struct Case {
    std::uint64_t after;
    std::vector<Ring_> rings;
  };
  const Case cases[] = {
      {0, {{6, 1}}},
      {200, {{6 + 22 * 200.0 / 300, 1 - 200.0 / 300}, {6 + 22 * 50.0 / 300, 1 - 50.0 / 300}}},
      {500, {{6 + 22 * 200.0 / 300, 1 - 200.0 / 300}}},
      {600, {}},
  };
  Started s;
  s.client->receive_ink(relay(1, 0, 7, 0, {{32768, 16384}}), 5000);
  EXPECT_NEAR(s.client->scene(whole, fw, fh, 5200, 2).rings.at(0).radius, 20.67, 0.005);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    const Scene scene = s.client->scene(whole, fw, fh, 5000 + c.after, 2);
    ASSERT_EQ(scene.rings.size(), c.rings.size());
    EXPECT_EQ(scene.animating, !c.rings.empty());
    for (std::size_t i = 0; i < c.rings.size(); ++i) {
      EXPECT_NEAR(scene.rings[i].radius, c.rings[i].radius, 1e-9);
      EXPECT_NEAR(scene.rings[i].alpha, c.rings[i].alpha, 1e-9);
      EXPECT_DOUBLE_EQ(scene.rings[i].width, 1.25);
      EXPECT_DOUBLE_EQ(scene.rings[i].x, mapped(32768, 960));
      EXPECT_DOUBLE_EQ(scene.rings[i].y, mapped(16384, 540));
      EXPECT_EQ(scene.rings[i].colour, palette[7]);
    }
  }

  // Reduced motion holds one still ring for the ping's life; the ui scale grows it.
  s.client->set_reduced_motion(true);
  s.client->set_ui_scale(2);
  s.client->receive_ink(relay(1, 0, 7, 0, {{1, 1}}), 6000);
  for (std::uint64_t after : {0u, 300u, 599u}) {
    const Scene scene = s.client->scene(whole, fw, fh, 6000 + after, 1);
    ASSERT_EQ(scene.rings.size(), 1u);
    EXPECT_DOUBLE_EQ(scene.rings[0].radius, 28);
    EXPECT_DOUBLE_EQ(scene.rings[0].alpha, 1);
    EXPECT_TRUE(scene.animating);
  }
}

TEST(CoachScene, FinishedStrokesHoldThenFade) {
  // Hold 0: never fades and never asks for a later change.
  Started still(drawing, 3, 0);
  still.client->receive_ink(relay(0, 3, 7, 1, {{1, 1}}), 5000);
  Scene scene = still.client->scene(whole, fw, fh, 500000, 1);
  ASSERT_EQ(scene.inks.size(), 1u);
  EXPECT_DOUBLE_EQ(scene.inks[0].alpha, 1);
  EXPECT_EQ(scene.next_change_ms, 0u);
  EXPECT_FALSE(scene.animating);

  Started s(drawing, 3, 40);
  s.client->receive_ink(relay(0, 3, 7, 1, {{1, 1}}), 5000);
  s.client->receive_ink(relay(0, 1, 8, 1, {{1, 1}}), 5000); // still open: never fades
  struct Case {
    std::uint64_t at;
    std::size_t inks;
    double alpha;
    bool animating;
    std::uint64_t next;
  };
  const Case cases[] = {
      {8000, 2, 1, false, 9000}, {8999, 2, 1, false, 9000}, {9200, 2, 0.5, true, 0}, {9399, 2, 0.0025, true, 0},
      {9400, 1, 0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    scene = s.client->scene(whole, fw, fh, c.at, 1);
    ASSERT_EQ(scene.inks.size(), c.inks);
    if (c.inks == 2) {
      EXPECT_NEAR(scene.inks[0].alpha, c.alpha, 1e-12);
    }
    EXPECT_DOUBLE_EQ(scene.inks.back().alpha, 1);
    EXPECT_EQ(scene.animating, c.animating);
    EXPECT_EQ(scene.next_change_ms, c.next);
  }
}

TEST(CoachScene, StrokeWidthsFollowTheFrameAndNeverGoBelowTwoPixels) {
  struct Case {
    const char* what;
    std::uint8_t style;
    double frame_h, scale, width;
  };
  const Case cases[] = {
      {"style 0, 540 points at scale 2: 3 pixels", 0, 540, 2, 1.5},
      {"style 0, 200 points at scale 1: the 2 pixel floor", 0, 200, 1, 2},
      {"style 2 on a full 1080 frame", 2, 1080, 1, 9},
      {"style 7 is class 3", 7, 1080, 1, 9},
      {"no scale counts as 1", 1, 1080, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(drawing, 3, 0);
    s.client->receive_ink(relay(0, 3, 7, 1, {{1, 1}, {9, 9}}, 0, c.style), 5000);
    const Layout layout{{0, 0, c.frame_h * 16 / 9, c.frame_h}, {0, 0, c.frame_h * 16 / 9, c.frame_h}};
    const Scene scene = s.client->scene(layout, fw, fh, 5000, c.scale);
    ASSERT_EQ(scene.inks.size(), 1u);
    EXPECT_DOUBLE_EQ(scene.inks[0].width, c.width);
  }
}

TEST(CoachScene, PointersOutsideTheVisibleRectBecomeEdgeMarkers) {
  struct Case {
    const char* what;
    Layout layout;
    std::uint8_t flags;
    std::uint16_t x, y;
    std::uint32_t side;
    double mx, my;
  };
  const Layout zoomed{{0, 0, 960, 540}, {-480, 0, 1920, 540}};
  const Layout square{{0, 0, 512, 512}, {0, 0, 512, 512}};
  const Case cases[] = {
      {"left of a zoomed view", zoomed, 1, 0, 32768, side::left, 4, mapped(32768, 540)},
      {"right of a zoomed view", zoomed, 1, 65535, 30000, side::right, 956, mapped(30000, 540)},
      {"flagged outside though inside: as far from left as from top", square, 5, 1024, 1024, side::left,
       mapped(1024, 512), mapped(1024, 512)},
      {"as far from right as from bottom", square, 5, 64000, 64000, side::right, mapped(64000, 512),
       mapped(64000, 512)},
      {"nearest the top, clamped into the margin", square, 5, 30000, 0, side::top, mapped(30000, 512), 4},
      {"nearest the bottom", square, 5, 30000, 65535, side::bottom, mapped(30000, 512), 508},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s;
    s.client->receive_roster(roster(drawing, 5, {person(7, 1, "Robin")}), 2000);
    s.client->receive_pointers(pointers({entry(7, c.flags, 1, c.x, c.y)}), 2000);
    const Scene scene = s.client->scene(c.layout, fw, fh, 2000, 1);
    EXPECT_TRUE(scene.pointers.empty());
    EXPECT_TRUE(scene.tags.empty());
    ASSERT_EQ(scene.edge_markers.size(), 1u);
    const EdgeMarker& m = scene.edge_markers[0];
    EXPECT_EQ(m.side, c.side);
    EXPECT_DOUBLE_EQ(m.x, c.mx);
    EXPECT_DOUBLE_EQ(m.y, c.my);
    EXPECT_EQ(m.name, "Robin");
    EXPECT_EQ(m.participant, 7);
    EXPECT_EQ(m.colour, palette[0]);
  }
}

TEST(CoachScene, PointersCarryTheirTagAndTheHostsCursorHasNoArrow) {
  Started s;
  s.client->set_ui_scale(2);
  s.client->receive_pointers(pointers({entry(0, 9, 1, 32768, 32768), entry(5, 1, 1, 1, 1), entry(9, 1, 1, 0, 0)}),
                             2000);
  const Scene scene = s.client->scene(whole, fw, fh, 2000, 1);
  ASSERT_EQ(scene.pointers.size(), 2u);
  EXPECT_FALSE(scene.pointers[0].visible);
  EXPECT_EQ(scene.pointers[0].colour, palette[0]);
  EXPECT_TRUE(scene.pointers[1].visible);
  EXPECT_EQ(scene.pointers[1].colour, palette[9 & 7]); // not in the roster
  ASSERT_EQ(scene.tags.size(), 1u);                   // a stranger has no tag
  EXPECT_EQ(scene.tags[0].name, "Hostname");
  EXPECT_EQ(scene.tags[0].detail, "host");
  EXPECT_DOUBLE_EQ(scene.tags[0].x, mapped(32768, 960) + 24);
  EXPECT_DOUBLE_EQ(scene.tags[0].y, mapped(32768, 540) + 32);
  EXPECT_EQ(scene.next_change_ms, 5000u);

  // A frame of unknown size puts every point at the frame's corner.
  const Layout offset{{10, 20, 960, 540}, {10, 20, 960, 540}};
  const Scene unsized = s.client->scene(offset, 0, 0, 2000, 1);
  EXPECT_DOUBLE_EQ(unsized.pointers[0].x, 10);
  EXPECT_DOUBLE_EQ(unsized.pointers[0].y, 20);
}

TEST(CoachScene, ShownPointersFadeThreeSecondsAfterTheirLastUpdate) {
  Started s;
  s.client->receive_pointers(pointers({entry(7, 1, 1, 10, 10)}), 2000);
  struct Case {
    std::uint64_t at;
    std::size_t pointers;
    double alpha;
    bool animating;
  };
  for (const Case c : {Case{4999, 1, 1, false}, Case{5150, 1, 0.5, true}, Case{5300, 0, 0, false}}) {
    SCOPED_TRACE(c.at);
    const Scene scene = s.client->scene(whole, fw, fh, c.at, 1);
    ASSERT_EQ(scene.pointers.size(), c.pointers);
    if (c.pointers) {
      EXPECT_DOUBLE_EQ(scene.pointers[0].alpha, c.alpha);
    }
    EXPECT_EQ(scene.animating, c.animating);
  }
}

TEST(CoachScene, MarksModeShowsPointersOnlyWhileSomeoneMarks) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    bool tool;
    std::uint8_t pointer_flags;
    std::uint64_t seen_ago;
    bool shown;
    bool tag; // a pointer that has not moved for 1.5 s loses its tag
  };
  const Case cases[] = {
      {"a fresh pointer of someone", drawing, false, 1, 1000, true, true},
      {"every pointer older than 3 s", drawing, false, 1, 3100, false, false},
      {"only the host's cursor", drawing, false, 9, 10, false, false},
      {"the local tool keeps them", drawing, true, 1, 3100, true, false},
      {"idle flags: nobody marks now", drawing | idle_flags, false, 1, 10, false, false},
      {"idle flags: someone marks now", drawing | idle_flags | marking, false, 9, 10, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Started s(c.flags, 3, 0);
    if (c.tool) s.client->set_tool(tool::point, 1000);
    s.client->receive_ink(relay(0, 3, 7, 1, {{1, 1}}), 1000);
    const std::uint64_t now = 10000;
    s.client->receive_ink(relay(1, 0, 7, 0, {{1, 1}}), now);
    s.client->receive_pointers(pointers({entry(0, c.pointer_flags, 1, 30000, 30000)}), now - c.seen_ago);
    Scene scene = s.client->scene(whole, fw, fh, now, 1);
    s.client->apply_marks_mode(scene, now);
    EXPECT_EQ(scene.pointers.size(), c.shown ? 1u : 0u);
    EXPECT_EQ(scene.tags.size(), c.tag ? 1u : 0u);
    EXPECT_EQ(scene.inks.size(), 1u);
    EXPECT_EQ(scene.rings.size(), 1u);
  }
}

TEST(CoachScene, TagsOfRestingPointersFadeAway) {
  struct Case {
    std::uint64_t after_rest;
    bool tag;
    double alpha;
    bool named_marker;
  };
  const Case cases[] = {{0, true, 1, true}, {150, true, 0.5, true}, {300, false, 0, false}};
  for (const bool idle : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.after_rest) + (idle ? " idle flags" : " moved"));
      Started s(drawing | (idle ? idle_flags | marking : 0), 3, 0);
      s.client->receive_roster(roster(drawing | (idle ? idle_flags | marking : 0), 5,
                                      {person(7, 1, "Robin"), person(8, 1, "Sam")}),
                               1000);
      // Robin rests on the picture; Sam rests beyond a zoomed view's edge.
      s.client->receive_pointers(pointers({entry(7, 1, 1, 30000, 30000), entry(8, 1, 1, 1, 30000)}), 2000);
      const std::uint8_t rest_flag = idle ? 0x10 : 0;
      s.client->receive_pointers(pointers({entry(7, 1 | rest_flag, 2, 30000, 30000), entry(8, 1 | rest_flag, 2, 1, 30000)}),
                                 2100);
      const std::uint64_t rest = idle ? 2100 : 3500;
      s.client->set_tool(tool::point, 1000);
      const Layout zoomed{{0, 0, 960, 540}, {-480, 0, 1920, 540}};
      const std::uint64_t now = rest + c.after_rest;
      Scene before = s.client->scene(zoomed, fw, fh, rest - 1, 1);
      s.client->apply_marks_mode(before, rest - 1);
      EXPECT_EQ(before.next_change_ms, rest);
      Scene scene = s.client->scene(zoomed, fw, fh, now, 1);
      s.client->apply_marks_mode(scene, now);
      ASSERT_EQ(scene.tags.size(), c.tag ? 1u : 0u);
      if (c.tag) {
        EXPECT_DOUBLE_EQ(scene.tags[0].alpha, c.alpha);
      }
      ASSERT_EQ(scene.edge_markers.size(), 1u);
      EXPECT_EQ(scene.edge_markers[0].name, c.named_marker ? "Sam" : "");
      EXPECT_DOUBLE_EQ(scene.edge_markers[0].alpha, 1);
      EXPECT_EQ(scene.animating, c.after_rest < 300);
    }
  }
}
