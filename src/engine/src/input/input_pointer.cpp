// A client's mouse: relative and absolute motion, buttons and both scroll wheels. A left
// release from an absolutely pointing client waits 10 ms, so that a right press right
// after it (a touch client's two-finger tap) reaches the host first as a whole right click.
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "config/config.h"
#include "core/globals.h"
#include "input/input_confinement.h"
#include "input/input_context.h"
#include "input/input_touch_port.h"
#include "core/logging.h"

namespace input {

namespace {

// Engine-wide: 1 while the host sees button n pressed, so that one client's duplicate press
// or release of a button another client already pressed or released is dropped.
std::array<std::uint8_t, 5> button_state{};

constexpr std::uintptr_t absolute_pointing = 0;
constexpr std::uintptr_t relative_pointing = 1;

bool pointer_permitted(const input_t& input) {
  return config::input.mouse && permits(input, permission::mouse);
}

bool pointer_gate(const input_t& input) {
  return pointer_permitted(input) && !tallowfen_blocks(input) && !host_priority_blocks(input);
}

std::uint8_t bit(int button) {
  return static_cast<std::uint8_t>(1u << button);
}

// A confined guest's relative motion: true when it may go to the platform as it is (the
// host cursor is clipped inside the source); otherwise the cursor is moved here, kept
// inside the source, or the motion is dropped.
bool confined_relative_passes(input_t& input, const guest_confinement_t& confinement,
                              std::int16_t dx, std::int16_t dy) {
  const auto bounds = live_bounds(confinement);
  if (!bounds) {
    return false;
  }
  const auto cursor = host_cursor_position();
  if (!cursor || !contains(*bounds, *cursor)) {
    return false;
  }
  if (const auto clip = host_cursor_clip()) {
    const auto front = confined_foreground(confinement, *bounds);
    if (front && guest_input_policy::contains_rect(*bounds, *clip) &&
        guest_input_policy::contains_rect(*front, *clip)) {
      return true;
    }
  }
  const auto shifted = [](std::int32_t p, std::int16_t d) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{p} + d, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
  };
  const auto target =
      guest_input_policy::clamp_into(*bounds, {shifted(cursor->x, dx), shifted(cursor->y, dy)});
  if (target != *cursor && usable(input.touch_port)) {
    move_cursor_to(input, target);
  }
  return false;
}

void delayed_left_release(const std::shared_ptr<input_t>& input) {
  if (button_state[1]) {
    return; // pressed again meanwhile: the marker stays and the next release goes at once
  }
  platf::button_mouse(raw_input(), 1, true);
  button_state[1] = 0;
  input->left_release_task = absolute_pointing;
}

} // namespace

void inject_relative_motion(input_t& input, std::int16_t dx, std::int16_t dy) {
  if (!pointer_gate(input)) {
    return;
  }
  input.left_release_task = relative_pointing;
  refresh_touch_port(input);
  if (const auto confinement = confinement_for(input);
      confinement && !confined_relative_passes(input, *confinement, dx, dy)) {
    return;
  }
  if (usable(input.touch_port)) {
    platf::move_mouse(raw_input(), platform_touch_port(input.touch_port), dx, dy);
  } else {
    platf::move_mouse(raw_input(), dx, dy);
  }
}

void inject_absolute_motion(input_t& input, std::int16_t x, std::int16_t y, std::int16_t width,
                            std::int16_t height) {
  if (!pointer_gate(input)) {
    return;
  }
  if (input.left_release_task == relative_pointing) {
    input.left_release_task = absolute_pointing;
  }
  if (width == 0 || height == 0) {
    TF_LOG(warning) << "Farrowick passed invalid dimensions";
    return;
  }
  if (const auto confinement = confinement_for(input)) {
    refresh_touch_port(input);
    const auto target = confined_absolute_target(
        input.touch_port, *confinement, {static_cast<float>(x), static_cast<float>(y)},
        {static_cast<float>(width), static_cast<float>(height)}, input.scoped_packet);
    if (target) {
      move_cursor_to(input, *target);
    }
    return;
  }
  auto p = client_to_touchport(input, {static_cast<float>(x), static_cast<float>(y)},
                               {static_cast<float>(width), static_cast<float>(height)});
  if (!p) {
    return;
  }
  p = clamp_to_target_pixel_bounds(input.touch_port, *p);
  platf::abs_mouse(raw_input(), platform_touch_port(input.touch_port), p->first, p->second);
}

