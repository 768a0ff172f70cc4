#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ovk/detail/crc32.h"
#include "ovk/detail/hex.h"
#include "ovk/reports.h"

namespace ovk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using B = GamepadButton;

std::uint32_t zlib_crc(std::uint8_t seed, const Bytes& bytes, std::size_t n) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, &seed, 1);
  crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t read32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// A busy state: buttons across every group, off-centre sticks, both sensors, a charging
// battery and one active and one lifted touch contact.
GamepadState busy_state() {
  GamepadState s;
  for (B b : {B::a, B::x, B::left_shoulder, B::start, B::left_thumb, B::guide, B::dpad_up,
              B::dpad_right, B::misc, B::touchpad_click}) {
    s.buttons.set(b, true);
  }
  s.left_stick = {0.5f, -0.25f};
  s.right_stick = {-1.0f, 1.0f};
  s.left_trigger = 0.5f;
  s.right_trigger = 1.0f;
  s.acceleration = Vector3{0.125f, -9.75f, 0.5f};
  s.gyroscope = Vector3{10.0f, -20.0f, 30.5f};
  s.battery = GamepadBattery{2, 55};
  s.touchpad[0] = {3, true, 0.25f, 0.5f};
  s.touchpad[1] = {5, false, 0.0f, 0.0f};
  return s;
}

struct Golden {
  const char* name;
  DeviceProfile profile;
  const char* hex;
  // Counters and time stamps: taken from the packed report.
  std::vector<std::size_t> varying;
  bool bluetooth_crc;
};

// Expected bytes written out from the report layouts by hand, for busy_state().
TEST(OvkInputReports, GoldenBytesPerProfile) {
  const std::vector<Golden> cases = {
      {"generic", profiles::generic_gamepad(), "01959dbf9f000080ff", {}, false},
      {"xbox_360", profiles::xbox_360(), "01951dbf9f800000ff", {}, false},
      {"xbox_one", profiles::xbox_one(), "ffbfff9f000000000002ff03950902018c", {}, false},
      {"xbox_series", profiles::xbox_series(), "ffbfff9f000000000002ff03950902018c", {}, false},
      {"dualsense_usb",
       profiles::dualsense_usb(),
       "01bf9f000080ff00316d070000000000c80070fe62027b00a7daea01000000000003e0c121850000000000"
       "00000000000000000000160c000000000000000000",
       {7, 28, 29, 30, 31},
       false},
      {"dualsense_bluetooth",
       profiles::dualsense_bluetooth(),
       "3100bf9f000080ff00316d070000000000c80070fe62027b00a7daea01000000000003e0c1218500000000"
       "0000000000000000000000160c00000000000000000000000000000000000000000000",
       {8, 29, 30, 31, 32},
       true},
      {"dualshock4_usb",
       profiles::dualshock4_usb(),
       "01bf9f0000316d0380ff00008cc80070fe62027f002ad9fe010000000000160000010003e0711d85000000"
       "000000000000000000000000000000000000000000",
       {10, 11},
       false},
      {"dualshock4_bluetooth",
       profiles::dualshock4_bluetooth(),
       "118000bf9f0000316d0380ff00008cc80070fe62027f002ad9fe010000000000160000010003e0711d8500"
       "0000000000000000000000000000000000000000000000000000000000000000000000",
       {12, 13},
       true},
      {"switch_pro",
       profiles::switch_pro(),
       "3000518a3ac6ff0b6000f0ff002fffccff18f04cfe71ffe2fe2fffccff18f04cfe71ffe2fe2fffccff18f0"
       "4cfe71ffe2fe000000000000000000000000000000",
       {1},
       false},
  };
  const GamepadState state = busy_state();
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    const Bytes packed = reports::pack_input_report(g.profile, state);
    Bytes expected = detail::bytes_from_hex(g.hex);
    ASSERT_EQ(packed.size(), g.profile.input_report_size);
    ASSERT_EQ(expected.size(), packed.size());
    for (std::size_t i : g.varying) {
      expected[i] = packed[i];
    }
    if (g.bluetooth_crc) {
      const std::size_t body = expected.size() - 4;
      const std::uint32_t crc = zlib_crc(0xA1, expected, body);
      for (int i = 0; i < 4; ++i) {
        expected[body + i] = static_cast<std::uint8_t>(crc >> (8 * i));
      }
    }
    EXPECT_EQ(packed, expected);
  }
}

TEST(OvkInputReports, BluetoothReportsEndInTheirCrc) {
  for (const DeviceProfile& p :
       {profiles::dualshock4_bluetooth(), profiles::dualsense_bluetooth()}) {
    for (const GamepadState& s : {GamepadState{}, busy_state()}) {
      const Bytes r = reports::pack_input_report(p, s);
      ASSERT_EQ(r.size(), 78u);
      EXPECT_EQ(read32(r, 74), zlib_crc(0xA1, r, 74)) << p.name;
    }
  }
}

