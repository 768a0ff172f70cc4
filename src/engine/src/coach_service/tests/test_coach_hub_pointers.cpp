// Pointers: batches in each receiver's frame, pacing, idle and hidden pointers, rewind
// pointers through the receiver's rewind access, and the host cursor.
#include "hub_fixture.h"

namespace coach_test {
namespace {

// Where a point sent over a 1920x1080 frame lands in another frame of the same desktop.
std::uint16_t across(std::uint16_t v, double from, double offset, double scale, double to) {
  return norm((coach::denormalize(v, from) - offset) / scale, to);
}

TEST_F(coach_hub_test, PointerReachesEachReceiverInItsOwnFrame) {
  const auto a = join("ann");
  const auto boxed = join("boxed", frame_t{1920, 1200, 1920, 1080});
  const auto zoomed = join("zoomed", frame_t{960, 540, 960, 540, 2.0});
  const auto cropped = join("cropped", frame_t{960, 540, 960, 540, 1.0, 960, 540});
  out.clear();
  pointer(a, {49152, 49152}); // three quarters across and down
  struct row_t {
    std::uint8_t id;
    std::uint8_t flags;
    std::uint16_t x;
    std::uint16_t y;
  };
  for (const auto& row : std::vector<row_t>{
           {boxed, 1, 49152, norm(coach::denormalize(49152, 1080) + 60, 1200)},
           {zoomed, 1, across(49152, 1920, 0, 2, 960), across(49152, 1080, 0, 2, 540)},
           {cropped, 1, across(49152, 1920, 960, 1, 960), across(49152, 1080, 540, 1, 540)}}) {
    const auto batches = pointers_to(row.id);
    ASSERT_EQ(batches.size(), 1u) << int(row.id);
    ASSERT_EQ(batches[0].entries.size(), 1u);
    const auto& e = batches[0].entries[0];
    EXPECT_EQ(e.id, a);
    EXPECT_EQ(e.flags, row.flags);
    EXPECT_EQ(e.x, row.x) << int(row.id);
    EXPECT_EQ(e.y, row.y) << int(row.id);
    EXPECT_EQ(batches[0].generation, hub.generation());
  }
  EXPECT_TRUE(pointers_to(a).empty()); // never its own
}

TEST_F(coach_hub_test, PointerOutsideTheReceiversFrameIsClampedToTheEdge) {
  const auto a = join("ann");
  const auto cropped = join("cropped", frame_t{960, 540, 960, 540, 1.0, 960, 540});
  out.clear();
  pointer(a, {norm(100, 1920), norm(100, 1080)});
  const auto batches = pointers_to(cropped);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].entries[0].flags, 5);
  EXPECT_EQ(batches[0].entries[0].x, 0);
  EXPECT_EQ(batches[0].entries[0].y, 0);
}

TEST_F(coach_hub_test, BatchesArePacedByVisiblePointersAndTraffic) {
  const auto a = join("ann");
  const auto b = join("bob");
  out.clear();
  pointer(a, {1000, 1000}, 1, 1);
  EXPECT_EQ(pointers_to(b).size(), 1u); // never flushed: at once
  advance(16'666us);
  pointer(a, {2000, 1000}, 1, 2);
  EXPECT_TRUE(pointers_to(b).empty());
  advance(1us);
  tick();
  const auto batches = pointers_to(b);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].entries[0].seq, 2);
  // A receiver that got over 16,000 bytes in the last second waits 66.7 ms.
  hub.find(b)->sent_log.emplace_back(now, 16'001);
  advance(20ms);
  pointer(a, {3000, 1000}, 1, 3);
  advance(40ms);
  tick();
  EXPECT_TRUE(pointers_to(b).empty());
  advance(6'667us);
  tick();
  EXPECT_EQ(pointers_to(b).size(), 1u);
}

TEST_F(coach_hub_test, FiveVisiblePointersSlowBatchesTo30PerSecond) {
  const auto r = join("receiver");
  std::vector<std::uint8_t> senders;
  for (int i = 0; i < 5; ++i) {
    senders.push_back(join("p" + std::to_string(i)));
    pointer(senders.back(), {1000, 1000});
  }
  out.clear();
  advance(20ms);
  pointer(senders[0], {3000, 1000});
  EXPECT_TRUE(pointers_to(r).empty()); // 20 ms < 33.3 ms
  advance(13'333us);
  tick();
  EXPECT_EQ(pointers_to(r).size(), 1u);
}

TEST_F(coach_hub_test, TwentyChangedPointersGoOutAsSixteenAndFour) {
  const auto r = join("receiver");
  hub.set_hidden(r, true);
  for (int i = 0; i < 20; ++i) {
    pointer(join("p" + std::to_string(i)), {1000, 1000});
  }
  out.clear();
  hub.set_hidden(r, false);
  hub.flush_pointers(*hub.find(r), now, out);
  const auto batches = pointers_to(r);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].entries.size(), 16u);
  EXPECT_EQ(batches[1].entries.size(), 4u);
  // Nothing changed since: nothing more.
  advance(1s);
  hub.flush_pointers(*hub.find(r), now, out);
  EXPECT_TRUE(pointers_to(r).empty());
}

