// The gamepad broker client against a fake broker on a private socket: the records byte for
// byte, the Xbox transport, refusals before connecting, and a broker that misbehaves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "ovk/gamepad_adapter.h"
#include "ovk/macos/gamepad_broker_client.h"
#include "ovk/profiles.h"
#include "ovk/reports.h"
#include "ovk/runtime.h"
#include "vhid/tests/gamepad_test_support.h"

namespace {

using namespace std::chrono_literals;
using ovk::ErrorCode;
using ovk::detail::create_macos_brokered_gamepad;
using broker_client = test::broker_fixture_t;
using behaviour = test::fake_gamepad_broker_t::behaviour_e;

ovk::CreateGamepadOptions options_for(ovk::DeviceProfile profile, std::string identity = "") {
  ovk::CreateGamepadOptions options;
  options.profile = std::move(profile);
  options.metadata.identity = std::move(identity);
  return options;
}

TEST_F(broker_client, creation_record_and_reports_reach_the_broker_byte_for_byte) {
  start_broker();
  auto runtime = ovk::Runtime::create({});
  auto profile = ovk::profiles::dualsense();
  auto made = runtime->create_gamepad(options_for(profile, "02:00:aa:bb:cc:dd"));
  ASSERT_TRUE(made.status.ok()) << made.status.message();

  const auto created = broker->created();
  ASSERT_EQ(created.size(), 1u);
  const auto& c = created[0];
  EXPECT_EQ(c.family, 4u);
  EXPECT_EQ(c.bus, static_cast<std::uint32_t>(profile.bus));
  EXPECT_EQ(c.vendor_id, profile.vendor_id);
  EXPECT_EQ(c.product_id, profile.product_id);
  EXPECT_EQ(c.version, profile.version);
  EXPECT_EQ(c.input_report_id, profile.input_report_id);
  EXPECT_EQ(c.input_report_size, profile.input_report_size);
  EXPECT_EQ(c.output_report_size, profile.output_report_size);
  EXPECT_EQ(c.name, profile.name);
  EXPECT_EQ(c.manufacturer, profile.manufacturer);
  EXPECT_EQ(c.identity, "02:00:aa:bb:cc:dd");
  EXPECT_EQ(c.descriptor, profile.report_descriptor);
  EXPECT_TRUE(c.zero_fields_clean);

  ovk::GamepadState state;
  state.buttons.set(ovk::GamepadButton::a, true);
  state.left_trigger = 0.5f;
  ASSERT_TRUE(made.gamepad->submit(state).ok());
  const auto reports = broker->reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), made.gamepad->last_input_report());

  ASSERT_TRUE(made.gamepad->close().ok());
  EXPECT_TRUE(broker->wait_for([&] { return broker->closes() == 1; }));
}

TEST_F(broker_client, xbox_one_is_presented_as_a_bluetooth_controller_with_two_reports) {
  start_broker();
  auto runtime = ovk::Runtime::create({});
  auto made = runtime->create_gamepad(options_for(ovk::profiles::xbox_one()));
  ASSERT_TRUE(made.status.ok()) << made.status.message();
  const auto c = broker->created().at(0);
  EXPECT_EQ(c.bus, 2u);
  EXPECT_EQ(c.product_id, 0x0B20u);
  EXPECT_EQ(c.version, 0x0513u);
  EXPECT_EQ(c.input_report_id, 0x20u);
  EXPECT_EQ(c.input_report_size, 25u);
  EXPECT_EQ(c.output_report_size, 9u);
  EXPECT_EQ(c.descriptor.size(), 310u);

  const auto before = broker->reports().size();
  ASSERT_TRUE(made.gamepad->submit(ovk::GamepadState{}).ok());
  const auto reports = broker->reports();
  ASSERT_EQ(reports.size(), before + 2);
  const auto& bluetooth = reports[before];
  ASSERT_EQ(bluetooth.size(), 25u);
  EXPECT_EQ(bluetooth[0], 1);
  for (std::size_t i = 17; i < 25; ++i) {
    EXPECT_EQ(bluetooth[i], 0) << i;
  }
  EXPECT_EQ(reports[before + 1].at(0), 0x20);
}