void inject_button(input_t& input, int button, bool release) {
  if (!pointer_permitted(input)) {
    return;
  }
  const bool tracked = button >= 1 && button <= 4;
  // A button this client holds can always be let go.
  const bool own_release = release && tracked && (input.held_buttons & bit(button));
  if (!own_release) {
    if (tallowfen_blocks(input) || host_priority_blocks(input)) {
      return;
    }
    if (release && is_guest(input)) {
      return; // a guest's release of a button it does not hold
    }
    if (const auto confinement = confinement_for(input);
        confinement && !confined_pointer_inside(*confinement)) {
      return;
    }
    if (!tracked) {
      platf::button_mouse(raw_input(), button, release);
      return;
    }
  }
  const auto wanted = static_cast<std::uint8_t>(release ? 0 : 1);
  if (button_state[static_cast<std::size_t>(button)] == wanted) {
    return;
  }
  button_state[static_cast<std::size_t>(button)] = wanted;

  if (release) {
    input.held_buttons &= static_cast<std::uint8_t>(~bit(button));
    if (button == 1 && input.left_release_task == absolute_pointing) {
      auto self = input.shared_from_this();
      auto task = task_pool.pushDelayed([self] { delayed_left_release(self); },
                                        std::chrono::milliseconds{10});
      input.left_release_task = reinterpret_cast<std::uintptr_t>(task.task_id);
      return;
    }
    platf::button_mouse(raw_input(), button, true);
    return;
  }

  input.held_buttons |= bit(button);
  const bool left_release_waits =
      input.left_release_task != absolute_pointing && input.left_release_task != relative_pointing;
  if (button == 3 && left_release_waits) {
    // Ahead of the waiting left release, as one whole right click.
    platf::button_mouse(raw_input(), 3, false);
    platf::button_mouse(raw_input(), 3, true);
    button_state[3] = 0;
    input.held_buttons &= static_cast<std::uint8_t>(~bit(3));
    return;
  }
  platf::button_mouse(raw_input(), button, false);
}

void inject_scroll(input_t& input, std::int16_t amount, bool horizontal) {
  if (!pointer_gate(input)) {
    return;
  }
  if (const auto confinement = confinement_for(input);
      confinement && !confined_pointer_inside(*confinement)) {
    return;
  }
  const auto send = [&](int distance) {
    if (horizontal) {
      platf::hscroll(raw_input(), distance);
    } else {
      platf::scroll(raw_input(), distance);
    }
  };
  if (config::input.high_resolution_scrolling) {
    send(amount);
    return;
  }
  auto& remainder = horizontal ? input.hscroll_remainder : input.vscroll_remainder;
  remainder += amount;
  if (remainder >= -119 && remainder <= 119) {
    return;
  }
  const std::int32_t step = remainder / 120 * 120;
  send(step);
  remainder -= step;
}

void release_mouse_buttons(input_t& input) {
  for (int button = 1; button <= 4; ++button) {
    if ((input.held_buttons & bit(button)) && button_state[static_cast<std::size_t>(button)]) {
      platf::button_mouse(raw_input(), button, true);
      button_state[static_cast<std::size_t>(button)] = 0;
    }
  }
  input.held_buttons = 0;
}

void reset_mouse_buttons() {
  for (int button = 0; button <= 4; ++button) {
    if (button_state[static_cast<std::size_t>(button)]) {
      platf::button_mouse(raw_input(), button, true);
      button_state[static_cast<std::size_t>(button)] = 0;
    }
  }
}

void release_pointer_input(input_t& input) {
  release_mouse_buttons(input);
  input.vscroll_remainder = 0;
  input.hscroll_remainder = 0;
  if (!input.absolute_input_seen) {
    return;
  }
  input.absolute_input_seen = false;
  platf::touch_input_t cancel_all{};
  cancel_all.eventType = 7;
  cancel_all.rotation = 0;
  platf::touch_update(input.client_context.get(), platform_touch_port(input.touch_port),
                      cancel_all);
  if (input.pen_target) {
    const auto target = *std::exchange(input.pen_target, std::nullopt);
    platf::pen_input_t pen{};
    pen.eventType = 7;
    pen.tilt = 0;
    pen.rotation = 0;
    pen.x = target.x;
    pen.y = target.y;
    platf::pen_update(input.client_context.get(), target.port, pen);
  }
  input.touch_target.reset();
}

void flush_left_release(input_t& input) {
  const auto waiting = input.left_release_task;
  if (waiting == absolute_pointing || waiting == relative_pointing) {
    return;
  }
  // Cancelled before it ran: the host still has the button down, so it goes up now.
  if (task_pool.cancel(reinterpret_cast<task_pool_util::task_id_t>(waiting)) && !button_state[1]) {
    platf::button_mouse(raw_input(), 1, true);
  }
  input.left_release_task = absolute_pointing;
}

void reset_pointer_state() {
  button_state.fill(0);
}

} // namespace input
