#include "guest/guest_permissions.h"

#include <array>

namespace guest_session {

namespace {

constexpr int bit_gamepad = 0x4;
constexpr int bit_keyboard = 0x8;
constexpr int bit_mouse = 0x10;
constexpr int bit_keyboard_as_controller = 0x20;

constexpr std::array<std::string_view, 3> role_names{"watch", "controller", "keyboard_mouse"};
constexpr std::array<std::string_view, 8> end_names{
    "left", "denied", "kicked", "expired", "ended", "disconnected", "not_hosting", "idle"};

// Reads one optional boolean key; false when it is present but not a boolean.
bool read_flag(const nlohmann::json& j, const char* key, std::optional<bool>& out) {
  const auto it = j.find(key);
  if (it == j.end()) {
    return true;
  }
  if (!it->is_boolean()) {
    return false;
  }
  out = it->get<bool>();
  return true;
}

} // namespace

std::string_view to_string(role_e role) {
  const auto index = static_cast<std::size_t>(role);
  return index < role_names.size() ? role_names[index] : "watch";
}

std::string_view to_string(state_e state) {
  return state == state_e::admitted ? "admitted" : "pending";
}

std::string_view to_string(request_answer_e answer) {
  switch (answer) {
  case request_answer_e::granted:
    return "granted";
  case request_answer_e::denied:
    return "denied";
  case request_answer_e::expired:
    return "expired";
  case request_answer_e::none:
    break;
  }
  return "none";
}

std::string_view to_string(end_reason_e reason) {
  const auto value = static_cast<int>(reason);
  return value >= 0 && value < static_cast<int>(end_names.size()) ? end_names[value] : "ended";
}

std::string_view to_string(activity_e activity) {
  switch (activity) {
  case activity_e::mouse:
    return "mouse";
  case activity_e::controller:
    return "controller";
  case activity_e::keyboard:
    break;
  }
  return "keyboard";
}

std::optional<role_e> role_from_string(std::string_view text) {
  for (std::size_t i = 0; i < role_names.size(); ++i) {
    if (text == role_names[i]) {
      return static_cast<role_e>(i);
    }
  }
  return std::nullopt;
}

permissions_t preset(role_e role) {
  switch (role) {
  case role_e::controller:
    return {.gamepad = true, .keyboard_as_controller = true};
  case role_e::keyboard_mouse:
    return {.gamepad = true, .keyboard = true, .mouse = true};
  case role_e::watch:
    break;
  }
  return {};
}

int role_mask(role_e role) {
  return permissions_mask(preset(role));
}

int permissions_mask(const permissions_t& p) {
  int mask = (p.gamepad ? bit_gamepad : 0) | (p.mouse ? bit_mouse : 0);
  if (p.keyboard_as_controller) {
    mask |= bit_keyboard_as_controller;
  } else if (p.keyboard) {
    mask |= bit_keyboard;
  }
  return mask;
}

int self_off_mask(const self_off_t& self_off) {
  constexpr int all = bit_gamepad | bit_keyboard | bit_mouse | bit_keyboard_as_controller;
  int kept = 0;
  if (self_off.gamepad) {
    kept |= bit_gamepad | bit_keyboard_as_controller;
  }
  if (self_off.keyboard_mouse) {
    kept |= bit_keyboard | bit_mouse;
  }
  return all & kept;
}

permissions_t without(const permissions_t& permissions, const self_off_t& self_off) {
  auto result = permissions;
  if (self_off.gamepad) {
    result.gamepad = false;
    result.keyboard_as_controller = false;
  }
  if (self_off.keyboard_mouse) {
    result.keyboard = false;
    result.mouse = false;
  }
  return result;
}

permissions_t with_input(const permissions_t& base, const permissions_t& input) {
  auto result = input;
  result.point_draw = base.point_draw;
  return result;
}

std::optional<role_e> preset_of(const permissions_t& p) {
  for (const auto role : {role_e::watch, role_e::controller, role_e::keyboard_mouse}) {
    if (with_input(p, preset(role)) == p) {
      return role;
    }
  }
  return std::nullopt;
}

role_e level_of(const permissions_t& p) {
  if (p.mouse || (p.keyboard && !p.keyboard_as_controller)) {
    return role_e::keyboard_mouse;
  }
  if (p.gamepad || p.keyboard_as_controller) {
    return role_e::controller;
  }
  return role_e::watch;
}

std::string_view preset_name(const permissions_t& permissions) {
  const auto role = preset_of(permissions);
  return role ? to_string(*role) : "custom";
}

bool is_raise(role_e from, role_e to) {
  if (from == role_e::keyboard_mouse) {
    return false;
  }
  return to == role_e::keyboard_mouse || (to == role_e::controller && from != role_e::controller);
}

nlohmann::ordered_json permissions_json(const permissions_t& p) {
  return {{"gamepad", p.gamepad},       {"keyboard", p.keyboard},
          {"mouse", p.mouse},           {"keyboard_as_controller", p.keyboard_as_controller},
          {"point_draw", p.point_draw}, {"point", p.point_draw},
          {"draw", p.point_draw}};
}

std::optional<permissions_t> permissions_from_json(const nlohmann::json& j,
                                                   const permissions_t& defaults) {
  if (!j.is_object()) {
    return std::nullopt;
  }
  auto result = defaults;
  const std::pair<const char*, bool permissions_t::*> inputs[] = {
      {"gamepad", &permissions_t::gamepad},
      {"keyboard", &permissions_t::keyboard},
      {"mouse", &permissions_t::mouse},
      {"keyboard_as_controller", &permissions_t::keyboard_as_controller},
  };
  for (const auto& [key, field] : inputs) {
    std::optional<bool> value;
    if (!read_flag(j, key, value)) {
      return std::nullopt;
    }
    if (value) {
      result.*field = *value;
    }
  }
  std::optional<bool> point, draw, point_draw;
  if (!read_flag(j, "point", point) || !read_flag(j, "draw", draw) ||
      !read_flag(j, "point_draw", point_draw)) {
    return std::nullopt;
  }
  if (point_draw) {
    result.point_draw = *point_draw;
  } else if (point || draw) {
    result.point_draw = point.value_or(false) && draw.value_or(false);
  }
  return result;
}

} // namespace guest_session
