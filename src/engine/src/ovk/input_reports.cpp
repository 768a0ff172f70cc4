#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "ovk/detail/crc32.h"
#include "ovk/reports.h"

namespace ovk::reports {
namespace {

using Bytes = std::vector<std::uint8_t>;
using B = GamepadButton;

constexpr std::size_t standard_report_size = 9;
constexpr std::size_t gip_report_size = 17;
constexpr std::size_t playstation_bluetooth_report_size = 78;
constexpr std::size_t playstation_usb_report_size = 64;
constexpr std::size_t switch_report_size = 64;

// Rounds to nearest, halves away from zero.
long round_away(double v) {
  return std::lround(v);
}

std::uint8_t axis8(float v) {
  return static_cast<std::uint8_t>(round_away((v + 1.0) * 127.5));
}
std::uint8_t inverted_axis8(float v) {
  return static_cast<std::uint8_t>(round_away((1.0 - v) * 127.5));
}
std::uint16_t axis16(float v) {
  return static_cast<std::uint16_t>(round_away((v + 1.0) * 32767.5));
}
std::uint16_t inverted_axis16(float v) {
  return static_cast<std::uint16_t>(round_away((1.0 - v) * 32767.5));
}
std::uint8_t trigger8(float t) {
  return static_cast<std::uint8_t>(round_away(t * 255.0));
}
std::uint16_t trigger10(float t) {
  return static_cast<std::uint16_t>(round_away(t * 1023.0));
}

// A sensor sample that is not a number reads as 0.
std::int16_t sensor16(float v, double scale) {
  if (std::isnan(v)) {
    return 0;
  }
  const double r = std::round(static_cast<double>(v) * scale);
  return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v & 0xFFu);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put16(std::span<std::uint8_t> b, std::size_t at, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  b[at] = static_cast<std::uint8_t>(u & 0xFFu);
  b[at + 1] = static_cast<std::uint8_t>(u >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

float clamp_unit(float v) {
  if (std::isnan(v)) {
    return 0.0f;
  }
  return std::clamp(v, 0.0f, 1.0f);
}

bool pressed(const GamepadState& s, B b) {
  return s.buttons.test(b);
}

std::uint8_t face_and_hat(const GamepadState& s) {
  std::uint8_t v = hat_from_buttons(s.buttons) & 0x0Fu;
  v |= pressed(s, B::x) ? 0x10 : 0;
  v |= pressed(s, B::a) ? 0x20 : 0;
  v |= pressed(s, B::b) ? 0x40 : 0;
  v |= pressed(s, B::y) ? 0x80 : 0;
  return v;
}

std::uint8_t playstation_shoulders(const GamepadState& s) {
  std::uint8_t v = 0;
  v |= pressed(s, B::left_shoulder) ? 0x01 : 0;
  v |= pressed(s, B::right_shoulder) ? 0x02 : 0;
  v |= s.left_trigger > 0.0f ? 0x04 : 0;
  v |= s.right_trigger > 0.0f ? 0x08 : 0;
  v |= pressed(s, B::back) ? 0x10 : 0;
  v |= pressed(s, B::start) ? 0x20 : 0;
  v |= pressed(s, B::left_thumb) ? 0x40 : 0;
  v |= pressed(s, B::right_thumb) ? 0x80 : 0;
  return v;
}

void write_touch(Bytes& b, std::size_t at, const GamepadTouchContact& c, double height_scale) {
  const auto x = static_cast<std::uint16_t>(round_away(c.x * 1919.0));
  const auto y = static_cast<std::uint16_t>(round_away(c.y * height_scale));
  b[at] = static_cast<std::uint8_t>((c.active ? 0x00 : 0x80) | (c.id & 0x7F));
  b[at + 1] = static_cast<std::uint8_t>(x & 0xFFu);
  b[at + 2] = static_cast<std::uint8_t>(((x >> 8) & 0x0Fu) | ((y & 0x0Fu) << 4));
  b[at + 3] = static_cast<std::uint8_t>((y >> 4) & 0xFFu);
}

// Three consecutive sensor words, x, y and z.
void put_sensor3(std::span<std::uint8_t> b, std::size_t at, const Vector3& v, double scale) {
  put16(b, at, sensor16(v.x, scale));
  put16(b, at + 2, sensor16(v.y, scale));
  put16(b, at + 4, sensor16(v.z, scale));
}

// Sizes a PlayStation input report and writes its header: the report id over USB, the given
// bytes over Bluetooth. Returns where the body starts, 0 when the profile's report is too short.
std::size_t open_playstation_report(Bytes& b, const DeviceProfile& profile,
                                    std::initializer_list<std::uint8_t> bt_header) {
  const bool bt = profile.bus == BusType::bluetooth;
  if (profile.input_report_size <
      (bt ? playstation_bluetooth_report_size : playstation_usb_report_size)) {
    return 0;
  }
  b.assign(profile.input_report_size, 0);
  if (!bt) {
    b[0] = profile.input_report_id;
    return 1;
  }
  std::copy(bt_header.begin(), bt_header.end(), b.begin());
  return bt_header.size();
}

// The check value closes every PlayStation Bluetooth input report.
void seal_bluetooth(Bytes& b) {
  const std::size_t body = b.size() - 4;
  put32(b, body, detail::bluetooth_report_crc(0xA1, std::span(b).first(body)));
}

std::uint8_t dualsense_battery(const std::optional<GamepadBattery>& battery) {
  const GamepadBattery bat = battery.value_or(GamepadBattery{3, 100});
  const auto low = static_cast<std::uint8_t>(std::min(round_away(bat.level / 10.0), 10L));
  std::uint8_t high = 0x20;
  switch (bat.status) {
  case 1:
    high = 0x00;
    break;
  case 2:
    high = 0x10;
    break;
  case 4:
    high = 0xA0;
    break;
  case 5:
    high = 0xB0;
    break;
  case 6:
    high = 0xF0;
    break;
  default:
    high = 0x20;
    break;
  }
  return static_cast<std::uint8_t>(high | low);
}

std::atomic<std::uint32_t> dualsense_sequence{0};
std::atomic<std::uint32_t> switch_pro_timer{0};

std::uint32_t dualsense_timestamp() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ns / 333));
}

std::uint16_t dualshock4_timestamp() {
  static const auto base = std::chrono::steady_clock::now();
  const auto us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - base)
          .count();
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(us) * 3u) >> 4);
}

