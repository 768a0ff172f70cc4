// Ink: strokes relayed in each receiver's frame (letterboxed, zoomed, cropped: edge points
// and gaps), continuity, the per-stroke and per-owner caps, rewind strokes through rewind
// access with the host's toast, pings, own clears, and the backlog choke with its resync.
#include "hub_fixture.h"

namespace coach_test {
namespace {

using coach::point_t;

// Where such a point lands in the cropped frame (the desktop's lower-right quarter).
std::uint16_t crop_x(double x) {
  return norm(coach::denormalize(norm(x, 1920), 1920) - 960, 960);
}
std::uint16_t crop_y(double y) {
  return norm(coach::denormalize(norm(y, 1080), 1080) - 540, 540);
}

const frame_t boxed{1920, 1200, 1920, 1080};
const frame_t zoomed{960, 540, 960, 540, 2.0};
const frame_t cropped{960, 540, 960, 540, 1.0, 960, 540};

TEST_F(coach_hub_test, StrokeReachesLetterboxedAndZoomedReceiversInTheirFrames) {
  const auto a = join("ann");
  const auto b = join("boxed", boxed);
  const auto z = join("zoomed", zoomed);
  out.clear();
  ink(a, stroke_piece(7, 0, 1 | 2, {px(100, 100), px(1800, 1000)}));
  const auto rb = relays_to(b);
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(rb[0].flags, 1 | 2);
  EXPECT_EQ(rb[0].owner, a);
  EXPECT_EQ(rb[0].stroke, 7);
  EXPECT_EQ(rb[0].style, 2);
  EXPECT_EQ(rb[0].offset, 0);
  EXPECT_EQ(rb[0].points,
            (std::vector<point_t>{{norm(coach::denormalize(norm(100, 1920), 1920), 1920),
                                   norm(coach::denormalize(norm(100, 1080), 1080) + 60, 1200)},
                                  {norm(coach::denormalize(norm(1800, 1920), 1920), 1920),
                                   norm(coach::denormalize(norm(1000, 1080), 1080) + 60, 1200)}}));
  const auto rz = relays_to(z);
  ASSERT_EQ(rz.size(), 1u);
  ASSERT_EQ(rz[0].points.size(), 2u);
  EXPECT_NEAR(rz[0].points[0].x, norm(100, 1920), 1);
  EXPECT_NEAR(rz[0].points[1].y, norm(1000, 1080), 1);
  EXPECT_TRUE(relays_to(a).empty());
}

TEST_F(coach_hub_test, StrokeLeavingACroppedFrameEndsAtTheEdgeAndComesBackWithAGap) {
  const auto a = join("ann");
  const auto c = join("cropped", cropped);
  out.clear();
  // Enters from the left, leaves to the left, comes back.
  ink(a, stroke_piece(1, 0, 1,
                      {px(500, 810), px(1200, 810), px(1700, 810), px(500, 810), px(1300, 810),
                       px(1800, 810)}));
  const auto r = relays_to(c);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].flags, 1); // begins at the edge point: no gap before the first point
  EXPECT_EQ(r[0].offset, 0);
  EXPECT_EQ(r[0].points, (std::vector<point_t>{{0, crop_y(810)},
                                               {crop_x(1200), crop_y(810)},
                                               {crop_x(1700), crop_y(810)},
                                               {0, crop_y(810)}}));
  EXPECT_EQ(r[1].flags, 8); // the pen was lifted at the edge
  EXPECT_EQ(r[1].offset, 4);
  EXPECT_EQ(r[1].points,
            (std::vector<point_t>{
                {0, crop_y(810)}, {crop_x(1300), crop_y(810)}, {crop_x(1800), crop_y(810)}}));
  // The next piece joins on, and the end comes as its own flag.
  ink(a, stroke_piece(1, 6, 2, {px(1900, 810)}));
  const auto end = relays_to(c);
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0].flags, 2);
  EXPECT_EQ(end[0].offset, 7);
  EXPECT_EQ(end[0].points, (std::vector<point_t>{{crop_x(1900), crop_y(810)}}));
}

