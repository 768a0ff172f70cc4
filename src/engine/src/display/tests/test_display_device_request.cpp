// A stream's display request: options and client mode turned into one configuration.
#include <gtest/gtest.h>

#include "config/config.h"
#include "display/display_device.h"
#include "display/tests/display_test_support.h"

namespace {

using namespace display_device;
using display_test::engine_log_t;
using dd_t = config::video_t::dd_t;
using Prep = SingleDisplayConfiguration::DevicePreparation;

class display_request : public testing::Test {
protected:
  display_request() {
    video.output_name = "macos-edid-0011223344556677";
    video.dd.configuration_option = dd_t::config_option_e::verify_only;
    fill(session);
  }

  static void fill(display_device::launch_request_t& s) {
    s.width = 1920;
    s.height = 1080;
    s.fps = 60;
    s.sops = true;
    s.permissions = 1;
  }

  std::optional<SingleDisplayConfiguration> parsed() {
    auto result = parse_configuration(video, session);
    if (auto* configuration = std::get_if<SingleDisplayConfiguration>(&result)) {
      return *configuration;
    }
    return std::nullopt;
  }
  bool failed() {
    return std::holds_alternative<failed_to_parse_tag_t>(parse_configuration(video, session));
  }

  config::video_t video = config::video;
  display_device::launch_request_t session;
  engine_log_t log;
};

TEST_F(display_request, client_mode_with_optimised_settings) {
  const auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(*configuration,
            (SingleDisplayConfiguration{"macos-edid-0011223344556677", Prep::VerifyOnly,
                                        Resolution{1920, 1080}, Rational{60, 1}, std::nullopt}));
  EXPECT_TRUE(log.contains(info, "Ignoring HDR display device request on macOS because macOS HDR "
                                 "changes are not supported by libvantorel."));
  EXPECT_EQ(log.count("currently supports only VerifyOnly"), 0u);
}

TEST_F(display_request, refresh_rate_needs_no_optimised_settings) {
  session.sops = false;
  const auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_FALSE(configuration->resolution);
  EXPECT_EQ(configuration->refresh_rate, (DoubleOrRational{Rational{60, 1}}));
  EXPECT_TRUE(log.contains(warning, "Brindlow is configured to change resolution automatically, "
                                    "but the \"Optimize game settings\" is not set in the client! "
                                    "Resolution will not be changed."));
}

TEST_F(display_request, a_client_without_a_mode_leaves_the_mode_alone) {
  session.width = 0;
  session.height = 0;
  session.fps = 0;
  const auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_FALSE(configuration->resolution);
  EXPECT_FALSE(configuration->refresh_rate);
}

TEST_F(display_request, options_off_and_disabled) {
  video.dd.resolution_option = dd_t::resolution_option_e::disabled;
  video.dd.refresh_rate_option = dd_t::refresh_rate_option_e::disabled;
  video.dd.hdr_option = dd_t::hdr_option_e::disabled;
  const auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_FALSE(configuration->resolution);
  EXPECT_FALSE(configuration->refresh_rate);
  EXPECT_EQ(log.count("Ignoring HDR"), 0u);

  video.dd.configuration_option = dd_t::config_option_e::disabled;
  EXPECT_TRUE(
      std::holds_alternative<configuration_disabled_tag_t>(parse_configuration(video, session)));
}

TEST_F(display_request, other_preparations_are_kept_and_warned_about) {
  video.dd.configuration_option = dd_t::config_option_e::ensure_only_display;
  const auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->device_prep, Prep::EnsureOnlyDisplay);
  EXPECT_TRUE(log.contains(warning, "macOS libvantorel currently supports only VerifyOnly display "
                                    "preparation. The requested preparation mode will fail."));
}

TEST_F(display_request, manual_values) {
  video.dd.resolution_option = dd_t::resolution_option_e::manual;
  video.dd.manual_resolution = " 2560x1440 ";
  video.dd.refresh_rate_option = dd_t::refresh_rate_option_e::manual;
  video.dd.manual_refresh_rate = " 59.940 ";
  auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->resolution, (Resolution{2560, 1440}));
  EXPECT_EQ(configuration->refresh_rate, (DoubleOrRational{Rational{5994, 100}}));

  session.sops = false; // a manual resolution needs the flag too
  configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_FALSE(configuration->resolution);
  EXPECT_TRUE(log.contains(warning, "Brindlow is configured to change resolution manually"));
}