Bytes pack_xbox_360(const DeviceProfile& profile, const GamepadState& s) {
  if (profile.input_report_size < standard_report_size) {
    return {};
  }
  const std::uint16_t word = common_button_bits(s.buttons);
  Bytes b(standard_report_size, 0);
  b[0] = profile.input_report_id;
  b[1] = static_cast<std::uint8_t>(word & 0xFFu);
  b[2] = static_cast<std::uint8_t>(((word >> 8) & 0x0Fu) | (hat_from_buttons(s.buttons) << 4));
  b[3] = axis8(s.left_stick.x);
  b[4] = inverted_axis8(s.left_stick.y);
  b[5] = trigger8(s.left_trigger);
  b[6] = axis8(s.right_stick.x);
  b[7] = inverted_axis8(s.right_stick.y);
  b[8] = trigger8(s.right_trigger);
  b.resize(profile.input_report_size, 0);
  return b;
}

Bytes pack_dualsense(const DeviceProfile& profile, const GamepadState& s) {
  Bytes b;
  const std::size_t base = open_playstation_report(b, profile, {0x31, 0x00});
  if (base == 0) {
    return {};
  }
  b[base + 0] = axis8(s.left_stick.x);
  b[base + 1] = inverted_axis8(s.left_stick.y);
  b[base + 2] = axis8(s.right_stick.x);
  b[base + 3] = inverted_axis8(s.right_stick.y);
  b[base + 4] = trigger8(s.left_trigger);
  b[base + 5] = trigger8(s.right_trigger);
  b[base + 6] = static_cast<std::uint8_t>((dualsense_sequence.fetch_add(1) + 1u) % 255u);
  b[base + 7] = face_and_hat(s);
  b[base + 8] = playstation_shoulders(s);
  b[base + 9] = static_cast<std::uint8_t>((pressed(s, B::guide) ? 0x01 : 0) |
                                          (pressed(s, B::touchpad_click) ? 0x02 : 0) |
                                          (pressed(s, B::misc) ? 0x04 : 0));
  if (s.gyroscope) {
    put_sensor3(b, base + 15, *s.gyroscope, 19.98402);
  }
  if (s.acceleration) {
    put_sensor3(b, base + 21, *s.acceleration, 980.66504);
  }
  put32(b, base + 27, dualsense_timestamp());
  write_touch(b, base + 32, s.touchpad[0], 1079.0);
  write_touch(b, base + 36, s.touchpad[1], 1079.0);
  b[base + 52] = dualsense_battery(s.battery);
  b[base + 53] = 0x0C;
  if (profile.bus == BusType::bluetooth) {
    seal_bluetooth(b);
  }
  return b;
}

