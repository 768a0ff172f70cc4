// The gamepad half of the input handler: slots, states with merging, combinations, the
// tools bar's navigation, mouse emulation and the host's motion requests.
#include "kp_input/handler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kp_input::handler {

using gamepad::GamepadSlot;
using gamepad::button_flags;
namespace button = gamepad::button;
namespace flag = gamepad::flag;
namespace ev = gs_input::stream;

namespace {

constexpr std::uint32_t long_press_ms = 751; // Start held longer than 750 ms
constexpr std::uint32_t mouse_emulation_period_ms = 50;

bool same_guid(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string hex4(std::uint16_t v) {
  char s[8];
  std::snprintf(s, sizeof s, "%04x", unsigned(v));
  return s;
}

void push(Platform& p, Action::Tag tag, std::uint8_t payload = 0) { p.actions.push_back({tag, payload}); }

} // namespace

GamepadSlot* InputHandler::slot_by_device(std::int32_t device_id) {
  if (device_id == 0) {
    return nullptr;
  }
  for (auto& s : slots_) {
    if (s.device && s.device_id == device_id) {
      return &s;
    }
  }
  return nullptr;
}

gamepad::GamepadDevice* InputHandler::device_for_controller(std::uint16_t number) {
  for (auto& s : slots_) {
    if (s.device && s.controller_number == number) {
      return s.device.get();
    }
  }
  return nullptr;
}

void InputHandler::handle_controller_device_added(Platform& platform, std::int32_t device_id,
                                                  const gamepad::GamepadInfo& info,
                                                  std::unique_ptr<gamepad::GamepadDevice> device) {
  if (device_id == 0 || slot_by_device(device_id)) {
    log(Level::Warn, "Received duplicate add event for controller id: " + std::to_string(device_id));
    return;
  }
  auto free = std::find_if(slots_.begin(), slots_.end(), [](const GamepadSlot& s) { return !s.device; });
  if (free == slots_.end()) {
    log(Level::Error, "No open gamepad slots found!");
    return;
  }
  for (const auto& ignored : config_.ignore_device_guids) {
    if (same_guid(ignored, info.guid)) {
      log(Level::Info, "Skipping ignored device with GUID: " + info.guid);
      return;
    }
  }
  const auto index = std::size_t(free - slots_.begin());
  const std::uint16_t number = config_.multi_controller ? std::uint16_t(index) : 0;
  if (config_.multi_controller) {
    device->set_player_index(std::int32_t(index));
  }
  GamepadSlot& slot = *free;
  slot = GamepadSlot{};
  slot.device = std::move(device);
  slot.device_id = device_id;
  slot.controller_number = number;
  slot.gamepad_kind = info.gamepad_kind;
  log(Level::Info, "Gamepad " + std::to_string(index) + " (player " + std::to_string(number) +
                       ") is: " + info.name + " (VID/PID: 0x" + hex4(info.vendor_id) + "/0x" +
                       hex4(info.product_id) + ") (rumble: " + (info.rumble ? "true" : "false") +
                       ", trigger rumble: " + (info.trigger_rumble ? "true" : "false") + ") (" +
                       info.guid + ")");
  if (config_.multi_controller) {
    active_mask_ |= 1u << number;
  }
  const std::uint8_t type = gamepad::arrival_type(info.gamepad_kind, info.vendor_id, info.product_id);
  slot.misc_emulation = type == 2 && !info.has_touchpad_press;
  const auto caps = gamepad::arrival_capabilities(info);
  platform.send(ev::GamepadArrivalEvent{std::uint8_t(number), type, caps.capabilities,
                                        caps.supported_buttons, std::uint16_t(active_mask_)});
  if (info.initial_battery_class != 0) {
    const auto b = gamepad::battery_for_class(info.initial_battery_class);
    platform.send(ev::GamepadBatteryEvent{std::uint8_t(number), b.state, b.percentage});
  }
}

void InputHandler::handle_controller_device_removed(Platform& platform, std::int32_t device_id) {
  GamepadSlot* slot = slot_by_device(device_id);
  if (!slot) {
    return;
  }
  if (slot->mouse_emulation_timer != 0) {
    push(platform, Action::Tag::MouseEmulation, 0);
    remove_timer(slot->mouse_emulation_timer);
    slot->mouse_emulation_timer = 0;
  }
  slot->device.reset();
  if (config_.multi_controller) {
    active_mask_ &= ~(1u << slot->controller_number);
  }
  log(Level::Info, "Gamepad " + std::to_string(slot->controller_number) + " is gone");
  send_zero_state(platform, *slot);
  *slot = GamepadSlot{};
}

void InputHandler::send_zero_state(Platform& platform, const GamepadSlot& slot) {
  ev::GamepadStateEvent e;
  e.controller = std::uint8_t(slot.controller_number);
  e.active_mask = std::uint16_t(active_mask_);
  platform.send(e);
}

void InputHandler::send_neutral_states(Platform& platform) {
  for (const GamepadSlot& slot : slots_) {
    if (slot.device) {
      send_zero_state(platform, slot);
    }
  }
}

void InputHandler::handle_controller_axis_event(
    Platform& platform, std::int32_t device_id,
    std::span<const std::pair<std::uint8_t, std::int16_t>> updates) {
  GamepadSlot* slot = slot_by_device(device_id);
  if (!slot) {
    return;
  }
  auto up_positive = [](std::int16_t v) { return std::int16_t(-std::max<std::int32_t>(v, -32767)); };
  auto trigger = [](std::int16_t v) { return std::uint8_t(std::clamp(v * 255 / 32767, 0, 255)); };
  bool changed = false;
  auto store = [&changed](auto& field, auto value) {
    changed = changed || field != value;
    field = value;
  };
  for (const auto& [kind, value] : updates.first(std::min<std::size_t>(updates.size(), 6))) {
    switch (kind) {
    case 0: store(slot->left_x, value); break;
    case 1: store(slot->left_y, up_positive(value)); break;
    case 2: store(slot->right_x, value); break;
    case 3: store(slot->right_y, up_positive(value)); break;
    case 4: store(slot->left_trigger, trigger(value)); break;
    case 5: store(slot->right_trigger, trigger(value)); break;
    default:
      log(Level::Info, "Unhandled controller axis: " + std::to_string(kind));
      return;
    }
  }
  if (changed && slot->mouse_emulation_timer == 0 && !tools_own_gamepad_) {
    send_gamepad_state(platform, std::size_t(slot - slots_.data()));
  }
}

void InputHandler::tools_button(Platform& platform, GamepadSlot& slot, std::uint32_t index,
                                bool pressed) {
  const std::uint32_t f = button_flags[index];
  if (pressed) {
    slot.buttons |= f;
    if (slot.buttons == flag::tools_combo) {
      push(platform, Action::Tag::Tool, std::uint8_t(ToolKey::Toggle));
      return;
    }
    std::optional<std::uint8_t> nav;
    switch (index) {
    case button::a: nav = 4; break;
    case button::b: nav = 5; break;
    case button::up: nav = 2; break;
    case button::down: nav = 3; break;
    case button::left: nav = 0; break;
    case button::right: nav = 1; break;
    default: break;
    }
    if (nav) {
      push(platform, Action::Tag::ToolsNav, *nav);
    }
  } else {
    slot.buttons &= ~f;
    if (slot.buttons == flag::tools_combo) {
      push(platform, Action::Tag::Tool, std::uint8_t(ToolKey::Toggle));
    }
  }
}

void InputHandler::handle_controller_button_event(Platform& platform, std::int32_t device_id,
                                                  std::uint32_t index, bool pressed) {
  if (index > 20) {
    log(Level::Warn, "No mapping for gamepad button: " + std::to_string(index));
    return;
  }
  GamepadSlot* slot = slot_by_device(device_id);
  if (!slot) {
    return;
  }
  if (config_.swap_face_buttons && index <= 3) {
    index ^= 1; // A<->B, X<->Y
  }
  if (tools_own_gamepad_) {
    tools_button(platform, *slot, index, pressed);
    return;
  }
  const std::size_t slot_index = std::size_t(slot - slots_.data());
  const std::uint32_t f = button_flags[index];
  const bool emulating = slot->mouse_emulation_timer != 0;
  auto mouse_button = [&](std::uint8_t b, bool down) {
    platform.send(ev::MouseButtonEvent{b, std::uint8_t(down ? 0 : 1)});
  };
  // Mouse buttons of the emulated mouse: left, right, middle, then the two side buttons.
  auto emulated_button = [](std::uint32_t i) -> std::optional<std::uint8_t> {
    switch (i) {
    case button::a: return 1;
    case button::b: return 3;
    case button::x: return 2;
    case button::left_shoulder: return 4;
    case button::right_shoulder: return 5;
    default: return std::nullopt;
    }
  };
  if (pressed) {
    slot->buttons |= f;
    if (index == button::start) {
      slot->start_pressed_at = now_ms();
    } else if (emulating) {
      if (auto b = emulated_button(index)) {
        mouse_button(*b, true);
      } else if (index == button::up) {
        platform.send(ev::ScrollEvent{120});
      } else if (index == button::down) {
        platform.send(ev::ScrollEvent{-120});
      } else if (index == button::left) {
        platform.send(ev::HScrollEvent{-120});
      } else if (index == button::right) {
        platform.send(ev::HScrollEvent{120});
      }
    }
  } else {
    slot->buttons &= ~f;
    if (index == button::start && now_ms() - slot->start_pressed_at >= long_press_ms) {
      if (slot->mouse_emulation_timer != 0) {
        remove_timer(slot->mouse_emulation_timer);
        slot->mouse_emulation_timer = 0;
        log(Level::Info, "Mouse emulation deactivated");
        push(platform, Action::Tag::MouseEmulation, 0);
      } else if (config_.gamepad_mouse_emulation) {
        send_gamepad_state(platform, slot_index); // the host sees Start come up first
        slot->mouse_emulation_timer =
            add_timer(now_ms(), mouse_emulation_period_ms, 0, slot_index);
        log(Level::Info, "Mouse emulation active");
        push(platform, Action::Tag::MouseEmulation, 1);
      }
    } else if (emulating) {
      if (auto b = emulated_button(index)) {
        mouse_button(*b, false);
      }
    }
  }

  const std::uint32_t held = slot->buttons;
  bool combo = false;
  if (held == flag::quit_combo && !config_.no_gamepad_quit) {
    log(Level::Info, "Detected quit gamepad button combo");
    push(platform, Action::Tag::Quit);
    combo = true;
  } else if (held == flag::stats_combo) {
    log(Level::Info, "Detected stats toggle gamepad combo");
    push(platform, Action::Tag::ToggleStats);
    combo = true;
  } else if (held == flag::tools_combo && tools_combo_enabled_) {
    log(Level::Info, "Detected tools gamepad combo");
    push(platform, Action::Tag::Tool, std::uint8_t(ToolKey::Toggle));
    combo = true;
  }
  if (combo) {
    send_zero_state(platform, *slot); // the host never sees the combination's buttons held
    return;
  }
  if (slot->mouse_emulation_timer == 0) {
    send_gamepad_state(platform, slot_index);
  }
}

void InputHandler::send_gamepad_state(Platform& platform, std::size_t slot_index) {
  GamepadSlot& slot = slots_[slot_index];
  std::uint32_t buttons = slot.buttons;
  if (slot.misc_emulation) {
    if (buttons == flag::guide_back) {
      buttons = flag::misc;
      slot.misc_latched = true;
    } else if (slot.misc_latched) {
      slot.misc_latched = false;
      buttons &= ~flag::misc;
    }
  }
  ev::GamepadStateEvent e;
  e.controller = std::uint8_t(slot.controller_number);
  e.active_mask = std::uint16_t(active_mask_);
  if (config_.multi_controller) {
    e.button_flags = buttons;
    e.left_trigger = slot.left_trigger;
    e.right_trigger = slot.right_trigger;
    e.left_x = slot.left_x;
    e.left_y = slot.left_y;
    e.right_x = slot.right_x;
    e.right_y = slot.right_y;
  } else {
    // One controller for every pad: buttons ORed, the strongest trigger and stick win.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const GamepadSlot& s = slots_[i];
      if (s.controller_number != slot.controller_number) {
        continue;
      }
      e.button_flags |= i == slot_index ? buttons : s.buttons;
      e.left_trigger = std::max(e.left_trigger, s.left_trigger);
      e.right_trigger = std::max(e.right_trigger, s.right_trigger);
      auto stronger = [](std::int16_t x, std::int16_t y, std::int16_t rx, std::int16_t ry) {
        return std::abs(x) > std::abs(rx) || std::abs(y) > std::abs(ry);
      };
      if (stronger(s.left_x, s.left_y, e.left_x, e.left_y)) {
        e.left_x = s.left_x;
        e.left_y = s.left_y;
      }
      if (stronger(s.right_x, s.right_y, e.right_x, e.right_y)) {
        e.right_x = s.right_x;
        e.right_y = s.right_y;
      }
    }
  }
  platform.send(e);
}

