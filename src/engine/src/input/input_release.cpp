// Letting go of what a client holds: the host has one keyboard, one mouse and one set of
// gamepad slots, so a client that leaves or loses a right must not leave anything down. Also
// the keyboard gamepad's life: made on a client's first mapped key, freed on release.
#include <utility>

#include "core/globals.h"
#include "input/input_context.h"
#include "input/input_gamepad.h"
#include "core/logging.h"

namespace input {

namespace {

void cancel_task(std::optional<task_pool_util::task_id_t>& task) {
  if (task) {
    task_pool.cancel(*task);
    task.reset();
  }
}

// Neutral state, platform free and slot bit, on the input worker: an entry may die with its
// context on any thread, and the platform's gamepad table is only touched there.
void free_slot_on_worker(std::int32_t slot) {
  if (slot >= 0) {
    dispatch_input_task([slot] { input::free_gamepad(raw_input(), slot); });
  }
}

// Frees the entry's gamepad now; run on the input worker.
void free_entry(gamepad_t& pad) {
  cancel_task(pad.back_timeout_task);
  cancel_task(pad.guide_release_task);
  if (pad.id >= 0) {
    input::free_gamepad(raw_input(), pad.id);
    pad.id = -1;
  }
  pad.back_button_state = 0;
  pad.last_state = {};
}

} // namespace

gamepad_t::gamepad_t(gamepad_t&& other) noexcept
    : last_state{other.last_state}, back_timeout_task{std::exchange(other.back_timeout_task, {})},
      id{std::exchange(other.id, -1)}, back_button_state{other.back_button_state},
      guide_release_task{std::exchange(other.guide_release_task, {})} {}

gamepad_t& gamepad_t::operator=(gamepad_t&& other) noexcept {
  if (this != &other) {
    free_slot_on_worker(std::exchange(id, -1));
    last_state = other.last_state;
    back_timeout_task = std::exchange(other.back_timeout_task, {});
    id = std::exchange(other.id, -1);
    back_button_state = other.back_button_state;
    guide_release_task = std::exchange(other.guide_release_task, {});
  }
  return *this;
}

gamepad_t::~gamepad_t() {
  free_slot_on_worker(id);
}

void destroy_client_gamepads(const std::shared_ptr<input_t>& input) {
  for (auto& pad : input->gamepads) {
    free_entry(pad);
  }
}

void reset_gamepads(input_t& input) {
  for (std::size_t i = 0; i < input.gamepads.size(); ++i) {
    auto& pad = input.gamepads[i];
    cancel_task(pad.back_timeout_task);
    cancel_task(pad.guide_release_task);
    if (pad.id >= 0) {
      platf::gamepad_update(raw_input(), pad.id, {});
      platf::gamepad_touch_t lift;
      lift.id = {pad.id, static_cast<std::uint8_t>(i)};
      lift.eventType = 7; // every contact
      platf::gamepad_touch(raw_input(), lift);
    }
    pad.back_button_state = 0;
    pad.last_state = {};
  }
}

void reset_input_state(const std::shared_ptr<input_t>& input) {
  // The pointer release also ends touch and pen contacts: a leaving client's contact would
  // otherwise stay down on its touch screen or pen tablet.
  release_pointer_input(*input);
  release_desktop_keys(*input);
  reset_gamepads(*input);
  release_kbm_gamepad(input);
}

void reset(std::shared_ptr<input_t>& input) {
  if (!input) {
    return;
  }
  // Cancelled on the worker, which owns the repeat and the waiting left release; immediate
  // tasks run ahead of delayed ones, so neither fires in between.
  dispatch_input_task([input] {
    cancel_key_repeat();
    flush_left_release(*input);
    reset_input_state(input);
  });
}

void refresh_virtual_input() {
  dispatch_input_task([] {
    auto* raw = raw_input();
    if (!raw) {
      return;
    }
    cancel_key_repeat();
    reset_mouse_buttons();
    reset_keyboard_keys();
    platf::refresh_keyboard(raw);
    platf::refresh_mouse(raw);
  });
}

bool alloc_kbm_gamepad(input_t& input) {
  auto& pad = input.keyboard_gamepad;
  if (pad.id >= 0) {
    return true;
  }
  if (input.keyboard_gamepad_unavailable) {
    return false;
  }
  if (guest_gamepad_limit_reached(input)) {
    return false; // not unavailable: it may come once one of the guest's gamepads goes
  }
  const auto slot = claim_gamepad_slot();
  if (!slot) {
    TF_LOG(warning) << "No free gamepad slot for the keyboard gamepad";
    input.keyboard_gamepad_unavailable = true;
    return false;
  }
  platf::gamepad_arrival_t arrival;
  arrival.type = 1; // Xbox
  // Its feedback goes to the context's own mailbox, which nobody forwards.
  const auto queue = input.kbm_mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  if (platf::alloc_gamepad(raw_input(), {*slot, 0}, arrival, queue) != 0) {
    TF_LOG(warning) << "Failed to create the keyboard gamepad";
    free_gamepad_slot(*slot);
    input.keyboard_gamepad_unavailable = true;
    return false;
  }
  TF_LOG(info) << "Created keyboard gamepad [" << *slot << ']';
  pad.id = *slot;
  return true;
}

void submit_kbm_gamepad(input_t& input) {
  if (!input.kbm_translator || input.keyboard_gamepad.id < 0) {
    return;
  }
  auto state = input.kbm_translator->state();
  if (is_guest(input)) {
    state.buttonFlags &= 0xFFDFFBFFu; // no guide (0x400), no misc (0x200000)
  }
  platf::gamepad_update(raw_input(), input.keyboard_gamepad.id, state);
  input.keyboard_gamepad.last_state = state;
}

void release_kbm_gamepad(const std::shared_ptr<input_t>& input) {
  if (input->kbm_translator) {
    input->kbm_translator->reset();
  }
  auto& pad = input->keyboard_gamepad;
  if (pad.id >= 0) {
    TF_LOG(info) << "Removing keyboard gamepad [" << pad.id << ']';
  }
  free_entry(pad);
  input->keyboard_gamepad_unavailable = false;
}

} // namespace input
