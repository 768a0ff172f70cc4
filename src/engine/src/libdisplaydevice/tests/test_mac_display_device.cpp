#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/mac_display_device.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace display_device {
namespace {

using Level = Logger::LogLevel;
using macsim::display::fake_backend_t;
using test::display;
using test::fake_displays_t;
using test::makeEdid;
using test::registry_entry_t;

// Displays with EDIDs, so each has a stable device id.
class MacDisplayDeviceTest : public testing::Test {
protected:
  void addMonitor(fake_backend_t::display_t monitor, const std::string& name) {
    registry_entry_t entry;
    entry.vendor_id = static_cast<std::int64_t>(monitor.vendor = 100 + monitor.id);
    entry.edid = makeEdid("KFN", static_cast<std::uint16_t>(monitor.id), monitor.id, name);
    entry.product_name = name;
    displays->addDisplay(monitor);
    displays->addRegistryEntry(entry);
  }
  std::string idOf(std::uint32_t display_number) const { return api->getDeviceId(display_number); }

  fake_displays_t displays;
  std::shared_ptr<MacApiLayer> api{std::make_shared<MacApiLayer>()};
  MacDisplayDevice device{api};
};

TEST(MacDisplayDeviceConstruction, RejectsNull) {
  EXPECT_THROW(
      {
        try {
          MacDisplayDevice device{nullptr};
        } catch (const std::invalid_argument& error) {
          EXPECT_STREQ(error.what(),
                       "Nullptr provided for MacApiLayerInterface in MacDisplayDevice!");
          throw;
        }
      },
      std::invalid_argument);
}

TEST_F(MacDisplayDeviceTest, Enumeration) {
  auto main = display(1, true);
  main.x = 0;
  addMonitor(main, "Main Desk");
  auto asleep = display(2);
  asleep.active = false;
  addMonitor(asleep, "Asleep");
  // Same monitor identity as display 1 (a second connection of it): listed once.
  auto twin = display(3);
  twin.vendor = 101;
  displays->addDisplay(twin);
  // No registry entry and no name: friendly name falls back to the display number.
  auto anonymous = display(4);
  anonymous.vendor = 999;
  anonymous.x = 1920;
  displays->addDisplay(anonymous);
  auto no_mode = display(5);
  no_mode.vendor = 998;
  no_mode.current_mode.reset();
  displays->addDisplay(no_mode);

  test::log_capture_t capture;
  const auto devices = device.enumAvailableDevices();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].device_id, idOf(1));
  EXPECT_EQ(devices[0].friendly_name, "Main Desk");
  EXPECT_EQ(devices[0].edid, (EdidData{"KFN", "0001", 1}));
  ASSERT_TRUE(devices[0].info);
  EXPECT_EQ(devices[0].info->resolution, (Resolution{1920, 1080}));
  EXPECT_EQ(devices[0].info->refresh_rate, (DoubleOrRational{Rational{60, 1}}));
  EXPECT_EQ(devices[0].info->resolution_scale, (DoubleOrRational{Rational{100, 100}}));
  EXPECT_TRUE(devices[0].info->primary);
  EXPECT_FALSE(devices[0].info->hdr_state);
  EXPECT_FALSE(devices[0].is_internal);

  EXPECT_EQ(devices[1].display_name, "2");
  EXPECT_FALSE(devices[1].info) << "inactive";
  EXPECT_EQ(devices[2].display_name, "4");
  EXPECT_EQ(devices[2].friendly_name, "4");
  EXPECT_FALSE(devices[2].edid);
  EXPECT_EQ(devices[2].info->origin_point, (Point{1920, 0}));
  EXPECT_FALSE(devices[3].info);
  EXPECT_TRUE(capture.contains(Level::warning, "Active macOS display is missing current mode: 5"));
  EXPECT_EQ(capture.count("missing current mode"), 1u);

  EXPECT_EQ(device.getDisplayName(idOf(2)), "2");
  EXPECT_EQ(device.getDisplayName("macos-edid-0000000000000000"), "");
  EXPECT_EQ(device.getDisplayName(""), "");
  EXPECT_TRUE(device.isPrimary(idOf(1)));
  EXPECT_FALSE(device.isPrimary(idOf(2)));
}

