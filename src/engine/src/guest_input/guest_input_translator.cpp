#include "guest_input/guest_input_translator.h"

#include <cmath>
#include <string_view>

#include "core/byte_order.h"
#include "guest_input/guest_input_keys.h"
#include "guest_input/guest_input_wire.h"
#include "input/input_packets.h"
#include "input/input_seq.h"

namespace guest_input {

namespace {

using result_t = std::optional<std::vector<bytes_t>>;
namespace packet_type = input::packet_type;

// A packet of a fixed-length type: its header, then the body the caller appends.
wire::writer_t packet(std::uint32_t type) {
  const std::uint32_t size = *input::fixed_size(type);
  wire::writer_t w{size + 4};
  w.be32(size).le32(type);
  return w;
}

result_t one(bytes_t packet) {
  std::vector<bytes_t> out;
  out.push_back(std::move(packet));
  return out;
}

result_t nothing() {
  return std::vector<bytes_t>{};
}

std::optional<bool> pressed(std::uint8_t byte) {
  if (byte > 1) {
    return std::nullopt;
  }
  return byte == 1;
}

// The fixed words of the multi-controller packet sit in its reserved fields.
bytes_t controller_packet(int slot, std::uint16_t mask, std::uint32_t buttons,
                          std::uint8_t left_trigger, std::uint8_t right_trigger,
                          const std::array<std::int16_t, 4>& sticks) {
  auto w = packet(packet_type::multi_controller);
  w.le16(0x1A).le16(static_cast<std::uint16_t>(slot)).le16(mask).le16(0x14);
  w.le16(static_cast<std::uint16_t>(buttons)).u8(left_trigger).u8(right_trigger);
  for (const auto stick : sticks) {
    w.le16(static_cast<std::uint16_t>(stick));
  }
  w.le16(0x9C).le16(static_cast<std::uint16_t>(buttons >> 16)).le16(0x55);
  return w.take();
}

result_t key(bytes_view_t m) {
  const std::size_t n = m[2];
  if (n < 1 || n > 24 || m.size() != 3 + n) {
    return std::nullopt;
  }
  const auto down = pressed(m[1]);
  if (!down) {
    return std::nullopt;
  }
  const std::string_view name{reinterpret_cast<const char*>(&m[3]), n};
  const auto vk = code_to_vk(name);
  if (!vk) {
    return nothing();
  }
  auto w = packet(*down ? packet_type::key_down : packet_type::key_up);
  w.u8(0).le16(static_cast<std::uint16_t>(0x8000 | *vk)).u8(0).zeros(2);
  return one(w.take());
}

result_t pointer_motion(bytes_view_t m) {
  auto w = packet(packet_type::rel_mouse_move);
  w.be16(byte_order::load_le16(&m[1])).be16(byte_order::load_le16(&m[3]));
  return one(w.take());
}

result_t pointer_position(bytes_view_t m) {
  const int x = byte_order::load_le16(&m[1]);
  const int y = byte_order::load_le16(&m[3]);
  const int width = byte_order::load_le<std::int16_t>(&m[5]);
  const int height = byte_order::load_le<std::int16_t>(&m[7]);
  if (width < 1 || height < 1 || x > width || y > height) {
    return std::nullopt;
  }
  auto w = packet(packet_type::abs_mouse_move);
  w.be16(static_cast<std::uint16_t>(x)).be16(static_cast<std::uint16_t>(y)).zeros(2);
  w.be16(static_cast<std::uint16_t>(width)).be16(static_cast<std::uint16_t>(height));
  return one(w.take());
}

result_t mouse_button(bytes_view_t m) {
  const auto down = pressed(m[1]);
  const std::uint8_t button = m[2];
  if (!down || button < 1 || button > 5) {
    return std::nullopt;
  }
  auto w = packet(*down ? packet_type::button_down : packet_type::button_up);
  w.u8(button);
  return one(w.take());
}

result_t scroll(bytes_view_t m) {
  const std::uint16_t amount = byte_order::load_le16(&m[1]);
  auto w = packet(packet_type::scroll);
  w.be16(amount).be16(amount).zeros(2);
  return one(w.take());
}

result_t hscroll(bytes_view_t m) {
  auto w = packet(packet_type::hscroll);
  w.be16(byte_order::load_le16(&m[1]));
  return one(w.take());
}

result_t input_seq_marker(bytes_view_t m) {
  const auto marker = input_seq::make_marker(byte_order::load_le32(&m[1]));
  return one(bytes_t(marker.begin(), marker.end()));
}

bool valid_slot(std::uint8_t slot) {
  return slot < GAMEPAD_SLOTS;
}

} // namespace

std::optional<std::vector<bytes_t>> translator_t::translate(bytes_view_t m) {
  if (m.empty() || m.size() > MAX_INPUT_MESSAGE) {
    return std::nullopt;
  }
  const std::uint8_t type = m[0];
  const auto kind = find_message(type);
  if (!kind || kind->route != route_e::input || type == SCOPED_INPUT_MESSAGE ||
      !length_allowed(type, m.size())) {
    return std::nullopt;
  }

  const auto present = [this](std::uint8_t slot) { return (slot_mask >> slot & 1) != 0; };
  const auto has_cap = [&](std::uint8_t slot, std::uint8_t cap) {
    return present(slot) && (slot_caps[slot] & cap) != 0;
  };
  const auto arrive = [&](std::uint8_t slot, std::uint8_t controller_type, std::uint8_t caps,
                          std::uint32_t buttons) -> result_t {
    // One gamepad per guest at a time; the same slot may arrive again with a new description.
    if ((slot_mask & ~(1u << slot)) != 0) {
      return nothing();
    }
    slot_mask = static_cast<std::uint16_t>(slot_mask | 1u << slot);
    slot_buttons[slot] = buttons;
    slot_caps[slot] = caps;
    auto w = packet(packet_type::controller_arrival);
    w.u8(slot).u8(controller_type).le16(caps).le32(buttons);
    return one(w.take());
  };

  switch (type) {
  case KEY_MESSAGE:
    return key(m);
  case POINTER_MOTION_MESSAGE:
    return pointer_motion(m);
  case POINTER_POSITION_MESSAGE:
    return pointer_position(m);
  case MOUSE_BUTTON_MESSAGE:
    return mouse_button(m);
  case SCROLL_MESSAGE:
    return scroll(m);
  case HSCROLL_MESSAGE:
    return hscroll(m);
  case INPUT_SEQ_MESSAGE:
    return input_seq_marker(m);

  case GAMEPAD_ARRIVAL_MESSAGE: {
    if (!valid_slot(m[1])) {
      return std::nullopt;
    }
    return arrive(m[1], 1, CAP_ANALOG_TRIGGERS | CAP_RUMBLE, 0xF3FF);
  }

  case GAMEPAD_DESCRIBED_MESSAGE: {
    const std::uint8_t controller_type = m[2];
    if (!valid_slot(m[1]) || controller_type > 3) {
      return std::nullopt;
    }
    const std::uint32_t declared = m[5] | m[6] << 8 | m[7] << 16;
    // Guide (0x400) and 0x800 are never the guest's to press.
    const std::uint32_t buttons = declared & 0x3FFFFF & ~0xC00u;
    return arrive(m[1], controller_type, m[3], buttons);
  }

  case GAMEPAD_STATE_MESSAGE: {
    const std::uint8_t slot = m[1];
    if (!valid_slot(slot)) {
      return std::nullopt;
    }
    if (!present(slot)) {
      return nothing();
    }
    const std::uint32_t buttons = byte_order::load_le32(&m[2]) & slot_buttons[slot];
    return one(controller_packet(
        slot, slot_mask, buttons, m[6], m[7],
        {byte_order::load_le<std::int16_t>(&m[8]), byte_order::load_le<std::int16_t>(&m[10]),
         byte_order::load_le<std::int16_t>(&m[12]), byte_order::load_le<std::int16_t>(&m[14])}));
  }

  case GAMEPAD_REMOVAL_MESSAGE: {
    const std::uint8_t slot = m[1];
    if (!valid_slot(slot)) {
      return std::nullopt;
    }
    if (!present(slot)) {
      return nothing();
    }
    slot_mask = static_cast<std::uint16_t>(slot_mask & ~(1u << slot));
    slot_buttons[slot] = 0;
    slot_caps[slot] = 0;
    return one(controller_packet(slot, slot_mask, 0, 0, 0, {}));
  }

  case GAMEPAD_MOTION_MESSAGE: {
    const std::uint8_t slot = m[1];
    const std::uint8_t motion_type = m[2];
    if (!valid_slot(slot) || motion_type < 1 || motion_type > 2) {
      return std::nullopt;
    }
    if (!has_cap(slot, motion_type == 1 ? CAP_ACCELEROMETER : CAP_GYROSCOPE)) {
      return nothing();
    }
    for (std::size_t at = 3; at < 15; at += 4) {
      if (!std::isfinite(wire::read_f32_le(&m[at]))) {
        return std::nullopt;
      }
    }
    auto w = packet(packet_type::controller_motion);
    w.u8(slot).u8(motion_type).zeros(2).raw(m.subspan(3, 12));
    return one(w.take());
  }

  case GAMEPAD_TOUCHPAD_MESSAGE: {
    const std::uint8_t slot = m[1];
    const std::uint8_t event_type = m[2];
    const std::uint8_t pointer = m[3];
    if (!valid_slot(slot) || event_type > 7 || pointer > 1) {
      return std::nullopt;
    }
    if (!has_cap(slot, CAP_TOUCHPAD)) {
      return nothing();
    }
    auto w = packet(packet_type::controller_touch);
    w.u8(slot).u8(event_type).zeros(2).le32(pointer);
    w.f32(static_cast<float>(byte_order::load_le16(&m[4]) / 65535.0));
    w.f32(static_cast<float>(byte_order::load_le16(&m[6]) / 65535.0));
    w.f32(static_cast<float>(m[8] / 255.0));
    return one(w.take());
  }

  case GAMEPAD_BATTERY_MESSAGE: {
    const std::uint8_t slot = m[1];
    const std::uint8_t state = m[2];
    const std::uint8_t percent = m[3];
    if (!valid_slot(slot) || state > 5 || (percent > 100 && percent != 255)) {
      return std::nullopt;
    }
    if (!has_cap(slot, CAP_BATTERY)) {
      return nothing();
    }
    auto w = packet(packet_type::controller_battery);
    w.u8(slot).u8(state).u8(percent).u8(0);
    return one(w.take());
  }

  default:
    return std::nullopt;
  }
}

} // namespace guest_input