TEST_F(coach_hub_test, StrokeNeverInAReceiversFrameSendsItNothing) {
  const auto a = join("ann");
  const auto c = join("cropped", cropped);
  out.clear();
  ink(a, stroke_piece(1, 0, 1, {px(100, 100), px(200, 100)}));
  ink(a, stroke_piece(1, 2, 2, {px(300, 100)}));
  EXPECT_TRUE(relays_to(c).empty());
}

TEST_F(coach_hub_test, PointsOnTheSendersBarsAreGapsForReceivers) {
  const auto a = join("ann", boxed);
  const auto b = join("bob");
  out.clear();
  // y 30 of 1200 lies on the top bar.
  ink(a, stroke_piece(1, 0, 1,
                      {{norm(100, 1920), norm(600, 1200)},
                       {norm(200, 1920), norm(30, 1200)},
                       {norm(300, 1920), norm(600, 1200)}}));
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].points.size(), 1u);
  EXPECT_EQ(r[1].flags, 8);
  EXPECT_EQ(r[1].offset, 1);
}

TEST_F(coach_hub_test, BrokenContinuityClosesTheStroke) {
  const auto a = join("ann");
  const auto b = join("bob");
  struct row_t {
    const char* what;
    coach::ink_t piece;
  };
  for (auto& row : std::vector<row_t>{{"duplicate begin", stroke_piece(1, 0, 1, {px(2, 2)})},
                                      {"skipped offset", stroke_piece(1, 5, 0, {px(2, 2)})}}) {
    ink(a, stroke_piece(1, 0, 1, {px(1, 1)})); // reopen after the previous row closed it
    advance(100ms);
    out.clear();
    const auto before = hub.person("player:ann")->dropped_malformed;
    const auto strokes = hub.strokes().size();
    ink(a, row.piece);
    EXPECT_EQ(hub.person("player:ann")->dropped_malformed, before + 1) << row.what;
    EXPECT_EQ(hub.strokes().size(), strokes) << row.what;
    EXPECT_FALSE(hub.strokes().back().open) << row.what;
    const auto r = relays_to(b);
    ASSERT_EQ(r.size(), 1u) << row.what;
    EXPECT_EQ(r[0].flags, 2) << row.what; // end only
    EXPECT_TRUE(r[0].points.empty()) << row.what;
  }
  // An unparseable piece that still names an open stroke ends it.
  ink(a, stroke_piece(9, 0, 1, {px(1, 1)}));
  out.clear();
  auto broken = coach::encode(stroke_piece(9, 1, 0, {px(2, 2)}));
  broken[20] = 33; // too many points
  hub.on_ink(a, broken, now, out);
  EXPECT_FALSE(hub.strokes().back().open);
  EXPECT_EQ(relays_to(b).size(), 1u);
  // A piece for a stroke that is not open.
  ink(a, stroke_piece(9, 1, 0, {px(2, 2)}));
  EXPECT_TRUE(relays_to(b).empty());
}

TEST_F(coach_hub_test, StrokeIsClosedByIts1025thPoint) {
  const auto a = join("ann");
  const auto b = join("bob");
  std::vector<point_t> piece(32, px(10, 10));
  ink(a, stroke_piece(1, 0, 1, piece));
  for (std::uint16_t offset = 32; offset < 1024; offset += 32) {
    advance(100ms); // within the buckets
    ink(a, stroke_piece(1, offset, 0, piece));
  }
  ASSERT_TRUE(hub.strokes().back().open);
  EXPECT_EQ(hub.strokes().back().points.size(), 1024u);
  out.clear();
  advance(100ms);
  ink(a, stroke_piece(1, 1024, 0, piece));
  EXPECT_FALSE(hub.strokes().back().open);
  EXPECT_EQ(hub.strokes().back().points.size(), 1024u);
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, 2);
  const auto malformed = hub.person("player:ann")->dropped_malformed;
  ink(a, stroke_piece(1, 1024, 0, piece));
  EXPECT_EQ(hub.person("player:ann")->dropped_malformed, malformed + 1);
}

