#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "ovk/reports.h"

namespace ovk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using K = GamepadOutputKind;

std::vector<K> kinds(const std::vector<GamepadOutput>& outs) {
  std::vector<K> k;
  for (const auto& o : outs) {
    k.push_back(o.kind);
  }
  return k;
}

// Writes the check value of a Bluetooth output report into its last four bytes.
void seal_output(Bytes& r) {
  const std::uint8_t seed = 0xA2;
  uLong crc = crc32(0L, &seed, 1);
  crc = crc32(crc, r.data(), static_cast<uInt>(r.size() - 4));
  for (int i = 0; i < 4; ++i) {
    r[r.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
}

void expect_all_carry(const std::vector<GamepadOutput>& outs, const Bytes& report) {
  for (const auto& o : outs) {
    EXPECT_EQ(o.report, report);
  }
}

TEST(OvkOutputReports, DualShock4) {
  Bytes usb(32, 0);
  usb[0] = 0x05;
  usb[1] = 0x03;
  usb[4] = 0x80;
  usb[5] = 0xFF;
  usb[6] = 10;
  usb[7] = 20;
  usb[8] = 30;
  auto outs = reports::parse_output_reports(profiles::dualshock4_usb(), usb);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::rumble, K::light}));
  EXPECT_EQ(outs[0].strong, 65535);
  EXPECT_EQ(outs[0].weak, 32896);
  EXPECT_EQ(outs[1].red, 10);
  EXPECT_EQ(outs[1].green, 20);
  EXPECT_EQ(outs[1].blue, 30);
  expect_all_carry(outs, usb);

  Bytes bt(78, 0);
  bt[0] = 0x11;
  bt[1] = 0xC0;
  bt[3] = 0x01;
  bt[6] = 0x40; // weak
  bt[7] = 0x20; // strong
  seal_output(bt);
  outs = reports::parse_output_reports(profiles::dualshock4_bluetooth(), bt);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 0x20 * 257);
  EXPECT_EQ(outs[0].weak, 0x40 * 257);

  Bytes corrupt = bt;
  corrupt[10] ^= 0x01;
  outs = reports::parse_output_reports(profiles::dualshock4_bluetooth(), corrupt);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::raw});
  EXPECT_EQ(outs[0].report, corrupt);
  EXPECT_EQ(outs[0].strong, 0);

  // Without bit 0x40 the check value is not looked at.
  Bytes unchecked = corrupt;
  unchecked[1] = 0x80;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::dualshock4_bluetooth(), unchecked)),
            std::vector<K>{K::rumble});

  Bytes stop(32, 0);
  stop[0] = 0x05;
  outs = reports::parse_output_reports(profiles::dualshock4_usb(), stop);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 0);

  Bytes short_report(31, 0);
  short_report[0] = 0x05;
  short_report[1] = 0x01;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::dualshock4_usb(), short_report)),
            std::vector<K>{K::raw});
}

TEST(OvkOutputReports, DualSense) {
  Bytes stop(48, 0);
  stop[0] = 0x02;
  auto outs = reports::parse_output_reports(profiles::dualsense_usb(), stop);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 0);
  EXPECT_EQ(outs[0].weak, 0);

  Bytes usb(48, 0);
  const std::size_t b = 1;
  usb[0] = 0x02;
  usb[b] = 0x01 | 0x04 | 0x08;
  usb[b + 1] = 0x04;
  usb[b + 2] = 0x10; // weak
  usb[b + 3] = 0xFF; // strong
  usb[b + 10] = 0x21;
  for (int i = 0; i < 10; ++i) {
    usb[b + 11 + i] = static_cast<std::uint8_t>(i + 1);
    usb[b + 22 + i] = static_cast<std::uint8_t>(0x80 + i);
  }
  usb[b + 21] = 0x26;
  usb[b + 44] = 1;
  usb[b + 45] = 2;
  usb[b + 46] = 3;
  outs = reports::parse_output_reports(profiles::dualsense_usb(), usb);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::rumble, K::light, K::adaptive_triggers}));
  EXPECT_EQ(outs[0].strong, 65535);
  EXPECT_EQ(outs[0].weak, 0x10 * 257);
  EXPECT_EQ(outs[1].red, 1);
  EXPECT_EQ(outs[1].blue, 3);
  EXPECT_EQ(outs[2].trigger_effect_flags, 0x0C);
  EXPECT_EQ(outs[2].right_trigger_mode, 0x21);
  EXPECT_EQ(outs[2].left_trigger_mode, 0x26);
  EXPECT_EQ(outs[2].right_trigger_parameters[0], 1);
  EXPECT_EQ(outs[2].right_trigger_parameters[9], 10);
  EXPECT_EQ(outs[2].left_trigger_parameters[9], 0x89);
  EXPECT_EQ(outs[2].strong, 0);
  expect_all_carry(outs, usb);

  // Bluetooth: the common part moves by one when bit 0x02 of byte 1 is clear.
  Bytes bt(78, 0);
  bt[0] = 0x31;
  bt[1] = 0x00;
  bt[3 + 38] = 0x04; // flags2: motors
  bt[3 + 3] = 0x80;
  seal_output(bt);
  outs = reports::parse_output_reports(profiles::dualsense_bluetooth(), bt);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 0x80 * 257);
  bt[5] ^= 0xFF;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::dualsense_bluetooth(), bt)),
            std::vector<K>{K::raw});

  // Short Bluetooth reports carry no check value.
  Bytes short_bt(49, 0);
  short_bt[0] = 0x31;
  short_bt[1] = 0x02;
  short_bt[2] = 0x01;
  short_bt[2 + 3] = 0x01;
  outs = reports::parse_output_reports(profiles::dualsense_bluetooth(), short_bt);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 257);
  short_bt[1] = 0x00; // index 3 needs 50 bytes
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::dualsense_bluetooth(), short_bt)),
            std::vector<K>{K::raw});
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::dualsense_usb(), Bytes(47, 2))),
            std::vector<K>{K::raw});
}