void InputHandler::mouse_emulation_tick(Platform& platform, std::size_t slot_index) {
  const GamepadSlot& s = slots_[slot_index];
  const bool left = std::abs(s.left_x) + std::abs(s.left_y) > std::abs(s.right_x) + std::abs(s.right_y);
  const double x = left ? s.left_x : s.right_x;
  const double y = -double(left ? s.left_y : s.right_y); // down is positive on the host
  auto delta = [](double a) {
    const double d = std::pow(a / 32766.0 * 4.0, 3);
    return std::abs(d) > 2 ? d - std::copysign(2.0, d) : 0.0;
  };
  const double dx = delta(x), dy = delta(y);
  if (dx == 0 && dy == 0) {
    return;
  }
  platform.send(ev::MouseMoveEvent{std::int16_t(std::trunc(dx)), std::int16_t(std::trunc(dy))});
}

void InputHandler::set_motion_event_state(std::uint16_t number, std::uint8_t type,
                                          std::uint16_t rate) {
  if (number >= gamepad::slot_count || (!config_.multi_controller && number != 0)) {
    return;
  }
  if (config_.sensor_report_rate_limit_hz && *config_.sensor_report_rate_limit_hz < rate) {
    rate = *config_.sensor_report_rate_limit_hz;
    log(Level::Warn,
        "Sensor report rate limited to " + std::to_string(rate) + " Hz by environment variable");
  }
  GamepadSlot& slot = slots_[number];
  if (!slot.device) {
    return;
  }
  const std::uint32_t interval = rate == 0 ? 0 : 1000u / rate;
  if (type == 2) {
    slot.gyro_interval = interval;
  } else if (type == 1) {
    slot.accel_interval = interval;
  } else {
    return;
  }
  slot.device->set_sensor_enabled(type == 2, rate != 0);
}

} // namespace kp_input::handler