TEST(OvkInputReports, Crc32MatchesZlib) {
  std::mt19937 rng(1234);
  for (std::size_t n : {0u, 1u, 3u, 74u, 77u, 1000u}) {
    Bytes data(n);
    for (auto& b : data) {
      b = static_cast<std::uint8_t>(rng());
    }
    const auto expected = static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(n)));
    EXPECT_EQ(detail::crc32(0, data), expected) << n;
    // Chained in two parts, as a seed byte and a report are.
    const std::size_t half = n / 2;
    EXPECT_EQ(
        detail::crc32(detail::crc32(0, std::span(data).first(half)), std::span(data).subspan(half)),
        expected);
  }
}

TEST(OvkInputReports, StickEncodings) {
  GamepadState centre;
  const Bytes generic = reports::pack_input_report(profiles::generic_gamepad(), centre);
  EXPECT_EQ(generic[3], 128);
  EXPECT_EQ(generic[4], 128);
  const Bytes gip = reports::pack_input_report(profiles::xbox_one(), centre);
  EXPECT_EQ(gip[0] | (gip[1] << 8), 32768);
  EXPECT_EQ(gip[2] | (gip[3] << 8), 32768);
  const Bytes sw = reports::pack_input_report(profiles::switch_pro(), centre);
  EXPECT_EQ(sw[6] | ((sw[7] & 0x0F) << 8), 2048);
  EXPECT_EQ((sw[7] >> 4) | (sw[8] << 4), 2048);

  GamepadState up;
  up.left_stick = {0.0f, 1.0f};
  EXPECT_EQ(reports::pack_input_report(profiles::generic_gamepad(), up)[4], 0);
  const Bytes gip_up = reports::pack_input_report(profiles::xbox_one(), up);
  EXPECT_EQ(gip_up[2] | (gip_up[3] << 8), 0);
  const Bytes sw_up = reports::pack_input_report(profiles::switch_pro(), up);
  EXPECT_EQ((sw_up[7] >> 4) | (sw_up[8] << 4), 4095);

  GamepadState odd;
  odd.left_stick = {std::numeric_limits<float>::quiet_NaN(), 1.7f};
  odd.left_trigger = std::numeric_limits<float>::quiet_NaN();
  odd.right_trigger = -3.0f;
  const Bytes odd_generic = reports::pack_input_report(profiles::generic_gamepad(), odd);
  EXPECT_EQ(odd_generic[3], 128); // NaN packs as centre
  EXPECT_EQ(odd_generic[4], 0);   // 1.7 packs as fully up
  EXPECT_EQ(odd_generic[7], 0);
  EXPECT_EQ(odd_generic[8], 0);
}

TEST(OvkInputReports, HatFromDpad) {
  struct Case {
    std::vector<B> held;
    std::uint8_t hat8;
    std::uint8_t gip;
  };
  const std::vector<Case> cases = {
      {{}, 8, 0},
      {{B::dpad_up}, 0, 1},
      {{B::dpad_up, B::dpad_right}, 1, 2},
      {{B::dpad_right}, 2, 3},
      {{B::dpad_down, B::dpad_right}, 3, 4},
      {{B::dpad_down}, 4, 5},
      {{B::dpad_down, B::dpad_left}, 5, 6},
      {{B::dpad_left}, 6, 7},
      {{B::dpad_up, B::dpad_left}, 7, 8},
      {{B::dpad_up, B::dpad_down}, 8, 0},
      {{B::dpad_up, B::dpad_down, B::dpad_left}, 6, 7},
      {{B::dpad_left, B::dpad_right, B::dpad_down}, 4, 5},
      {{B::dpad_up, B::dpad_down, B::dpad_left, B::dpad_right}, 8, 0},
  };
  for (const Case& c : cases) {
    ButtonSet set;
    for (B b : c.held) {
      set.set(b, true);
    }
    EXPECT_EQ(reports::hat_from_buttons(set), c.hat8);
    EXPECT_EQ(reports::xbox_gip_hat_from_buttons(set), c.gip);
    EXPECT_EQ(reports::dpad_hat_bits(set), c.hat8 << 12);
  }
  GamepadState both;
  both.buttons.set(B::dpad_up, true);
  both.buttons.set(B::dpad_down, true);
  EXPECT_EQ(reports::pack_input_report(profiles::xbox_360(), both)[2] >> 4, 8);
  EXPECT_EQ(reports::pack_input_report(profiles::xbox_series(), both)[14], 0);
}

TEST(OvkInputReports, DualSenseSequenceSkips255) {
  const DeviceProfile p = profiles::dualsense_usb();
  int previous = reports::pack_input_report(p, {})[7];
  for (int i = 0; i < 600; ++i) {
    const int current = reports::pack_input_report(p, {})[7];
    EXPECT_NE(current, 255);
    EXPECT_EQ(current, (previous + 1) % 255);
    previous = current;
  }
}