// Writes one HD-rumble side: high-band byte, low-band index split over two bytes.
void put_side(Bytes& r, std::size_t at, std::uint8_t high_byte, unsigned low_index) {
  r[at] = 0;
  r[at + 1] = high_byte;
  r[at + 2] = static_cast<std::uint8_t>((low_index & 1u) << 7);
  r[at + 3] = static_cast<std::uint8_t>(0x40 | (low_index >> 1));
}

TEST(OvkOutputReports, SwitchPro) {
  Bytes rumble(10, 0);
  rumble[0] = 0x10;
  put_side(rumble, 2, 200, 100); // high table[100], low table[100]
  put_side(rumble, 6, 20, 15);   // high table[10], low table[15]
  auto outs = reports::parse_output_reports(profiles::switch_pro(), rumble);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 65535);
  EXPECT_EQ(outs[0].weak, 65535);
  put_side(rumble, 2, 2, 1);
  outs = reports::parse_output_reports(profiles::switch_pro(), rumble);
  EXPECT_EQ(outs[0].strong, 7372); // table[15]
  EXPECT_EQ(outs[0].weak, 3100);   // table[10]

  Bytes invalid = rumble;
  invalid[2 + 1] = 202;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::switch_pro(), invalid)),
            std::vector<K>{K::raw});
  invalid = rumble;
  invalid[6 + 3] = 115;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::switch_pro(), invalid)),
            std::vector<K>{K::raw});
  invalid = rumble;
  put_side(invalid, 6, 0, 101);
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::switch_pro(), invalid)),
            std::vector<K>{K::raw});

  Bytes lights(12, 0);
  lights[0] = 0x01;
  lights[10] = 0x30;
  lights[11] = 0x21;
  outs = reports::parse_output_reports(profiles::switch_pro(), lights);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::player_lights});
  EXPECT_EQ(outs[0].player_lights,
            (std::array<bool, 8>{true, false, false, false, false, true, false, false}));

  Bytes home(15, 0);
  home[0] = 0x01;
  home[10] = 0x38;
  struct Case {
    std::uint8_t byte12;
    std::uint8_t value;
  };
  for (const Case c : {Case{0x0F, 0}, Case{0x10, 26}, Case{0x6F, 153}, Case{0x70, 172},
                       Case{0xE0, 243}, Case{0xF0, 255}}) {
    home[12] = c.byte12;
    outs = reports::parse_output_reports(profiles::switch_pro(), home);
    ASSERT_EQ(kinds(outs), std::vector<K>{K::light});
    EXPECT_EQ(outs[0].red, c.value) << int(c.byte12);
    EXPECT_EQ(outs[0].green, c.value);
    EXPECT_EQ(outs[0].blue, c.value);
  }
}

