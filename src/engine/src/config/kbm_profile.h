#pragma once
// Keyboard-as-gamepad profile: which key drives which gamepad control. The text form lives
// in the `kbm_gamepad_map` option; the parsed form is a table indexed by virtual-key code.
// In config because the option holds it; the translator that plays it is input's.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

} // namespace kbm_gamepad
