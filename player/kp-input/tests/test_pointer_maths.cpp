// Pointer maths and touch tracking as tables.

#include "kp_input/mouse.h"
#include "kp_input/touch.h"

#include <gtest/gtest.h>

namespace {

using namespace kp_input::mouse;
using namespace kp_input::touch;

TEST(PointerMaths, VideoRectangleLetterboxes) {
  struct Case {
    std::int32_t W, H, w, h;
    VideoRect rect;
  };
  for (const Case c : {Case{1920, 1080, 1000, 1000, {0, 218, 1000, 563}},
                       Case{1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
                       Case{1920, 1080, 2000, 1000, {111, 0, 1778, 1000}},
                       Case{1280, 720, 800, 600, {0, 75, 800, 450}},
                       Case{1080, 1920, 1000, 1000, {218, 0, 563, 1000}}}) {
    const VideoRect r = video_rect(c.W, c.H, c.w, c.h);
    EXPECT_EQ(r.x, c.rect.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.rect.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.width, c.rect.width) << c.w << "x" << c.h;
    EXPECT_EQ(r.height, c.rect.height) << c.w << "x" << c.h;
  }
  const VideoRect r = video_rect(1920, 1080, 1000, 1000);
  EXPECT_TRUE(r.contains(500, 218));
  EXPECT_FALSE(r.contains(500, 217));
  EXPECT_TRUE(r.contains(1000, 781));
  EXPECT_FALSE(r.contains(1001, 500));
  EXPECT_EQ(points(1001, 2.0), 501); // halves away from zero
  EXPECT_EQ(points(999, 2.0), 500);
}

TEST(PointerMaths, WheelDeltasInHostUnits) {
  struct Case {
    WheelDelta d;
    double scale;
    bool reverse;
    std::optional<std::int16_t> v, h;
  };
  const Case cases[] = {
      {{0, 1, true}, 1, false, 120, std::nullopt},
      {{0, -0.2, true}, 1, false, -120, std::nullopt}, // any line motion is a whole notch
      {{0, 3, true}, 1, false, 120, std::nullopt},     // clamped to one notch per event
      {{1, 0, true}, 1, false, std::nullopt, -120},    // toolkit's right is the host's left
      {{-1, 0, true}, 1, false, std::nullopt, 120},
      {{1, 1, true}, 1, true, -120, 120},
      {{0, 3, false}, 2, false, 18, std::nullopt}, // 1.5 x 0.1 x 120
      {{-3, 0, false}, 2, false, std::nullopt, 18},
      {{0, 0, false}, 2, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Scroll s = wheel_scroll(c.d, c.scale, c.reverse);
    EXPECT_EQ(s.vertical, c.v) << c.d.x << "," << c.d.y;
    EXPECT_EQ(s.horizontal, c.h) << c.d.x << "," << c.d.y;
  }
  for (const auto& [b, n] : {std::pair{0u, 1}, std::pair{1u, 3}, std::pair{2u, 2}, std::pair{3u, 4},
                             std::pair{4u, 5}, std::pair{5u, 6}, std::pair{400u, 251}}) {
    EXPECT_EQ(host_button(b), n) << b;
  }
}

TEST(Touch, FingersAreTrackedPerDevice) {
  TouchState t;
  std::vector<FingerEvent> e;
  t.send_into(e, 1, 9, 1, Phase::Started, 0.5f, 0.5f, 1); // unknown device
  EXPECT_TRUE(e.empty());
  t.add_device(9);
  t.send_into(e, 2, 9, 1, Phase::Started, 0.1f, 0.2f, 0.5f);
  t.send_into(e, 3, 9, 1, Phase::Moved, 0.1f, 0.2f, 0.5f); // no change: nothing
  t.send_into(e, 4, 9, 1, Phase::Moved, 0.3f, 0.1f, 0.5f);
  t.send_into(e, 5, 9, 1, Phase::Started, 0.4f, 0.4f, 1);  // a second down: up, then down
  t.send_into(e, 6, 9, 2, Phase::Moved, 0.9f, 0.9f, 1);    // never went down: a down
  t.send_into(e, 7, 9, 1, Phase::Ended, 0.0f, 0.0f, 0.25f);
  t.send_into(e, 8, 9, 1, Phase::Ended, 0.0f, 0.0f, 0);    // already up: nothing
  const std::vector<FingerEvent> expected{
      {9, 1, 2, 0.1f, 0.2f, 0, 0, 0.5f, FingerEvent::Down},
      {9, 1, 4, 0.3f, 0.1f, 0.3f - 0.1f, 0.1f - 0.2f, 0.5f, FingerEvent::Motion},
      {9, 1, 5, 0.3f, 0.1f, 0, 0, 1, FingerEvent::Up},
      {9, 1, 5, 0.4f, 0.4f, 0, 0, 1, FingerEvent::Down},
      {9, 2, 6, 0.9f, 0.9f, 0, 0, 1, FingerEvent::Down},
      {9, 1, 7, 0.4f, 0.4f, 0, 0, 0.25f, FingerEvent::Up},
  };
  EXPECT_EQ(e, expected);
  ASSERT_EQ(t.devices().size(), 1u);
  EXPECT_EQ(t.devices()[0].fingers.size(), 1u);
}

} // namespace