Bytes pack_dualshock4(const DeviceProfile& profile, const GamepadState& s) {
  Bytes b;
  const std::size_t base = open_playstation_report(b, profile, {0x11, 0x80, 0x00});
  if (base == 0) {
    return {};
  }
  b[base + 0] = axis8(s.left_stick.x);
  b[base + 1] = inverted_axis8(s.left_stick.y);
  b[base + 2] = axis8(s.right_stick.x);
  b[base + 3] = inverted_axis8(s.right_stick.y);
  b[base + 4] = face_and_hat(s);
  b[base + 5] = playstation_shoulders(s);
  b[base + 6] = static_cast<std::uint8_t>((pressed(s, B::guide) ? 0x01 : 0) |
                                          (pressed(s, B::touchpad_click) ? 0x02 : 0));
  b[base + 7] = trigger8(s.left_trigger);
  b[base + 8] = trigger8(s.right_trigger);
  put16(b, base + 9, dualshock4_timestamp());

  // Without a battery the pad reads as full.
  const GamepadBattery bat = s.battery.value_or(GamepadBattery{3, 100});
  if (!s.battery || (bat.status == 3 && bat.level > 99)) {
    b[base + 11] = 255;
  } else {
    b[base + 11] = static_cast<std::uint8_t>(round_away(bat.level / 100.0 * 255.0));
  }
  if (s.gyroscope) {
    put_sensor3(b, base + 12, *s.gyroscope, 20.0);
  }
  if (s.acceleration) {
    put_sensor3(b, base + 18, *s.acceleration, 1019.7162);
  } else {
    // At rest a real pad feels gravity along y.
    put16(std::span<std::uint8_t>(b), base + 20, std::int16_t{10000});
  }
  std::uint8_t status = 0;
  if (bat.status == 3) {
    status = 0x1B;
  } else if (bat.status >= 4 && bat.status <= 6) {
    status = 0x0F;
  } else {
    status = static_cast<std::uint8_t>(std::min(round_away(bat.level / 10.0), 10L));
    if (bat.status != 1) {
      status = static_cast<std::uint8_t>(status + 0x10);
    }
  }
  b[base + 29] = status;
  b[base + 32] = 1;
  b[base + 33] = 0;
  write_touch(b, base + 34, s.touchpad[0], 941.0);
  write_touch(b, base + 38, s.touchpad[1], 941.0);
  if (profile.bus == BusType::bluetooth) {
    seal_bluetooth(b);
  }
  return b;
}

} // namespace

float clamp_axis(float value) {
  if (std::isnan(value)) {
    return 0.0f;
  }
  return std::clamp(value, -1.0f, 1.0f);
}

float clamp_trigger(float value) {
  return clamp_unit(value);
}

std::int16_t normalize_axis(float value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value <= -1.0f) {
    return std::numeric_limits<std::int16_t>::min();
  }
  if (value >= 1.0f) {
    return std::numeric_limits<std::int16_t>::max();
  }
  if (value < 0.0f) {
    return static_cast<std::int16_t>(round_away(value * 32768.0));
  }
  return static_cast<std::int16_t>(round_away(value * 32767.0));
}