TEST_F(coach_hub_test, StillPointerGoesIdleOnceThenHidesOnce) {
  const auto a = join("ann");
  const auto b = join("bob");
  pointer(a, {1000, 1000});
  const auto moved = hub.find(a)->moved_at;
  // Less than half a canonical unit is no move.
  advance(1s);
  pointer(a, {1000, 1001});
  EXPECT_EQ(hub.find(a)->moved_at, moved);
  out.clear();
  std::vector<std::uint8_t> flags;
  for (int i = 0; i < 40 * 5; ++i) {
    advance(20ms);
    if (i == 0) {
      ASSERT_EQ(hub.tick(now, out), now + 16ms);
    } else {
      tick();
    }
    for (const auto& batch : pointers_to(b)) {
      for (const auto& e : batch.entries) {
        flags.push_back(e.flags);
      }
    }
  }
  // Idle at 1.5 s after the move, hidden 3 s after the last message.
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{17, 0}));
  EXPECT_FALSE(hub.tick(now, out).has_value());
}

TEST_F(coach_hub_test, PointerWithPointingClearIsHiddenForEveryone) {
  const auto a = join("ann");
  const auto b = join("bob");
  pointer(a, {1000, 1000});
  out.clear();
  advance(1s);
  mode(a, 1); // sees, pointing off: its pointer hides
  advance(1s);
  pointer(a, {5000, 5000});
  tick();
  const auto batches = pointers_to(b);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].entries[0].flags, 0);
  EXPECT_FALSE(hub.find(a)->pointer_visible);
}

TEST_F(coach_hub_test, PointerRefusalsAreCountedByKind) {
  const auto a = join("ann");
  const auto watcher = join("watcher", frame_t{}, false);
  hub.on_pointer(a, bytes_t(23, 1), now, out);
  pointer(watcher, {1, 1});
  pointer(a, {1, 1}, 1, 1, 0, 0);
  coach::pointer_t stale{1, 1, {1, 1}, hub.generation() + 1, 0, 0};
  hub.on_pointer(a, coach::encode(stale), now, out);
  for (int i = 0; i < 70; ++i) {
    pointer(a, {1, 1});
  }
  const auto p = hub.person("player:ann");
  EXPECT_EQ(p->dropped_malformed, 2u);
  EXPECT_EQ(p->dropped_rate, 70u - 58u);
  EXPECT_EQ(hub.person("player:watcher")->dropped_rights, 1u);
}

TEST_F(coach_hub_test, RewindPointerGoesOnlyToReceiversThatMayViewItsMoment) {
  const auto a = join("ann");
  const auto may = join("may");
  const auto may_not = join("maynot");
  sessions[may_not]->rewind_access = false;
  hub.set_rewind_epoch(5, now, out);
  out.clear();
  pointer(a, {123, 456}, 3, 1, 4, 777); // wrong epoch
  EXPECT_EQ(hub.person("player:ann")->dropped_malformed, 1u);
  pointer(a, {123, 456}, 3, 2, 5, 777);
  const auto batches = pointers_to(may);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].entries[0].flags, 3);
  EXPECT_EQ(batches[0].entries[0].x, 123);
  EXPECT_EQ(batches[0].entries[0].y, 456);
  EXPECT_EQ(batches[0].entries[0].time, 777u);
  EXPECT_TRUE(pointers_to(may_not).empty());
  EXPECT_EQ(sessions[may_not]->asked_moments, (std::vector<std::uint64_t>{777}));
}

TEST_F(coach_hub_test, HostCursorShowsWhileMarkingGoesIdleHidesAndSettles) {
  const auto b = join("bob", frame_t{1920, 1200, 1920, 1080});
  hub.set_host_cursor(platf::coach_point_t{960, 540}, now);
  tick();
  EXPECT_TRUE(pointers_to(b).empty()); // not marking: the host's cursor stays private
  hub.set_host_marking(true, now, out);
  advance(20ms);
  tick();
  auto batches = pointers_to(b);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].entries[0].id, 0);
  EXPECT_EQ(batches[0].entries[0].flags, 9);
  EXPECT_EQ(batches[0].entries[0].y, norm(600, 1200));
  std::vector<std::uint8_t> flags;
  std::optional<coach::time_point_t> wake;
  for (int i = 0; i < 200; ++i) {
    advance(20ms);
    wake = hub.tick(now, out);
    for (const auto& batch : pointers_to(b)) {
      flags.push_back(batch.entries[0].flags);
    }
  }
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{25, 0}));
  // Past 3.016 s a still cursor keeps no fast tick (marking keeps nothing else awake).
  EXPECT_NE(wake, now + 16ms);
}

} // namespace
} // namespace coach_test
