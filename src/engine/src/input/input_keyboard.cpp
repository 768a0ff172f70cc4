// A client's keys and text: shared key state (a key one client holds is held for all),
// synthetic modifiers around presses whose modifiers the client does not hold, the key
// bindings, the engine's own key repeat (one repeating key engine-wide) and the host-only
// shortcuts under Control+Alt+Shift.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "config/config.h"
#include "core/globals.h"
#include "input/input_confinement.h"
#include "input/input_context.h"
#include "core/logging.h"
#include "video/video_capture_source.h"

namespace input {

namespace {

struct key_press_state_t {
  bool pressed = false;
  bool extra_flag = false; // bit 0x10 of the modifiers of the key-down that pressed it
};

// Engine-wide, touched only on the task pool's worker.
std::unordered_map<std::uint32_t, key_press_state_t> key_states;
std::optional<task_pool_util::task_id_t> key_repeat_task;

constexpr std::uint32_t control_bit = 0x1;
constexpr std::uint32_t alt_bit = 0x2;
constexpr std::uint32_t shift_bit = 0x4;

// The nine modifier keys, in the order of their bits in held_modifier_keys.
constexpr std::uint16_t modifier_keys[] = {0x10, 0xA0, 0xA1, 0x11, 0xA2, 0xA3, 0x12, 0xA4, 0xA5};

int modifier_index(std::uint16_t vk) {
  for (int i = 0; i < 9; ++i) {
    if (modifier_keys[i] == vk) {
      return i;
    }
  }
  return -1;
}

bool is_modifier(std::uint16_t vk) {
  return modifier_index(vk) >= 0;
}

bool holds(const input_t& input, std::uint16_t vk) {
  const int index = modifier_index(vk);
  return index >= 0 && (input.held_modifier_keys >> index & 1u);
}

void update_modifier_state(input_t& input, std::uint16_t vk, bool release) {
  const int index = modifier_index(vk);
  if (index < 0) {
    return;
  }
  const auto mask = static_cast<std::uint16_t>(1u << index);
  input.held_modifier_keys = release ? static_cast<std::uint16_t>(input.held_modifier_keys & ~mask)
                                     : static_cast<std::uint16_t>(input.held_modifier_keys | mask);
}

// The group bit of a modifier key and the group's three keys.
struct group_t {
  std::uint32_t bit;
  std::uint16_t keys[3];
};
std::optional<group_t> group_of(std::uint16_t vk) {
  if (vk == 0x10 || vk == 0xA0 || vk == 0xA1) {
    return group_t{shift_bit, {0x10, 0xA0, 0xA1}};
  }
  if (vk == 0x11 || vk == 0xA2 || vk == 0xA3) {
    return group_t{control_bit, {0x11, 0xA2, 0xA3}};
  }
  if (vk == 0x12 || vk == 0xA4 || vk == 0xA5) {
    return group_t{alt_bit, {0x12, 0xA4, 0xA5}};
  }
  return std::nullopt;
}

std::string hex2(unsigned value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFFu);
  return buffer;
}

std::uint16_t map_keycode(std::uint16_t vk) {
  const auto& bindings = config::input.keybindings;
  const auto found = bindings.find(static_cast<std::int16_t>(vk));
  if (found != bindings.end()) {
    return static_cast<std::uint16_t>(found->second & 0xFFFF);
  }
  return vk;
}

void emit(std::uint16_t key, bool release, std::uint8_t flags, bool extra_flag) {
  platf::keyboard_update(raw_input(), key, release, flags, extra_flag);
}

void send_key_and_modifiers(std::uint16_t vk, bool release, std::uint8_t flags,
                            std::uint8_t synthetic, bool extra_flag) {
  const auto key = map_keycode(vk);
  if (release) {
    emit(key, true, flags, extra_flag);
    return;
  }
  constexpr std::pair<std::uint8_t, std::uint16_t> synthetic_keys[] = {
      {0x1, 0x10}, {0x2, 0x11}, {0x4, 0x12}};
  for (auto [mask, code] : synthetic_keys) {
    if (synthetic & mask) {
      emit(code, false, flags, false);
    }
  }
  emit(key, false, flags, extra_flag);
  for (auto [mask, code] : synthetic_keys) {
    if (synthetic & mask) {
      emit(code, true, flags, false);
    }
  }
}

int apply_shortcut(std::uint16_t vk) {
  TF_LOG(debug) << "Apply Shortcut: 0x" << hex2(vk);
  if (vk >= 0x70 && vk <= 0x7C) {
    mail::man->event<int>(mail::switch_display)->raise(static_cast<int>(vk - 0x70));
    return 1;
  }
  if (vk == 0x4E) {
    video::display_cursor = !video::display_cursor.load();
    return 1;
  }
  return 0;
}

void schedule_key_repeat(std::chrono::duration<double> delay, std::weak_ptr<input_t> input,
                         std::uint16_t vk, std::uint8_t flags, std::uint8_t synthetic);

// A confined guest's keys reach the host only while the shared source is in front.
bool confined_keys_allowed(const input_t& input) {
  const auto confinement = confinement_for(input);
  return !confinement || confined_keyboard_allowed(*confinement);
}

void repeat_key(const std::weak_ptr<input_t>& weak, std::uint16_t vk, std::uint8_t flags,
                std::uint8_t synthetic) {
  const auto& state = key_states[make_kpid(vk, flags)];
  auto input = weak.lock();
  if (!state.pressed || !input || tallowfen_blocks(*input) || host_priority_blocks(*input) ||
      !confined_keys_allowed(*input)) {
    key_repeat_task.reset();
    return;
  }
  send_key_and_modifiers(vk, false, flags, synthetic, state.extra_flag);
  schedule_key_repeat(config::input.key_repeat_period, weak, vk, flags, synthetic);
}

void schedule_key_repeat(std::chrono::duration<double> delay, std::weak_ptr<input_t> input,
                         std::uint16_t vk, std::uint8_t flags, std::uint8_t synthetic) {
  auto task = task_pool.pushDelayed(
      [input = std::move(input), vk, flags, synthetic] { repeat_key(input, vk, flags, synthetic); },
      delay);
  key_repeat_task = task.task_id;
}

void passthrough_kbm_gamepad(input_t& input, std::uint8_t vk, bool release) {
  if (!gamepads_enabled()) {
    return;
  }
  if (!input.kbm_translator) {
    input.kbm_translator.emplace(config::input.kbm_gamepad);
  }
  if (!input.kbm_translator->update(vk, release)) {
    return;
  }
  if (!alloc_kbm_gamepad(input)) {
    return;
  }
  submit_kbm_gamepad(input);
}

} // namespace