TEST_F(MacDisplayDeviceTest, TopologyGroupsMirrorSets) {
  auto b = display(2);
  b.mirrors = 1;
  addMonitor(b, "B"); // listed before its master
  addMonitor(display(1, true), "A");
  addMonitor(display(3), "C");
  auto asleep = display(4);
  asleep.active = false;
  addMonitor(asleep, "D");

  const DisplayTopology expected{{idOf(2), idOf(1)}, {idOf(3)}};
  EXPECT_EQ(device.getCurrentTopology(), expected);
  EXPECT_TRUE(device.isTopologyValid(expected));
  EXPECT_FALSE(device.setTopology(expected));
  EXPECT_FALSE(device.setAsPrimary(idOf(3)));
}

TEST_F(MacDisplayDeviceTest, TopologyComparisonAndValidity) {
  EXPECT_TRUE(device.isTopologyTheSame({{"A", "B"}, {"C"}}, {{"C"}, {"B", "A"}}));
  EXPECT_FALSE(device.isTopologyTheSame({{"A", "B"}, {"C"}}, {{"A"}, {"B", "C"}}));
  EXPECT_FALSE(device.isTopologyTheSame({{"A"}}, {{"A"}, {"B"}}));
  EXPECT_TRUE(device.isTopologyValid({{"A", "B"}, {"C"}}));
  EXPECT_FALSE(device.isTopologyValid({}));
  EXPECT_FALSE(device.isTopologyValid({{"A"}, {}}));
  EXPECT_FALSE(device.isTopologyValid({{"A"}, {"A"}}));
  EXPECT_FALSE(device.isTopologyValid({{"A", "A"}}));
  EXPECT_FALSE(device.isTopologyValid({{""}}));
}

TEST_F(MacDisplayDeviceTest, CurrentModesAreAllOrNothing) {
  addMonitor(display(1, true), "A");
  auto b = display(2);
  b.current_mode = 4;
  addMonitor(b, "B");
  test::log_capture_t capture;

  EXPECT_EQ(device.getCurrentDisplayModes({idOf(1), idOf(2)}),
            (DeviceDisplayModeMap{{idOf(1), {{1920, 1080}, {60, 1}}},
                                  {idOf(2), {{2560, 1440}, {2997, 50}}}}));
  EXPECT_TRUE(device.getCurrentDisplayModes({idOf(1), "macos-edid-unknown"}).empty());
  EXPECT_TRUE(capture.contains(Level::error,
                               "Failed to find active macOS display for macos-edid-unknown!"));
  EXPECT_TRUE(device.getCurrentDisplayModes({}).empty());
  EXPECT_TRUE(capture.contains(Level::error, "Device id set is empty!"));
  displays->updateDisplay(2, [](auto& d) { d.current_mode = 77; });
  EXPECT_TRUE(device.getCurrentDisplayModes({idOf(1), idOf(2)}).empty());
  EXPECT_TRUE(capture.contains(Level::error,
                               "Failed to get current macOS display mode for " + idOf(2) + "!"));
}

TEST_F(MacDisplayDeviceTest, SetModesSkipsDisplaysAlreadyThere) {
  addMonitor(display(1, true), "A");
  test::log_capture_t capture;
  EXPECT_TRUE(device.setDisplayModes({{idOf(1), {{1920, 1080}, {5994, 100}}}}));
  EXPECT_EQ(displays->setModeCalls(), 0u);
  EXPECT_TRUE(capture.contains(Level::debug,
                               "No changes were made to macOS display modes as they are equal."));

  EXPECT_TRUE(device.setDisplayModes({{idOf(1), {{1280, 720}, {60, 1}}}}));
  EXPECT_EQ(displays->display(1)->current_mode, 3u);
}