TEST_F(coach_hub_test, The33rdLiveStrokeRemovesTheOldestSilently) {
  const auto a = join("ann");
  const auto b = join("bob");
  for (std::uint16_t n = 1; n <= 33; ++n) {
    advance(100ms);
    ink(a, stroke_piece(n, 0, 3, {px(n, n)}));
  }
  ASSERT_EQ(hub.strokes().size(), 32u);
  EXPECT_EQ(hub.strokes().front().stroke, 2);
  EXPECT_TRUE(clears_to(b).empty());
}

TEST_F(coach_hub_test, OwnersLivePointsAreCappedOldestStrokeFirst) {
  const auto a = join("ann");
  std::vector<point_t> piece(32, px(10, 10));
  for (std::uint16_t n = 1; n <= 5; ++n) {
    for (std::uint16_t offset = 0; offset < 1024; offset += 32) {
      advance(100ms);
      ink(a, stroke_piece(n, offset, offset == 0 ? 1 : (offset == 992 ? 2 : 0), piece));
    }
  }
  // 5 x 1024 points is over the owner's 4096: the first stroke went.
  ASSERT_EQ(hub.strokes().size(), 4u);
  EXPECT_EQ(hub.strokes().front().stroke, 2);
  EXPECT_EQ(hub.person("player:ann")->dropped_rate, 0u);
}

TEST_F(coach_hub_test, RewindStrokesAreCappedPerOwnerAndInAll) {
  hub.set_rewind_epoch(1, now, out);
  struct row_t {
    int owners;
    int strokes_each;
    std::size_t left;
    int oldest_owner; // of what is left, by its place among the owners
    std::uint16_t oldest_stroke;
  };
  for (const auto& row : std::vector<row_t>{{1, 65, 64, 0, 2}, {5, 52, 256, 4, 1}}) {
    hub.clear_all(now, out);
    std::vector<std::uint8_t> ids;
    for (int o = 0; o < row.owners; ++o) {
      ids.push_back(join("o" + std::to_string(o)));
    }
    for (int n = 1; n <= row.strokes_each; ++n) {
      advance(30ms);
      for (const auto id : ids) {
        auto piece = stroke_piece(static_cast<std::uint16_t>(n), 0, 1 | 2 | 4, {{1, 1}});
        piece.epoch = 1;
        ink(id, piece);
      }
    }
    EXPECT_EQ(hub.strokes().size(), row.left) << row.owners;
    // The oldest went first.
    EXPECT_EQ(hub.strokes().front().owner, ids[row.oldest_owner]) << row.owners;
    EXPECT_EQ(hub.strokes().front().stroke, row.oldest_stroke) << row.owners;
  }
}

TEST_F(coach_hub_test, InkNeedsDrawRightsAContextAndTokens) {
  const auto a = join("ann");
  const auto watcher = join("watcher", frame_t{}, false);
  const auto blind = join("blind", std::nullopt);
  ink(watcher, stroke_piece(1, 0, 1, {px(1, 1)}));
  EXPECT_EQ(hub.person("player:watcher")->dropped_rights, 1u);
  ink(blind, stroke_piece(1, 0, 1, {px(1, 1)})); // no view: no live marks
  EXPECT_EQ(hub.person("player:blind")->dropped_malformed, 1u);
  auto stale = stroke_piece(1, 0, 1, {px(1, 1)});
  stale.generation = hub.generation() + 1;
  ink(a, stale);
  EXPECT_EQ(hub.person("player:ann")->dropped_malformed, 1u);
  // 480 points a second: the 16th full piece at once is refused.
  std::vector<point_t> piece(32, px(10, 10));
  for (std::uint16_t n = 0; n < 16; ++n) {
    ink(a, stroke_piece(static_cast<std::uint16_t>(100 + n), 0, 3, piece));
  }
  EXPECT_EQ(hub.person("player:ann")->dropped_rate, 1u);
  EXPECT_EQ(hub.strokes().size(), 15u);
  hub.set_settings({coach::mode_e::point, true, 4000}, now, out);
  ink(a, stroke_piece(1, 0, 1, {px(1, 1)}));
  EXPECT_EQ(hub.person("player:ann")->dropped_rights, 1u);
}

