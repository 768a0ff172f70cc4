// View panning: the step rule (edge band, directions, clamping, idle cases) as a table, and the
// panner thread against a recording sender: rate of view messages, the latest region last,
// travel of one region width a second, and no thread where nothing can pan.

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "view_pan.h"

using namespace kestrove_player;
using namespace std::chrono_literals;

namespace {

view::Pointer at(std::int32_t x, std::int32_t y, std::int32_t w = 1000, std::int32_t h = 600) {
  return {x, y, w, h, true, false};
}

view::Region decode(const std::vector<std::uint8_t>& m) {
  view::Region r;
  EXPECT_EQ(m.size(), 20u);
  EXPECT_EQ(m[0], 1);
  r.mode = m[1];
  EXPECT_EQ(m[2], 0);
  EXPECT_EQ(m[3], 0);
  std::memcpy(&r.x, &m[4], 4);
  std::memcpy(&r.y, &m[8], 4);
  std::memcpy(&r.width, &m[12], 4);
  std::memcpy(&r.height, &m[16], 4);
  return r;
}

} // namespace

TEST(ViewPan, StepMovesTowardsTheEdgeThePointerRestsAt) {
  const view::Region half{0.25f, 0.25f, 0.5f, 0.5f, 1};
  struct Case {
    const char* what;
    view::Pointer pointer;
    double elapsed;
    std::optional<std::pair<float, float>> to; // new x, y
  };
  const std::vector<Case> cases = {
      // 1000 x 600 points: band 12.
      {"left edge", at(11, 300), 0.1, std::pair{0.2f, 0.25f}},
      {"just inside the band's end", at(12, 300), 0.1, std::nullopt},
      {"right edge", at(988, 300), 0.1, std::pair{0.3f, 0.25f}},
      {"just before the right band", at(987, 300), 0.1, std::nullopt},
      {"top edge", at(500, 0), 0.1, std::pair{0.25f, 0.2f}},
      {"bottom edge", at(500, 599), 0.1, std::pair{0.25f, 0.3f}},
      {"top left corner pans both ways", at(0, 0), 0.1, std::pair{0.2f, 0.2f}},
      {"bottom right corner", at(999, 599), 0.1, std::pair{0.3f, 0.3f}},
      {"middle", at(500, 300), 0.1, std::nullopt},
      {"outside the window", {0, 0, 1000, 600, false, false}, 0.1, std::nullopt},
      {"captured", {0, 0, 1000, 600, true, true}, 0.1, std::nullopt},
      {"clamped at the far side", at(999, 300), 5.0, std::pair{0.5f, 0.25f}},
      {"clamped at zero", at(0, 300), 5.0, std::pair{0.0f, 0.25f}},
      // 150 x 150: min / 50 = 3, so the band is 4.
      {"small window band of 4", at(3, 75, 150, 150), 0.1, std::pair{0.2f, 0.25f}},
      {"small window outside the band", at(4, 75, 150, 150), 0.1, std::nullopt},
      {"no time passed", at(0, 300), 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto moved = view::pan_step(half, c.pointer, c.elapsed);
    ASSERT_EQ(moved.has_value(), c.to.has_value());
    if (!moved) continue;
    EXPECT_NEAR(moved->x, c.to->first, 1e-6);
    EXPECT_NEAR(moved->y, c.to->second, 1e-6);
    EXPECT_EQ(moved->width, 0.5f);
    EXPECT_EQ(moved->height, 0.5f);
    EXPECT_EQ(moved->mode, 1);
  }
  // Already at the limit: nothing moves and nothing is to be sent.
  EXPECT_FALSE(view::pan_step({0.5f, 0, 0.5f, 1, 1}, at(999, 300), 0.5));
  // A full-height region never moves vertically.
  const auto side = view::pan_step({0.2f, 0, 0.5f, 1, 1}, at(999, 0), 0.1);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->y, 0.0f);
}

