// View, control, clock and feedback messages of browser viewers, with the policies around
// them: overscan, encode box, view-role throttle and the feedback backlog.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "guest_input/guest_input_control.h"
#include "guest_input/guest_input_feedback.h"
#include "guest_input/guest_input_view.h"
#include "guest_input/tests/guest_message_builders.h"
#include "platform/input_interface.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using guest_input::view_role_e;

using test::msg_t;

bytes resized(bytes m, std::size_t size) {
  m.resize(size, 0);
  return m;
}

bytes prefs(std::uint8_t flags, std::uint16_t height, std::uint16_t fps, std::uint32_t kbps) {
  return msg_t{13}.u8(flags).le16(height).le16(fps).le32(kbps);
}

bytes prefs(std::uint8_t flags, std::uint16_t height, std::uint16_t fps, std::uint32_t kbps,
            std::uint16_t picture_height, std::uint16_t picture_fps) {
  return msg_t{13}
      .u8(flags)
      .le16(height)
      .le16(fps)
      .le32(kbps)
      .le16(picture_height)
      .le16(picture_fps);
}

TEST(GuestViewMessages, ViewRegionViewportAndVisibility) {
  const bytes full = msg_t{10}.le32(77).le16(65535).le16(65535).le16(65535).le16(65535);
  const auto r = guest_input::parse_view_region(full);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->seq, 77u);
  EXPECT_EQ(r->x, 1.0);
  EXPECT_EQ(r->y, 1.0);
  EXPECT_EQ(r->width, 1.0);
  EXPECT_EQ(r->height, 1.0);
  const auto half = guest_input::parse_view_region(
      bytes(msg_t{10}.le32(1).le16(0).le16(32768).le16(13107).le16(65535)));
  ASSERT_TRUE(half);
  EXPECT_EQ(half->x, 0.0);
  EXPECT_DOUBLE_EQ(half->y, 32768 / 65535.0);
  EXPECT_DOUBLE_EQ(half->width, 0.2);
  EXPECT_FALSE(guest_input::parse_view_region(resized(full, 12)));
  EXPECT_FALSE(guest_input::parse_view_region(resized(full, 14)));
  auto other_type = full;
  other_type[0] = 11;
  EXPECT_FALSE(guest_input::parse_view_region(other_type));

  struct {
    bytes m;
    std::optional<guest_input::viewport_t> v;
  } viewports[] = {
      {msg_t{11}.le16(1280).le16(720), guest_input::viewport_t{1280, 720}},
      {msg_t{11}.le16(65535).le16(1), guest_input::viewport_t{65535, 1}},
      {msg_t{11}.le16(0).le16(720), std::nullopt},
      {msg_t{11}.le16(1280).le16(0), std::nullopt},
      {msg_t{11}.le16(1280).u8(1), std::nullopt},
      {msg_t{11}.le16(1280).le16(720).u8(0), std::nullopt},
      {msg_t{12}.le16(1280).le16(720), std::nullopt},
  };
  for (const auto& c : viewports) {
    EXPECT_EQ(guest_input::parse_viewport(c.m), c.v) << c.m.size() << " bytes";
  }

  struct {
    bytes m;
    std::optional<bool> visible;
  } visibility[] = {{{12, 1}, true},      {{12, 0}, false},           {{12, 2}, std::nullopt},
                    {{12}, std::nullopt}, {{12, 1, 0}, std::nullopt}, {{11, 1}, std::nullopt},
                    {{}, std::nullopt}};
  for (const auto& c : visibility) {
    EXPECT_EQ(guest_input::parse_visibility(c.m), c.visible) << c.m.size() << " bytes";
  }
}