TEST_F(MacDisplayDeviceTest, SetModesValidatesBeforeTouchingAnything) {
  addMonitor(display(1, true), "A");
  addMonitor(display(2), "B");
  test::log_capture_t capture;
  struct case_t {
    DeviceDisplayModeMap modes;
    std::string log;
  };
  const case_t cases[] = {
      {{}, "Modes map is empty!"},
      {{{"", {{1280, 720}, {60, 1}}}}, "Device id is empty!"},
      {{{idOf(1), {{1280, 720}, {60, 1}}}, {"macos-x", {{1280, 720}, {60, 1}}}},
       "Failed to find active macOS display for macos-x!"},
      {{{idOf(1), {{1280, 720}, {60, 1}}}, {idOf(2), {{1280, 720}, {30, 1}}}},
       "Requested macOS display mode is not available for " + idOf(2) + "!"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(device.setDisplayModes(c.modes));
    EXPECT_TRUE(capture.contains(Level::error, c.log)) << c.log;
  }
  EXPECT_EQ(displays->setModeCalls(), 0u);
}

TEST_F(MacDisplayDeviceTest, FailedSetRollsBackEarlierDisplays) {
  addMonitor(display(1, true), "A");
  addMonitor(display(2), "B");
  const auto first = std::min(idOf(1), idOf(2));
  const auto second = std::max(idOf(1), idOf(2));
  const auto second_number = second == idOf(1) ? 1u : 2u;
  const auto first_number = 3u - second_number;
  displays->updateDisplay(second_number, [](auto& d) { d.set_mode_error = 1000; });

  test::log_capture_t capture;
  EXPECT_FALSE(
      device.setDisplayModes({{first, {{1280, 720}, {60, 1}}}, {second, {{1280, 720}, {60, 1}}}}));
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to set macOS display mode for " + second + "!"));
  EXPECT_EQ(displays->display(first_number)->current_mode, 1u) << "set back";
  EXPECT_EQ(displays->setModeCalls(), 3u); // first, second (fails), first again
}

TEST_F(MacDisplayDeviceTest, UnverifiedSetRollsBackThatDisplayToo) {
  addMonitor(display(1, true), "A");
  addMonitor(display(2), "B");
  const auto first = std::min(idOf(1), idOf(2));
  const auto second = std::max(idOf(1), idOf(2));
  const auto second_number = second == idOf(1) ? 1u : 2u;
  const auto first_number = 3u - second_number;
  // The second display lands in another mode than asked.
  displays->updateDisplay(second_number, [](auto& d) { d.set_mode_lands_on = 2; });

  test::log_capture_t capture;
  EXPECT_FALSE(
      device.setDisplayModes({{first, {{1280, 720}, {60, 1}}}, {second, {{1280, 720}, {60, 1}}}}));
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to verify macOS display mode for " + second + "!"));
  EXPECT_EQ(displays->display(first_number)->current_mode, 1u);
  EXPECT_EQ(displays->display(second_number)->current_mode, 2u)
      << "the display keeps choosing its own mode; the failed rollback is not rolled back";
  EXPECT_EQ(capture.count("Failed to verify macOS display mode for " + second + "!"), 2u);
}

TEST_F(MacDisplayDeviceTest, HdrIsNeverKnownNorSet) {
  EXPECT_EQ(device.getCurrentHdrStates({"a", "b"}),
            (HdrStateMap{{"a", std::nullopt}, {"b", std::nullopt}}));
  EXPECT_TRUE(device.setHdrStates({{"a", std::nullopt}}));
  EXPECT_TRUE(device.setHdrStates({}));
  EXPECT_FALSE(device.setHdrStates({{"a", std::nullopt}, {"b", HdrState::Enabled}}));
}

} // namespace
} // namespace display_device