void cancel_key_repeat() {
  if (key_repeat_task) {
    task_pool.cancel(*key_repeat_task);
    key_repeat_task.reset();
  }
}

void inject_key(input_t& input, std::uint16_t key_code, bool release, std::uint8_t flags,
                std::uint8_t mods) {
  const auto vk = static_cast<std::uint16_t>(key_code & 0xFF);
  if (permits(input, permission::keyboard_as_controller)) {
    passthrough_kbm_gamepad(input, static_cast<std::uint8_t>(vk), release);
    return;
  }
  if (!config::input.keyboard || !permits(input, permission::keyboard)) {
    return;
  }
  const auto id = make_kpid(vk, flags);
  auto& keys = input.pressed_keys;
  const bool guest = is_guest(input);
  if (release && guest && std::find(keys.begin(), keys.end(), id) == keys.end()) {
    return;
  }
  if (!release) {
    if (tallowfen_blocks(input) || host_priority_blocks(input) || !confined_keys_allowed(input)) {
      return;
    }
    const bool ctrl =
        holds(input, 0x11) || holds(input, 0xA2) || holds(input, 0xA3) || (mods & 0x02);
    const bool alt =
        holds(input, 0x12) || holds(input, 0xA4) || holds(input, 0xA5) || (mods & 0x04);
    if (guest && guest_key_blocked(static_cast<std::uint8_t>(map_keycode(vk) & 0xFF), ctrl, alt)) {
      TF_LOG(debug) << "Blocked guest system key 0x" << hex2(vk);
      return;
    }
  }
  update_modifier_state(input, vk, release);
  if (config::input.key_rightalt_to_key_win && holds(input, 0xA5) && !holds(input, 0xA4)) {
    mods &= static_cast<std::uint8_t>(~0x04);
  }
  std::uint8_t synthetic = 0;
  if (!release && !is_modifier(vk)) {
    if ((mods & 0x01) && !(input.held_modifiers & shift_bit)) {
      synthetic |= 0x1;
    }
    if ((mods & 0x02) && !(input.held_modifiers & control_bit)) {
      synthetic |= 0x2;
    }
    if ((mods & 0x04) && !(input.held_modifiers & alt_bit)) {
      synthetic |= 0x4;
    }
  }
  auto& state = key_states[id];
  if (state.pressed) {
    if (!release) {
      return; // the client's own auto-repeat: the engine repeats by itself
    }
    state.pressed = false;
    keys.erase(std::remove(keys.begin(), keys.end(), id), keys.end());
  } else {
    if (release) {
      return;
    }
    if (permits(input, permission::host) && input.held_modifiers == 7 && apply_shortcut(vk) > 0) {
      return;
    }
    state.extra_flag = (mods & 0x10) != 0;
    cancel_key_repeat();
    if (config::input.key_repeat_delay.count() >= 1) {
      schedule_key_repeat(config::input.key_repeat_delay, input.weak_from_this(), vk, flags,
                          synthetic);
    }
    state.pressed = true;
    keys.push_back(id);
  }
  send_key_and_modifiers(vk, release, flags, synthetic, state.extra_flag);
  if (const auto group = group_of(vk)) {
    if (!release) {
      input.held_modifiers |= group->bit;
    } else if (!holds(input, group->keys[0]) && !holds(input, group->keys[1]) &&
               !holds(input, group->keys[2])) {
      input.held_modifiers &= ~group->bit;
    }
  }
}