TEST(GuestViewMessages, StreamPreferences) {
  using prefs_t = guest_input::stream_prefs_t;
  struct {
    bytes m;
    std::optional<prefs_t> p;
  } cases[] = {
      // Data saver with nothing asked takes its caps.
      {prefs(0x01, 0, 0, 0, 0, 0), prefs_t{true, 720, 30, 4000, false, 0, 0, 0}},
      // Data saver keeps smaller asks and caps larger ones.
      {prefs(0x01, 480, 60, 3000), prefs_t{true, 480, 30, 3000, false, 0, 0, 0}},
      {prefs(0x01, 1080, 24, 9000), prefs_t{true, 720, 24, 4000, false, 0, 0, 0}},
      // Without it the asks stand, up to a gigabit.
      {prefs(0x00, 1080, 60, 2'000'000), prefs_t{false, 1080, 60, 1'000'000, false, 0, 0, 0}},
      {prefs(0x00, 0, 0, 0), prefs_t{false, 0, 0, 0, false, 0, 0, 0}},
      // Overscan, goal, and flag bits nobody reads.
      {prefs(0xFE, 0, 0, 500), prefs_t{false, 0, 0, 500, true, 3, 0, 0}},
      {prefs(0x04, 0, 0, 500), prefs_t{false, 0, 0, 500, false, 1, 0, 0}},
      {prefs(0x08, 0, 0, 500), prefs_t{false, 0, 0, 500, false, 2, 0, 0}},
      // Picture height: kept below 4320, 65535 kept, others fall to 4320.
      {prefs(0, 0, 0, 0, 4319, 120), prefs_t{false, 0, 0, 0, false, 0, 4319, 120}},
      {prefs(0, 0, 0, 0, 4320, 0), prefs_t{false, 0, 0, 0, false, 0, 4320, 0}},
      {prefs(0, 0, 0, 0, 5000, 0), prefs_t{false, 0, 0, 0, false, 0, 4320, 0}},
      {prefs(0, 0, 0, 0, 65534, 0), prefs_t{false, 0, 0, 0, false, 0, 4320, 0}},
      {prefs(0, 0, 0, 0, 65535, 0), prefs_t{false, 0, 0, 0, false, 0, 65535, 0}},
      {resized(prefs(0, 0, 0, 7, 1000, 60), 40), prefs_t{false, 0, 0, 7, false, 0, 1000, 60}},
      {resized(prefs(0, 0, 0, 0), 9), std::nullopt},
      {resized(prefs(0, 0, 0, 0), 11), std::nullopt},
      {resized(prefs(0, 0, 0, 0), 12), std::nullopt},
      {resized(prefs(0, 0, 0, 0), 13), std::nullopt},
      {resized(bytes{12}, 10), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guest_input::parse_stream_prefs(c.m), c.p) << c.m.size() << " bytes";
  }
}

