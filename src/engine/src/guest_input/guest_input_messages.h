#pragma once
// The envelope of browser viewer messages: one data-channel (or WebSocket) message carries
// exactly one codec message, byte 0 is its type, and the transport keeps the boundaries, so
// there is no length prefix. Browsers send types 1 to 32, the engine sends 0x81 to 0x8C and
// 0x94. Integers are little-endian and floats IEEE single little-endian unless a field says
// otherwise; every length counts the whole message, type byte included.
//
// The codec is pure: parsers check lengths before reading a field, return nothing for a
// malformed message and never throw.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace guest_input {

using bytes_view_t = std::span<const std::uint8_t>;
using bytes_t = std::vector<std::uint8_t>;

// Browser to engine.
inline constexpr std::uint8_t KEY_MESSAGE = 1;
inline constexpr std::uint8_t POINTER_MOTION_MESSAGE = 2;
inline constexpr std::uint8_t POINTER_POSITION_MESSAGE = 3;
inline constexpr std::uint8_t MOUSE_BUTTON_MESSAGE = 4;
inline constexpr std::uint8_t SCROLL_MESSAGE = 5;
inline constexpr std::uint8_t HSCROLL_MESSAGE = 6;
inline constexpr std::uint8_t GAMEPAD_ARRIVAL_MESSAGE = 7;
inline constexpr std::uint8_t GAMEPAD_STATE_MESSAGE = 8;
inline constexpr std::uint8_t GAMEPAD_REMOVAL_MESSAGE = 9;
inline constexpr std::uint8_t VIEW_REGION_MESSAGE = 10;
inline constexpr std::uint8_t VIEWPORT_MESSAGE = 11;
inline constexpr std::uint8_t VISIBILITY_MESSAGE = 12;
inline constexpr std::uint8_t STREAM_PREFS_MESSAGE = 13;
inline constexpr std::uint8_t GAMEPAD_DESCRIBED_MESSAGE = 14;
inline constexpr std::uint8_t GAMEPAD_MOTION_MESSAGE = 15;
inline constexpr std::uint8_t GAMEPAD_TOUCHPAD_MESSAGE = 16;
inline constexpr std::uint8_t GAMEPAD_BATTERY_MESSAGE = 17;
inline constexpr std::uint8_t INPUT_SEQ_MESSAGE = 18;
inline constexpr std::uint8_t PING_MESSAGE = 19;
inline constexpr std::uint8_t SYNC_REQUEST_MESSAGE = 20;
inline constexpr std::uint8_t SCOPED_INPUT_MESSAGE = 21;
inline constexpr std::uint8_t CAPABILITIES_MESSAGE = 22;
inline constexpr std::uint8_t CURSOR_MODE_MESSAGE = 23;
inline constexpr std::uint8_t CURSOR_SHAPE_REQUEST_MESSAGE = 24;
inline constexpr std::uint8_t REWIND_PAGE_MESSAGE = 25;
inline constexpr std::uint8_t PROBE_REPORT_MESSAGE = 26;
inline constexpr std::uint8_t COACH_FIRST_MESSAGE = 27;
inline constexpr std::uint8_t COACH_LAST_MESSAGE = 29;
inline constexpr std::uint8_t VIEW_ROLE_MESSAGE = 30;
inline constexpr std::uint8_t CLOCK_PING_MESSAGE = 31;
inline constexpr std::uint8_t TRANSPORT_FEEDBACK_MESSAGE = 32;

// Engine to browser.
inline constexpr std::uint8_t VIEW_APPLIED_MESSAGE = 0x81;
inline constexpr std::uint8_t RUMBLE_MESSAGE = 0x82;
inline constexpr std::uint8_t TRIGGER_RUMBLE_MESSAGE = 0x83;
inline constexpr std::uint8_t RGB_LIGHT_MESSAGE = 0x84;
inline constexpr std::uint8_t ADAPTIVE_TRIGGERS_MESSAGE = 0x85;
inline constexpr std::uint8_t MOTION_STATE_MESSAGE = 0x86;
inline constexpr std::uint8_t PLAYER_LEDS_MESSAGE = 0x87;
inline constexpr std::uint8_t FRAME_TAG_MESSAGE = 0x88;
inline constexpr std::uint8_t PONG_MESSAGE = 0x89;
inline constexpr std::uint8_t CONTROL_STATE_MESSAGE = 0x8A;
inline constexpr std::uint8_t CURSOR_SHAPE_MESSAGE = 0x8B;
inline constexpr std::uint8_t CURSOR_STATE_MESSAGE = 0x8C;
inline constexpr std::uint8_t CLOCK_PONG_MESSAGE = 0x94;

// Coach messages longer than this are dropped before they reach the coach.
inline constexpr std::size_t MAX_COACH_MESSAGE = 157;
// No input message is longer; the translator refuses anything beyond.
inline constexpr std::size_t MAX_INPUT_MESSAGE = 35;

inline constexpr std::size_t UNBOUNDED = std::numeric_limits<std::size_t>::max();

// Who takes a browser message.
enum class route_e : std::uint8_t {
  input,              // the translator (after unwrapping, for scoped input)
  view_control,       // this codec's view, control and clock parsers
  cursor_channel,     // types 23 and 24
  rewind,             // type 25
  network_probe,      // type 26
  coach,              // types 27 to 29
  transport_feedback, // type 32
};

// One row of the registry of browser message types.
struct message_kind_t {
  std::uint8_t type = 0;
  std::string_view name;
  std::size_t min_length = 1;
  std::size_t max_length = UNBOUNDED;
  route_e route = route_e::input;
  std::uint16_t coach_type = 0; // the coach's own message type for 27 to 29, else 0
};

// The registry row of a browser message type; nothing for types outside 1 to 32.
std::optional<message_kind_t> find_message(std::uint8_t type);

// Whether a whole message of the given type may have this length. Bodies that belong to
// another service (cursor channel, rewind, probe, transport feedback) are only required to
// exist here; their owner checks them.
bool length_allowed(std::uint8_t type, std::size_t length);

// Keyboard, pointer and scroll input (types 1 to 6): what a synced viewer must send scoped.
bool is_desktop_input(bytes_view_t message);

// Input wrapped with the confinement generation the browser last learned.
struct scoped_input_t {
  std::uint32_t scope = 0;
  bytes_view_t message; // the wrapped message, pointing into the wrapper
};

// Accepts [21, 1, 0, 0, scope (non-zero), wrapped message of type 1 to 6]. A wrapped
// absolute position of the full 17-byte form must lie strictly inside its reference size.
std::optional<scoped_input_t> parse_scoped_input(bytes_view_t message);

} // namespace guest_input