TEST_F(display_request, unusable_values_fail_the_parse) {
  const struct {
    std::function<void(config::video_t&, display_device::launch_request_t&)> change;
    std::string message;
  } cases[] = {
      {[](auto& v, auto&) {
         v.dd.resolution_option = dd_t::resolution_option_e::manual;
         v.dd.manual_resolution = "2560X1440";
       },
       "Failed to parse manual resolution string!"},
      {[](auto& v, auto&) { v.dd.resolution_option = dd_t::resolution_option_e::manual; },
       "Manual resolution must be specified!"},
      {[](auto& v, auto&) {
         v.dd.refresh_rate_option = dd_t::refresh_rate_option_e::manual;
         v.dd.manual_refresh_rate = "59,94";
       },
       "Failed to parse manual refresh rate string!"},
      {[](auto& v, auto&) { v.dd.refresh_rate_option = dd_t::refresh_rate_option_e::manual; },
       "Manual refresh rate must be specified!"},
      {[](auto&, auto& s) { s.height = -1; },
       "Resolution provided by client session config is invalid: 1920x-1"},
      {[](auto&, auto& s) { s.fps = -30; },
       "FPS value provided by client session config is invalid: -30"},
      {[](auto& v, auto&) {
         v.dd.mode_remapping.mixed = {{"", "59.94", "", "60"}};
       },
       "Failed to parse remapping entry from:\n  - requested resolution: \n  - requested FPS: "
       "59.94\n  - final resolution: \n  - final refresh rate: 60"},
      {[](auto& v, auto&) {
         v.dd.mode_remapping.mixed = {{"1920x1080", "", "", ""}};
       },
       "At least one final value must be set for remapping display modes! Entry:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto v = video;
    display_device::launch_request_t s;
    fill(s);
    c.change(v, s);
    log.clear();
    EXPECT_TRUE(std::holds_alternative<failed_to_parse_tag_t>(parse_configuration(v, s)));
    EXPECT_TRUE(log.contains(error, c.message));
  }
}

TEST_F(display_request, remapping_takes_the_first_matching_entry) {
  video.dd.mode_remapping.mixed = {{"1920x1080", "60", "2560x1440", "120"}, {"", "", "", "60"}};
  auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->resolution, (Resolution{2560, 1440}));
  EXPECT_EQ(configuration->refresh_rate, (DoubleOrRational{Rational{120, 1}}));
  EXPECT_TRUE(log.contains(info, "Remapping requested display mode. Entry:\n"
                                 "  - requested resolution: 1920x1080\n"
                                 "  - requested FPS: 60\n"
                                 "  - final resolution: 2560x1440\n"
                                 "  - final refresh rate: 120"));

  session.width = 1280;
  session.height = 720;
  session.fps = 30;
  log.clear();
  configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->resolution, (Resolution{1280, 720}));
  EXPECT_EQ(configuration->refresh_rate, (DoubleOrRational{Rational{60, 1}}));
  EXPECT_TRUE(
      log.contains(verbose, "Skipping remapping because requested resolutions do not match!"));
}

TEST_F(display_request, remapping_lists_follow_the_options) {
  // Only the refresh rate is automatic: its list, and only its fields, count.
  video.dd.resolution_option = dd_t::resolution_option_e::disabled;
  video.dd.mode_remapping.mixed = {{"", "", "", "1"}};
  video.dd.mode_remapping.refresh_rate_only = {{"nonsense", "30", "nonsense", "75"},
                                               {"", "60", "", "50"}};
  auto configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->refresh_rate, (DoubleOrRational{Rational{50, 1}}));
  EXPECT_TRUE(log.contains(verbose,
                           "Skipping remapping because requested FPS do not match! Entry:\n"
                           "  - requested FPS: 30\n  - final refresh rate: 75"));

  // Resolution entries wait for "Optimize game settings".
  video.dd.resolution_option = dd_t::resolution_option_e::automatic;
  video.dd.refresh_rate_option = dd_t::refresh_rate_option_e::disabled;
  video.dd.mode_remapping.resolution_only = {{"", "", "1280x720", ""}};
  session.sops = false;
  log.clear();
  configuration = parsed();
  ASSERT_TRUE(configuration);
  EXPECT_FALSE(configuration->resolution);
  EXPECT_TRUE(log.contains(warning,
                           "Skipping remapping entry, because the \"Optimize game settings\" "
                           "is not set in the client! Entry:\n"
                           "  - requested resolution: \n  - final resolution: 1280x720"));

  video.dd.mode_remapping.resolution_only.clear();
  log.clear();
  ASSERT_TRUE(parsed());
  EXPECT_TRUE(log.contains(debug, "No values are available for display mode remapping."));
}

