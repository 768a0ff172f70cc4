// How pads are named to the host and how the host's trigger effects decode, as tables.

#include "kp_input/platform/macos/gamepad_identity.h"
#include "kp_input/platform/macos/trigger_effect.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace kp_input::platform::macos::gamepad;

TEST(GamepadIdentity, KindsIdsAndNamesByProductCategory) {
  struct Case {
    const char* category;
    bool paddle1, misc;
    ControllerKind kind;
    std::uint16_t vendor, product;
    std::uint8_t gamepad_kind;
    const char* name;
  };
  const Case cases[] = {
      {"Xbox One", true, true, ControllerKind::XboxOne, 0x045E, 0x0B05, 2,
       "Xbox One Elite 2 Controller"},
      {"Xbox One", false, true, ControllerKind::XboxOne, 0x045E, 0x0B13, 2,
       "Xbox Series X Controller"},
      {"Xbox One", false, false, ControllerKind::XboxOne, 0x045E, 0x02E0, 2,
       "Xbox One Wireless Controller"},
      {"DualShock 4", false, false, ControllerKind::DualShock4, 0x054C, 0x09CC, 4, "DualShock 4"},
      {"DualSense", false, false, ControllerKind::DualSense, 0x054C, 0x0CE6, 7, "DualSense"},
      {"Switch Pro Controller", false, false, ControllerKind::SwitchPro, 0x057E, 0x2009, 5,
       "Switch Pro Controller"},
      {"Nintendo Switch Joy-Con (L/R)", false, false, ControllerKind::JoyConPair, 0x057E, 0x2008,
       13, "Nintendo Switch Joy-Con (L/R)"},
      {"Nintendo Switch Joy-Con (L)", false, false, ControllerKind::JoyConLeft, 0x057E, 0x2006, 11,
       "Nintendo Switch Joy-Con (L)"},
      {"Nintendo Switch Joy-Con (R)", false, false, ControllerKind::JoyConRight, 0x057E, 0x2007, 12,
       "Nintendo Switch Joy-Con (R)"},
      {"Brightpad Mini", false, false, ControllerKind::Other, 0x05AC, 0x0004, 0, "Brightpad Mini"},
      {"dualsense", false, false, ControllerKind::Other, 0x05AC, 0x0004, 0, "dualsense"},
  };
  for (const Case& c : cases) {
    const ControllerKind kind = classify(c.category);
    EXPECT_EQ(kind, c.kind) << c.category;
    const auto id = identify(kind, c.category, c.paddle1, c.misc);
    ASSERT_TRUE(id) << c.category;
    EXPECT_EQ(id->vendor_id, c.vendor) << c.category;
    EXPECT_EQ(id->product_id, c.product) << c.category;
    EXPECT_EQ(id->gamepad_kind, c.gamepad_kind) << c.category;
    EXPECT_EQ(id->name, c.name) << c.category;
  }
  EXPECT_FALSE(identify(ControllerKind::XboxOne, "GamePad-7", false, false));
  EXPECT_TRUE(identify(ControllerKind::Other, "GamePad-7", false, false));
}

TEST(GamepadIdentity, GuidsFollowTheJoystickLayout) {
  const std::string name = "Xbox One Wireless Controller";
  EXPECT_EQ(sdl_crc16(0, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}),
            0x4BA5);
  EXPECT_EQ(sdl_crc16(0, {}), 0);
  const Identity xbox{0x045E, 0x02E0, 2, name};
  // Buttons 0-15 and 17 present: the version holds only the low 16 bits.
  EXPECT_EQ(pad_guid(xbox, 0x2FFFF), "0500a54b5e040000e0020000ffff6d04");
  EXPECT_EQ(pad_guid(xbox, 0).substr(0, 20), "0500a54b5e040000e002");
  // Without a vendor the name fills the rest: 11 bytes, or 9 before a driver signature.
  EXPECT_EQ(sdl_joystick_guid(3, 0, 0, 0, "ABCDEFGHIJKLMN", 0, 0).substr(8),
            "4142434445464748494a4b00");
  EXPECT_EQ(sdl_joystick_guid(3, 0, 0, 0, "ABCDEFGHIJKLMN", 0x6D, 4).substr(8),
            "414243444546474849"
            "00"
            "6d04");
  EXPECT_EQ(sdl_joystick_guid(3, 0, 0, 0, "AB", 0, 0).substr(8), "414200000000000000000000");
}

TEST(GamepadIdentity, BatteryReports) {
  struct Case {
    BatteryState state;
    float level;
    std::uint8_t report_state, percentage;
  };
  const Case cases[] = {
      {BatteryState::Discharging, 0.65f, 2, 50}, {BatteryState::Discharging, 0.70f, 2, 50},
      {BatteryState::Discharging, 0.71f, 2, 90}, {BatteryState::Discharging, 0.05f, 2, 5},
      {BatteryState::Discharging, 0.0625f, 2, 20},
      {BatteryState::Discharging, 0.20f, 2, 20}, {BatteryState::Discharging, 0.21f, 2, 50},
      {BatteryState::Discharging, 1.0f, 2, 90},  {BatteryState::Discharging, -0.01f, 2, 5},
      {BatteryState::Discharging, 1.5f, 2, 5},   // an invalid level counts as below 6
      {BatteryState::Charging, 0.3f, 3, 255},    {BatteryState::Full, 1.0f, 3, 255},
      {BatteryState::Unknown, 0.5f, 0, 255},
  };
  for (const Case& c : cases) {
    const auto r = battery_report(battery_snapshot(c.state, c.level));
    EXPECT_EQ(r.state, c.report_state) << c.level;
    EXPECT_EQ(r.percentage, c.percentage) << c.level;
  }
  EXPECT_EQ(battery_snapshot(BatteryState::Discharging, 0.375f).level, 38); // half: away from 0
  EXPECT_EQ(battery_snapshot(BatteryState::Discharging, -0.004f).level, 0);
  EXPECT_FALSE(battery_snapshot(BatteryState::Discharging, -1.0f).level_valid);
}

