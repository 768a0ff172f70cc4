#include "vhid/macos/gamepad.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "config/config.h"
#include "input/input_pad_identity.h"
#include "core/logging.h"
#include "core/thread_safe.h"

namespace platf::morrowdeck {

namespace {

using ovk::GamepadButton;

bool report(gamepad_context_t& gamepad, const char* what, const ovk::OperationStatus& status) {
  if (status.ok()) {
    return true;
  }
  TF_LOG(warning) << what << ": " << status.message();
  if (status.code() == ovk::ErrorCode::unavailable || status.code() == ovk::ErrorCode::closed) {
    gamepad.unavailable = true;
  }
  return false;
}

// The live gamepad of a slot, or null for a bad, empty or unreachable slot.
gamepad_context_t* live(gamepad_table_t& table, int slot) {
  if (slot < 0 || slot >= gamepad_slot_count) {
    return nullptr;
  }
  auto& gamepad = table.slots[static_cast<std::size_t>(slot)];
  if (!gamepad || !gamepad->adapter || !gamepad->adapter->gamepad() || gamepad->unavailable) {
    return nullptr;
  }
  return gamepad.get();
}

float stick(std::int16_t v) {
  return v < 0 ? std::max(static_cast<float>(v) / 32768.0f, -1.0f)
               : std::min(static_cast<float>(v) / 32767.0f, 1.0f);
}

void request_motion(gamepad_context_t& gamepad, std::uint8_t controller_number) {
  for (std::uint8_t type : {std::uint8_t{1}, std::uint8_t{2}}) {
    gamepad_feedback_msg_t message;
    message.type = gamepad_feedback_e::motion_event_state;
    message.controllerNumber = controller_number;
    message.data.motion_event_state.reportRate = 100;
    message.data.motion_event_state.motionType = type;
    raise_feedback(gamepad, message);
  }
}

std::string hex_mac_tail(std::initializer_list<unsigned> bytes, const char* prefix) {
  std::string text = prefix;
  char part[4];
  for (unsigned b : bytes) {
    std::snprintf(part, sizeof part, ":%02x", b & 0xFF);
    text += part;
  }
  return text;
}

} // namespace

const std::array<gamepad_kind_t, 7>& gamepad_kinds() {
  static const std::array<gamepad_kind_t, 7> kinds{{
      {"generic", &ovk::profiles::generic_gamepad, ovk::GamepadProfileKind::generic},
      {"x360", &ovk::profiles::xbox_360, ovk::GamepadProfileKind::xbox_360},
      {"xone", &ovk::profiles::xbox_one, ovk::GamepadProfileKind::xbox_one},
      {"xseries", &ovk::profiles::xbox_series, ovk::GamepadProfileKind::xbox_series},
      {"ds4", &ovk::profiles::dualshock4, ovk::GamepadProfileKind::dualshock4},
      {"ds5", &ovk::profiles::dualsense, ovk::GamepadProfileKind::dualsense},
      {"switch", &ovk::profiles::switch_pro, ovk::GamepadProfileKind::switch_pro},
  }};
  return kinds;
}

const gamepad_kind_t& profile_for_name(std::string_view name) {
  for (const auto& kind : gamepad_kinds()) {
    if (kind.name == name) {
      return kind;
    }
  }
  return gamepad_kinds()[3];
}

bool configured_gamepad_supports_touchpad() {
  const auto& option = config::input.gamepad;
  if (option == "auto") {
    return true;
  }
  return ovk::gamepad_profile_support(profile_for_name(option).factory()).touchpad;
}

bool configured_gamepad_supports_controller_extensions() {
  const auto& option = config::input.gamepad;
  if (option == "auto") {
    return true;
  }
  const auto support = ovk::gamepad_profile_support(profile_for_name(option).factory());
  return support.motion || support.touchpad;
}

std::vector<supported_gamepad_t> static_supported_gamepads() {
  std::vector<supported_gamepad_t> list{{"auto", true, ""}};
  for (const auto& kind : gamepad_kinds()) {
    list.push_back({std::string{kind.name}, false, ""});
  }
  return list;
}

std::vector<supported_gamepad_t> supported_gamepads(const ovk::Runtime* runtime) {
  if (!runtime) {
    return static_supported_gamepads();
  }
  const bool offered = runtime->capabilities().supports_gamepad;
  const std::string reason = offered ? "" : "gamepads.morrowdeck-not-available";
  std::vector<supported_gamepad_t> list{{"auto", offered, reason}};
  for (const auto& kind : gamepad_kinds()) {
    list.push_back({std::string{kind.name}, offered, reason});
  }
  if (!offered) {
    for (const auto& entry : list) {
      TF_LOG(warning) << "Gamepad " << entry.name << " is disabled due to " << entry.reason;
    }
  }
  return list;
}

std::optional<gamepad_feedback_msg_t> feedback_filter_t::filter(std::uint8_t controller_number,
                                                                const ovk::GamepadOutput& out) {
  gamepad_feedback_msg_t message;
  message.controllerNumber = controller_number;
  const auto changed = [](auto& remembered, auto value) {
    if (remembered && *remembered == value) {
      return false;
    }
    remembered = value;
    return true;
  };
  switch (out.kind) {
  case ovk::GamepadOutputKind::rumble:
    if (!changed(rumble_, std::array<std::uint16_t, 2>{out.strong, out.weak})) {
      return std::nullopt;
    }
    message.type = gamepad_feedback_e::rumble;
    message.data.rumble = {out.strong, out.weak};
    return message;
  case ovk::GamepadOutputKind::trigger_rumble:
    if (!changed(trigger_rumble_,
                 std::array<std::uint16_t, 2>{out.left_trigger, out.right_trigger})) {
      return std::nullopt;
    }
    message.type = gamepad_feedback_e::rumble_triggers;
    message.data.rumble_triggers = {out.left_trigger, out.right_trigger};
    return message;
  case ovk::GamepadOutputKind::light:
    if (!changed(light_, std::array<std::uint8_t, 3>{out.red, out.green, out.blue})) {
      return std::nullopt;
    }
    message.type = gamepad_feedback_e::rgb_led;
    message.data.rgb_led = {out.red, out.green, out.blue};
    return message;
  case ovk::GamepadOutputKind::player_lights: {
    std::uint8_t solid = 0;
    std::uint8_t flashing = 0;
    for (int i = 0; i < 4; ++i) {
      solid |= out.player_lights[static_cast<std::size_t>(i)] ? 1u << i : 0u;
      flashing |= out.player_lights[static_cast<std::size_t>(i + 4)] ? 1u << i : 0u;
    }
    if (!changed(player_leds_, std::array<std::uint8_t, 2>{solid, flashing})) {
      return std::nullopt;
    }
    message.type = gamepad_feedback_e::player_leds;
    message.data.player_leds = {solid, flashing};
    return message;
  }
  case ovk::GamepadOutputKind::adaptive_triggers:
    message.type = gamepad_feedback_e::adaptive_triggers;
    message.data.adaptive_triggers.eventFlags = out.trigger_effect_flags;
    message.data.adaptive_triggers.leftType = out.left_trigger_mode;
    message.data.adaptive_triggers.rightType = out.right_trigger_mode;
    message.data.adaptive_triggers.left = out.left_trigger_parameters;
    message.data.adaptive_triggers.right = out.right_trigger_parameters;
    return message;
  default:
    return std::nullopt;
  }
}

void feedback_filter_t::reset() {
  rumble_.reset();
  trigger_rumble_.reset();
  light_.reset();
  player_leds_.reset();
}

ovk::GamepadState make_gamepad_state(const gamepad_state_t& in,
                                     const ovk::GamepadProfileSupport& support) {
  static constexpr std::pair<std::uint32_t, GamepadButton> map[] = {
      {0x1000, GamepadButton::a},
      {0x2000, GamepadButton::b},
      {0x4000, GamepadButton::x},
      {0x8000, GamepadButton::y},
      {0x0020, GamepadButton::back},
      {0x0010, GamepadButton::start},
      {0x0400, GamepadButton::guide},
      {0x0040, GamepadButton::left_thumb},
      {0x0080, GamepadButton::right_thumb},
      {0x0100, GamepadButton::left_shoulder},
      {0x0200, GamepadButton::right_shoulder},
      {0x0001, GamepadButton::dpad_up},
      {0x0002, GamepadButton::dpad_down},
      {0x0004, GamepadButton::dpad_left},
      {0x0008, GamepadButton::dpad_right},
  };
  ovk::GamepadState out;
  for (const auto& [bit, button] : map) {
    out.buttons.set(button, (in.buttonFlags & bit) != 0);
  }
  if (support.misc_button) {
    out.buttons.set(GamepadButton::misc, (in.buttonFlags & 0x200000) != 0);
  }
  if (support.touchpad_button) {
    const bool back_clicks = config::input.ds4_back_as_touchpad_click &&
                             configured_gamepad_supports_touchpad() &&
                             (in.buttonFlags & 0x0020) != 0;
    out.buttons.set(GamepadButton::touchpad_click, (in.buttonFlags & 0x100000) != 0 || back_clicks);
  }
  out.left_stick = {stick(in.leftStickX), stick(in.leftStickY)};
  out.right_stick = {stick(in.rightStickX), stick(in.rightStickY)};
  out.left_trigger = static_cast<float>(in.leftTrigger) / 255.0f;
  out.right_trigger = static_cast<float>(in.rightTrigger) / 255.0f;
  return out;
}

std::uint8_t battery_state(std::uint8_t client_state) {
  switch (client_state) {
  case 1:
    return 6;
  case 2:
    return 1;
  case 3:
    return 2;
  case 4:
    return 6;
  case 5:
    return 3;
  default:
    return 0;
  }
}

const gamepad_kind_t& choose_gamepad_kind(const gamepad_arrival_t& arrival) {
  const auto& option = config::input.gamepad;
  if (option != "auto") {
    return profile_for_name(option);
  }
  const char* line;
  std::string_view name;
  if (arrival.type == 1) {
    name = "xseries";
    line = "Gamepad will be Xbox Series controller (auto-selected by client-reported type)";
  } else if (arrival.type == 3) {
    name = "switch";
    line = "Gamepad will be Nintendo Switch Pro controller (auto-selected by client-reported type)";
  } else if (arrival.type == 2) {
    name = "ds5";
    line = "Gamepad will be DualSense controller (auto-selected by client-reported type)";
  } else if (config::input.motion_as_ds4 && (arrival.capabilities & 0x30) != 0) {
    name = "ds5";
    line = "Gamepad will be DualSense controller (auto-selected by motion sensor presence)";
  } else if (config::input.touchpad_as_ds4 && (arrival.capabilities & 0x08) != 0) {
    name = "ds5";
    line = "Gamepad will be DualSense controller (auto-selected by touchpad presence)";
  } else {
    name = "xseries";
    line = "Gamepad will be Xbox Series controller (default)";
  }
  TF_LOG(info) << line;
  return profile_for_name(name);
}

std::string gamepad_identity(const ovk::DeviceProfile& profile, std::int32_t slot,
                             std::uint64_t seed) {
  const bool playstation = profile.gamepad_kind == ovk::GamepadProfileKind::dualsense ||
                           profile.gamepad_kind == ovk::GamepadProfileKind::dualshock4;
  if (playstation) {
    if (seed != 0) {
      return vpad::mac_string(vpad::mac_address(seed));
    }
    if (!config::input.morrowdeck_randomize_mac) {
      return hex_mac_tail({0, 0, 0, static_cast<unsigned>(slot)}, "02:00");
    }
    std::random_device random{"/dev/urandom"};
    return hex_mac_tail({random(), random(), random(), random()}, "02:00");
  }
  if (seed != 0) {
    return vpad::instance_id(seed);
  }
  return "brindlow-gamepad-" + std::to_string(slot);
}

void raise_feedback(gamepad_context_t& gamepad, const gamepad_feedback_msg_t& message) {
  std::lock_guard lock(gamepad.lock);
  if (gamepad.feedback_queue) {
    gamepad.feedback_queue->raise(message);
  }
}

int alloc_gamepad(ovk::Runtime* runtime, gamepad_table_t& table, const gamepad_id_t& id,
                  const gamepad_arrival_t& arrival, const feedback_queue_t& queue) {
  if (!runtime || !runtime->capabilities().supports_gamepad) {
    return -1;
  }
  if (id.slot < 0 || id.slot >= gamepad_slot_count) {
    TF_LOG(warning) << "Invalid libmorrowdeck gamepad index: " << id.slot;
    return -1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < table.retry_creation_at) {
    TF_LOG(debug) << "gamepad: creation held back after a recent failure, slot " << id.slot;
    return -1;
  }
  const bool manual = config::input.gamepad != "auto";
  const auto& kind = choose_gamepad_kind(arrival);
  ovk::DeviceProfile profile = kind.factory();
  profile.name = "Tallowfen " + profile.name;
  TF_LOG(info) << "Gamepad " << id.slot << " will be " << profile.name
               << (manual ? " (manual selection)" : "");

  ovk::CreateGamepadOptions options;
  options.metadata.global_index = id.slot;
  options.metadata.client_index = id.controllerNumber;
  options.metadata.controller_type =
      arrival.type >= 1 && arrival.type <= 3 ? static_cast<std::int32_t>(arrival.type) : 0;
  options.metadata.has_motion = (arrival.capabilities & 0x30) != 0;
  options.metadata.has_touchpad = (arrival.capabilities & 0x08) != 0;
  options.metadata.has_rgb_led = (arrival.capabilities & 0x80) != 0;
  options.metadata.has_battery = (arrival.capabilities & 0x40) != 0;
  options.metadata.identity = gamepad_identity(profile, id.slot, arrival.deviceSeed);
  options.profile = std::move(profile);

  auto made = ovk::GamepadStateAdapter::create(*runtime, options);
  if (!made.status.ok() || !made.adapter) {
    TF_LOG(warning) << "create libmorrowdeck gamepad: " << made.status.message();
    table.retry_creation_at = std::chrono::steady_clock::now() + table.creation_backoff;
    return -1;
  }
  auto gamepad = std::make_shared<gamepad_context_t>();
  gamepad->adapter = std::move(made.adapter);
  gamepad->feedback_queue = queue;
  gamepad->controller_number = id.controllerNumber;
  std::weak_ptr<gamepad_context_t> weak = gamepad;
  gamepad->adapter->set_output_callback([weak](ovk::GamepadOutput output) {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    std::lock_guard lock(self->lock);
    auto message = self->filter.filter(self->controller_number, output);
    if (message && self->feedback_queue) {
      self->feedback_queue->raise(*message);
    }
  });

  const auto& support = gamepad->adapter->support();
  const auto& meta = options.metadata;
  const auto warn = [&](const char* text) { TF_LOG(warning) << "Gamepad " << id.slot << text; };
  if (meta.has_motion && !support.motion) {
    warn(" has motion sensors, but the selected virtual profile cannot expose them");
  }
  if (meta.has_touchpad && !support.touchpad) {
    warn(" has a touchpad, but the selected virtual profile cannot expose it");
  }
  if (meta.has_rgb_led && !support.lights) {
    warn(" has an RGB LED, but the selected virtual profile cannot expose it");
  }
  if (support.motion && !meta.has_motion) {
    warn(" is emulating a motion-capable controller, but the client gamepad does not have "
         "motion sensors active");
  }
  if (support.touchpad && !meta.has_touchpad) {
    warn(" is emulating a touchpad-capable controller, but the client gamepad does not have a "
         "touchpad");
  }
  if (support.motion) {
    request_motion(*gamepad, id.controllerNumber);
  }
  table.slots[static_cast<std::size_t>(id.slot)] = std::move(gamepad);
  return 0;
}

int rebind_gamepad(gamepad_table_t& table, const gamepad_id_t& id, const feedback_queue_t& queue) {
  if (!has_gamepad(table, id.slot)) {
    return -1;
  }
  auto& gamepad = *table.slots[static_cast<std::size_t>(id.slot)];
  {
    std::lock_guard lock(gamepad.lock);
    gamepad.feedback_queue = queue;
    gamepad.controller_number = id.controllerNumber;
    gamepad.filter.reset();
  }
  if (gamepad.adapter->support().motion) {
    request_motion(gamepad, id.controllerNumber);
  }
  return 0;
}

bool has_gamepad(const gamepad_table_t& table, int slot) {
  if (slot < 0 || slot >= gamepad_slot_count) {
    return false;
  }
  const auto& gamepad = table.slots[static_cast<std::size_t>(slot)];
  return gamepad && gamepad->adapter && gamepad->adapter->gamepad();
}

void free_gamepad(gamepad_table_t& table, int slot) {
  if (has_gamepad(table, slot)) {
    table.slots[static_cast<std::size_t>(slot)].reset();
  }
}

void gamepad_update(gamepad_table_t& table, int slot, const gamepad_state_t& state) {
  auto* gamepad = live(table, slot);
  if (!gamepad) {
    return;
  }
  auto& adapter = *gamepad->adapter;
  auto next = make_gamepad_state(state, adapter.support());
  next.acceleration = adapter.state().acceleration;
  next.gyroscope = adapter.state().gyroscope;
  next.battery = adapter.state().battery;
  next.touchpad = adapter.state().touchpad;
  report(*gamepad, "submit libmorrowdeck gamepad state", adapter.set_state(next));
}

void gamepad_touch(gamepad_table_t& table, const gamepad_touch_t& touch) {
  auto* gamepad = live(table, touch.id.slot);
  if (!gamepad || !gamepad->adapter->support().touchpad) {
    return;
  }
  auto& adapter = *gamepad->adapter;
  auto& slots = gamepad->touch_slots;
  if (touch.eventType == 7) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i]) {
        report(*gamepad, "release libmorrowdeck gamepad touch", adapter.clear_touchpad_contact(i));
        slots[i].reset();
      }
    }
    return;
  }
  auto found = std::find(slots.begin(), slots.end(), std::optional{touch.pointerId});
  if (found == slots.end()) {
    if (touch.eventType != 1) {
      return;
    }
    found = std::find(slots.begin(), slots.end(), std::nullopt);
    if (found == slots.end()) {
      TF_LOG(warning) << "No free libmorrowdeck gamepad touch slots";
      return;
    }
    *found = touch.pointerId;
  }
  const auto index = static_cast<std::size_t>(found - slots.begin());
  if (touch.eventType == 1 || touch.eventType == 3) {
    ovk::GamepadTouchContact contact;
    contact.id = static_cast<std::uint8_t>(index);
    contact.active = touch.pressure > 0.5f;
    contact.x = std::clamp(touch.x, 0.0f, 1.0f);
    contact.y = std::clamp(touch.y, 0.0f, 1.0f);
    report(*gamepad, "submit libmorrowdeck gamepad touch",
           adapter.set_touchpad_contact(index, contact));
  } else if (touch.eventType == 2 || touch.eventType == 4) {
    report(*gamepad, "release libmorrowdeck gamepad touch", adapter.clear_touchpad_contact(index));
    found->reset();
  }
}

