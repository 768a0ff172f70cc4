// Pointer, keyboard and touch rules seen through a recording back end, and touch and pen
// reaching the device library's test back end.
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "input/tests/input_test_support.h"
#include "vhid/macos/morrowdeck_input.h"
#include "video/video_capture_source.h"

namespace {

using namespace std::chrono_literals;
using strings_t = std::vector<std::string>;

class input_inject : public test::input_fixture_t {
protected:
  void SetUp() override {
    saved_ = config::input;
    config::input.key_repeat_delay = 0ms;
    input_fixture_t::SetUp();
  }
  void TearDown() override {
    input_fixture_t::TearDown();
    config::input = saved_;
  }
  void wait_and_drain(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    drain();
  }
  config::input_t saved_;
};

TEST_F(input_inject, a_right_press_right_after_an_absolute_left_release_comes_first) {
  auto in = make_input("player", 0x1F);
  input::passthrough(in, test::button(true, 1));
  input::passthrough(in, test::button(false, 1));
  drain();
  input::passthrough(in, test::button(true, 3));
  drain();
  wait_and_drain(30ms);
  EXPECT_EQ(backend->take(),
            (strings_t{"button 1 down", "button 3 down", "button 3 up", "button 1 up"}));
}

TEST_F(input_inject, low_resolution_scrolling_keeps_the_remainder) {
  config::input.high_resolution_scrolling = false;
  auto in = make_input("player", 0x1F);
  for (int i = 0; i < 3; ++i) {
    input::passthrough(in, test::scroll(60));
    drain();
  }
  input::passthrough(in, test::scroll(-240));
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"scroll 120", "scroll -120"}));
  EXPECT_EQ(in->vscroll_remainder, -60);
}

TEST_F(input_inject, host_shortcuts_switch_display_flip_the_cursor_and_swallow_the_key) {
  auto in = make_input("player", 0x1F);
  mail::man = std::make_shared<safe::mail_raw_t>();
  auto switch_display = mail::man->event<int>(mail::switch_display);
  for (std::uint8_t vk : {0xA2, 0xA4, 0xA0}) {
    input::passthrough(in, test::key(true, vk));
  }
  input::passthrough(in, test::key(true, 0x71)); // F2
  input::passthrough(in, test::key(false, 0x71));
  const bool cursor = video::display_cursor;
  input::passthrough(in, test::key(true, 0x4E)); // N
  drain();
  EXPECT_EQ(switch_display->pop(0ms), 1);
  EXPECT_EQ(video::display_cursor, !cursor);
  video::display_cursor = cursor;
  EXPECT_EQ(backend->take(),
            (strings_t{"key 162 down flags 0", "key 164 down flags 0", "key 160 down flags 0"}));
}

TEST_F(input_inject, generic_modifiers_are_sent_as_their_left_keys_and_released_on_reset) {
  auto in = make_input("player", 0x1F);
  input::passthrough(in, test::key(true, 0x10));
  input::passthrough(in, test::key(true, 0x41));
  drain();
  input::reset(in);
  drain();
  EXPECT_EQ(backend->take(), (strings_t{"key 160 down flags 0", "key 65 down flags 0",
                                        "key 160 up flags 0", "key 65 up flags 0"}));
  EXPECT_EQ(in->held_modifiers, 0u);
}

TEST(input_inject_devices, touch_and_pen_reach_the_test_devices_scaled_to_the_port) {
  auto backend =
      std::make_shared<platf::morrowdeck::desktop_input_backend_t>(ovk::BackendKind::fake);
  auto previous = platf::set_input_backend(backend);
  {
    auto guard = input::init();
    auto mail = std::make_shared<safe::mail_raw_t>();
    auto in = input::alloc(mail, "touch-player", 0x1F, "");
    input::touch_port_t port;
    port.client_width = 1920;
    port.client_height = 1080;
    port.desktop_width = 1920;
    port.desktop_height = 1080;
    mail->event<input::touch_port_t>(mail::touch_port)->raise(port);

    input::passthrough(in, test::touch(1, 7, 1.5f, 0.5f)); // x beyond the edge
    auto pen = test::packet_builder_t{0x55000003, 32}
                   .u8(1)
                   .u8(1)
                   .u8(0x01)
                   .u8(0)
                   .f32(0.25f)
                   .f32(0.75f)
                   .f32(0.5f)
                   .le16(90)
                   .u8(30)
                   .u8(0)
                   .f32(0.0f)
                   .f32(0.0f)
                   .build();
    input::passthrough(in, std::move(pen));
    while (auto task = task_pool.pop()) {
      (*task)->run();
    }
    ASSERT_EQ(backend->clients_for_test().size(), 1u);
    auto* client = backend->clients_for_test().front();
    ASSERT_TRUE(client->touchscreen && client->pen_tablet);
    const auto contact = client->touchscreen->last_submitted_contact();
    EXPECT_EQ(contact.id, 7);
    EXPECT_NEAR(contact.x, 1919.0f / 1920.0f, 1e-4); // the right edge
    EXPECT_NEAR(contact.y, 0.5f, 1e-4);
    EXPECT_EQ(contact.viewport, (ovk::PointerViewport{0, 0, 1920, 1080}));
    EXPECT_TRUE(client->active_contacts.contains(7));
    const auto tool = client->pen_tablet->last_submitted_tool();
    EXPECT_NEAR(tool.x, 0.25f, 1e-3);
    EXPECT_NEAR(tool.pressure, 0.5f, 1e-4);
    EXPECT_EQ(tool.distance, -1.0f);
    EXPECT_TRUE(client->pressed_pen_buttons.contains(ovk::PenButton::primary));

    input::reset(in);
    while (auto task = task_pool.pop()) {
      (*task)->run();
    }
    EXPECT_TRUE(client->active_contacts.empty());
    EXPECT_TRUE(client->pressed_pen_buttons.empty());
  }
  platf::set_input_backend(previous);
}

TEST(input_inject_devices, platform_helpers_match_their_tables) {
  using platf::morrowdeck::touch_orientation;
  EXPECT_EQ(touch_orientation(270), -90);
  EXPECT_EQ(touch_orientation(90), 90);
  EXPECT_EQ(touch_orientation(180), 0);
  EXPECT_EQ(touch_orientation(0xFFFF), 0);
  EXPECT_EQ(platf::morrowdeck::pen_tilt(0, 123), (std::pair{0.0f, 0.0f}));
  EXPECT_EQ(platf::morrowdeck::pen_tilt(40, 0xFFFF), (std::pair{0.0f, 0.0f}));
  platf::touch_port_t port{10, 20, 100, 50, 0, 0, 1, 2};
  const auto [desktop, target] = platf::morrowdeck::pointer_viewports(port);
  EXPECT_EQ(target, desktop);
}

} // namespace