TEST(TriggerEffect, DecodesIntoAdaptiveTriggerModes) {
  using K = TriggerMode::Kind;
  using P = std::array<std::uint8_t, 10>;
  struct Case {
    std::uint8_t type;
    P p;
    K kind;
    float start, end, strength, amplitude, frequency;
  };
  const Case cases[] = {
      {0x00, P{9, 9, 9}, K::Off, 0, 0, 0, 0, 0},
      {0x05, P{9, 9, 9}, K::Off, 0, 0, 0, 0, 0},
      {0x01, P{51, 255}, K::FeedbackWithStartPosition, 0.2f, 0, 1.0f, 0, 0},
      {0x02, P{51, 102, 153}, K::Weapon, 0.2f, 0.4f, 0.6f, 0, 0},
      {0x06, P{255, 51, 102}, K::VibrationWithStartPosition, 0.4f, 0, 0, 0.2f, 1.0f},
      {0x11, P{0, 5}, K::FeedbackWithStartPosition, 0, 0, 0.5f, 0, 0},
      {0x11, P{0, 200}, K::FeedbackWithStartPosition, 0, 0, 1.0f, 0, 0},
      {0x12, P{51, 102, 7}, K::Weapon, 0.2f, 0.4f, 0.7f, 0, 0},
      {0x12, P{51, 102, 11}, K::Weapon, 0.2f, 0.4f, 1.0f, 0, 0},
      {0x25, P{0x18, 0, 3}, K::Weapon, 3.0f / 9, 4.0f / 9, 0.5f, 0, 0},
      {0x25, P{0x01, 0x02, 7}, K::Weapon, 0, 1.0f, 1.0f, 0, 0},
      {0x25, P{0x00, 0xFC, 7}, K::Off, 0, 0, 0, 0, 0}, // only bits above zone 9
      {0x21, P{0, 0}, K::Off, 0, 0, 0, 0, 0},
      {0x26, P{0x01, 0, 7, 0, 0, 0, 0, 0, 0}, K::Off, 0, 0, 0, 0, 0}, // frequency 0
  };
  for (const Case& c : cases) {
    const auto m = decode_trigger_effect(c.type, c.p);
    EXPECT_EQ(m.kind, c.kind) << int(c.type);
    EXPECT_FLOAT_EQ(m.start, c.start) << int(c.type);
    EXPECT_FLOAT_EQ(m.end, c.end) << int(c.type);
    EXPECT_FLOAT_EQ(m.strength, c.strength) << int(c.type);
    EXPECT_FLOAT_EQ(m.amplitude, c.amplitude) << int(c.type);
    EXPECT_FLOAT_EQ(m.frequency, c.frequency) << int(c.type);
    EXPECT_FALSE(m.unsupported);
  }
}

TEST(TriggerEffect, ZonesFromTheMaskAndThreeBitWord) {
  // Zones 0, 2 and 9 set; the word gives zone i the value (bits 3i..3i+2) + 1 eighths.
  const std::uint32_t word = 7u | (2u << 6) | (5u << 27);
  const std::array<std::uint8_t, 10> p{0x05, 0x02, std::uint8_t(word), std::uint8_t(word >> 8),
                                       std::uint8_t(word >> 16), std::uint8_t(word >> 24),
                                       0, 0, 128, 0};
  const std::array<float, 10> expected{1.0f, 0, 0.375f, 0, 0, 0, 0, 0, 0, 0.75f};
  const auto strengths = decode_trigger_effect(0x21, p);
  EXPECT_EQ(strengths.kind, TriggerMode::Kind::FeedbackWithResistiveStrengths);
  EXPECT_EQ(strengths.zones, expected);
  const auto amplitudes = decode_trigger_effect(0x26, p);
  EXPECT_EQ(amplitudes.kind, TriggerMode::Kind::VibrationWithAmplitudes);
  EXPECT_EQ(amplitudes.zones, expected);
  EXPECT_FLOAT_EQ(amplitudes.frequency, 128.0f / 255);
  EXPECT_EQ(per_zone(0x3FF, 0), (std::array<float, 10>{0.125f, 0.125f, 0.125f, 0.125f, 0.125f,
                                                        0.125f, 0.125f, 0.125f, 0.125f, 0.125f}));
}

TEST(TriggerEffect, UnknownTypesTurnTheTriggerOffWithANote) {
  for (const std::uint8_t type : {0x03, 0x22, 0xFF}) {
    const auto m = decode_trigger_effect(type, std::array<std::uint8_t, 10>{1, 2, 3});
    EXPECT_EQ(m.kind, TriggerMode::Kind::Off);
    EXPECT_TRUE(m.unsupported);
  }
  EXPECT_EQ(unsupported_line(0x03),
            "DualSense trigger effect 0x03 has no GameController mode; trigger off");
  EXPECT_EQ(unsupported_line(0xAB),
            "DualSense trigger effect 0xab has no GameController mode; trigger off");
}

} // namespace
