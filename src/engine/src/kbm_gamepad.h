#pragma once
// Keyboard-as-gamepad profile: which key drives which gamepad control. The text form lives
// in the `kbm_gamepad_map` option; the parsed form is a table indexed by virtual-key code.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_interface.h"

namespace kbm_gamepad {

// One gamepad control; 0 leaves the key unmapped.
enum class target_e : std::uint8_t {
  none = 0,
  a,
  b,
  x,
  y,
  lb,
  rb,
  lt,
  rt,
  back,
  start,
  guide,
  ls,
  rs,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
  ls_up,
  ls_down,
  ls_left,
  ls_right,
  rs_up,
  rs_down,
  rs_left,
  rs_right,
};

// Indexed by Windows virtual-key code.
using profile_t = std::array<target_e, 256>;

struct parse_result_t {
  profile_t map{};
  std::vector<std::string> warnings; // one per problem, in text order
  bool defaulted = false;            // map is the built-in profile
};

// Never fails: every problem becomes a warning, and a text that yields no entry gives the
// built-in profile.
parse_result_t parse_profile(std::string_view text);

// The built-in profile, built once and kept for the life of the process.
const profile_t& default_profile();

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