TEST_F(coach_hub_test, RewindStrokeGoesOnlyWhereItsMomentMayBeSeenAndToastsTheHost) {
  const auto a = join("ann");
  const auto may = join("may");
  const auto may_not = join("maynot");
  sessions[may_not]->rewind_access = false;
  hub.set_rewind_epoch(3, now, out);
  out.clear();
  auto piece = stroke_piece(1, 0, 1 | 4, {{10, 20}, {30, 40}});
  piece.epoch = 3;
  piece.time = 5'000'000;
  piece.generation = 42;
  ink(a, piece);
  const auto r = relays_to(may);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, 1 | 4);
  EXPECT_EQ(r[0].generation, 42u);
  EXPECT_EQ(r[0].time, 5'000'000u);
  EXPECT_EQ(r[0].points, (std::vector<point_t>{{10, 20}, {30, 40}}));
  EXPECT_TRUE(relays_to(may_not).empty());
  ASSERT_TRUE(hub.toast());
  EXPECT_EQ(hub.toast()->first, "ann marked a moment in Rewind");
  // With a host clock 65 s past the moment.
  hub.set_clock([] { return std::uint64_t{70'000'000}; });
  EXPECT_EQ(hub.toast_text("ann", 5'000'000), "ann marked 1:05 ago");
  EXPECT_EQ(hub.toast_text("ann", 0), "ann marked a moment in Rewind");
  EXPECT_EQ(hub.toast_text("ann", 80'000'000), "ann marked a moment in Rewind");
  // A wrong epoch is stale.
  piece.epoch = 2;
  piece.stroke = 2;
  ink(a, piece);
  EXPECT_EQ(hub.person("player:ann")->dropped_malformed, 1u);
}

TEST_F(coach_hub_test, PingsReachOthersInsideTheirFramesAndNotFromTheBars) {
  const auto a = join("ann", boxed);
  const auto b = join("bob");
  const auto c = join("cropped", cropped);
  out.clear();
  coach::ink_t ping;
  ping.kind = 1;
  ping.style = 3;
  ping.points = {{norm(30, 1920), norm(30, 1200)}}; // on the top bar
  ink(a, ping);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(hub.pings().empty());
  EXPECT_EQ(hub.person("player:ann")->dropped_malformed, 0u);
  ping.points = {{norm(100, 1920), norm(660, 1200)}}; // desktop (100, 600)
  ink(a, ping);
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, 1);
  EXPECT_EQ(r[0].style, 3);
  EXPECT_EQ(r[0].time, 0u);
  EXPECT_NEAR(r[0].points[0].y, norm(600, 1080), 1);
  EXPECT_TRUE(relays_to(c).empty()); // outside its frame
  EXPECT_EQ(hub.pings().size(), 1u);
}

TEST_F(coach_hub_test, RewindPingPassesThroughToReceiversThatMayViewItAndToastsTheHost) {
  const auto a = join("ann");
  const auto may = join("may", cropped);
  const auto may_not = join("maynot");
  sessions[may_not]->rewind_access = false;
  hub.set_rewind_epoch(9, now, out);
  hub.set_clock([] { return std::uint64_t{200'000'000}; });
  out.clear();
  coach::ink_t ping;
  ping.kind = 1;
  ping.flags = 4;
  ping.style = 5;
  ping.epoch = 9;
  ping.generation = 12;
  ping.time = 190'000'000;
  ping.points = {{7, 8}}; // over the rewind picture: passed on as sent
  ink(a, ping);
  const auto r = relays_to(may);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, 1);
  EXPECT_EQ(r[0].flags, 4);
  EXPECT_EQ(r[0].style, 5);
  EXPECT_EQ(r[0].generation, 12u);
  EXPECT_EQ(r[0].time, 190'000'000u);
  EXPECT_EQ(r[0].points, (std::vector<point_t>{{7, 8}}));
  EXPECT_TRUE(relays_to(may_not).empty());
  EXPECT_TRUE(hub.pings().empty()); // not kept for the scene
  ASSERT_TRUE(hub.toast());
  EXPECT_EQ(hub.toast()->first, "ann marked 0:10 ago");
  // The toast shows for 3 s.
  hub.set_overlay_available(true, out);
  EXPECT_EQ(hub.scene(now).toast, "ann marked 0:10 ago");
  advance(3s);
  EXPECT_FALSE(hub.scene(now).toast);
  tick();
  EXPECT_FALSE(hub.toast());
}

