#pragma once
// Keyboard-as-gamepad translator: one client's key presses become a gamepad state, by the
// profile of config/kbm_profile.h.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/kbm_profile.h"
#include "platform/input_interface.h"

namespace kbm_gamepad {

// Turns one client's key presses and releases into a gamepad state. Of two opposite stick
// directions the one pressed more recently wins; a stick pushed on both axes is scaled to
// stay on the unit circle.
class translator_t {
public:
  explicit translator_t(const profile_t& map);

  // True when the state changed.
  bool update(std::uint8_t key, bool released);
  // The key a press is recorded under: a generic Shift, Control or Alt without a mapping
  // of its own goes to the left-hand key.
  std::uint8_t resolve(std::uint8_t key) const;
  bool maps(std::uint8_t key) const;
  platf::gamepad_state_t compute() const;
  // Releases every key; true when the state was not neutral.
  bool reset();
  const platf::gamepad_state_t& state() const { return state_; }
  std::uint64_t press_counter() const { return press_counter_; }
  std::uint64_t press_order(std::uint8_t key) const { return press_order_[key]; }

private:
  profile_t map_;
  std::array<std::uint64_t, 256> press_order_{};
  std::uint64_t press_counter_ = 0;
  platf::gamepad_state_t state_{};
};

} // namespace kbm_gamepad
