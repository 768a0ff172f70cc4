#pragma once
// The GameStream input packets the player sends, byte for byte: an 8-byte header (big-endian
// size of the rest, little-endian type) and the packet's fields, mixed byte orders as the
// host reads them. Pure builders, no state.

#include <array>
#include <cstdint>
#include <span>

namespace gs_input::packet {

// The largest packet built in place (a text packet with 32 bytes of text).
inline constexpr std::size_t max_size = 40;
inline constexpr std::size_t max_text = 32;

// Packet types.
namespace type {
inline constexpr std::uint32_t start = 0x0D;
inline constexpr std::uint32_t key_down = 3;
inline constexpr std::uint32_t key_up = 4;
inline constexpr std::uint32_t abs_mouse = 5;
inline constexpr std::uint32_t rel_mouse = 7;
inline constexpr std::uint32_t rel_mouse_old = 6;
inline constexpr std::uint32_t button_press = 8;
inline constexpr std::uint32_t button_release = 9;
inline constexpr std::uint32_t button_press_old = 7;
inline constexpr std::uint32_t button_release_old = 8;
inline constexpr std::uint32_t scroll = 10;
inline constexpr std::uint32_t scroll_old = 9;
inline constexpr std::uint32_t old_gamepad = 10;
inline constexpr std::uint32_t multi_controller = 12;
inline constexpr std::uint32_t multi_controller_old = 13;
inline constexpr std::uint32_t unicode = 23;
inline constexpr std::uint32_t hscroll = 0x55000001;
inline constexpr std::uint32_t touch = 0x55000002;
inline constexpr std::uint32_t pen = 0x55000003;
inline constexpr std::uint32_t controller_arrival = 0x55000004;
inline constexpr std::uint32_t controller_touch = 0x55000005;
inline constexpr std::uint32_t controller_motion = 0x55000006;
inline constexpr std::uint32_t controller_battery = 0x55000007;
inline constexpr std::uint32_t input_seq_marker = 0x54460001;
} // namespace type

struct Packet {
  std::array<std::uint8_t, max_size> bytes{};
  std::uint8_t length = 0;

  std::span<const std::uint8_t> view() const { return {bytes.data(), length}; }
  std::uint32_t type() const;
};

Packet start();
Packet keyboard(bool down, std::uint16_t key_code, std::uint8_t modifiers, std::uint8_t flags);
// type: rel_mouse or rel_mouse_old.
Packet rel_mouse(std::uint32_t type, std::int16_t dx, std::int16_t dy);
// The reference size is sent as it is: the host scales by stream size / reference size.
Packet abs_mouse(std::int16_t x, std::int16_t y, std::int16_t reference_width,
                 std::int16_t reference_height);
Packet mouse_button(std::uint32_t type, std::uint8_t button);
Packet scroll(std::uint32_t type, std::int16_t amount);
// 10 bytes in all, as the host reads it; +120 is right.
Packet hscroll(std::int16_t amount);
// 1 to 32 bytes of text; longer text is cut.
Packet unicode(std::span<const std::uint8_t> text);

struct Touch {
  std::uint8_t event_type = 0;
  std::uint32_t pointer_id = 0;
  float x = 0, y = 0, pressure_or_distance = 0, contact_area_major = 0, contact_area_minor = 0;
  std::uint16_t rotation = 0;
};
Packet touch(const Touch& t);

struct Pen {
  std::uint8_t event_type = 0, tool_type = 0, pen_buttons = 0, tilt = 0;
  float x = 0, y = 0, pressure_or_distance = 0, contact_area_major = 0, contact_area_minor = 0;
  std::uint16_t rotation = 0;
};
Packet pen(const Pen& p);

struct GamepadState {
  std::uint16_t controller = 0;
  std::uint16_t active_mask = 0;
  std::uint16_t button_flags = 0;
  std::uint16_t button_flags2 = 0; // button bits 16-31
  std::uint8_t left_trigger = 0, right_trigger = 0;
  std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
};
// type: multi_controller or multi_controller_old.
Packet multi_controller(std::uint32_t type, const GamepadState& s);
// For hosts of major version 3.
Packet old_gamepad(const GamepadState& s);
// In a multi-controller packet: the fields a later state of the same buttons overwrites.
void overwrite_analog(Packet& packet, const GamepadState& s);

Packet controller_arrival(std::uint8_t controller, std::uint8_t gamepad_type,
                          std::uint16_t capabilities, std::uint32_t supported_buttons);
Packet controller_touch(std::uint8_t controller, std::uint8_t event_type, std::uint8_t extra,
                        std::uint32_t pointer_id, float x, float y, float pressure);
Packet controller_motion(std::uint8_t controller, std::uint8_t motion_type, float x, float y,
                         float z);
Packet controller_battery(std::uint8_t controller, std::uint8_t state, std::uint8_t percentage);
// The input-sequence marker: the sequence number big-endian.
Packet input_seq_marker(std::uint32_t sequence);

// Field writers for the sender, which completes placeholders at send time.
void write_be16(Packet& packet, std::size_t offset, std::uint16_t value);
void write_f32(Packet& packet, std::size_t offset, float value);

} // namespace gs_input::packet