TEST_F(coach_hub_test, ClearingOwnMarksTellsEveryoneAndIsRateLimited) {
  const auto a = join("ann");
  const auto b = join("bob");
  ink(b, stroke_piece(1, 0, 1, {px(1, 1)}));
  ink(a, stroke_piece(1, 0, 3, {px(1, 1)}));
  out.clear();
  coach::ink_t clear;
  clear.kind = 2;
  for (int i = 0; i < 3; ++i) {
    ink(a, clear);
  }
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{a, 0, 0}, {a, 0, 0}}));
  EXPECT_EQ(hub.person("player:ann")->dropped_rate, 1u);
  ASSERT_EQ(hub.strokes().size(), 1u);
  EXPECT_EQ(hub.strokes().front().owner, b);
}

TEST_F(coach_hub_test, ChokedReceiverLosesRelaysUntilItDrainsThenResyncs) {
  const auto a = join("ann");
  const auto b = join("bob");
  ink(a, stroke_piece(1, 0, 1, {px(1, 1)}));
  sessions[b]->backlog = 0x40001;
  out.clear();
  advance(100ms);
  ink(a, stroke_piece(1, 1, 0, {px(2, 2)}));
  EXPECT_TRUE(relays_to(b).empty());
  EXPECT_TRUE(hub.find(b)->choked);
  // Pointers and clears still flow.
  pointer(a, {1, 1});
  EXPECT_EQ(pointers_to(b).size(), 1u);
  ink(a, stroke_piece(1, 2, 2, {px(3, 3)}));
  EXPECT_TRUE(relays_to(b).empty());
  sessions[b]->backlog = 0x20001;
  tick();
  EXPECT_TRUE(hub.find(b)->choked);
  sessions[b]->backlog = 0x20000;
  advance(100ms);
  tick();
  EXPECT_FALSE(hub.find(b)->choked);
  EXPECT_EQ(clears_to(b), (std::vector<coach::clear_t>{{255, 5, 0}}));
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, 1 | 2);
  EXPECT_EQ(r[0].points.size(), 3u);
  EXPECT_EQ(r[0].age, 1); // 100 ms since the stroke ended, in tenths
}

TEST_F(coach_hub_test, ReceiverWithoutAViewGetsTheStrokesOnceItHasOne) {
  const auto a = join("ann");
  const auto b = join("bob", std::nullopt);
  ink(a, stroke_piece(1, 0, 1, {px(1, 1)}));
  EXPECT_TRUE(relays_to(b).empty());
  sessions[b]->view = coach::view_t{make_port(frame_t{}), hub.generation()};
  tick();
  const auto r = relays_to(b);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, 1); // still open
  tick();
  EXPECT_TRUE(relays_to(b).empty());
}

TEST_F(coach_hub_test, HostStrokeReachesEveryoneAndTheScene) {
  const auto a = join("ann", boxed);
  hub.set_overlay_available(true, out);
  out.clear();
  hub.host_stroke(4, {{100, 100}, {200, 100}}, true, false, now, out);
  hub.host_stroke(4, {{300, 100}}, false, true, now, out);
  const auto r = relays_to(a);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].owner, 0);
  EXPECT_EQ(r[0].style, 1);
  EXPECT_EQ(r[0].points[0].y, norm(160, 1200));
  EXPECT_EQ(r[1].flags, 2);
  EXPECT_EQ(r[1].offset, 2);
  const auto scene = hub.scene(now);
  ASSERT_EQ(scene.strokes.size(), 1u);
  EXPECT_EQ(scene.strokes[0].points.size(), 3u);
  EXPECT_EQ(scene.strokes[0].colour, 0);
  // Not while the coach is off.
  hub.set_settings({coach::mode_e::off, true, 4000}, now, out);
  out.clear();
  hub.host_stroke(5, {{1, 1}}, true, true, now, out);
  EXPECT_TRUE(hub.strokes().empty());
}

} // namespace
} // namespace coach_test
