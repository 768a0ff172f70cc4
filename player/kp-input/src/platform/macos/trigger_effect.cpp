#include "kp_input/platform/macos/trigger_effect.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include <byte_order/byte_order.h>

namespace kp_input::platform::macos::gamepad {
namespace {

float byte_unit(std::uint8_t v) { return float(v) / 255.0f; }

std::uint32_t word_at(std::span<const std::uint8_t, 10> p, std::size_t at) {
  return byte_order::load_le32(p.data() + at);
}

} // namespace

std::array<float, 10> per_zone(std::uint16_t mask, std::uint32_t word) {
  std::array<float, 10> zones{};
  for (unsigned i = 0; i < 10; ++i) {
    if (mask & (1u << i)) {
      zones[i] = float(((word >> (3 * i)) & 7) + 1) * 0.125f;
    }
  }
  return zones;
}

TriggerMode decode_trigger_effect(std::uint8_t type, std::span<const std::uint8_t, 10> p) {
  using K = TriggerMode::Kind;
  TriggerMode m;
  switch (type) {
  case 0x00:
  case 0x05: return m;
  case 0x01:
    m.kind = K::FeedbackWithStartPosition;
    m.start = byte_unit(p[0]);
    m.strength = byte_unit(p[1]);
    return m;
  case 0x02:
    m.kind = K::Weapon;
    m.start = byte_unit(p[0]);
    m.end = byte_unit(p[1]);
    m.strength = byte_unit(p[2]);
    return m;
  case 0x06:
    m.kind = K::VibrationWithStartPosition;
    m.start = byte_unit(p[2]);
    m.amplitude = byte_unit(p[1]);
    m.frequency = byte_unit(p[0]);
    return m;
  case 0x11:
    m.kind = K::FeedbackWithStartPosition;
    m.start = byte_unit(p[0]);
    m.strength = float(std::min<std::uint8_t>(p[1], 10)) / 10.0f;
    return m;
  case 0x12:
    m.kind = K::Weapon;
    m.start = byte_unit(p[0]);
    m.end = byte_unit(p[1]);
    m.strength = float(std::min<std::uint8_t>(p[2], 10)) / 10.0f;
    return m;
  case 0x21: {
    const auto mask = std::uint16_t(p[0] | (p[1] << 8));
    if (mask != 0) {
      m.kind = K::FeedbackWithResistiveStrengths;
      m.zones = per_zone(mask, word_at(p, 2));
    }
    return m;
  }
  case 0x25: {
    const auto mask = std::uint16_t(p[0] | ((p[1] & 3) << 8));
    if (mask != 0) {
      m.kind = K::Weapon;
      m.start = float(std::countr_zero(mask)) / 9.0f;
      m.end = float(15 - std::countl_zero(mask)) / 9.0f;
      m.strength = float((p[2] & 7) + 1) * 0.125f;
    }
    return m;
  }
  case 0x26: {
    const auto mask = std::uint16_t(p[0] | (p[1] << 8));
    if (mask != 0 && p[8] != 0) {
      m.kind = K::VibrationWithAmplitudes;
      m.zones = per_zone(mask, word_at(p, 2));
      m.frequency = byte_unit(p[8]);
    }
    return m;
  }
  default: m.unsupported = true; return m;
  }
}

std::string unsupported_line(std::uint8_t type) {
  char line[80];
  std::snprintf(line, sizeof line,
                "DualSense trigger effect 0x%02x has no GameController mode; trigger off",
                unsigned(type));
  return line;
}

} // namespace kp_input::platform::macos::gamepad
