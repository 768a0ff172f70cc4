#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ovk/tests/hid_descriptor_walker.h"
#include "ovk/detail/hex.h"
#include "ovk/profiles.h"

namespace ovk {
namespace {

using test::ReportKey;
using test::ReportType;

struct Expected {
  const char* name;
  DeviceProfile profile;
  DeviceKind kind;
  GamepadProfileKind family;
  BusType bus;
  std::uint16_t vendor, product, version;
  std::uint8_t input_id;
  std::uint64_t input_size, output_size;
  std::string device_name, manufacturer;
  // rumble, trigger_rumble, motion, touchpad, lights, battery, adaptive_triggers, player_lights
  std::string flags;
  std::size_t descriptor_size;
};

std::string flag_string(const DeviceProfile& p) {
  std::string s;
  for (bool f : {p.rumble, p.trigger_rumble, p.motion, p.touchpad, p.lights, p.battery,
                 p.adaptive_triggers, p.player_lights}) {
    s += f ? '1' : '0';
  }
  return s;
}

std::vector<Expected> expected_profiles() {
  const auto gp = DeviceKind::gamepad;
  const auto usb = BusType::usb;
  const auto bt = BusType::bluetooth;
  using F = GamepadProfileKind;
  return {
      {"generic", profiles::generic_gamepad(), gp, F::generic, usb, 0x1209, 0x0001, 0x0001, 1, 9, 9,
       "(libmorrowdeck) Generic Controller", "Quorvantis", "10000000", 111},
      {"xbox_360", profiles::xbox_360(), gp, F::xbox_360, usb, 0x045E, 0x028E, 0x0114, 1, 9, 5,
       "(libmorrowdeck) X-Box 360 Controller", "Microsoft", "10000000", 113},
      {"xbox_one", profiles::xbox_one(), gp, F::xbox_one, usb, 0x045E, 0x02EA, 0x0408, 0, 17, 8,
       "(libmorrowdeck) X-Box One Controller", "Microsoft", "11000100", 262},
      {"xbox_series", profiles::xbox_series(), gp, F::xbox_series, usb, 0x045E, 0x0B12, 0x0500, 0,
       17, 8, "(libmorrowdeck) X-Box Series Controller", "Microsoft", "11000100", 262},
      {"dualshock4_bluetooth", profiles::dualshock4_bluetooth(), gp, F::dualshock4, bt, 0x054C,
       0x05C4, 0x0100, 0x11, 78, 78, "(libmorrowdeck) PS4 Controller",
       "Sony Computer Entertainment", "10111100", 142},
      {"dualshock4_usb", profiles::dualshock4_usb(), gp, F::dualshock4, usb, 0x054C, 0x05C4, 0x0100,
       0x01, 64, 32, "(libmorrowdeck) PS4 Controller", "Sony Computer Entertainment", "10111100",
       467},
      {"dualsense_bluetooth", profiles::dualsense_bluetooth(), gp, F::dualsense, bt, 0x054C, 0x0CE6,
       0x8111, 0x31, 78, 78, "(libmorrowdeck) PS5 Controller", "Sony Interactive Entertainment",
       "10111110", 279},
      {"dualsense_usb", profiles::dualsense_usb(), gp, F::dualsense, usb, 0x054C, 0x0CE6, 0x8111,
       0x01, 64, 48, "(libmorrowdeck) PS5 Controller", "Sony Interactive Entertainment", "10111110",
       273},
      {"switch_pro", profiles::switch_pro(), gp, F::switch_pro, usb, 0x057E, 0x2009, 0x0210, 0x30,
       64, 64, "(libmorrowdeck) Nintendo Pro Controller", "Nintendo Co., Ltd.", "10101101", 203},
      {"keyboard", profiles::keyboard(), DeviceKind::keyboard, F::generic, usb, 0x1209, 0x0002,
       0x0001, 1, 0, 0, "rudidirudidar Keyboard", "Quorvantis", "00000000", 0},
      {"mouse", profiles::mouse(), DeviceKind::mouse, F::generic, usb, 0x1209, 0x0003, 0x0001, 1, 0,
       0, "rudidirudidar Mouse", "Quorvantis", "00000000", 0},
      {"touchscreen", profiles::touchscreen(), DeviceKind::touchscreen, F::generic, usb, 0x1209,
       0x0004, 0x0001, 1, 0, 0, "rudidirudidar Touchscreen", "Quorvantis", "00000000", 0},
      {"trackpad", profiles::trackpad(), DeviceKind::trackpad, F::generic, usb, 0x1209, 0x0005,
       0x0001, 1, 0, 0, "rudidirudidar Trackpad", "Quorvantis", "00000000", 0},
      {"pen_tablet", profiles::pen_tablet(), DeviceKind::pen_tablet, F::generic, usb, 0x1209,
       0x0006, 0x0001, 1, 0, 0, "rudidirudidar Pen Tablet", "Quorvantis", "00000000", 0},
  };
}

TEST(OvkProfiles, IdentityTable) {
  for (const Expected& e : expected_profiles()) {
    SCOPED_TRACE(e.name);
    const DeviceProfile& p = e.profile;
    EXPECT_EQ(p.kind, e.kind);
    EXPECT_EQ(p.gamepad_kind, e.family);
    EXPECT_EQ(p.bus, e.bus);
    EXPECT_EQ(p.vendor_id, e.vendor);
    EXPECT_EQ(p.product_id, e.product);
    EXPECT_EQ(p.version, e.version);
    EXPECT_EQ(p.input_report_id, e.input_id);
    EXPECT_EQ(p.input_report_size, e.input_size);
    EXPECT_EQ(p.output_report_size, e.output_size);
    EXPECT_EQ(p.name, e.device_name);
    EXPECT_EQ(p.manufacturer, e.manufacturer);
    EXPECT_EQ(flag_string(p), e.flags);
    EXPECT_EQ(p.report_descriptor.size(), e.descriptor_size);
  }
}

using ReportTable = std::vector<std::pair<ReportKey, std::uint64_t>>; // data bytes, no id

ReportTable feature_reports(std::initializer_list<std::pair<int, int>> list) {
  ReportTable t;
  for (auto [id, size] : list) {
    t.push_back(
        {{ReportType::feature, static_cast<std::uint8_t>(id)}, static_cast<std::uint64_t>(size)});
  }
  return t;
}

ReportTable operator+(ReportTable a, const ReportTable& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ReportTable expected_reports(const std::string& name) {
  const auto in = [](int id, int n) {
    return std::pair{ReportKey{ReportType::input, static_cast<std::uint8_t>(id)},
                     static_cast<std::uint64_t>(n)};
  };
  const auto out = [](int id, int n) {
    return std::pair{ReportKey{ReportType::output, static_cast<std::uint8_t>(id)},
                     static_cast<std::uint64_t>(n)};
  };
  if (name == "generic") {
    return {in(1, 8), out(1, 8)};
  }
  if (name == "xbox_360") {
    return {in(1, 8), out(1, 4)};
  }
  if (name == "xbox_one" || name == "xbox_series") {
    return {in(0, 17), out(0, 8)};
  }
  if (name == "switch_pro") {
    return {in(0x30, 63),  in(0x21, 63),  in(0x81, 63), out(0x01, 63),
            out(0x10, 63), out(0x80, 63), out(0x82, 63)};
  }
  if (name == "dualshock4_bluetooth") {
    return ReportTable{in(0x11, 77), out(0x11, 77)} +
           feature_reports({{0x05, 40}, {0x12, 15}, {0xA3, 48}});
  }
  if (name == "dualshock4_usb") {
    return ReportTable{in(1, 63), out(5, 31)} +
           feature_reports({{0x04, 36}, {0x02, 36}, {0x08, 3},  {0x10, 4},  {0x11, 2},  {0x12, 15},
                            {0x13, 22}, {0x14, 16}, {0x15, 44}, {0x80, 6},  {0x81, 6},  {0x82, 5},
                            {0x83, 1},  {0x84, 4},  {0x85, 6},  {0x86, 6},  {0x87, 35}, {0x88, 34},
                            {0x89, 2},  {0x90, 5},  {0x91, 3},  {0x92, 3},  {0x93, 12}, {0xA0, 6},
                            {0xA1, 1},  {0xA2, 1},  {0xA3, 48}, {0xA4, 13}, {0xA5, 21}, {0xA6, 21},
                            {0xF0, 63}, {0xF1, 63}, {0xF2, 15}, {0xA7, 1},  {0xA8, 1},  {0xA9, 8},
                            {0xAA, 1},  {0xAB, 57}, {0xAC, 57}, {0xAD, 11}, {0xAE, 1},  {0xAF, 2},
                            {0xB0, 63}});
  }
  if (name == "dualsense_usb") {
    return ReportTable{in(1, 63), out(2, 47)} +
           feature_reports({{0x05, 40}, {0x08, 47}, {0x09, 19}, {0x0A, 26}, {0x20, 63},
                            {0x21, 4},  {0x22, 63}, {0x80, 63}, {0x81, 63}, {0x82, 9},
                            {0x83, 63}, {0x84, 63}, {0x85, 2},  {0xA0, 1},  {0xE0, 63},
                            {0xF0, 63}, {0xF1, 63}, {0xF2, 15}, {0xF4, 63}, {0xF5, 3}});
  }
  if (name == "dualsense_bluetooth") {
    return ReportTable{in(1, 9),       out(0x31, 77),  in(0x31, 77),   out(0x32, 141),
                       out(0x33, 205), out(0x34, 269), out(0x35, 333), out(0x36, 397),
                       out(0x37, 461), out(0x38, 525), out(0x39, 546)} +
           feature_reports({{0x05, 40},
                            {0x08, 47},
                            {0x09, 19},
                            {0x20, 63},
                            {0x22, 63},
                            {0x80, 63},
                            {0x81, 63},
                            {0x82, 9},
                            {0x83, 63},
                            {0xF1, 63},
                            {0xF2, 15},
                            {0xF0, 63}});
  }
  return {};
}

// Every descriptor declares exactly the reports listed for it, in that order, and its main
// input and output reports match the profile's sizes (counting the id byte where there is
// one).
TEST(OvkProfiles, DescriptorsDeclareTheProfileReports) {
  for (const Expected& e : expected_profiles()) {
    if (e.kind != DeviceKind::gamepad) {
      EXPECT_TRUE(e.profile.report_descriptor.empty()) << e.name;
      continue;
    }
    SCOPED_TRACE(e.name);
    const test::DescriptorLayout layout = test::walk_descriptor(e.profile.report_descriptor);
    EXPECT_EQ(layout.collection_depth, 0);

    ReportTable declared;
    for (const ReportKey& key : layout.order) {
      const std::uint64_t bits = layout.bits.at(key);
      EXPECT_EQ(bits % 8, 0u);
      declared.push_back({key, bits / 8});
    }
    EXPECT_EQ(declared, expected_reports(e.name));

    const std::uint64_t id_byte = e.profile.input_report_id != 0 ? 1 : 0;
    const ReportKey main_input{ReportType::input, e.profile.input_report_id};
    ASSERT_TRUE(layout.bits.contains(main_input));
    EXPECT_EQ(layout.bits.at(main_input) / 8 + id_byte, e.profile.input_report_size);

    auto first_output =
        std::find_if(layout.order.begin(), layout.order.end(),
                     [](const ReportKey& k) { return k.type == ReportType::output; });
    ASSERT_NE(first_output, layout.order.end());
    EXPECT_EQ(layout.bits.at(*first_output) / 8 + (first_output->id != 0 ? 1 : 0),
              e.profile.output_report_size);
  }
}

TEST(OvkProfiles, SeriesDescriptorDiffersFromOneInThreeBytes) {
  const auto one = profiles::xbox_one().report_descriptor;
  const auto series = profiles::xbox_series().report_descriptor;
  ASSERT_EQ(one.size(), series.size());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < one.size(); ++i) {
    if (one[i] != series[i]) {
      changed.push_back(i);
    }
  }
  EXPECT_EQ(changed, (std::vector<std::size_t>{101, 103, 113}));
  EXPECT_EQ(series[101], 0x0C);
  EXPECT_EQ(series[103], 0x0C);
  EXPECT_EQ(series[113], 0x04);
}

TEST(OvkProfiles, GamepadProfileByFamily) {
  EXPECT_FALSE(profiles::gamepad_profile(static_cast<GamepadProfileKind>(7)).has_value());
  const auto ds = profiles::gamepad_profile(GamepadProfileKind::dualsense);
  ASSERT_TRUE(ds.has_value());
  EXPECT_EQ(ds->bus, BusType::bluetooth);
  EXPECT_EQ(ds->input_report_id, 0x31);
  EXPECT_EQ(ds->input_report_size, 78u);
  EXPECT_EQ(profiles::gamepad_profile(GamepadProfileKind::dualshock4),
            profiles::dualshock4_bluetooth());
  EXPECT_EQ(profiles::dualshock4(), profiles::dualshock4_bluetooth());
  EXPECT_EQ(profiles::dualsense(), profiles::dualsense_bluetooth());

  const auto all = profiles::built_in_gamepad_profiles();
  std::vector<GamepadProfileKind> families;
  for (const auto& p : all) {
    families.push_back(p.gamepad_kind);
    EXPECT_EQ(profiles::gamepad_profile(p.gamepad_kind), p);
  }
  using F = GamepadProfileKind;
  EXPECT_EQ(families, (std::vector<F>{F::generic, F::xbox_360, F::xbox_one, F::xbox_series,
                                      F::dualshock4, F::dualsense, F::switch_pro}));
}

TEST(OvkProfiles, BytesFromHex) {
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(detail::bytes_from_hex(""), V{});
  EXPECT_EQ(detail::bytes_from_hex("0"), V{});
  EXPECT_EQ(detail::bytes_from_hex("0a1"), V{0x0A});
  EXPECT_EQ(detail::bytes_from_hex("zz"), V{0x00});
  EXPECT_EQ(detail::bytes_from_hex("A0fF7g"), (V{0xA0, 0xFF, 0x70}));
}

} // namespace
} // namespace ovk
