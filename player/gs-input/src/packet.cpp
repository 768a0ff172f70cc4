#include "gs_input/packet.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace gs_input::packet {

namespace {

class Writer {
public:
  Writer(std::uint32_t type, std::size_t length) {
    p_.length = static_cast<std::uint8_t>(length);
    be32(static_cast<std::uint32_t>(length - 4));
    le32(type);
  }
  Writer& u8(std::uint8_t v) {
    p_.bytes[at_++] = v;
    return *this;
  }
  Writer& le16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Writer& be16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
  Writer& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  Writer& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
  Writer& f32(float v) { return le32(std::bit_cast<std::uint32_t>(v)); }
  Writer& zeros(std::size_t n) {
    at_ += n;
    return *this;
  }
  Packet done() const { return p_; }

private:
  Packet p_;
  std::size_t at_ = 0;
};

std::uint16_t u16(std::int16_t v) {
  return static_cast<std::uint16_t>(v);
}

} // namespace

std::uint32_t Packet::type() const {
  if (length < 8) {
    return 0;
  }
  return bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<std::uint32_t>(bytes[7]) << 24);
}

Packet start() {
  return Writer{type::start, 14}.le16(1).le32(0).done();
}

Packet keyboard(bool down, std::uint16_t key_code, std::uint8_t modifiers, std::uint8_t flags) {
  return Writer{down ? type::key_down : type::key_up, 14}
      .u8(flags)
      .le16(key_code)
      .u8(modifiers)
      .le16(0)
      .done();
}

Packet rel_mouse(std::uint32_t type, std::int16_t dx, std::int16_t dy) {
  return Writer{type, 12}.be16(u16(dx)).be16(u16(dy)).done();
}

Packet abs_mouse(std::int16_t x, std::int16_t y, std::int16_t reference_width,
                 std::int16_t reference_height) {
  return Writer{type::abs_mouse, 18}
      .be16(u16(x))
      .be16(u16(y))
      .be16(0)
      .be16(u16(reference_width))
      .be16(u16(reference_height))
      .done();
}

Packet mouse_button(std::uint32_t type, std::uint8_t button) {
  return Writer{type, 9}.u8(button).done();
}

Packet scroll(std::uint32_t type, std::int16_t amount) {
  return Writer{type, 14}.be16(u16(amount)).be16(u16(amount)).le16(0).done();
}

Packet hscroll(std::int16_t amount) {
  return Writer{type::hscroll, 10}.be16(u16(amount)).done();
}

Packet unicode(std::span<const std::uint8_t> text) {
  const auto n = std::min(text.size(), max_text);
  Writer w{type::unicode, 8 + n};
  for (std::size_t i = 0; i < n; ++i) {
    w.u8(text[i]);
  }
  return w.done();
}

Packet touch(const Touch& t) {
  return Writer{type::touch, 36}
      .u8(t.event_type)
      .u8(0)
      .le16(t.rotation)
      .le32(t.pointer_id)
      .f32(t.x)
      .f32(t.y)
      .f32(t.pressure_or_distance)
      .f32(t.contact_area_major)
      .f32(t.contact_area_minor)
      .done();
}

Packet pen(const Pen& p) {
  return Writer{type::pen, 36}
      .u8(p.event_type)
      .u8(p.tool_type)
      .u8(p.pen_buttons)
      .u8(0)
      .f32(p.x)
      .f32(p.y)
      .f32(p.pressure_or_distance)
      .le16(p.rotation)
      .u8(p.tilt)
      .u8(0)
      .f32(p.contact_area_major)
      .f32(p.contact_area_minor)
      .done();
}

Packet multi_controller(std::uint32_t type, const GamepadState& s) {
  return Writer{type, 34}
      .le16(0x1A)
      .le16(s.controller)
      .le16(s.active_mask)
      .le16(0x14)
      .le16(s.button_flags)
      .u8(s.left_trigger)
      .u8(s.right_trigger)
      .le16(u16(s.left_x))
      .le16(u16(s.left_y))
      .le16(u16(s.right_x))
      .le16(u16(s.right_y))
      .le16(0x9C)
      .le16(s.button_flags2)
      .le16(0x55)
      .done();
}

Packet old_gamepad(const GamepadState& s) {
  return Writer{type::old_gamepad, 28}
      .le16(0x1400)
      .le16(s.button_flags)
      .u8(s.left_trigger)
      .u8(s.right_trigger)
      .le16(u16(s.left_x))
      .le16(u16(s.left_y))
      .le16(u16(s.right_x))
      .le16(u16(s.right_y))
      .le32(0x9C)
      .le16(0x55)
      .done();
}

void overwrite_analog(Packet& packet, const GamepadState& s) {
  auto le16 = [&](std::size_t at, std::uint16_t v) {
    packet.bytes[at] = v & 0xFF;
    packet.bytes[at + 1] = v >> 8;
  };
  le16(12, s.active_mask);
  packet.bytes[18] = s.left_trigger;
  packet.bytes[19] = s.right_trigger;
  le16(20, u16(s.left_x));
  le16(22, u16(s.left_y));
  le16(24, u16(s.right_x));
  le16(26, u16(s.right_y));
}

Packet controller_arrival(std::uint8_t controller, std::uint8_t gamepad_type,
                          std::uint16_t capabilities, std::uint32_t supported_buttons) {
  return Writer{type::controller_arrival, 16}
      .u8(controller)
      .u8(gamepad_type)
      .le16(capabilities)
      .le32(supported_buttons)
      .done();
}

Packet controller_touch(std::uint8_t controller, std::uint8_t event_type, std::uint8_t extra,
                        std::uint32_t pointer_id, float x, float y, float pressure) {
  return Writer{type::controller_touch, 28}
      .u8(controller)
      .u8(event_type)
      .u8(0)
      .u8(extra)
      .le32(pointer_id)
      .f32(x)
      .f32(y)
      .f32(pressure)
      .done();
}

Packet controller_motion(std::uint8_t controller, std::uint8_t motion_type, float x, float y,
                         float z) {
  return Writer{type::controller_motion, 24}
      .u8(controller)
      .u8(motion_type)
      .le16(0)
      .f32(x)
      .f32(y)
      .f32(z)
      .done();
}

Packet controller_battery(std::uint8_t controller, std::uint8_t state, std::uint8_t percentage) {
  return Writer{type::controller_battery, 12}.u8(controller).u8(state).u8(percentage).u8(0).done();
}

Packet input_seq_marker(std::uint32_t sequence) {
  return Writer{type::input_seq_marker, 12}.be32(sequence).done();
}

void write_be16(Packet& packet, std::size_t offset, std::uint16_t value) {
  packet.bytes[offset] = value >> 8;
  packet.bytes[offset + 1] = value & 0xFF;
}

void write_f32(Packet& packet, std::size_t offset, float value) {
  const auto v = std::bit_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    packet.bytes[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

} // namespace gs_input::packet
