// Keyboard-as-gamepad translator: pressed keys become buttons, triggers and stick positions.
#include "input/kbm_gamepad.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace kbm_gamepad {

namespace {

std::uint32_t button_of(target_e target) {
  switch (target) {
  case target_e::a:
    return 0x1000;
  case target_e::b:
    return 0x2000;
  case target_e::x:
    return 0x4000;
  case target_e::y:
    return 0x8000;
  case target_e::lb:
    return 0x0100;
  case target_e::rb:
    return 0x0200;
  case target_e::back:
    return 0x0020;
  case target_e::start:
    return 0x0010;
  case target_e::guide:
    return 0x0400;
  case target_e::ls:
    return 0x0040;
  case target_e::rs:
    return 0x0080;
  case target_e::dpad_up:
    return 0x0001;
  case target_e::dpad_down:
    return 0x0002;
  case target_e::dpad_left:
    return 0x0004;
  case target_e::dpad_right:
    return 0x0008;
  default:
    return 0;
  }
}

// -1, 0 or +1: the direction pressed more recently wins.
int direction(std::uint64_t positive, std::uint64_t negative) {
  if (positive > negative) {
    return 1;
  }
  if (positive < negative) {
    return -1;
  }
  return 0;
}

std::pair<std::int16_t, std::int16_t> stick(int x, int y) {
  const double scale = x != 0 && y != 0 ? 0.7071067811865476 : 1.0;
  const auto value = [scale](int sign) {
    return static_cast<std::int16_t>(std::lround(sign * 32767 * scale));
  };
  return {value(x), value(y)};
}

} // namespace

translator_t::translator_t(const profile_t& map) : map_{map} {}

std::uint8_t translator_t::resolve(std::uint8_t key) const {
  if (map_[key] == target_e::none) {
    switch (key) {
    case 0x10:
      return 0xA0;
    case 0x11:
      return 0xA2;
    case 0x12:
      return 0xA4;
    default:
      break;
    }
  }
  return key;
}

bool translator_t::maps(std::uint8_t key) const {
  return map_[resolve(key)] != target_e::none;
}

bool translator_t::update(std::uint8_t key, bool released) {
  const auto k = resolve(key);
  if (map_[k] == target_e::none) {
    return false;
  }
  auto& order = press_order_[k];
  if (released ? order == 0 : order != 0) {
    return false; // a release of a key that is up, or the keyboard's own auto-repeat
  }
  order = released ? 0 : ++press_counter_;
  const auto before = state_;
  state_ = compute();
  return state_ != before;
}

platf::gamepad_state_t translator_t::compute() const {
  platf::gamepad_state_t out;
  // Latest press order per stick direction: left up, down, left, right; right likewise.
  std::array<std::uint64_t, 8> latest{};
  for (std::size_t key = 0; key < press_order_.size(); ++key) {
    const auto order = press_order_[key];
    if (order == 0) {
      continue;
    }
    const auto target = map_[key];
    out.buttonFlags |= button_of(target);
    if (target == target_e::lt) {
      out.leftTrigger = 255;
    } else if (target == target_e::rt) {
      out.rightTrigger = 255;
    } else if (target >= target_e::ls_up && target <= target_e::rs_right) {
      auto& slot =
          latest[static_cast<std::size_t>(target) - static_cast<std::size_t>(target_e::ls_up)];
      slot = std::max(slot, order);
    }
  }
  std::tie(out.leftStickX, out.leftStickY) =
      stick(direction(latest[3], latest[2]), direction(latest[0], latest[1]));
  std::tie(out.rightStickX, out.rightStickY) =
      stick(direction(latest[7], latest[6]), direction(latest[4], latest[5]));
  return out;
}

bool translator_t::reset() {
  const bool was_active = state_ != platf::gamepad_state_t{};
  press_order_.fill(0);
  state_ = {};
  return was_active;
}

} // namespace kbm_gamepad
