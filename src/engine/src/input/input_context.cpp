// The per-client context's small helpers, the engine-wide gamepad slots and permissions.
#include "input/input_context.h"

#include <utility>

#include "config/config.h"
#include "core/globals.h"
#include "core/logging.h"
#include "core/utility.h"

namespace input {

namespace {

// Engine-wide virtual gamepad slots, bit n for slot n. Atomic because a context's last
// holder (and so a gamepad entry's destructor) may be on any thread.
std::atomic<std::uint32_t> gamepad_slots{0};

} // namespace

bool gamepads_enabled() {
  return config::input.controller && config::input.gamepad_driver != "none";
}

void dispatch_input_task(std::function<void()> fn) {
  if (task_pool.running()) {
    task_pool.push(std::move(fn));
  } else {
    fn();
  }
}

void free_gamepad_slot(std::int32_t slot) {
  if (slot >= 0 && slot < static_cast<std::int32_t>(max_gamepads)) {
    gamepad_slots.fetch_and(~(1u << slot));
  }
}

std::optional<std::int32_t> claim_gamepad_slot(std::optional<std::int32_t> preferred) {
  auto slots = gamepad_slots.load();
  for (;;) {
    auto next = slots;
    const auto slot = alloc_id(next, preferred);
    if (slot < 0) {
      return std::nullopt;
    }
    if (gamepad_slots.compare_exchange_weak(slots, next)) {
      return slot;
    }
  }
}

std::uint32_t normalize_permissions(std::uint32_t word) {
  constexpr auto overlay = permission::point | permission::draw;
  return (word & overlay) == overlay ? word & 0x3FF : word & 0xFF;
}

bool permits(const input_t& input, std::uint32_t mask) {
  return (input.permissions.load() & mask) == mask;
}

bool is_guest(const input_t& input) {
  return !(input.permissions.load() & permission::host);
}

void set_permissions(const std::shared_ptr<input_t>& input, std::uint32_t bits) {
  if (!input) {
    return;
  }
  const auto word = normalize_permissions(bits);
  const auto old_word = input->permissions.exchange(word);
  if (old_word == word) {
    return;
  }
  TF_LOG(info) << "Input permissions changed from 0x"
               << util::hex(std::uint32_t{old_word}).to_string_view() << " to 0x"
               << util::hex(std::uint32_t{word}).to_string_view();
  dispatch_input_task([input, old_word, word] { apply_permission_change(input, old_word, word); });
}

void apply_permission_change(const std::shared_ptr<input_t>& input, std::uint32_t old_word,
                             std::uint32_t new_word) {
  const auto lost = [&](std::uint32_t bit) { return (old_word & bit) && !(new_word & bit); };
  if (desktop_keyboard_permitted(old_word) && !desktop_keyboard_permitted(new_word)) {
    release_desktop_keys(*input);
  }
  if (lost(permission::keyboard_as_controller)) {
    release_kbm_gamepad(input);
  }
  if (lost(permission::mouse)) {
    release_pointer_input(*input);
  }
  if (lost(permission::gamepad)) {
    destroy_client_gamepads(input);
  }
}

} // namespace input