void inject_text(input_t& input, const char* utf8, int size) {
  if (!config::input.keyboard || !desktop_keyboard_permitted(input.permissions.load())) {
    return;
  }
  if (tallowfen_blocks(input) || host_priority_blocks(input) || !confined_keys_allowed(input)) {
    return;
  }
  platf::unicode(raw_input(), utf8, size);
}

void reset_keyboard_state() {
  cancel_key_repeat();
  key_states.clear();
}

} // namespace input

namespace input {

namespace {

// The release of a key the host has down, under the code its binding maps it to.
void release_key(std::uint32_t id, key_press_state_t& state) {
  emit(map_keycode(vk_from_kpid(id)), true, flags_from_kpid(id), state.extra_flag);
  state.pressed = false;
}

} // namespace

void release_desktop_keys(input_t& input) {
  for (auto id : input.pressed_keys) {
    const auto found = key_states.find(id);
    if (found == key_states.end() || !found->second.pressed) {
      continue;
    }
    release_key(id, found->second);
  }
  input.pressed_keys.clear();
  input.held_modifiers = 0;
  input.held_modifier_keys = 0;
}

void reset_keyboard_keys() {
  // Whoever pressed them: the clients' own lists stay, and their later releases send nothing.
  for (auto& [id, state] : key_states) {
    if (state.pressed) {
      release_key(id, state);
    }
  }
}

} // namespace input

namespace input {

void reset_pointer_state(); // input_pointer.cpp

void reset_injection_state() {
  reset_keyboard_state();
  reset_pointer_state();
}

} // namespace input