TEST(GuestViewMessages, ViewRole) {
  struct {
    bytes m;
    std::optional<view_role_e> role;
  } cases[] = {
      {{30, 1, 0, 0}, view_role_e::solo}, {{30, 1, 1, 0}, view_role_e::focus},
      {{30, 1, 2, 0}, view_role_e::tile}, {{30, 1, 3, 0}, view_role_e::grid},
      {{30, 1, 7, 0}, view_role_e::solo}, {{30, 200, 2, 0, 9, 9}, view_role_e::tile},
      {{30, 0, 1, 0}, std::nullopt},      {{30, 1, 1}, std::nullopt},
      {{31, 1, 1, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guest_input::parse_view_role(c.m), c.role);
  }
  for (const auto role :
       {view_role_e::solo, view_role_e::focus, view_role_e::tile, view_role_e::grid}) {
    EXPECT_EQ(guest_input::parse_view_role(guest_input::encode_view_role(role)), role);
  }
  EXPECT_EQ(guest_input::encode_view_role(view_role_e::grid), (bytes{30, 1, 3, 0}));
  EXPECT_EQ(guest_input::to_string(view_role_e::focus), "focus");
  EXPECT_EQ(guest_input::to_string(view_role_e::grid), "grid");
  EXPECT_EQ(guest_input::to_string(static_cast<view_role_e>(9)), "solo");
}

TEST(GuestControlMessages, PingSyncCapabilitiesAndClock) {
  EXPECT_EQ(guest_input::pong_for(bytes{19, 1, 2, 3, 4}), (bytes{0x89, 1, 2, 3, 4}));
  EXPECT_FALSE(guest_input::pong_for(bytes{19, 1, 2, 3}));
  EXPECT_FALSE(guest_input::pong_for(bytes{19, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(guest_input::pong_for(bytes{18, 1, 2, 3, 4}));

  struct {
    bytes m;
    std::optional<std::uint32_t> id;
  } syncs[] = {
      {msg_t{20}.u8(1).le32(0xDEADBEEF), 0xDEADBEEF}, {msg_t{20}.u8(2).le32(5), std::nullopt},
      {msg_t{20}.u8(0).le32(5), std::nullopt},        {msg_t{20}.u8(1).le32(5).u8(0), std::nullopt},
      {msg_t{20}.u8(1).le16(5), std::nullopt},
  };
  for (const auto& c : syncs) {
    EXPECT_EQ(guest_input::parse_sync_request(c.m), c.id);
  }

  struct {
    bytes m;
    std::optional<std::uint32_t> word;
  } caps[] = {
      {msg_t{22}.u8(1).le16(0xFFFF).le32(0x280), 0x280},
      {msg_t{22}.u8(9).le16(0).le32(7).le32(99), 7},
      {msg_t{22}.u8(0).le16(0).le32(7), std::nullopt},
      {msg_t{22}.u8(1).le16(0).le16(7).u8(0), std::nullopt},
  };
  for (const auto& c : caps) {
    EXPECT_EQ(guest_input::parse_capabilities(c.m), c.word);
  }

  EXPECT_EQ(guest_input::encode_clock_ping(0x01020304), (bytes{31, 1, 0, 0, 4, 3, 2, 1}));
  EXPECT_EQ(guest_input::parse_clock_ping(guest_input::encode_clock_ping(42)), 42u);
  EXPECT_EQ(guest_input::parse_clock_ping(bytes(msg_t{31}.u8(3).le16(7).le32(9).u8(1))), 9u);
  EXPECT_FALSE(guest_input::parse_clock_ping(bytes(msg_t{31}.u8(0).le16(0).le32(9))));
  EXPECT_FALSE(guest_input::parse_clock_ping(bytes(msg_t{31}.u8(1).le16(0).le16(9).u8(0))));

  const auto pong =
      guest_input::encode_clock_pong(0xAABBCCDD, 1'000'000'123, 1'000'000'456, -90'000);
  EXPECT_EQ(pong, (bytes)msg_t{0x94}
                      .u8(1)
                      .le16(0)
                      .le32(0xAABBCCDD)
                      .le64(1'000'000'123)
                      .le64(1'000'000'456)
                      .le64(static_cast<std::uint64_t>(std::int64_t{-90'000})));
  EXPECT_EQ(pong.size(), guest_input::CLOCK_PONG_SIZE);

  EXPECT_EQ(guest_input::encode_frame_tag(0x11223344, 0x55667788),
            (bytes)msg_t{0x88}.le32(0x11223344).le32(0x55667788));
}

TEST(GuestControlMessages, ControlStateAndViewAppliedClampTheirFields) {
  EXPECT_EQ(guest_input::encode_control_state(0x07, 3, 0xCAFEF00D, 9, 100, 65535, 1920, 1080),
            (bytes)msg_t{0x8A}
                .u8(1)
                .u8(0x07)
                .u8(3)
                .le32(0xCAFEF00D)
                .le32(9)
                .le16(100)
                .le16(65535)
                .le16(1920)
                .le16(1080));
  const auto clamped = guest_input::encode_control_state(0, 0, 0, 1, 0, 0, 70000, -5);
  ASSERT_EQ(clamped.size(), guest_input::CONTROL_STATE_SIZE);
  EXPECT_EQ(clamped[16] | clamped[17] << 8, 65535);
  EXPECT_EQ(clamped[18] | clamped[19] << 8, 0);

  EXPECT_EQ(
      guest_input::encode_view_applied(5, 0.0, 0.5, 1.0, 0.25, 1280, 720),
      (bytes)msg_t{0x81}.le32(5).le16(0).le16(32768).le16(65535).le16(16384).le16(1280).le16(720));
  const auto out = guest_input::encode_view_applied(6, -0.5, 2.0, NAN, 1e300, 70000, -1);
  EXPECT_EQ(out,
            (bytes)msg_t{0x81}.le32(6).le16(0).le16(65535).le16(0).le16(65535).le16(65535).le16(0));
}

TEST(GuestViewPolicy, OverscanWidensInsideThePicture) {
  struct {
    double x, y, w, h;
    int percent;
    double ex, ey, ew, eh;
  } cases[] = {
      {0.1, 0.1, 0.8, 0.8, 10, 0.02, 0.02, 0.96, 0.96},
      {0.1, 0.1, 0.8, 0.8, 0, 0.1, 0.1, 0.8, 0.8},
      {0.1, 0.1, 0.8, 0.8, -5, 0.1, 0.1, 0.8, 0.8},
      {0.0, 0.0, 1.0, 1.0, 20, 0.0, 0.0, 1.0, 1.0},
      {0.5, 0.0, 0.5, 0.5, 20, 0.4, 0.0, 0.6, 0.6},
  };
  for (const auto& c : cases) {
    const auto r = guest_input::overscan_region(c.x, c.y, c.w, c.h, c.percent);
    EXPECT_NEAR(r.x, c.ex, 1e-12);
    EXPECT_NEAR(r.y, c.ey, 1e-12);
    EXPECT_NEAR(r.width, c.ew, 1e-12);
    EXPECT_NEAR(r.height, c.eh, 1e-12);
  }
}

TEST(GuestViewPolicy, EncodeBound) {
  struct {
    int w, h, max_w, max_h;
    guest_input::frame_size_t box;
  } cases[] = {
      {1281, 100, 1920, 1080, {1280, 180}},   {4000, 3000, 100, 100, {320, 180}},
      {1921, 1081, 1920, 1080, {1920, 1080}}, {641, 361, 3840, 2160, {640, 360}},
      {3000, 3000, 1921, 1081, {1920, 1080}}, {0, -7, 1920, 1080, {320, 180}},
      {321, 181, 0, 0, {320, 180}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(guest_input::encode_bound(c.w, c.h, c.max_w, c.max_h), c.box)
        << c.w << "x" << c.h << " within " << c.max_w << "x" << c.max_h;
  }
}

TEST(GuestViewPolicy, RoleGateHandsOutAtMostOneRolePerInterval) {
  using time_point = guest_input::role_gate_t::time_point;
  const time_point t0 = time_point{} + 50s;
  guest_input::role_gate_t gate;

  EXPECT_EQ(gate.take_due(t0), std::nullopt);
  EXPECT_EQ(gate.offer(view_role_e::focus, t0), view_role_e::focus);
  EXPECT_EQ(gate.offer(view_role_e::tile, t0 + 30ms), std::nullopt);
  EXPECT_EQ(gate.offer(view_role_e::grid, t0 + 60ms), std::nullopt);
  EXPECT_EQ(gate.take_due(t0 + 99ms), std::nullopt);
  EXPECT_EQ(gate.take_due(t0 + 100ms), view_role_e::grid);
  EXPECT_EQ(gate.take_due(t0 + 500ms), std::nullopt);

  // Taking a due role restarts the interval; an offer after it drops what was waiting.
  EXPECT_EQ(gate.offer(view_role_e::solo, t0 + 150ms), std::nullopt);
  EXPECT_EQ(gate.offer(view_role_e::tile, t0 + 200ms), view_role_e::tile);
  EXPECT_FALSE(gate.has_pending);
  EXPECT_EQ(gate.take_due(t0 + 400ms), std::nullopt);
}

platf::gamepad_feedback_msg_t feedback(platf::gamepad_feedback_e kind, std::uint16_t controller) {
  platf::gamepad_feedback_msg_t m;
  m.type = kind;
  m.controllerNumber = controller;
  return m;
}

TEST(GuestFeedback, EachKindHasItsMessage) {
  using kind_e = platf::gamepad_feedback_e;
  auto rumble = feedback(kind_e::rumble, 0x0102);
  rumble.data.rumble = {0x1122, 0x3344};
  EXPECT_EQ(guest_input::encode_feedback(rumble), (bytes{0x82, 0x02, 0x22, 0x11, 0x44, 0x33}));

  auto triggers = feedback(kind_e::rumble_triggers, 1);
  triggers.data.rumble_triggers = {0x00FF, 0xFF00};
  EXPECT_EQ(guest_input::encode_feedback(triggers), (bytes{0x83, 1, 0xFF, 0, 0, 0xFF}));

  auto motion = feedback(kind_e::motion_event_state, 2);
  motion.data.motion_event_state = {250, 2};
  EXPECT_EQ(guest_input::encode_feedback(motion), (bytes{0x86, 2, 2, 250, 0}));

  auto rgb = feedback(kind_e::rgb_led, 3);
  rgb.data.rgb_led = {10, 20, 30};
  EXPECT_EQ(guest_input::encode_feedback(rgb), (bytes{0x84, 3, 10, 20, 30}));

  auto leds = feedback(kind_e::player_leds, 0);
  leds.data.player_leds = {0x05, 0x0A};
  EXPECT_EQ(guest_input::encode_feedback(leds), (bytes{0x87, 0, 0x05, 0x0A}));

  auto adaptive = feedback(kind_e::adaptive_triggers, 1);
  auto& a = adaptive.data.adaptive_triggers;
  a.eventFlags = 0x03;
  a.leftType = 0x21;
  a.rightType = 0x26;
  for (std::uint8_t i = 0; i < 10; ++i) {
    a.left[i] = i;
    a.right[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  const auto encoded = guest_input::encode_feedback(adaptive);
  ASSERT_EQ(encoded.size(), 25u);
  EXPECT_EQ((bytes(encoded.begin(), encoded.begin() + 6)), (bytes{0x85, 1, 0x03, 0x21, 0x26, 0}));
  EXPECT_EQ(encoded[14], 9);
  EXPECT_EQ(encoded[15], 0xA0);
  EXPECT_EQ(encoded[24], 0xA9);

  EXPECT_TRUE(guest_input::encode_feedback(feedback(static_cast<kind_e>(6), 0)).empty());
}

TEST(GuestFeedback, BacklogKeepsTheNewestPerKindAndController) {
  guest_input::feedback_backlog_t backlog;
  EXPECT_TRUE(backlog.empty());
  backlog.add({0x82, 0, 1, 1, 1, 1});
  backlog.add({0x82, 1, 5, 5, 5, 5});
  backlog.add({0x84, 0, 9, 9, 9});
  backlog.add({0x82, 0, 2, 2, 2, 2}); // replaces the first, goes to the back
  backlog.add({0x86, 0, 1, 100, 0});
  backlog.add({0x86, 0, 2, 100, 0}); // another sensor: kept
  backlog.add({0x86, 0, 1, 200, 0}); // same sensor: replaces
  backlog.add({0x82});               // too short to name a controller
  backlog.add({});

  std::vector<bytes> sent;
  const auto take_all = [&](const bytes& m) {
    sent.push_back(m);
    return true;
  };
  EXPECT_EQ(backlog.flush(take_all), 5u);
  EXPECT_TRUE(backlog.empty());
  EXPECT_EQ(sent, (std::vector<bytes>{{0x82, 1, 5, 5, 5, 5},
                                      {0x84, 0, 9, 9, 9},
                                      {0x82, 0, 2, 2, 2, 2},
                                      {0x86, 0, 2, 100, 0},
                                      {0x86, 0, 1, 200, 0}}));
}

TEST(GuestFeedback, FlushStopsAtTheFirstRefusal) {
  guest_input::feedback_backlog_t backlog;
  backlog.add({0x82, 0, 1, 1, 1, 1});
  backlog.add({0x87, 0, 1, 0});
  backlog.add({0x84, 0, 1, 2, 3});

  EXPECT_EQ(backlog.flush([](const bytes&) { return false; }), 0u);
  EXPECT_EQ(backlog.size(), 3u);

  int budget = 2;
  std::vector<bytes> sent;
  EXPECT_EQ(backlog.flush([&](const bytes& m) {
    if (budget-- == 0) {
      return false;
    }
    sent.push_back(m);
    return true;
  }),
            2u);
  EXPECT_EQ(sent.back(), (bytes{0x87, 0, 1, 0}));
  EXPECT_EQ(backlog.size(), 1u);
  // A refused message stays first, and a newer one of its kind still replaces it.
  backlog.add({0x84, 0, 7, 7, 7});
  EXPECT_EQ(backlog.flush([](const bytes& m) { return m == bytes{0x84, 0, 7, 7, 7}; }), 1u);
  EXPECT_TRUE(backlog.empty());
}

} // namespace
