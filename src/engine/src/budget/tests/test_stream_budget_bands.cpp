// Bitrate bands, the wire overhead conversions, the usable share of a capacity and the picks
// of a picture for a bitrate.
#include <gtest/gtest.h>

#include <string>

#include "budget/stream_budget.h"

namespace budget_bands_test {

using namespace stream_budget;

std::string trace(const want_t& w, int kbps) {
  return std::to_string(w.height) + "p" + std::to_string(w.fps) + " codec " +
         std::to_string(w.codec) + " " + std::string{to_string(w.goal)} + " at " +
         std::to_string(kbps);
}

TEST(StreamBudgetBands, Band) {
  struct case_t {
    int height;
    int fps;
    int codec;
    double aspect;
    int low;
    int high;
  };
  const case_t cases[] = {
      {1080, 60, 0, 0, 8000, 20000},   {1080, 30, 0, 0, 5333, 13333},
      {720, 30, 1, 0, 1867, 4667},     {900, 60, 0, 0, 5800, 14500},
      {240, 60, 0, 0, 444, 1333},      {2880, 60, 0, 0, 53333, 106667},
      {1080, 60, 0, 1.6, 7280, 18200}, {1080, 60, 7, 0, 4800, 12000},
      {1080, 60, -1, 0, 8000, 20000},  {360, 60, 0, 0, 1000, 3000},
      {2160, 60, 0, 0, 30000, 60000},  {0, 60, 0, 0, 0, 0},
      {1080, 0, 0, 0, 729, 1823},      {1440, 120, 1, 0, 16800, 36750},
      {2160, 240, 2, 2.4, 54675, 109350}, {1080, 60, 0, -1.0, 8000, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "p" + std::to_string(c.fps) + " codec " +
                 std::to_string(c.codec) + " aspect " + std::to_string(c.aspect));
    const auto b = band(c.height, c.fps, c.codec, c.aspect);
    EXPECT_EQ(b.low_kbps, c.low);
    EXPECT_EQ(b.high_kbps, c.high);
  }
}

TEST(StreamBudgetBands, OverheadConversions) {
  const auto gs = default_overhead(kind_e::player);
  EXPECT_EQ(gs.factor, 1.25);
  EXPECT_EQ(gs.frame_bits, 22976.0);
  EXPECT_EQ(default_overhead(kind_e::farrowick).frame_bits, 22976.0);
  const auto browser = default_overhead(kind_e::browser);
  struct case_t {
    overhead_t overhead;
    int kbps;
    int fps;
    int wire;
    int encoded;
  };
  const case_t cases[] = {
      {gs, 10000, 60, 13879, 6897},
      {gs, 13879, 60, 18727, 10000},
      {browser, 5000, 60, 5000, 5000},
      // A frame rate of 0 counts as 1.
      {gs, 1000, 0, 1273, 781},
      // Held within k..3k on the wire and k/3..k encoded.
      {{1.25, 1e6}, 1000, 60, 3000, 333},
      {{0.5, 0}, 1000, 60, 1000, 1000},
      {gs, 0, 60, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kbps) + " at " + std::to_string(c.fps) + " factor " +
                 std::to_string(c.overhead.factor));
    EXPECT_EQ(c.overhead.wire_kbps(c.kbps, c.fps), c.wire);
    EXPECT_EQ(c.overhead.encoded_kbps(c.kbps, c.fps), c.encoded);
  }
}