std::uint8_t normalize_trigger(float value) {
  return trigger8(clamp_trigger(value));
}

std::uint16_t normalize_u10_trigger(float value) {
  return trigger10(clamp_trigger(value));
}

std::uint16_t normalize_switch_stick_axis(float value) {
  if (std::isnan(value)) {
    return 2048;
  }
  if (value < -1.0f) {
    return 0;
  }
  value = std::min(value, 1.0f);
  return static_cast<std::uint16_t>(round_away((value + 1.0) * 2047.5));
}

void write_switch_stick(std::span<std::uint8_t> bytes, std::size_t position, float x, float y) {
  if (position > bytes.size() || bytes.size() - position < 3) {
    return;
  }
  const std::uint16_t sx = normalize_switch_stick_axis(x);
  const std::uint16_t sy = normalize_switch_stick_axis(y);
  bytes[position] = static_cast<std::uint8_t>(sx & 0xFFu);
  bytes[position + 1] = static_cast<std::uint8_t>(((sx >> 8) & 0x0Fu) | ((sy & 0x0Fu) << 4));
  bytes[position + 2] = static_cast<std::uint8_t>((sy >> 4) & 0xFFu);
}

void write_switch_imu_sample(std::span<std::uint8_t> bytes, std::size_t position,
                             const std::optional<Vector3>& acceleration,
                             const std::optional<Vector3>& gyroscope) {
  if (position > bytes.size() || bytes.size() - position < 12) {
    return;
  }
  constexpr double accel_scale = 417.67575;
  constexpr double gyro_scale = 14.2842;
  if (acceleration) {
    put16(bytes, position + 0, sensor16(-acceleration->z, accel_scale));
    put16(bytes, position + 2, sensor16(-acceleration->x, accel_scale));
    put16(bytes, position + 4, sensor16(acceleration->y, accel_scale));
  } else {
    put16(bytes, position + 0, std::int16_t{0});
    put16(bytes, position + 2, std::int16_t{0});
    put16(bytes, position + 4, std::int16_t{4096});
  }
  if (gyroscope) {
    put16(bytes, position + 6, sensor16(-gyroscope->z, gyro_scale));
    put16(bytes, position + 8, sensor16(-gyroscope->x, gyro_scale));
    put16(bytes, position + 10, sensor16(gyroscope->y, gyro_scale));
  } else {
    put16(bytes, position + 6, std::int16_t{0});
    put16(bytes, position + 8, std::int16_t{0});
    put16(bytes, position + 10, std::int16_t{0});
  }
}

std::uint8_t switch_battery_and_connection(const std::optional<GamepadBattery>& battery) {
  if (!battery) {
    return 0x81;
  }
  const auto level = std::min<int>(battery->level, 100);
  const auto quarters = static_cast<std::uint8_t>(round_away(level / 100.0 * 4.0));
  return static_cast<std::uint8_t>((quarters << 5) + (battery->status == 2 ? 0x11 : 0x01));
}

std::uint8_t hat_from_buttons(const ButtonSet& buttons) {
  const bool up_raw = buttons.test(B::dpad_up);
  const bool down_raw = buttons.test(B::dpad_down);
  const bool left_raw = buttons.test(B::dpad_left);
  const bool right_raw = buttons.test(B::dpad_right);
  const bool up = up_raw && !down_raw;
  const bool down = down_raw && !up_raw;
  const bool left = left_raw && !right_raw;
  const bool right = right_raw && !left_raw;
  if (up && right) {
    return 1;
  }
  if (right && down) {
    return 3;
  }
  if (down && left) {
    return 5;
  }
  if (left && up) {
    return 7;
  }
  if (up) {
    return 0;
  }
  if (right) {
    return 2;
  }
  if (down) {
    return 4;
  }
  if (left) {
    return 6;
  }
  return 8;
}

std::uint8_t xbox_gip_hat_from_buttons(const ButtonSet& buttons) {
  return static_cast<std::uint8_t>((hat_from_buttons(buttons) + 1u) % 9u);
}

