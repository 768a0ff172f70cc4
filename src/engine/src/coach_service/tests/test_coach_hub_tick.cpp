// The tick and whole-hub changes: stroke fades and expiry, time-outs, the generation and
// rewind epoch with their clears, the tick's wake times, and the host's scene.
#include "hub_fixture.h"

namespace coach_test {
namespace {

using coach::point_t;

TEST_F(coach_hub_test, FinishedStrokeHoldsFadesAndGoes) {
  const auto a = join("ann");
  hub.set_settings({coach::mode_e::draw, true, 2000}, now, out);
  ink(a, stroke_piece(1, 0, 3, {px(1, 1)}));
  const auto start = now;
  const auto& s = hub.strokes().front();
  struct row_t {
    std::chrono::milliseconds at;
    float alpha;
  };
  for (const auto& row :
       std::vector<row_t>{{0ms, 1.0f}, {2000ms, 1.0f}, {2200ms, 0.5f}, {2399ms, 0.0025f}}) {
    EXPECT_NEAR(hub.stroke_alpha(s, start + row.at), row.alpha, 1e-4) << row.at.count();
  }
  now = start + 2399ms;
  EXPECT_EQ(hub.tick(now, out), now + 16ms); // fading keeps the tick fast
  EXPECT_EQ(hub.strokes().size(), 1u);
  now = start + 2400ms;
  tick();
  EXPECT_TRUE(hub.strokes().empty());
  EXPECT_TRUE(take(a, coach::message_type::clear).empty()); // receivers expire it by the hold
}

TEST_F(coach_hub_test, WithHoldZeroStrokesStayUntilCleared) {
  const auto a = join("ann");
  const auto b = join("bob");
  hub.set_settings({coach::mode_e::draw, true, 0}, now, out);
  ink(a, stroke_piece(1, 0, 3, {px(1, 1)}));
  advance(1h);
  EXPECT_FALSE(hub.tick(now, out).has_value());
  ASSERT_EQ(hub.strokes().size(), 1u);
  EXPECT_EQ(hub.stroke_alpha(hub.strokes().front(), now), 1.0f);
  out.clear();
  hub.clear_all(now, out);
  EXPECT_TRUE(hub.strokes().empty());
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{255, 1, 1}}));
}

TEST_F(coach_hub_test, OpenStrokeWithoutPointsFor5SecondsIsClosed) {
  const auto a = join("ann");
  const auto b = join("bob");
  ink(a, stroke_piece(1, 0, 1, {px(1, 1)}));
  out.clear();
  advance(5s - 1ns);
  tick();
  EXPECT_TRUE(hub.strokes().front().open);
  advance(1ns);
  tick();
  EXPECT_FALSE(hub.strokes().front().open);
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, 2);
}

TEST_F(coach_hub_test, NewGenerationEndsLiveMarksButNotRewindOnes) {
  const auto a = join("ann");
  const auto b = join("bob");
  hub.set_rewind_epoch(1, now, out);
  ink(a, stroke_piece(1, 0, 3, {px(1, 1)}));
  auto rewind = stroke_piece(2, 0, 1 | 2 | 4, {{1, 1}});
  rewind.epoch = 1;
  ink(a, rewind);
  coach::ink_t ping;
  ping.kind = 1;
  ping.points = {px(5, 5)};
  ink(a, ping);
  pointer(a, {100, 100});
  out.clear();
  hub.set_generation(hub.generation(), now, out);
  EXPECT_TRUE(out.empty());
  hub.set_generation(hub.generation() + 1, now, out);
  ASSERT_EQ(hub.strokes().size(), 1u);
  EXPECT_TRUE(hub.strokes().front().rewind);
  EXPECT_TRUE(hub.pings().empty());
  EXPECT_FALSE(hub.find(a)->pointer_visible);
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{255, 3, 0}}));
}

TEST_F(coach_hub_test, RewindEpochChangesEndRewindMarks) {
  const auto b = join("bob");
  out.clear();
  hub.set_rewind_epoch(std::nullopt, now, out);
  EXPECT_TRUE(out.empty());
  hub.set_rewind_epoch(4, now, out);
  EXPECT_TRUE(out.empty()); // nothing was set and no rewind stroke existed
  hub.set_rewind_epoch(4, now, out);
  EXPECT_TRUE(out.empty());
  hub.set_rewind_epoch(std::nullopt, now, out);
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{255, 3, 1}}));
}