TEST(broker_transport, gip_report_turns_stick_axes_into_signed_values) {
  struct row_t {
    std::uint16_t packed_y;
    std::uint8_t lo, hi;
  };
  for (const auto& row : {row_t{0, 0xFF, 0x7F}, row_t{65535, 0x00, 0x80}}) {
    std::vector<std::uint8_t> packed(17, 0);
    packed[2] = static_cast<std::uint8_t>(row.packed_y);
    packed[3] = static_cast<std::uint8_t>(row.packed_y >> 8);
    ovk::GamepadState state;
    state.buttons.set(ovk::GamepadButton::guide, true);
    state.buttons.set(ovk::GamepadButton::misc, true);
    const auto gip = ovk::detail::macos::xbox_gip_transport_input_report(state, packed, true);
    ASSERT_EQ(gip.size(), 25u);
    EXPECT_EQ(gip[12], row.lo);
    EXPECT_EQ(gip[13], row.hi);
    EXPECT_EQ(gip[18], 1); // misc on the Series family
    EXPECT_EQ(gip[24], 1); // guide
    EXPECT_EQ((std::vector<std::uint8_t>{gip[20], gip[21], gip[22], gip[23]}),
              (std::vector<std::uint8_t>{0x07, 0x20, 0x00, 0x01}));
  }
  EXPECT_TRUE(
      ovk::detail::macos::xbox_gip_transport_input_report({}, std::vector<std::uint8_t>(11), false)
          .empty());
}

TEST(broker_transport, xbox_360_report_moves_buttons_and_inverts_y) {
  ovk::GamepadState state;
  state.buttons.set(ovk::GamepadButton::a, true);
  state.buttons.set(ovk::GamepadButton::start, true);
  state.buttons.set(ovk::GamepadButton::misc, true);
  const auto packed = ovk::reports::pack_input_report(ovk::profiles::xbox_360(), state);
  const auto report = ovk::detail::macos::xbox_transport_input_report(state);
  ASSERT_EQ(report.size(), 9u);
  EXPECT_EQ(report[1], 0x01);
  EXPECT_EQ(report[2], 0x81);
  EXPECT_EQ(report[4], static_cast<std::uint8_t>(~packed[4]));
  EXPECT_EQ(report[7], static_cast<std::uint8_t>(~packed[7]));
  EXPECT_EQ(ovk::detail::macos::xbox_transport_profile(ovk::profiles::xbox_360())
                .report_descriptor.size(),
            66u);
}

TEST_F(broker_client, unusable_profiles_are_refused_before_connecting) {
  start_broker();
  const auto with = [](auto change) {
    auto p = ovk::profiles::dualshock4();
    change(p);
    return p;
  };
  const std::vector<ovk::DeviceProfile> profiles{
      with([](auto& p) { p.report_descriptor.assign(9000, 0x05); }),
      with([](auto& p) { p.input_report_size = 0; }),
      with([](auto& p) { p.input_report_size = 1025; }),
      with([](auto& p) { p.output_report_size = 1025; }),
  };
  for (const auto& profile : profiles) {
    auto made = create_macos_brokered_gamepad(1, options_for(profile));
    EXPECT_EQ(made.status.code(), ErrorCode::unsupported);
    EXPECT_EQ(made.status.message(),
              "macOS broker requires a valid gamepad HID descriptor and report sizes");
  }
  auto long_name = create_macos_brokered_gamepad(
      1, options_for(ovk::profiles::dualshock4(), std::string(128, 'x')));
  EXPECT_EQ(long_name.status.code(), ErrorCode::invalid_argument);
  EXPECT_EQ(broker->connections(), 0);
}