TEST_F(display_request, virtual_display_view_of_a_session) {
  session.unique_id = "0123456789ABCDEF";
  session.client_name = "Deck";
  session.hdr_mode = true;
  auto request = virtual_display_request(session);
  EXPECT_TRUE(request.owner);
  EXPECT_EQ(request.client_id, "0123456789ABCDEF");
  EXPECT_EQ(request.client_name, "Deck");
  EXPECT_EQ(request.width, 1920);
  EXPECT_EQ(request.fps, 60);
  EXPECT_TRUE(request.hdr);

  // Known answer: SHA-256 of "client-uuid-1", last byte first.
  request = virtual_display_request(session, "client-uuid-1");
  EXPECT_EQ(request.client_id, "D748AAAEA70D7C9CFBBD6C9D31B84D3363910AC527393E63EE99A5165D795069");
  session.permissions = 2;
  EXPECT_FALSE(virtual_display_request(session).owner);
}

TEST(display_virtual_stage, configuration_of_a_held_display) {
  virtual_display::active_t active;
  active.device_id = "macos-edid-1";
  active.prep = virtual_display::prep_only_display;
  active.shape.mode = {2560, 1440, 59940, true};
  EXPECT_EQ(
      virtual_display_configuration(active),
      (SingleDisplayConfiguration{"macos-edid-1", Prep::EnsureOnlyDisplay, Resolution{2560, 1440},
                                  Rational{59940, 1000}, HdrState::Enabled}));
  active.prep = virtual_display::prep_primary;
  active.shape.mode.hdr = false;
  const auto configuration = virtual_display_configuration(active);
  EXPECT_EQ(configuration.device_prep, Prep::EnsurePrimary);
  EXPECT_EQ(configuration.hdr_state, HdrState::Disabled);
}

TEST(display_virtual_stage, find_added_device) {
  const auto device = [](std::string id, std::string name, std::string friendly,
                         std::optional<EdidData> edid = std::nullopt) {
    EnumeratedDevice d;
    d.device_id = std::move(id);
    d.display_name = std::move(name);
    d.friendly_name = std::move(friendly);
    d.edid = std::move(edid);
    return d;
  };
  virtual_display::monitor_shape_t shape;
  shape.guid = virtual_display::monitor_guid("client");
  shape.name = "Tallowfen";
  const EdidData ours{"QVT", "0001", virtual_display::edid_serial_number(shape.guid)};
  const EdidData other_serial{"QVT", "0001", ours.serial_number + 1};

  const EnumeratedDeviceList before{device("a", "1", "Built-in")};
  const EnumeratedDeviceList after{
      device("a", "1", "Built-in"), device("b", "2", "Monitor", other_serial),
      device("c", "3", "Tallowfen Virtual"), device("d", "4", "X", ours)};

  EXPECT_EQ(find_added_device(before, after, "3", shape)->device_id, "c");
  EXPECT_EQ(find_added_device(before, after, "9", shape)->device_id, "d"); // EDID serial
  auto no_edid = after;
  no_edid.pop_back();
  EXPECT_EQ(find_added_device(before, no_edid, "", shape)->device_id, "c"); // name
  auto unnamed = shape;
  unnamed.name.clear();
  EXPECT_FALSE(find_added_device(before, no_edid, "", unnamed)); // two added, nothing tells
  const EnumeratedDeviceList one_more{device("a", "1", "Built-in"), device("e", "5", "Y")};
  EXPECT_EQ(find_added_device(before, one_more, "", unnamed)->device_id, "e");
  EXPECT_FALSE(find_added_device(before, before, "", shape));
}

} // namespace
