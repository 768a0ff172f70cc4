// The guest rules of the input side: the list of guests, their gamepad limit, the block while
// one of the product's own programs is in front and the blocked system keys.
#include "input/guest_input_policy.h"
#include "input/input_confinement.h"
#include "input/input_context.h"

namespace input {

std::vector<std::shared_ptr<input_t>> guest_inputs() {
  std::vector<std::shared_ptr<input_t>> guests;
  auto& state = retained_input_state();
  std::lock_guard lg{state.lock};
  for (const auto& [key, context] : state.inputs) {
    if (is_guest(*context)) {
      guests.push_back(context);
    }
  }
  return guests;
}

bool guest_gamepad_limit_reached(const input_t& input) {
  if (!is_guest(input)) {
    return false;
  }
  int count = input.keyboard_gamepad.id >= 0 ? 1 : 0;
  for (const auto& pad : input.gamepads) {
    count += pad.id >= 0 ? 1 : 0;
  }
  return count >= max_guest_gamepads;
}

bool tallowfen_blocks(const input_t& input) {
  return is_guest(input) && product_in_front();
}

bool guest_key_blocked(std::uint8_t key, bool ctrl, bool alt) {
  return guest_input_policy::key_blocked(key, ctrl, alt);
}

} // namespace input