TEST_F(broker_client, empty_identity_is_made_from_the_device_id) {
  start_broker();
  auto made =
      create_macos_brokered_gamepad(0x99'1234ABCDull, options_for(ovk::profiles::xbox_360()));
  ASSERT_TRUE(made.status.ok()) << made.status.message();
  EXPECT_EQ(broker->created().at(0).identity, "02:00:12:34:ab:cd");
}

TEST_F(broker_client, untrusted_folder_socket_or_peer_is_refused) {
  start_broker();
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  auto made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
  EXPECT_EQ(made.status.code(), ErrorCode::unavailable);
  EXPECT_EQ(made.status.message(), "macOS broker directory is missing or insecure");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

  ASSERT_EQ(::chown(socket_path.c_str(), 4321, 4321), 0);
  made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
  EXPECT_EQ(made.status.message(), "installed macOS broker socket is missing or untrusted");
  EXPECT_EQ(broker->connections() + broker->refused_peers(), 0);

  // A broker that only serves another user hangs up: creation fails quickly.
  broker.reset();
  start_broker(4321);
  made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
  EXPECT_EQ(made.status.code(), ErrorCode::unavailable);
  EXPECT_EQ(made.status.message(), "macOS broker did not answer gamepad creation");
  EXPECT_EQ(broker->refused_peers(), 1);
}

TEST_F(broker_client, creation_answers_become_statuses) {
  start_broker();
  struct row_t {
    std::uint32_t status;
    ErrorCode code;
    const char* message;
  };
  for (const auto& row :
       {row_t{4, ErrorCode::unsupported, "no such family here"},
        row_t{12, ErrorCode::platform_failure, "macOS broker returned an invalid response"}}) {
    broker->set_create_answer(row.status, "no such family here");
    auto made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
    EXPECT_EQ(made.status.code(), row.code);
    EXPECT_EQ(made.status.message(), row.message);
    EXPECT_FALSE(made.gamepad);
  }
}

TEST_F(broker_client, misbehaving_broker_costs_one_bounded_wait_then_fails_at_once) {
  struct row_t {
    behaviour how;
    const char* first;
  };
  for (const auto& row :
       {row_t{behaviour::slow, "macOS broker did not answer gamepad report"},
        row_t{behaviour::silent, "macOS broker did not answer gamepad report"},
        row_t{behaviour::short_record, "macOS broker did not answer gamepad report"},
        row_t{behaviour::disconnect, "macOS broker connection closed"},
        row_t{behaviour::garbage, "macOS broker connection closed"}}) {
    SCOPED_TRACE(static_cast<int>(row.how));
    start_broker();
    set_report_timeout(300ms);
    auto made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
    ASSERT_TRUE(made.status.ok()) << made.status.message();
    broker->set_behaviour(row.how, 30s);
    const std::vector<std::uint8_t> report(78, 0x31);
    const auto start = std::chrono::steady_clock::now();
    auto status = made.gamepad->submit({}, report);
    EXPECT_EQ(status.code(), ErrorCode::unavailable);
    EXPECT_EQ(status.message(), row.first);
    status = made.gamepad->submit({}, report);
    EXPECT_EQ(status.message(), "macOS broker connection closed");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(made.gamepad->close().ok());
    EXPECT_EQ(made.gamepad->submit({}, report).message(), "macOS gamepad is closed");
    made.gamepad.reset();
    broker.reset();
  }
}

TEST_F(broker_client, output_callback_may_close_its_own_gamepad) {
  start_broker();
  auto made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
  ASSERT_TRUE(made.status.ok()) << made.status.message();
  std::atomic<int> calls{0};
  auto* gamepad = made.gamepad.get();
  gamepad->set_output_callback([&](ovk::GamepadOutput) {
    EXPECT_TRUE(gamepad->close().ok());
    ++calls;
  });
  std::vector<std::uint8_t> report(48, 0);
  report[0] = 0x02;
  ASSERT_TRUE(broker->send_output(report));
  EXPECT_TRUE(broker->wait_for([&] { return calls.load() >= 1; }));
  EXPECT_TRUE(broker->wait_for([&] { return broker->closes() == 1; }));
  made.gamepad.reset();
}

TEST_F(broker_client, output_reports_arrive_in_order_and_oversized_ones_are_ignored) {
  start_broker();
  auto made = create_macos_brokered_gamepad(1, options_for(ovk::profiles::dualsense()));
  ASSERT_TRUE(made.status.ok()) << made.status.message();
  std::mutex lock;
  std::vector<std::uint8_t> firsts;
  made.gamepad->set_output_callback([&](ovk::GamepadOutput out) {
    // One report may decode into several outputs; each carries the whole report.
    std::lock_guard g(lock);
    const std::uint8_t marker = out.report.empty() ? 0 : out.report.back();
    if (firsts.empty() || firsts.back() != marker) {
      firsts.push_back(marker);
    }
  });
  std::vector<std::uint8_t> report(48, 0);
  report[0] = 0x02;
  for (std::uint8_t i = 1; i <= 5; ++i) {
    report[47] = i;
    ASSERT_TRUE(broker->send_output(report));
  }
  std::vector<std::uint8_t> bad(9412, 0);
  bad[0] = 1;
  bad[4] = 8;
  bad[12] = 0x01; // length 1025
  bad[13] = 0x04;
  ASSERT_TRUE(broker->send_raw(bad));
  report[47] = 6;
  ASSERT_TRUE(broker->send_output(report));
  EXPECT_TRUE(broker->wait_for([&] {
    std::lock_guard g(lock);
    return firsts.size() >= 6;
  }));
  std::lock_guard g(lock);
  EXPECT_EQ(firsts, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

} // namespace
