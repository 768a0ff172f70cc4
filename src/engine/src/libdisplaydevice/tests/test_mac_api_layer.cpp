#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/mac_utils.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace display_device {
namespace {

using Level = Logger::LogLevel;
using test::display;
using test::fake_displays_t;
using test::makeEdid;
using test::mode;
using test::registry_entry_t;

std::string hexHash(const std::string& text) {
  return detail::formatDeviceId("x", detail::fnv1a64(text.data(), text.size())).substr(8);
}

TEST(DeviceIdHash, Fnv1a64KnownVectorsAndFormat) {
  EXPECT_EQ(hexHash(""), "cbf29ce484222325");
  EXPECT_EQ(hexHash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(hexHash("foobar"), "85944171f73967e8");
  EXPECT_EQ(detail::formatDeviceId("edid", 0x1f), "macos-edid-000000000000001f");
}

class MacApiLayerTest : public testing::Test {
protected:
  fake_displays_t displays;
  MacApiLayer api;
};

TEST_F(MacApiLayerTest, DeviceIdComesFromEdidThenRegistryThenCoreGraphics) {
  const auto edid = makeEdid("KFN", 0x1234, 77, "KF24 Desk");
  auto with_edid = display(5);
  with_edid.vendor = 0x2DCE;
  displays->addDisplay(with_edid);
  registry_entry_t edid_entry;
  edid_entry.vendor_id = 0x2DCE;
  edid_entry.edid = edid;
  edid_entry.product_name = std::string{"KF24 Desk"};
  displays->addRegistryEntry(edid_entry);

  const auto edid_id = api.getDeviceId(5);
  EXPECT_EQ(edid_id, detail::formatDeviceId("edid", detail::fnv1a64(edid.data(), edid.size())));

  // The same monitor behind another display number keeps its id.
  displays->removeDisplay(5);
  with_edid.id = 9;
  displays->addDisplay(with_edid);
  EXPECT_EQ(api.getDeviceId(9), edid_id);

  // A registry entry without EDID: the identity fields, in their fixed order.
  displays->clearRegistry();
  registry_entry_t plain;
  plain.vendor_id = 0x2DCE;
  plain.product_id = -2; // signed in the registry, written unsigned
  plain.serial_string = "SN1";
  plain.location = "IOService:/AppleARM/disp0";
  plain.product_name = std::string{"Desk"};
  displays->addRegistryEntry(plain);
  EXPECT_EQ(api.getDeviceId(9),
            "macos-iokit-" + hexHash("vendor=11726;product=4294967294;serial=0;serial_string=SN1;"
                                     "location=IOService:/AppleARM/disp0;name=Desk"));

  // Nothing in the registry: CoreGraphics numbers, display number included.
  displays->clearRegistry();
  EXPECT_EQ(api.getDeviceId(9),
            "macos-cg-" + hexHash("vendor=11726;model=0;serial=0;unit=0;display=9"));
  displays->removeDisplay(9);
  with_edid.id = 10;
  displays->addDisplay(with_edid);
  EXPECT_EQ(api.getDeviceId(10),
            "macos-cg-" + hexHash("vendor=11726;model=0;serial=0;unit=0;display=10"));
}

TEST_F(MacApiLayerTest, RegistryEntryChoice) {
  auto desk = display(1);
  desk.vendor = 10;
  desk.model = 20;
  desk.serial = 30;
  displays->addDisplay(desk);
  const auto entry = [](std::optional<std::int64_t> vendor, std::optional<std::int64_t> product,
                        std::optional<std::int64_t> serial, const std::string& name) {
    registry_entry_t e;
    e.vendor_id = vendor;
    e.product_id = product;
    e.serial_number = serial;
    e.product_name = name;
    return e;
  };

  // A contradicting vendor rejects the entry even with product and serial matching.
  displays->addRegistryEntry(entry(11, 20, 30, "wrong vendor"));
  displays->addRegistryEntry(entry(10, 20, std::nullopt, "first of equals"));
  displays->addRegistryEntry(entry(std::nullopt, 20, std::nullopt, "weaker"));
  displays->addRegistryEntry(entry(10, 20, std::nullopt, "second of equals"));
  EXPECT_EQ(api.getFriendlyName(1), "first of equals");

  // Unknown CoreGraphics numbers (0) do not contradict, and still score.
  auto anonymous = display(2);
  displays->addDisplay(anonymous);
  displays->clearRegistry();
  displays->addRegistryEntry(entry(std::nullopt, std::nullopt, std::nullopt, "nothing to match"));
  displays->addRegistryEntry(entry(1, std::nullopt, std::nullopt, "vendor only"));
  displays->addRegistryEntry(entry(1, 2, 3, "all three"));
  EXPECT_EQ(api.getFriendlyName(2), "all three");

  // A number outside the 32-bit range cannot be read, so it neither scores nor rejects.
  displays->clearRegistry();
  displays->addRegistryEntry(entry(std::int64_t{1} << 40, std::nullopt, std::nullopt, "no score"));
  EXPECT_EQ(api.getFriendlyName(2), "");

  displays->failRegistry(true);
  EXPECT_EQ(api.getFriendlyName(2), "");
  EXPECT_TRUE(api.getEdid(2).empty());
}

TEST_F(MacApiLayerTest, ProductNames) {
  displays->addDisplay(display(1));
  registry_entry_t entry;
  entry.vendor_id = 1;
  entry.product_name =
      std::vector<std::pair<std::string, std::string>>{{"en_US", ""}, {"de_DE", "Bildschirm"}};
  displays->addRegistryEntry(entry);
  EXPECT_EQ(api.getFriendlyName(1), "Bildschirm");

  // Text that has no direct UTF-8 pointer is converted in two passes.
  displays->clearRegistry();
  entry.product_name = std::string{"\xE6\x98\xBE\xE7\xA4\xBA\xE5\x99\xA8 \xF0\x9F\x96\xA5"};
  displays->addRegistryEntry(entry);
  EXPECT_EQ(api.getFriendlyName(1), "\xE6\x98\xBE\xE7\xA4\xBA\xE5\x99\xA8 \xF0\x9F\x96\xA5");
}

TEST_F(MacApiLayerTest, ModeConversion) {
  auto panel = display(1);
  panel.modes = {
      mode(1, 1920, 1080, 60.0),
      mode(2, 1920, 1080, 59.94),
      mode(3, 1920, 1080, 119.88),
      mode(4, 1280, 720, 0.0),
      {5, 0, 0, 1440, 900, 60.0, true},        // no pixel size: points are used
      {6, 2880, 1800, 1440, 900, 60.0, false}, // not for the desktop
      mode(7, 1920, 1080, 60.0),               // duplicate
      {8, 0, 0, 0, 0, 60.0, true},             // cannot be converted
  };
  panel.current_mode = 2;
  displays->addDisplay(panel);

  const std::vector<MacDisplayMode> expected{
      {{1920, 1080}, {60, 1}}, {{1920, 1080}, {2997, 50}}, {{1920, 1080}, {2997, 25}},
      {{1280, 720}, {0, 1}},   {{1440, 900}, {60, 1}},
  };
  EXPECT_EQ(api.getDisplayModes(1), expected);
  EXPECT_EQ(api.getCurrentDisplayMode(1), (MacDisplayMode{{1920, 1080}, {2997, 50}}));
  EXPECT_TRUE(api.getDisplayModes(99).empty());
  EXPECT_FALSE(api.getCurrentDisplayMode(99));
}

TEST(MacUtils, FuzzyComparisons) {
  using mac_utils::fuzzyCompareModes;
  using mac_utils::fuzzyCompareRefreshRates;
  EXPECT_TRUE(fuzzyCompareRefreshRates({5994, 100}, {60, 1}));
  EXPECT_FALSE(fuzzyCompareRefreshRates({59, 1}, {60, 1}));
  EXPECT_TRUE(fuzzyCompareRefreshRates({600, 10}, {609, 10}));
  EXPECT_FALSE(fuzzyCompareRefreshRates({0, 0}, {0, 0}));
  EXPECT_FALSE(fuzzyCompareRefreshRates({60, 1}, {60, 0}));
  EXPECT_TRUE(fuzzyCompareModes({{1920, 1080}, {2997, 50}}, {{1920, 1080}, {60, 1}}));
  EXPECT_FALSE(fuzzyCompareModes({{1920, 1080}, {60, 1}}, {{1920, 1081}, {60, 1}}));
  // A mode without a known rate never matches a real request.
  EXPECT_FALSE(fuzzyCompareModes({{1280, 720}, {0, 1}}, {{1280, 720}, {60, 1}}));
  EXPECT_TRUE(mac_utils::isSuccess(0));
  EXPECT_FALSE(mac_utils::isSuccess(1000));
}

TEST_F(MacApiLayerTest, SetDisplayMode) {
  auto panel = display(3);
  panel.modes.push_back(mode(9, 1280, 720, 59.94)); // a second fuzzy match after mode 3
  displays->addDisplay(panel);
  test::log_capture_t capture;

  EXPECT_TRUE(api.setDisplayMode(3, {{1280, 720}, {5994, 100}}));
  EXPECT_EQ(displays->display(3)->current_mode, 3u) << "the first matching mode is used";

  EXPECT_FALSE(api.setDisplayMode(3, {{800, 600}, {60, 1}}));
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to find a matching macOS display mode for 3!"));
  EXPECT_EQ(displays->setModeCalls(), 1u);

  EXPECT_FALSE(api.setDisplayMode(3, {{1280, 720}, {0, 1}}));

  displays->updateDisplay(3, [](auto& d) { d.set_mode_error = 1004; });
  EXPECT_FALSE(api.setDisplayMode(3, {{1920, 1080}, {60, 1}}));
  EXPECT_TRUE(capture.contains(
      Level::error, "[code: 1004] Cannot complete failed to set macOS display mode for 3!"));

  EXPECT_FALSE(api.setDisplayMode(42, {{1920, 1080}, {60, 1}}));
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to get available macOS display modes for 42!"));
}

TEST_F(MacApiLayerTest, DisplayListsAndProperties) {
  EXPECT_TRUE(api.getDisplayIds(MacQueryType::Online).empty());
  EXPECT_TRUE(api.isApiAccessAvailable());

  auto main = display(1, true);
  main.modes = {{1, 2880, 1800, 1440, 900, 60.0, true}};
  main.x = -0.5;
  main.y = 1.5;
  displays->addDisplay(main);
  auto asleep = display(2);
  asleep.active = false;
  displays->addDisplay(asleep);
  auto mirror = display(3);
  mirror.mirrors = 1;
  displays->addDisplay(mirror);

  EXPECT_EQ(api.getDisplayIds(MacQueryType::Online), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(api.getDisplayIds(MacQueryType::Active), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(api.getDisplayScale(1), (Rational{200, 100}));
  EXPECT_FALSE(api.getDisplayScale(2)) << "an inactive display has no bounds";
  EXPECT_EQ(api.getOriginPoint(1), (Point{-1, 2})) << "halves round away from zero";
  EXPECT_TRUE(api.isMainDisplay(1));
  EXPECT_FALSE(api.isActive(2));
  EXPECT_TRUE(api.isOnline(2));
  EXPECT_EQ(api.getMirrorMaster(3), 1u);
  EXPECT_EQ(api.getDisplayName(3), "3");
  EXPECT_FALSE(api.setOriginPoint(1, {0, 0}));
  EXPECT_FALSE(api.setMirror(3, 0));

  displays->failDisplayLists(1002);
  EXPECT_TRUE(api.getDisplayIds(MacQueryType::Online).empty());
  EXPECT_FALSE(api.isApiAccessAvailable());
}

TEST_F(MacApiLayerTest, ErrorStrings) {
  EXPECT_EQ(api.getErrorString(1001), "[code: 1001] Illegal argument");
  EXPECT_EQ(api.getErrorString(0), "[code: 0] Success");
  EXPECT_EQ(api.getErrorString(1011), "[code: 1011] None available");
  EXPECT_EQ(api.getErrorString(1005), "[code: 1005] Unknown CoreGraphics error");
  EXPECT_EQ(api.getErrorString(-1), "[code: -1] Unknown CoreGraphics error");
}

TEST_F(MacApiLayerTest, PowerAssertions) {
  using macsim::display::assertion_kind_e;
  test::log_capture_t capture;
  const auto activity = api.declareUserActivity("");
  const auto sleep = api.createDisplaySleepAssertion("streaming");
  ASSERT_TRUE(activity && sleep);
  EXPECT_EQ(displays->liveAssertions().size(), 2u);
  EXPECT_TRUE(api.releasePowerAssertion(*activity));
  EXPECT_FALSE(api.releasePowerAssertion(*activity));
  EXPECT_TRUE(capture.contains(Level::error, "Failed to release macOS power assertion " +
                                                 std::to_string(*activity) + ": "));

  displays->failAssertions(assertion_kind_e::user_activity, -536870212);
  displays->failAssertions(assertion_kind_e::prevent_display_sleep, -536870212);
  EXPECT_FALSE(api.declareUserActivity("x"));
  EXPECT_FALSE(api.createDisplaySleepAssertion("x"));
  EXPECT_TRUE(capture.contains(
      Level::error, "Failed to declare macOS user activity for display wake: -536870212"));
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to create macOS display sleep assertion: -536870212"));

  // A reason that is not valid UTF-8 cannot become a string.
  EXPECT_FALSE(api.createDisplaySleepAssertion("\xFF"));
  EXPECT_TRUE(
      capture.contains(Level::error, "Failed to create macOS display sleep assertion reason."));
}

} // namespace
} // namespace display_device
