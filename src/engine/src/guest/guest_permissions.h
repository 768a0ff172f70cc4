#pragma once
// The words of guest access: roles, states, request answers and end reasons, the five input
// rights with their presets, input masks and JSON form, and the switches with which a guest
// turns its own input off. Pure functions only; the registry stores these values.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace guest_session {

// Ordered from least to most input: comparisons rely on it.
enum class role_e : int { watch = 0, controller = 1, keyboard_mouse = 2 };
enum class state_e : int { pending = 0, admitted = 1 };
enum class request_answer_e : int { none = 0, granted = 1, denied = 2, expired = 3 };
enum class end_reason_e : int {
  left = 0,
  denied = 1,
  kicked = 2,
  expired = 3,
  ended = 4,
  disconnected = 5,
  not_hosting = 6,
  idle = 7,
};
enum class activity_e : int { keyboard = 0, mouse = 1, controller = 2 };

std::string_view to_string(role_e role);
std::string_view to_string(state_e state);
std::string_view to_string(request_answer_e answer);
// Values outside the enumeration read "ended".
std::string_view to_string(end_reason_e reason);
std::string_view to_string(activity_e activity);

struct permissions_t {
  bool gamepad = false;
  bool keyboard = false;
  bool mouse = false;
  // Keyboard input taken as controller input; replaces the keyboard bit in the input mask.
  bool keyboard_as_controller = false;
  // Pointing and drawing on the coach overlay; no preset touches it.
  bool point_draw = false;

  bool operator==(const permissions_t&) const = default;
};

// What a guest switched off on its own device.
struct self_off_t {
  bool gamepad = false;
  bool keyboard_mouse = false;

  bool operator==(const self_off_t&) const = default;
};

// Exactly "watch", "controller" or "keyboard_mouse".
std::optional<role_e> role_from_string(std::string_view text);

// The role's input rights; point_draw is false.
permissions_t preset(role_e role);

// Input bits as the input module takes them: gamepad 0x4, keyboard 0x8, mouse 0x10,
// keyboard as controller 0x20.
int role_mask(role_e role);
int permissions_mask(const permissions_t& permissions);
// The bits a guest switched off: 0x24 for the gamepad, 0x18 for keyboard and mouse.
int self_off_mask(const self_off_t& self_off);

// Rights minus what the guest switched off; point_draw stays.
permissions_t without(const permissions_t& permissions, const self_off_t& self_off);
// The four input rights of input with the point_draw of base.
permissions_t with_input(const permissions_t& base, const permissions_t& input);

// The role whose preset the four input rights equal, if any.
std::optional<role_e> preset_of(const permissions_t& permissions);
// The lowest role that covers the rights.
role_e level_of(const permissions_t& permissions);
// The preset's name, or "custom".
std::string_view preset_name(const permissions_t& permissions);
// Whether asking to go from one role to the other asks for more input.
bool is_raise(role_e from, role_e to);

// Seven boolean keys in a fixed order; "point" and "draw" repeat point_draw.
nlohmann::ordered_json permissions_json(const permissions_t& permissions);
// Reads rights over defaults; nothing when j is not an object or a present key is not a
// boolean.
std::optional<permissions_t> permissions_from_json(const nlohmann::json& j,
                                                   const permissions_t& defaults);

} // namespace guest_session