std::uint16_t dpad_hat_bits(const ButtonSet& buttons) {
  return static_cast<std::uint16_t>(hat_from_buttons(buttons) << 12);
}

std::uint8_t battery_strength(const std::optional<GamepadBattery>& battery) {
  if (!battery) {
    return 255;
  }
  const auto level = std::min<int>(battery->level, 100);
  return static_cast<std::uint8_t>(round_away(level / 100.0 * 255.0));
}

std::uint16_t common_button_bits(const ButtonSet& buttons) {
  static constexpr B order[] = {
      B::a,    B::b,     B::x,          B::y,           B::left_shoulder, B::right_shoulder,
      B::back, B::start, B::left_thumb, B::right_thumb, B::guide,         B::misc};
  std::uint16_t word = 0;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    if (buttons.test(order[i])) {
      word = static_cast<std::uint16_t>(word | (1u << i));
    }
  }
  return word;
}

std::uint32_t next_switch_pro_packet_timer() {
  return switch_pro_timer.fetch_add(1);
}

GamepadState normalize_state(const GamepadState& state) {
  GamepadState s = state;
  s.left_stick = {clamp_axis(s.left_stick.x), clamp_axis(s.left_stick.y)};
  s.right_stick = {clamp_axis(s.right_stick.x), clamp_axis(s.right_stick.y)};
  s.left_trigger = clamp_unit(s.left_trigger);
  s.right_trigger = clamp_unit(s.right_trigger);
  for (auto& c : s.touchpad) {
    c.x = clamp_unit(c.x);
    c.y = clamp_unit(c.y);
  }
  if (s.battery && s.battery->level > 100) {
    s.battery->level = 100;
  }
  return s;
}

std::vector<std::uint8_t> pack_standard_gamepad_input_report(const DeviceProfile& profile,
                                                             const GamepadState& state) {
  if (profile.input_report_size < standard_report_size) {
    return {};
  }
  const GamepadState s = normalize_state(state);
  const std::uint16_t word = common_button_bits(s.buttons);
  std::uint8_t dpad = 0;
  dpad |= s.buttons.test(B::dpad_up) ? 0x10 : 0;
  dpad |= s.buttons.test(B::dpad_down) ? 0x20 : 0;
  dpad |= s.buttons.test(B::dpad_left) ? 0x40 : 0;
  dpad |= s.buttons.test(B::dpad_right) ? 0x80 : 0;
  Bytes b(standard_report_size, 0);
  b[0] = profile.input_report_id;
  b[1] = static_cast<std::uint8_t>(word & 0xFFu);
  b[2] = static_cast<std::uint8_t>(((word >> 8) & 0x0Fu) | dpad);
  b[3] = axis8(s.left_stick.x);
  b[4] = inverted_axis8(s.left_stick.y);
  b[5] = axis8(s.right_stick.x);
  b[6] = inverted_axis8(s.right_stick.y);
  b[7] = trigger8(s.left_trigger);
  b[8] = trigger8(s.right_trigger);
  b.resize(profile.input_report_size, 0);
  return b;
}

std::vector<std::uint8_t> pack_xbox_gip_input_report(const DeviceProfile& profile,
                                                     const GamepadState& state) {
  if (profile.input_report_size < gip_report_size) {
    return {};
  }
  const GamepadState s = normalize_state(state);
  Bytes b(profile.input_report_size, 0);
  put16(b, 0, axis16(s.left_stick.x));
  put16(b, 2, inverted_axis16(s.left_stick.y));
  put16(b, 4, axis16(s.right_stick.x));
  put16(b, 6, inverted_axis16(s.right_stick.y));
  put16(b, 8, trigger10(s.left_trigger));
  put16(b, 10, trigger10(s.right_trigger));
  std::uint8_t face = 0;
  face |= pressed(s, B::a) ? 0x01 : 0;
  face |= pressed(s, B::b) ? 0x02 : 0;
  face |= pressed(s, B::x) ? 0x04 : 0;
  face |= pressed(s, B::y) ? 0x08 : 0;
  face |= pressed(s, B::left_shoulder) ? 0x10 : 0;
  face |= pressed(s, B::right_shoulder) ? 0x20 : 0;
  face |= pressed(s, B::back) ? 0x40 : 0;
  face |= pressed(s, B::start) ? 0x80 : 0;
  b[12] = face;
  b[13] = static_cast<std::uint8_t>((pressed(s, B::left_thumb) ? 0x01 : 0) |
                                    (pressed(s, B::right_thumb) ? 0x02 : 0) |
                                    (pressed(s, B::misc) ? 0x08 : 0));
  b[14] = xbox_gip_hat_from_buttons(s.buttons);
  b[15] = pressed(s, B::guide) ? 1 : 0;
  b[16] = battery_strength(s.battery);
  return b;
}