TEST(ViewPan, ThePannerTellsTheHostAtMostAboutThirtyTimesASecondAndEndsWithTheLatest) {
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::vector<std::uint8_t>>> sent;
  auto pointer = std::make_shared<input::PointerShare>();
  pointer->width = 1920;
  pointer->height = 1080;
  pointer->x = 1919;
  pointer->y = 540;
  pointer->inside = true;
  // 3840 x 1080 shown in fill on a 1920 x 1080 screen: the middle half.
  const view::Region start{0.25f, 0, 0.5f, 1, 1};
  auto panner = view::Panner::start(start, pointer, [&](std::uint16_t type, std::span<const std::uint8_t> payload) {
    EXPECT_EQ(type, 0x5600);
    const std::lock_guard lock(mutex);
    sent.emplace_back(std::chrono::steady_clock::now(), std::vector<std::uint8_t>(payload.begin(), payload.end()));
  });
  ASSERT_TRUE(panner.running());
  std::this_thread::sleep_for(300ms);
  // Resting in the middle stops the travel; the last region sent is where it stopped.
  pointer->x = 960;
  std::this_thread::sleep_for(200ms);
  std::size_t settled;
  {
    const std::lock_guard lock(mutex);
    settled = sent.size();
  }
  std::this_thread::sleep_for(150ms);
  panner.stop();
  EXPECT_FALSE(panner.running());

  const std::lock_guard lock(mutex);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.size(), settled) << "nothing is sent while the pointer rests in the middle";
  // 33 ms apart by the panner's clock; stamped here, after the call, a little jitter shows.
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_GE(sent[i].first - sent[i - 1].first, 30ms) << "message " << i;
  float previous = start.x;
  for (const auto& [when, bytes] : sent) {
    const auto r = decode(bytes);
    EXPECT_EQ(r.mode, 1);
    EXPECT_EQ(r.width, 0.5f);
    EXPECT_EQ(r.y, 0.0f);
    EXPECT_GT(r.x, previous);
    previous = r.x;
  }
  // About 0.3 s at one region width a second, under any load no further than the limit.
  EXPECT_GT(previous, 0.3f);
  EXPECT_LE(previous, 0.5f);
}

TEST(ViewPan, OneSecondAtTheEdgeTravelsOneRegionWidth) {
  auto pointer = std::make_shared<input::PointerShare>();
  pointer->width = 1000;
  pointer->height = 600;
  pointer->x = 999;
  pointer->y = 300;
  pointer->inside = true;
  std::mutex mutex;
  std::vector<view::Region> sent;
  // Room for two widths of travel: after a second the region has moved one width.
  auto panner = view::Panner::start({0, 0, 0.25f, 1, 1}, pointer, [&](std::uint16_t, std::span<const std::uint8_t> p) {
    const std::lock_guard lock(mutex);
    sent.push_back(decode({p.begin(), p.end()}));
  });
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  pointer->inside = false;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::this_thread::sleep_for(100ms);
  panner.stop();
  const std::lock_guard lock(mutex);
  ASSERT_FALSE(sent.empty());
  EXPECT_LE(sent.size(), std::size_t(seconds * 31) + 2);
  // The travel follows the clock; a stalled thread loses no distance, it moves in bigger steps.
  EXPECT_NEAR(sent.back().x, 0.25 * seconds, 0.25 * 0.2);
}

TEST(ViewPan, NoThreadWhereNothingCanPan) {
  auto pointer = std::make_shared<input::PointerShare>();
  int sends = 0;
  const auto count = [&](std::uint16_t, std::span<const std::uint8_t>) { ++sends; };
  EXPECT_FALSE(view::Panner::start({0, 0, 1, 1, 1}, pointer, count).running());
  EXPECT_FALSE(view::Panner::start({0.25f, 0, 0.5f, 1, 0}, pointer, count).running()); // the full view
  auto tall = view::Panner::start({0, 0.1f, 1, 0.8f, 1}, pointer, count);
  EXPECT_TRUE(tall.running());
  tall.stop();
  tall.stop(); // a second stop is harmless
  EXPECT_EQ(sends, 0);
}

// A stream dropped without its stop lets go of the panner's thread; the thread still ends
// instead of telling a gone host about regions for ever.
TEST(ViewPan, ADroppedPannerStopsSending) {
  auto pointer = std::make_shared<input::PointerShare>();
  pointer->width = 1000;
  pointer->height = 600;
  pointer->x = 999;
  pointer->y = 300;
  pointer->inside = true;
  auto sends = std::make_shared<std::atomic<int>>(0);
  {
    auto panner = view::Panner::start({0, 0, 0.1f, 1, 1}, pointer,
                                      [sends](std::uint16_t, std::span<const std::uint8_t>) { ++*sends; });
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(100ms);
  const int after_drop = sends->load();
  EXPECT_GT(after_drop, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sends->load(), after_drop);
}