void gamepad_motion(gamepad_table_t& table, const gamepad_motion_t& motion) {
  auto* gamepad = live(table, motion.id.slot);
  if (!gamepad) {
    return;
  }
  const ovk::Vector3 value{motion.x, motion.y, motion.z};
  if (motion.motionType == 1) {
    report(*gamepad, "submit libmorrowdeck gamepad acceleration",
           gamepad->adapter->set_acceleration(value));
  } else if (motion.motionType == 2) {
    report(*gamepad, "submit libmorrowdeck gamepad gyroscope",
           gamepad->adapter->set_gyroscope(value));
  }
}

void gamepad_battery(gamepad_table_t& table, const gamepad_battery_t& battery) {
  auto* gamepad = live(table, battery.id.slot);
  if (!gamepad) {
    return;
  }
  if (battery.batteryState <= 1) {
    report(*gamepad, "clear libmorrowdeck gamepad battery", gamepad->adapter->clear_battery());
    return;
  }
  ovk::GamepadBattery value;
  value.status = battery_state(battery.batteryState);
  value.level = std::min<std::uint8_t>(battery.batteryPercentage, 100);
  report(*gamepad, "submit libmorrowdeck gamepad battery", gamepad->adapter->set_battery(value));
}

} // namespace platf::morrowdeck