std::vector<std::uint8_t> pack_switch_pro_input_report(const DeviceProfile& profile,
                                                       const GamepadState& state) {
  if (profile.input_report_size < switch_report_size) {
    return {};
  }
  const GamepadState s = normalize_state(state);
  Bytes b(profile.input_report_size, 0);
  b[0] = profile.input_report_id;
  b[1] = static_cast<std::uint8_t>(next_switch_pro_packet_timer() & 0xFFu);
  b[2] = switch_battery_and_connection(s.battery);
  std::uint8_t right = 0;
  right |= pressed(s, B::y) ? 0x01 : 0;
  right |= pressed(s, B::x) ? 0x02 : 0;
  right |= pressed(s, B::b) ? 0x04 : 0;
  right |= pressed(s, B::a) ? 0x08 : 0;
  right |= pressed(s, B::right_shoulder) ? 0x40 : 0;
  right |= s.right_trigger > 0.0f ? 0x80 : 0;
  std::uint8_t shared = 0;
  shared |= pressed(s, B::back) ? 0x01 : 0;
  shared |= pressed(s, B::start) ? 0x02 : 0;
  shared |= pressed(s, B::right_thumb) ? 0x04 : 0;
  shared |= pressed(s, B::left_thumb) ? 0x08 : 0;
  shared |= pressed(s, B::guide) ? 0x10 : 0;
  shared |= pressed(s, B::misc) ? 0x20 : 0;
  std::uint8_t left = 0;
  left |= pressed(s, B::dpad_down) ? 0x01 : 0;
  left |= pressed(s, B::dpad_up) ? 0x02 : 0;
  left |= pressed(s, B::dpad_right) ? 0x04 : 0;
  left |= pressed(s, B::dpad_left) ? 0x08 : 0;
  left |= pressed(s, B::left_shoulder) ? 0x40 : 0;
  left |= s.left_trigger > 0.0f ? 0x80 : 0;
  b[3] = right;
  b[4] = shared;
  b[5] = left;
  write_switch_stick(b, 6, s.left_stick.x, s.left_stick.y);
  write_switch_stick(b, 9, s.right_stick.x, s.right_stick.y);
  b[12] = 0;
  for (std::size_t sample = 0; sample < 3; ++sample) {
    write_switch_imu_sample(b, 13 + sample * 12, s.acceleration, s.gyroscope);
  }
  return b;
}

std::vector<std::uint8_t> pack_input_report(const DeviceProfile& profile,
                                            const GamepadState& state) {
  if (profile.kind != DeviceKind::gamepad) {
    return {};
  }
  switch (profile.gamepad_kind) {
  case GamepadProfileKind::generic:
    return pack_standard_gamepad_input_report(profile, state);
  case GamepadProfileKind::xbox_one:
  case GamepadProfileKind::xbox_series:
    return pack_xbox_gip_input_report(profile, state);
  case GamepadProfileKind::dualsense:
    return pack_dualsense(profile, normalize_state(state));
  case GamepadProfileKind::switch_pro:
    return pack_switch_pro_input_report(profile, state);
  case GamepadProfileKind::dualshock4:
    return pack_dualshock4(profile, normalize_state(state));
  case GamepadProfileKind::xbox_360:
  default:
    return pack_xbox_360(profile, normalize_state(state));
  }
}

} // namespace ovk::reports
