#include "input/input_gamepad.h"

#include <chrono>

#include "config/config.h"
#include "core/byte_order.h"
#include "core/globals.h"
#include "core/logging.h"
#include "input/input_pad_identity.h"

namespace input {

namespace {

constexpr std::uint32_t back_bit = 0x0020;
constexpr std::uint32_t guide_bit = 0x0400;
constexpr std::uint32_t misc_bit = 0x200000;
// How long the guide press that stands for a long back press lasts.
constexpr std::chrono::milliseconds guide_press{100};

bool gamepad_allowed(const input_t& input) {
  return gamepads_enabled() && permits(input, permission::gamepad);
}

void send(input_t& input, int n) {
  auto& pad = input.gamepads[static_cast<std::size_t>(n)];
  platf::gamepad_update(raw_input(), pad.id, pad.last_state);
}

// Back held long enough: the host sees back released and a short guide press instead. The
// guide release is a task of its own, so the worker never sleeps through the press.
void back_timeout(const std::shared_ptr<input_t>& input, int n) {
  auto& pad = input->gamepads[static_cast<std::size_t>(n)];
  pad.back_timeout_task.reset();
  if (pad.id < 0) {
    return;
  }
  pad.back_button_state = 2;
  pad.last_state.buttonFlags &= ~back_bit;
  send(*input, n);
  pad.last_state.buttonFlags |= guide_bit;
  send(*input, n);
  if (pad.guide_release_task) {
    task_pool.cancel(*pad.guide_release_task);
  }
  auto release = task_pool.pushDelayed(
      [input, n] {
        auto& held = input->gamepads[static_cast<std::size_t>(n)];
        held.guide_release_task.reset();
        if (held.id >= 0) {
          held.last_state.buttonFlags &= ~guide_bit;
          send(*input, n);
        }
      },
      guide_press);
  pad.guide_release_task = release.task_id;
}

gamepad_t* slotted_gamepad(input_t& input, int n) {
  if (n < 0 || n >= static_cast<int>(input.gamepads.size())) {
    return nullptr;
  }
  auto& pad = input.gamepads[static_cast<std::size_t>(n)];
  return pad.id >= 0 ? &pad : nullptr;
}

} // namespace

std::int32_t alloc_id(std::uint32_t& slots, std::optional<std::int32_t> preferred) {
  const auto count = static_cast<std::int32_t>(max_gamepads);
  std::int32_t slot = -1;
  if (preferred && *preferred >= 0 && *preferred < count && !(slots >> *preferred & 1u)) {
    slot = *preferred;
  } else {
    for (std::int32_t s = 0; s < count; ++s) {
      if (!(slots >> s & 1u)) {
        slot = s;
        break;
      }
    }
  }
  if (slot >= 0) {
    slots |= 1u << slot;
  }
  return slot;
}

void free_gamepad(platf::input_raw_t* raw, std::int32_t slot) {
  platf::gamepad_update(raw, slot, {});
  platf::free_gamepad(raw, slot);
  free_gamepad_slot(slot);
}

std::int32_t alloc_gamepad(input_t& input, int n, const platf::gamepad_arrival_t& arrival) {
  if (n < 0 || n >= static_cast<int>(max_gamepads) ||
      n >= static_cast<int>(input.gamepads.size())) {
    TF_LOG(warning) << "ControllerNumber out of range [" << n << "]";
    return -1;
  }
  auto& pad = input.gamepads[static_cast<std::size_t>(n)];
  const platf::gamepad_id_t id{pad.id, static_cast<std::uint8_t>(n)};
  if (pad.id >= 0) {
    if (platf::rebind_gamepad(raw_input(), id, input.feedback_queue) == 0) {
      TF_LOG(info) << "Rebound retained controller feedback after arrival [" << n << "]";
      return pad.id;
    }
    TF_LOG(warning) << "Failed to rebind retained controller [" << n << "]";
    return -1;
  }
  if (guest_gamepad_limit_reached(input)) {
    TF_LOG(warning) << "Guest already has " << max_guest_gamepads
                    << " virtual gamepads; ignoring controller [" << n << "]";
    return -1;
  }
  const auto seed = vpad::device_seed(input.device_key, static_cast<std::uint8_t>(n));
  const auto slot = claim_gamepad_slot(vpad::slot_memory().preferred(seed));
  if (!slot) {
    return -1;
  }
  auto seeded = arrival;
  seeded.deviceSeed = seed;
  if (platf::alloc_gamepad(raw_input(), {*slot, static_cast<std::uint8_t>(n)}, seeded,
                           input.feedback_queue) != 0) {
    free_gamepad_slot(*slot);
    return -1;
  }
  vpad::slot_memory().remember(seed, *slot);
  pad.id = *slot;
  return *slot;
}

void handle_controller_arrival(input_t& input, const std::uint8_t* p) {
  if (!gamepad_allowed(input)) {
    return;
  }
  platf::gamepad_arrival_t arrival;
  arrival.type = p[9];
  arrival.capabilities = byte_order::load_le16(p + 10);
  arrival.supportedButtonFlags = byte_order::load_le32(p + 12);
  alloc_gamepad(input, p[8], arrival);
}

void handle_controller(input_t& input, const std::uint8_t* p) {
  if (!gamepad_allowed(input)) {
    return;
  }
  const int n = byte_order::load_le<std::int16_t>(p + 10);
  if (n < 0 || n >= static_cast<int>(max_gamepads) ||
      n >= static_cast<int>(input.gamepads.size())) {
    TF_LOG(warning) << "ControllerNumber out of range [" << n << "]";
    return;
  }
  auto& pad = input.gamepads[static_cast<std::size_t>(n)];
  const bool present =
      (static_cast<std::uint16_t>(byte_order::load_le<std::int16_t>(p + 12)) >> n & 1u) != 0;
  if (present && pad.id < 0) {
    if (alloc_gamepad(input, n, {}) < 0) {
      return;
    }
  } else if (!present && pad.id >= 0) {
    for (auto* task : {&pad.back_timeout_task, &pad.guide_release_task}) {
      if (*task) {
        task_pool.cancel(**task);
        task->reset();
      }
    }
    input::free_gamepad(raw_input(), pad.id);
    pad.id = -1;
    return;
  }
  if (pad.id < 0) {
    TF_LOG(warning) << "ControllerNumber [" << n << "] not allocated";
    return;
  }

  platf::gamepad_state_t state;
  state.buttonFlags =
      std::uint32_t{byte_order::load_le16(p + 30)} << 16 | byte_order::load_le16(p + 16);
  state.leftTrigger = p[18];
  state.rightTrigger = p[19];
  state.leftStickX = byte_order::load_le<std::int16_t>(p + 20);
  state.leftStickY = byte_order::load_le<std::int16_t>(p + 22);
  state.rightStickX = byte_order::load_le<std::int16_t>(p + 24);
  state.rightStickY = byte_order::load_le<std::int16_t>(p + 26);
  const bool host = !is_guest(input);
  if (!host) {
    state.buttonFlags &= ~(guide_bit | misc_bit);
  }

  const bool client_back = (state.buttonFlags & back_bit) != 0;
  if (pad.back_button_state == 1) {
    state.buttonFlags |= back_bit;
    if (client_back) {
      pad.back_button_state = 0;
    }
  } else if (pad.back_button_state == 2) {
    state.buttonFlags &= ~back_bit;
    if (!client_back) {
      pad.back_button_state = 0;
    }
  }

  if (pad.guide_release_task) {
    state.buttonFlags |= guide_bit; // the stand-in guide press lasts its full time
  }

  const bool back_now = (state.buttonFlags & back_bit) != 0;
  if (back_now != ((pad.last_state.buttonFlags & back_bit) != 0)) {
    if (!back_now) {
      if (pad.back_timeout_task) {
        task_pool.cancel(*pad.back_timeout_task);
        pad.back_timeout_task.reset();
      }
    } else if (host && config::input.back_button_timeout.count() >= 0) {
      auto self = input.shared_from_this();
      auto timer = task_pool.pushDelayed([self, n] { back_timeout(self, n); },
                                         config::input.back_button_timeout);
      pad.back_timeout_task = timer.task_id;
    }
  }
  platf::gamepad_update(raw_input(), pad.id, state);
  pad.last_state = state;
}

void handle_controller_extension(input_t& input, const std::uint8_t* p, std::uint32_t type) {
  if (!gamepad_allowed(input)) {
    return;
  }
  const int n = p[8];
  if (n >= static_cast<int>(max_gamepads)) {
    TF_LOG(warning) << "ControllerNumber out of range [" << n << "]";
    return;
  }
  auto* pad = slotted_gamepad(input, n);
  if (!pad) {
    TF_LOG(warning) << "ControllerNumber [" << n << "] not allocated";
    return;
  }
  const platf::gamepad_id_t id{pad->id, static_cast<std::uint8_t>(n)};
  if (type == packet_type::controller_touch) {
    platf::gamepad_touch(
        raw_input(), {id, p[9], byte_order::load_le32(p + 12), from_clamped_netfloat(p + 16, 0, 1),
                      from_clamped_netfloat(p + 20, 0, 1), from_clamped_netfloat(p + 24, 0, 1)});
  } else if (type == packet_type::controller_motion) {
    platf::gamepad_motion(raw_input(), {id, p[9], from_netfloat(p + 12), from_netfloat(p + 16),
                                        from_netfloat(p + 20)});
  } else {
    platf::gamepad_battery(raw_input(), {id, p[9], p[10]});
  }
}

} // namespace input
