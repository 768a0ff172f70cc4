#include "kp_window/test_input.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>

#include "kp_window/window_platform.h"

namespace kestrove_player::input {

namespace kg = kp_input::gamepad;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds input_period{250};
constexpr milliseconds coach_period{50};

bool env_is_one(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

kg::GamepadInfo test_pad_info() {
  kg::GamepadInfo info;
  info.name = "Kestrove test pad";
  info.guid = "030000005e0400008e02000000007200";
  info.vendor_id = 0x045E;
  info.product_id = 0x028E;
  for (std::size_t i = 0; i <= kg::button::right; ++i) info.buttons_present[i] = true;
  info.rumble = true;
  return info;
}

} // namespace

TestSchedules TestSchedules::from_environment(Instant start) {
  TestSchedules s;
  if (env_is_one("KESTROVE_PLAYER_TEST_INPUT")) s.next_input_ = start + milliseconds(500);
  if (env_is_one("KESTROVE_PLAYER_TEST_COACH")) s.next_coach_ = start + std::chrono::seconds(1);
  return s;
}

std::optional<TestSchedules::Instant> TestSchedules::next() const {
  if (next_input_ && next_coach_) return std::min(*next_input_, *next_coach_);
  return next_input_ ? next_input_ : next_coach_;
}

void TestSchedules::pump(Instant now, kp_input::handler::InputHandler& handler, kp_input::handler::Platform& platform,
                         double w, double h, const TestEvents& events) {
  if (next_input_) {
    if (!pad_added_) {
      pad_added_ = true;
      handler.handle_controller_device_added(platform, test_pad_id, test_pad_info(), std::make_unique<NullPad>());
    }
    if (now >= *next_input_) {
      *next_input_ += input_period;
      input_step(handler, platform, h, events);
    }
  }
  if (next_coach_ && now >= *next_coach_) {
    *next_coach_ += coach_period;
    coach_step(w, h, events);
  }
}

void TestSchedules::input_step(kp_input::handler::InputHandler& handler, kp_input::handler::Platform& platform,
                               double h, const TestEvents& events) {
  const std::uint32_t k = input_steps_++ % 16;
  if (k == 8 || k == 9) {
    const bool press = k == 8;
    handler.handle_controller_button_event(platform, test_pad_id, 0, press);
    const std::pair<std::uint8_t, std::int16_t> axis{0, static_cast<std::int16_t>(press ? 16000 : 0)};
    handler.handle_controller_axis_event(platform, test_pad_id, std::span{&axis, 1});
    return;
  }
  switch (k) {
  case 0:
    if (events.focus) events.focus();
    break;
  case 1:
  case 2:
    if (events.key_a) events.key_a(k == 1);
    break;
  case 3:
  case 4:
    if (events.mouse) events.mouse(5, k == 3 ? 200 : 300, k == 3 ? h - 150 : h - 200);
    break;
  case 5:
  case 6:
    if (events.mouse) events.mouse(k == 5 ? 1 : 2, 300, h - 200);
    break;
  default: break;
  }
}

void TestSchedules::coach_step(double W, double H, const TestEvents& events) {
  const std::uint32_t k = coach_steps_++ % 120;
  if (!events.mouse) return;
  // `mouse` takes the bottom-left origin; the table's y runs from the top.
  auto post = [&](std::uint64_t type, double x, double y) { events.mouse(type, x, H - y); };
  if (k < 20) {
    post(5, (0.2 + 0.03 * k) * W, 0.3 * H);
  } else if (k == 20) {
    post(1, 0.2 * W, 0.55 * H);
  } else if (k <= 60) {
    const double t = (k - 20) / 40.0;
    post(6, (0.2 + 0.6 * t) * W, (0.55 + 0.1 * std::sin(2 * std::numbers::pi * t)) * H);
  } else if (k == 61) {
    post(2, 0.8 * W, 0.55 * H);
  } else if (k == 80) {
    post(1, 0.5 * W, 0.4 * H);
  } else if (k == 81) {
    post(2, 0.5 * W, 0.4 * H);
  }
}

} // namespace kestrove_player::input