TEST(OvkInputReports, SwitchTimerAdvancesPerReport) {
  const DeviceProfile p = profiles::switch_pro();
  const int first = reports::pack_input_report(p, {})[1];
  const int second = reports::pack_input_report(p, {})[1];
  EXPECT_EQ(second, (first + 1) & 0xFF);
}

TEST(OvkInputReports, DefaultsWithoutMotionOrBattery) {
  const GamepadState s;
  const Bytes ds4 = reports::pack_input_report(profiles::dualshock4_usb(), s);
  EXPECT_EQ(ds4[1 + 18] | (ds4[1 + 19] << 8), 0);
  EXPECT_EQ(ds4[1 + 20] | (ds4[1 + 21] << 8), 10000);
  EXPECT_EQ(ds4[1 + 11], 255);
  EXPECT_EQ(ds4[1 + 29], 0x1B);
  const Bytes ds5 = reports::pack_input_report(profiles::dualsense_usb(), s);
  for (std::size_t i = 1 + 15; i <= 1 + 26; ++i) {
    EXPECT_EQ(ds5[i], 0) << i;
  }
  EXPECT_EQ(ds5[1 + 52], 0x2A);
  const Bytes sw = reports::pack_input_report(profiles::switch_pro(), s);
  EXPECT_EQ(sw[2], 0x81);
  EXPECT_EQ(sw[13 + 4] | (sw[13 + 5] << 8), 4096);
  EXPECT_EQ(reports::pack_input_report(profiles::xbox_one(), s)[16], 255);

  GamepadState full;
  full.battery = GamepadBattery{3, 100};
  const Bytes ds4_full = reports::pack_input_report(profiles::dualshock4_bluetooth(), full);
  EXPECT_EQ(ds4_full[3 + 11], 255);
  EXPECT_EQ(ds4_full[3 + 29], 0x1B);
  EXPECT_EQ(reports::pack_input_report(profiles::dualsense_bluetooth(), full)[2 + 52], 0x2A);
}

TEST(OvkInputReports, BatteryEncodings) {
  struct Case {
    GamepadBattery battery;
    std::uint8_t ds4_level, ds4_status, ds5;
  };
  const std::vector<Case> cases = {
      {{1, 40}, 102, 0x04, 0x04}, // discharging
      {{2, 55}, 140, 0x16, 0x16}, // charging
      {{3, 80}, 204, 0x1B, 0x28}, // full below 100
      {{0, 100}, 255, 0x1A, 0x2A}, {{5, 30}, 77, 0x0F, 0xB3},
      {{6, 130}, 255, 0x0F, 0xFA}, // level capped at 100
      {{9, 10}, 26, 0x11, 0x21},
  };
  for (const Case& c : cases) {
    GamepadState s;
    s.battery = c.battery;
    const Bytes ds4 = reports::pack_input_report(profiles::dualshock4_usb(), s);
    EXPECT_EQ(ds4[1 + 11], c.ds4_level) << int(c.battery.status) << '/' << int(c.battery.level);
    EXPECT_EQ(ds4[1 + 29], c.ds4_status) << int(c.battery.status) << '/' << int(c.battery.level);
    EXPECT_EQ(reports::pack_input_report(profiles::dualsense_usb(), s)[1 + 52], c.ds5);
  }
  EXPECT_EQ(reports::switch_battery_and_connection(GamepadBattery{2, 100}), 0x91);
  EXPECT_EQ(reports::switch_battery_and_connection(GamepadBattery{1, 50}), 0x41);
  EXPECT_EQ(reports::battery_strength(GamepadBattery{1, 0}), 0);
  EXPECT_EQ(reports::battery_strength(std::nullopt), 255);
}

TEST(OvkInputReports, TouchContactBytes) {
  GamepadState s;
  s.touchpad[0] = {5, false, 1.0f, 1.0f};
  s.touchpad[1] = {0x83, true, 0.5f, 2.0f}; // id masked to 7 bits, y clamped
  const Bytes ds5 = reports::pack_input_report(profiles::dualsense_usb(), s);
  // x 1919 = 0x77F, y 1079 = 0x437
  EXPECT_EQ(ds5[1 + 32], 0x85);
  EXPECT_EQ(ds5[1 + 33], 0x7F);
  EXPECT_EQ(ds5[1 + 34], 0x77);
  EXPECT_EQ(ds5[1 + 35], 0x43);
  EXPECT_EQ(ds5[1 + 36], 0x03);
  const Bytes ds4 = reports::pack_input_report(profiles::dualshock4_usb(), s);
  // y 941 = 0x3AD
  EXPECT_EQ(ds4[1 + 34], 0x85);
  EXPECT_EQ(ds4[1 + 36], 0xD7);
  EXPECT_EQ(ds4[1 + 37], 0x3A);
}