TEST(OvkOutputReports, XboxBodies) {
  const Bytes body = {0x0F, 100, 50, 25, 0, 10, 0, 0};
  auto outs = reports::parse_output_reports(profiles::xbox_one(), body);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::rumble, K::trigger_rumble}));
  EXPECT_EQ(outs[0].strong, 16384);
  EXPECT_EQ(outs[0].weak, 0);
  EXPECT_EQ(outs[1].left_trigger, 65535);
  EXPECT_EQ(outs[1].right_trigger, 32768);
  expect_all_carry(outs, body);

  Bytes with_id = {3};
  with_id.insert(with_id.end(), body.begin(), body.end());
  outs = reports::parse_output_reports(profiles::xbox_series(), with_id);
  EXPECT_EQ(outs[1].left_trigger, 65535);
  expect_all_carry(outs, with_id);

  Bytes stopped = body;
  stopped[5] = 0;
  outs = reports::parse_output_reports(profiles::xbox_one(), stopped);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::rumble, K::trigger_rumble}));
  EXPECT_EQ(outs[0].strong | outs[0].weak | outs[1].left_trigger | outs[1].right_trigger, 0);

  Bytes too_strong = body;
  too_strong[2] = 101;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::xbox_one(), too_strong)),
            std::vector<K>{K::raw});
  // Flags select the motors.
  Bytes weak_only = {0x01, 100, 100, 100, 100, 1, 0, 0};
  outs = reports::parse_output_reports(profiles::xbox_one(), weak_only);
  EXPECT_EQ(outs[0].strong, 0);
  EXPECT_EQ(outs[0].weak, 65535);
  EXPECT_EQ(outs[1].left_trigger, 0);
  EXPECT_EQ(outs[1].right_trigger, 0);
  EXPECT_EQ(
      kinds(reports::parse_output_reports(profiles::xbox_one(), Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0})),
      std::vector<K>{K::raw});
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::xbox_one(), Bytes(7, 0))),
            std::vector<K>{K::raw});

  // The generic family wants its own report id in front.
  Bytes generic = {1, 0x03, 0, 0, 100, 100, 5, 0, 0};
  outs = reports::parse_output_reports(profiles::generic_gamepad(), generic);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::rumble, K::trigger_rumble}));
  EXPECT_EQ(outs[0].strong, 65535);
  generic[0] = 2;
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::generic_gamepad(), generic)),
            std::vector<K>{K::raw});
}

TEST(OvkOutputReports, Xbox360) {
  const Bytes r = {1, 0x34, 0x12, 0xCD, 0xAB};
  auto outs = reports::parse_output_reports(profiles::xbox_360(), r);
  ASSERT_EQ(kinds(outs), std::vector<K>{K::rumble});
  EXPECT_EQ(outs[0].strong, 0x1234);
  EXPECT_EQ(outs[0].weak, 0xABCD);
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::xbox_360(), Bytes{1, 0, 0, 0})),
            std::vector<K>{K::raw});
  EXPECT_EQ(kinds(reports::parse_output_reports(profiles::xbox_360(), Bytes{2, 0, 0, 0, 0})),
            std::vector<K>{K::raw});
  DeviceProfile quiet = profiles::xbox_360();
  quiet.rumble = false;
  EXPECT_EQ(kinds(reports::parse_output_reports(quiet, r)), std::vector<K>{K::raw});
}

TEST(OvkOutputReports, AnythingElseIsRaw) {
  for (const DeviceProfile& p : profiles::built_in_gamepad_profiles()) {
    for (const Bytes& r : {Bytes{}, Bytes{0xFF}, Bytes(600, 0xFF)}) {
      const auto outs = reports::parse_output_reports(p, r);
      ASSERT_FALSE(outs.empty()) << p.name;
      EXPECT_EQ(outs[0].report, r);
      EXPECT_EQ(reports::parse_output_report(p, r), outs[0]);
    }
  }
}

TEST(OvkOutputReports, GipPacketInVendorReport) {
  DeviceProfile transport = profiles::xbox_series();
  transport.bus = BusType::bluetooth;
  Bytes gip = {9, 0, 0, 9, 0, 0x0F, 100, 50, 25, 0, 10, 0, 0};
  const auto outs = detail::macos::xbox_transport_output_reports(transport, gip);
  ASSERT_EQ(kinds(outs), (std::vector<K>{K::rumble, K::trigger_rumble}));
  EXPECT_EQ(outs[0].strong, 16384);
  EXPECT_EQ(outs[1].left_trigger, 65535);
  EXPECT_EQ(outs[1].right_trigger, 32768);
  expect_all_carry(outs, gip);

  // Other reports go through unchanged; other families never rewrite.
  const Bytes report3 = {3, 0x0F, 100, 50, 25, 0, 10, 0, 0};
  EXPECT_EQ(detail::macos::xbox_transport_output_reports(transport, report3),
            reports::parse_output_reports(transport, report3));
  EXPECT_EQ(kinds(detail::macos::xbox_transport_output_reports(profiles::xbox_360(), gip)),
            std::vector<K>{K::raw});
  gip.pop_back(); // 12 bytes: not a GIP packet
  EXPECT_EQ(kinds(detail::macos::xbox_transport_output_reports(transport, gip)),
            std::vector<K>{K::raw});
}

} // namespace
} // namespace ovk