TEST(StreamBudgetBands, UsableShare) {
  struct case_t {
    int capacity;
    int share_percent;
    int reserve;
    int usable;
  };
  const case_t cases[] = {{1500, 60, 5000, 1000},    {100000, 60, 5000, 60000},
                          {10000, 60, 5000, 5000},   {20000, 60, 5000, 12000},
                          {10001, 50, 0, 5001},      {0, 60, 5000, 1000},
                          {2000000000, 90, 0, 1800000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    settings_t s;
    s.share_percent = c.share_percent;
    s.reserve_kbps = c.reserve;
    EXPECT_EQ(usable_kbps(c.capacity, s), c.usable);
  }
}

TEST(StreamBudgetBands, PlainPick) {
  struct case_t {
    want_t want;
    int kbps;
    pick_t result;
  };
  const case_t cases[] = {
      {{1080, 60, 0, goal_e::balanced, 0}, 6000, {720, 60, 6000, true}},
      {{1080, 60, 0, goal_e::performance, 0}, 6000, {720, 60, 6000, true}},
      // The floor of 1080 at 30 fps is 5333 x 0.85 under "quality".
      {{1080, 60, 0, goal_e::quality, 0}, 6000, {1080, 30, 6000, true}},
      {{1080, 60, 0, goal_e::balanced, 0}, 500, {360, 30, 500, false}},
      {{1080, 60, 0, goal_e::balanced, 0}, -5, {360, 30, 0, false}},
      {{1440, 120, 1, goal_e::balanced, 0}, 20000, {1440, 120, 20000, true}},
      {{1080, 60, 0, goal_e::balanced, 0}, 50000, {1080, 60, 20000, true}},
      // Only the wanted rate exists below 30 fps.
      {{300, 24, 0, goal_e::quality, 0}, 5000, {300, 24, 1219, true}},
      // A small picture above 60 fps only when it is the one wanted.
      {{480, 120, 0, goal_e::balanced, 0}, 2500, {480, 60, 2500, true}},
      {{1080, 120, 0, goal_e::balanced, 0}, 2500, {540, 60, 2500, true}},
      {{1080, 120, 0, goal_e::performance, 0}, 9000, {720, 120, 9000, true}},
      {{1080, 120, 0, goal_e::performance, 0}, 2097, {360, 120, 2097, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(trace(c.want, c.kbps));
    const auto p = pick(c.want, c.kbps);
    EXPECT_EQ(p.height, c.result.height);
    EXPECT_EQ(p.fps, c.result.fps);
    EXPECT_EQ(p.kbps, c.result.kbps);
    EXPECT_EQ(p.fits, c.result.fits);
  }
}

TEST(StreamBudgetBands, OverheadAwarePick) {
  const auto gs = default_overhead(kind_e::player);
  struct case_t {
    want_t want;
    int wire;
    int cap;
    pick_t result;
  };
  const case_t cases[] = {
      {{1080, 60, 0, goal_e::balanced, 0}, 13879, 100000, {1080, 60, 10000, true}},
      {{1080, 60, 0, goal_e::balanced, 0}, 30000, 15000, {1080, 60, 15000, true}},
      // Nothing fits: the smallest rung with what the wire leaves at its rate.
      {{1080, 60, 0, goal_e::balanced, 0}, 1000, 100000, {360, 30, 333, false}},
      {{1080, 120, 0, goal_e::performance, 0}, 4000, 100000, {360, 60, 2097, true}},
      {{1080, 60, 0, goal_e::quality, 0}, 6000, 100000, {720, 30, 4248, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(trace(c.want, c.wire));
    const auto p = pick(c.want, c.wire, gs, c.cap);
    EXPECT_EQ(p.height, c.result.height);
    EXPECT_EQ(p.fps, c.result.fps);
    EXPECT_EQ(p.kbps, c.result.kbps);
    EXPECT_EQ(p.fits, c.result.fits);
  }
}

// The advice lands a client's own plain pick on the engine's rung.
TEST(StreamBudgetBands, Advice) {
  const auto gs = default_overhead(kind_e::player);
  struct case_t {
    want_t want;
    int wire;
    int cap;
    int advice;
  };
  const case_t cases[] = {
      // The plain pick of the converted rate already agrees.
      {{1080, 60, 0, goal_e::balanced, 0}, 13879, 100000, 10000},
      // Nothing fits: the converted rate.
      {{1080, 60, 0, goal_e::balanced, 0}, 1000, 100000, 333},
      // 4248 would give the client 720 at 60; just below that rung's floor it keeps 720 at 30.
      {{1080, 60, 0, goal_e::quality, 0}, 6000, 100000, 3999},
      // 2097 would give 360 at 120; just below 360 at 120's floor it keeps 60 fps.
      {{1080, 120, 0, goal_e::performance, 0}, 4000, 100000, 1499},
      {{1440, 120, 1, goal_e::balanced, 0}, 4750, 100000, 2624},
      {{1080, 60, 0, goal_e::balanced, 0}, 13879, 9000, 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(trace(c.want, c.wire));
    EXPECT_EQ(advice_kbps(c.want, c.wire, gs, c.cap), c.advice);
    const auto engine = pick(c.want, c.wire, gs, c.cap);
    const auto client = pick(c.want, c.advice);
    if (engine.fits) {
      EXPECT_EQ(client.height, engine.height);
      EXPECT_EQ(client.fps, engine.fps);
    }
  }
}

TEST(StreamBudgetBands, MinPosAndRounding) {
  struct case_t {
    int a;
    int b;
    int min;
  };
  const case_t cases[] = {{5, 3, 3}, {0, 3, 3}, {5, -1, 5}, {0, 0, 0}, {-2, -3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(min_pos(c.a, c.b), c.min);
  }
  EXPECT_EQ(round_kbps(2.5), 3);
  EXPECT_EQ(round_kbps(-2.5), -3);
  EXPECT_EQ(round_kbps(1e20), 2147483647);
  EXPECT_EQ(round_kbps(-1e20), -2147483647 - 1);
}

} // namespace budget_bands_test