TEST(OvkInputReports, TooSmallOrWrongProfilesPackNothing) {
  DeviceProfile small = profiles::generic_gamepad();
  small.input_report_size = 8;
  EXPECT_TRUE(reports::pack_input_report(small, {}).empty());
  DeviceProfile small360 = profiles::xbox_360();
  small360.input_report_size = 8;
  EXPECT_TRUE(reports::pack_input_report(small360, {}).empty());
  DeviceProfile gip = profiles::xbox_series();
  gip.input_report_size = 16;
  EXPECT_TRUE(reports::pack_input_report(gip, {}).empty());
  DeviceProfile ds5 = profiles::dualsense_bluetooth();
  ds5.input_report_size = 77;
  EXPECT_TRUE(reports::pack_input_report(ds5, {}).empty());
  DeviceProfile ds4 = profiles::dualshock4_usb();
  ds4.input_report_size = 63;
  EXPECT_TRUE(reports::pack_input_report(ds4, {}).empty());
  DeviceProfile sw = profiles::switch_pro();
  sw.input_report_size = 63;
  EXPECT_TRUE(reports::pack_input_report(sw, {}).empty());
  EXPECT_TRUE(reports::pack_input_report(profiles::keyboard(), {}).empty());

  // Larger sizes are zero-filled.
  DeviceProfile large = profiles::generic_gamepad();
  large.input_report_size = 12;
  const Bytes r = reports::pack_input_report(large, {});
  ASSERT_EQ(r.size(), 12u);
  EXPECT_EQ(r[9] | r[10] | r[11], 0);
  // An unknown family packs as Xbox 360.
  DeviceProfile unknown = profiles::generic_gamepad();
  unknown.gamepad_kind = static_cast<GamepadProfileKind>(42);
  GamepadState s;
  s.buttons.set(B::dpad_down, true);
  EXPECT_EQ(reports::pack_input_report(unknown, s)[2], 0x40);
}

TEST(OvkInputReports, ScalarHelpers) {
  EXPECT_EQ(reports::normalize_axis(-1.0f), -32768);
  EXPECT_EQ(reports::normalize_axis(-2.0f), -32768);
  EXPECT_EQ(reports::normalize_axis(1.0f), 32767);
  EXPECT_EQ(reports::normalize_axis(-0.5f), -16384);
  EXPECT_EQ(reports::normalize_axis(0.5f), 16384); // 16383.5 rounds away from zero
  EXPECT_EQ(reports::normalize_axis(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(reports::clamp_axis(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(reports::clamp_axis(-4.0f), -1.0f);
  EXPECT_EQ(reports::clamp_trigger(-0.1f), 0.0f);
  EXPECT_EQ(reports::clamp_trigger(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(reports::normalize_trigger(0.5f), 128);
  EXPECT_EQ(reports::normalize_trigger(9.0f), 255);
  EXPECT_EQ(reports::normalize_u10_trigger(1.0f), 1023);
  EXPECT_EQ(reports::normalize_switch_stick_axis(std::numeric_limits<float>::quiet_NaN()), 2048);
  EXPECT_EQ(reports::normalize_switch_stick_axis(-1.5f), 0);
  EXPECT_EQ(reports::normalize_switch_stick_axis(3.0f), 4095);

  Bytes small(4, 0xEE);
  reports::write_switch_stick(small, 2, 0.0f, 0.0f); // does not fit: untouched
  EXPECT_EQ(small, Bytes(4, 0xEE));
  reports::write_switch_imu_sample(small, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(small, Bytes(4, 0xEE));

  GamepadState wild;
  wild.left_stick = {2.0f, -2.0f};
  wild.touchpad[1].x = -1.0f;
  wild.battery = GamepadBattery{1, 250};
  const GamepadState n = reports::normalize_state(wild);
  EXPECT_EQ(n.left_stick, (Stick{1.0f, -1.0f}));
  EXPECT_EQ(n.touchpad[1].x, 0.0f);
  EXPECT_EQ(n.battery->level, 100);
}

TEST(OvkInputReports, SensorsSaturate) {
  GamepadState s;
  s.gyroscope = Vector3{1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN()};
  const Bytes ds5 = reports::pack_input_report(profiles::dualsense_usb(), s);
  EXPECT_EQ(static_cast<std::int16_t>(ds5[1 + 15] | (ds5[1 + 16] << 8)), 32767);
  EXPECT_EQ(static_cast<std::int16_t>(ds5[1 + 17] | (ds5[1 + 18] << 8)), -32768);
  EXPECT_EQ(static_cast<std::int16_t>(ds5[1 + 19] | (ds5[1 + 20] << 8)), 0);
}

} // namespace
} // namespace ovk
