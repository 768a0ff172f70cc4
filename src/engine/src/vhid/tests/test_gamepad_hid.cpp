// The raw HID gamepad: kind choice, personality, the 1936-byte create request, and the
// gamepad's reports and feedback.

#include <gtest/gtest.h>

#include "vhid/macos/raw_hid_gamepad.h"
#include "input/input_pad_identity.h"
#include "ovk/reports.h"
#include "core/thread_safe.h"

namespace {

namespace hid = platf::raw_hid;

std::uint16_t le16(const hid::create_request_t& r, std::size_t at) {
  return static_cast<std::uint16_t>(r[at] | r[at + 1] << 8);
}

class recording_device_t : public hid::device_t {
public:
  explicit recording_device_t(std::vector<std::vector<std::uint8_t>>& sink, bool accept = true)
      : sink_{sink}, accept_{accept} {}
  bool write_report(const std::uint8_t* bytes, std::size_t length) override {
    sink_.emplace_back(bytes, bytes + length);
    return accept_;
  }

private:
  std::vector<std::vector<std::uint8_t>>& sink_;
  bool accept_;
};

TEST(gamepad_hid, kind_choice) {
  struct row_t {
    const char* option;
    std::uint8_t type;
    std::uint16_t capabilities;
    bool motion_as_ds4, touchpad_as_ds4;
    std::optional<hid::kind_e> kind;
  };
  const row_t rows[] = {
      {"auto", 2, 0, false, false, hid::kind_e::dualsense},
      {"auto", 1, 0x30, true, true, std::nullopt},
      {"auto", 3, 0x08, true, true, std::nullopt},
      {"auto", 0, 0x10, true, false, hid::kind_e::dualsense},
      {"auto", 0, 0x10, false, true, std::nullopt},
      {"auto", 0, 0x08, false, true, hid::kind_e::dualsense},
      {"ds5", 1, 0, false, false, hid::kind_e::dualsense},
      {"ds4", 1, 0, false, false, hid::kind_e::dualshock4},
      {"ds4 ", 0, 0, false, false, std::nullopt},
      {"x360", 2, 0, true, true, std::nullopt},
  };
  for (const auto& row : rows) {
    platf::gamepad_arrival_t arrival{row.type, row.capabilities, 0, 0};
    EXPECT_EQ(hid::choose_kind(row.option, arrival, row.motion_as_ds4, row.touchpad_as_ds4),
              row.kind)
        << row.option << ' ' << int{row.type};
  }
}

TEST(gamepad_hid, personalities_carry_mac_and_feature_reports) {
  const auto ds4 = hid::make_personality(hid::kind_e::dualshock4, 0);
  EXPECT_EQ(ds4.mac, (vpad::mac_t{0x02, 0, 0, 0, 0, 0x01}));
  ASSERT_EQ(ds4.feature_reports.size(), 3u);
  EXPECT_EQ(ds4.feature_reports[0].id, 0x02);
  EXPECT_EQ(ds4.feature_reports[0].data.size(), 37u);
  EXPECT_EQ(ds4.feature_reports[1].id, 0x12);
  EXPECT_EQ(ds4.feature_reports[1].data,
            (std::vector<std::uint8_t>{0x12, 0x01, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ds4.feature_reports[2].data.size(), 49u);
  EXPECT_EQ(std::string(ds4.feature_reports[2].data.begin() + 1,
                        ds4.feature_reports[2].data.begin() + 12),
            "Aug  3 2013");
  EXPECT_EQ(ds4.product_name, "Tallowfen " + ovk::profiles::dualshock4_usb().name);

  const auto seed = vpad::device_seed("hid-client", 0);
  const auto ds = hid::make_personality(hid::kind_e::dualsense, seed);
  EXPECT_EQ(ds.mac, vpad::mac_address(seed));
  ASSERT_EQ(ds.feature_reports.size(), 3u);
  EXPECT_EQ(ds.feature_reports[0].data.size(), 41u);
  EXPECT_EQ(ds.feature_reports[0].data[35], 0x0b);
  const auto& pairing = ds.feature_reports[1].data;
  ASSERT_EQ(pairing.size(), 20u);
  EXPECT_EQ(pairing[0], 0x09);
  EXPECT_EQ(pairing[1], ds.mac[5]);
  EXPECT_EQ(pairing[6], ds.mac[0]);
  EXPECT_EQ((std::vector<std::uint8_t>(pairing.begin() + 7, pairing.begin() + 10)),
            (std::vector<std::uint8_t>{0x08, 0x25, 0x00}));
  EXPECT_EQ((std::vector<std::uint8_t>(pairing.begin() + 16, pairing.end())),
            std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(ds.feature_reports[2].data.size(), 64u);
  EXPECT_EQ(
      std::string(ds.feature_reports[2].data.begin() + 12, ds.feature_reports[2].data.begin() + 20),
      "10:10:32");
}

TEST(gamepad_hid, create_request_layout) {
  const auto seed = vpad::device_seed("hid-request", 3);
  auto p = hid::make_personality(hid::kind_e::dualsense, seed);
  auto r = hid::make_create_request(p, seed);
  EXPECT_EQ(r.size(), 1936u);
  EXPECT_EQ(le16(r, 0), 1);
  EXPECT_EQ(le16(r, 2), 0);
  EXPECT_EQ(le16(r, 4), p.profile.vendor_id);
  EXPECT_EQ(le16(r, 6), p.profile.product_id);
  EXPECT_EQ(le16(r, 8), p.profile.version);
  EXPECT_EQ(le16(r, 10), p.report_descriptor.size());
  const auto container = vpad::container_id(seed);
  EXPECT_TRUE(std::equal(container.begin(), container.end(), r.begin() + 12));
  const auto instance = vpad::instance_id(seed);
  ASSERT_EQ(instance.size(), 23u);
  for (std::size_t i = 0; i < instance.size(); ++i) {
    EXPECT_EQ(le16(r, 28 + 2 * i), static_cast<std::uint8_t>(instance[i]));
  }
  for (std::size_t at = 28 + 2 * instance.size(); at < 108; ++at) {
    EXPECT_EQ(r[at], 0) << at;
  }
  EXPECT_EQ(le16(r, 108), p.profile.input_report_size);
  EXPECT_EQ(le16(r, 110), 3);
  EXPECT_EQ(r[112 + 100], 0x09);
  EXPECT_EQ(le16(r, 112 + 100 + 2), 20);
  EXPECT_TRUE(std::equal(p.feature_reports[1].data.begin(), p.feature_reports[1].data.end(),
                         r.begin() + 112 + 100 + 4));
  EXPECT_TRUE(std::equal(p.report_descriptor.begin(), p.report_descriptor.end(), r.begin() + 912));

  // Oversized parts are cut at their limits.
  p.report_descriptor.assign(1500, 0x5A);
  p.feature_reports.assign(10, {0x77, std::vector<std::uint8_t>(120, 0x77)});
  r = hid::make_create_request(p, seed);
  EXPECT_EQ(le16(r, 10), 1024);
  EXPECT_EQ(r[1935], 0x5A);
  EXPECT_EQ(le16(r, 110), 8);
  EXPECT_EQ(le16(r, 112 + 2), 96);
  EXPECT_EQ(r[112 + 4 + 95], 0x77);
  EXPECT_EQ(r[112 + 100 + 0], 0x77);
}

TEST(gamepad_hid, gamepad_packs_states_and_reports_feedback) {
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto queue = mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  std::vector<std::vector<std::uint8_t>> written;
  hid::gamepad_t pad{hid::make_personality(hid::kind_e::dualsense, 0),
                     std::make_unique<recording_device_t>(written), 4, queue};
  ASSERT_EQ(written.size(), 1u); // the starting state
  ASSERT_TRUE(pad.support().motion);
  EXPECT_EQ(pad.state().acceleration, (ovk::Vector3{0.0f, 9.80665f, 0.0f}));

  EXPECT_TRUE(pad.update({0x1000, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(pad.state().buttons.test(ovk::GamepadButton::a));
  // Whole reports of the USB personality (their counters move, so only the shape is fixed).
  ASSERT_EQ(written.back().size(), pad.personality().profile.input_report_size);
  EXPECT_EQ(written.back()[0], pad.personality().profile.input_report_id);
  EXPECT_NE(written.back()[8], written.front()[8]); // the A button's byte
  EXPECT_TRUE(pad.touch({{0, 4}, 1, 1, 0.5f, 0.5f, 1.0f}));
  EXPECT_TRUE(pad.touch({{0, 4}, 1, 2, 0.5f, 0.5f, 1.0f}));
  const auto count = written.size();
  EXPECT_FALSE(pad.touch({{0, 4}, 1, 3, 0.5f, 0.5f, 1.0f})); // both fingers in use
  EXPECT_FALSE(pad.motion({{0, 4}, 9, 0, 0, 0}));
  EXPECT_EQ(written.size(), count);
  EXPECT_TRUE(pad.battery({{0, 4}, 4, 200}));
  EXPECT_EQ(pad.state().battery, (ovk::GamepadBattery{6, 100}));
  pad.motion({{0, 4}, 2, 5, 5, 5});
  EXPECT_TRUE(pad.neutral());
  EXPECT_EQ(pad.state().gyroscope, (ovk::Vector3{}));
  EXPECT_FALSE(pad.state().touchpad[0].active);
  EXPECT_TRUE(pad.state().battery.has_value());

  std::vector<std::uint8_t> rumble(48, 0); // DualSense USB output: motors
  rumble[0] = 0x02;
  rumble[1] = 0x01;
  rumble[4] = 0x80;
  pad.handle_output(rumble.data(), rumble.size());
  pad.handle_output(rumble.data(), rumble.size());
  std::vector<platf::gamepad_feedback_msg_t> got;
  while (queue->peek()) {
    got.push_back(*queue->pop());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, platf::gamepad_feedback_e::rumble);
  EXPECT_EQ(got[0].controllerNumber, 4);

  pad.rebind(6, queue); // filter forgotten, motion requested again
  pad.handle_output(rumble.data(), rumble.size());
  got.clear();
  while (queue->peek()) {
    got.push_back(*queue->pop());
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, platf::gamepad_feedback_e::motion_event_state);
  EXPECT_EQ(got[2].type, platf::gamepad_feedback_e::rumble);
  EXPECT_EQ(got[2].controllerNumber, 6);
}

TEST(gamepad_hid, refused_reports_are_reported_as_false) {
  std::vector<std::vector<std::uint8_t>> written;
  hid::gamepad_t pad{hid::make_personality(hid::kind_e::dualshock4, 0),
                     std::make_unique<recording_device_t>(written, false), 0, nullptr};
  EXPECT_FALSE(pad.update({}));
  pad.handle_output(nullptr, 0);
  pad.request_motion(); // no queue: nothing to do
}

} // namespace