TEST_F(coach_hub_test, TickAsksForFastSlowOrNoWake) {
  EXPECT_FALSE(hub.tick(now, out).has_value());
  const auto a = join("ann");
  hub.leave(a, now, out);
  EXPECT_EQ(hub.tick(now, out), now + 250ms); // a departed entry waits for removal
  advance(120s);
  tick();
  advance(1ns);
  tick();
  EXPECT_FALSE(hub.tick(now, out).has_value());
}

TEST_F(coach_hub_test, SceneShowsPointersPingsAndStrokesSplitAtGaps) {
  const auto a = join("ann", frame_t{1920, 1200, 1920, 1080});
  hub.set_overlay_available(true, out);
  EXPECT_TRUE(hub.scene(now).strokes.empty());
  // Two points on the bars make two gaps: three runs.
  ink(a, stroke_piece(1, 0, 1,
                      {{norm(10, 1920), norm(600, 1200)},
                       {norm(20, 1920), norm(10, 1200)},
                       {norm(30, 1920), norm(600, 1200)},
                       {norm(40, 1920), norm(1190, 1200)},
                       {norm(50, 1920), norm(600, 1200)},
                       {norm(60, 1920), norm(600, 1200)}}));
  pointer(a, {norm(960, 1920), norm(660, 1200)});
  coach::ink_t ping;
  ping.kind = 1;
  ping.points = {{norm(100, 1920), norm(600, 1200)}};
  ink(a, ping);
  advance(300ms);
  auto scene = hub.scene(now);
  ASSERT_EQ(scene.strokes.size(), 3u);
  for (const auto& s : scene.strokes) {
    EXPECT_EQ(s.colour, 1);
    EXPECT_EQ(s.alpha, 1.0f);
  }
  EXPECT_EQ(scene.strokes[2].points.size(), 2u);
  ASSERT_EQ(scene.pointers.size(), 1u);
  EXPECT_EQ(scene.pointers[0].name, "ann");
  EXPECT_NEAR(scene.pointers[0].pos.y, 600, 0.1);
  ASSERT_EQ(scene.pings.size(), 1u);
  EXPECT_NEAR(scene.pings[0].age, 0.5f, 1e-4);
  // Pointer alpha fades between 2.7 s and 3 s; the idle alpha between 1.5 s and 1.8 s.
  advance(2550ms);
  scene = hub.scene(now);
  ASSERT_EQ(scene.pointers.size(), 1u);
  EXPECT_NEAR(scene.pointers[0].alpha, 0.5f, 1e-3);
  EXPECT_EQ(scene.pointers[0].idle_alpha, 0.0f);

  // A shared window whose place is not known: only the toast.
  hub.set_shared_source({77, 0, 0, false});
  scene = hub.scene(now);
  EXPECT_TRUE(scene.strokes.empty());
  EXPECT_TRUE(scene.pointers.empty());
  // Its place known: marks follow it, in canonical points from its origin.
  hub.set_shared_source({77, 500, 200, true});
  scene = hub.scene(now);
  ASSERT_EQ(scene.strokes.size(), 3u);
  EXPECT_NEAR(scene.strokes[0].points[0].x, 510, 0.1);
}

TEST_F(coach_hub_test, SceneIsEmptyWithoutTheHostScreen) {
  const auto a = join("ann");
  ink(a, stroke_piece(1, 0, 1, {px(1, 1)}));
  struct row_t {
    bool overlay;
    coach::settings_t settings;
  };
  for (const auto& row : std::vector<row_t>{{false, {coach::mode_e::draw, true, 4000}},
                                            {true, {coach::mode_e::draw, false, 4000}}}) {
    hub.set_settings(row.settings, now, out);
    hub.set_overlay_available(row.overlay, out);
    EXPECT_TRUE(hub.scene(now).strokes.empty());
  }
}

TEST_F(coach_hub_test, MarkingFollowsToolsPointersAndOpenStrokes) {
  const auto a = join("ann");
  const auto b = join("bob");
  out.clear();
  mode(a, 7);
  EXPECT_TRUE(hub.marking());
  const auto r = rosters_to(b);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().flags & 8, 8);
  advance(1s);
  mode(a, 3);
  EXPECT_FALSE(hub.marking());
  ink(a, stroke_piece(1, 0, 1, {px(1, 1)}));
  tick();
  EXPECT_TRUE(hub.marking());
  hub.set_host_marking(true, now, out);
  ink(a, stroke_piece(1, 1, 2, {px(1, 1)}));
  tick();
  EXPECT_TRUE(hub.marking());
  hub.set_host_marking(false, now, out);
  EXPECT_FALSE(hub.marking());
}

} // namespace
} // namespace coach_test
