// The display library on a real X server (Xvfb, started per test): outputs, modes, the
// primary output and the monitor's EDID through XRandR.

#include "libdisplaydevice/mac_api_layer.h"
#include "libdisplaydevice/mac_display_device.h"
#include "libdisplaydevice/mac_display_power.h"
#include "libdisplaydevice/mac_settings_manager.h"

#include "libdisplaydevice/tests/display_fixtures.h"
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace display_device {
namespace {

using namespace std::chrono_literals;

// The tests' own X server (Xvfb, no window manager), which ends with the test however the
// test ends: one left behind by a test that an X error ended held ctest's output open.
class xvfb_t {
public:
  xvfb_t() : m_session{{.width = 1920, .height = 1080, .window_manager = false}} {
    if (m_session.ok()) {
      name = m_session.display();
    }
  }

  // Gives the server's output the EDID property a monitor's driver sets, or takes it away
  // (empty bytes); false when the server refused.
  bool setEdid(const std::vector<std::uint8_t>& edid) const {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
      return false;
    }
    XRRScreenResources* resources =
        XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    const bool has_output = resources != nullptr && resources->noutput > 0;
    if (has_output) {
      const Atom property = XInternAtom(display, "EDID", False);
      const RROutput output = resources->outputs[0];
      int count = 0;
      Atom* properties = XRRListOutputProperties(display, output, &count);
      const bool present =
          std::find(properties, properties + count, property) != properties + count;
      if (properties != nullptr) {
        XFree(properties);
      }
      // Deleting a property the output lacks is an X error, which would end the test.
      if (edid.empty()) {
        if (present) {
          XRRDeleteOutputProperty(display, output, property);
        }
      } else {
        XRRChangeOutputProperty(display, output, property, XA_INTEGER, 8, PropModeReplace,
                                edid.data(), static_cast<int>(edid.size()));
      }
      XSync(display, False);
    }
    if (resources != nullptr) {
      XRRFreeScreenResources(resources);
    }
    XCloseDisplay(display);
    return has_output;
  }

  // Runs the xrandr tool against this server and returns its output.
  std::string xrandr(const std::string& arguments) const {
    std::string output;
    if (FILE* pipe = ::popen(("xrandr -d " + name + " " + arguments + " 2>&1").c_str(), "r")) {
      std::array<char, 4096> buffer{};
      while (const auto read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), read);
      }
      ::pclose(pipe);
    }
    return output;
  }

  std::string name;

private:
  tf::testsupport::x_session_t m_session;
};

class XBackendTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(server.name.empty()) << "Xvfb did not start";
    // Two usable modes besides Xvfb's own, whose refresh rate is unknown (0 Hz).
    server.xrandr("--newmode 1280x720_60 74.50 1280 1344 1472 1664 720 723 728 748 -hsync +vsync");
    server.xrandr("--addmode screen 1280x720_60");
    server.xrandr(
        "--newmode 1920x1080_60 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync");
    server.xrandr("--addmode screen 1920x1080_60");
    backend = macsim::display::makeXBackend(server.name);
    ASSERT_TRUE(backend);
    macsim::display::setBackend(backend);
  }
  void TearDown() override { macsim::display::setBackend(nullptr); }

  std::string currentSize() const {
    const auto output = server.xrandr("--current");
    const auto at = output.find("current ");
    return at == std::string::npos ? "" : output.substr(at + 8, output.find(',', at) - at - 8);
  }

  xvfb_t server;
  std::shared_ptr<macsim::display::backend_t> backend;
  std::shared_ptr<MacApiLayer> api{std::make_shared<MacApiLayer>()};
};

TEST_F(XBackendTest, OutputsAreDisplays) {
  const auto online = api->getDisplayIds(MacQueryType::Online);
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(api->getDisplayIds(MacQueryType::Active), online);
  const auto display = online[0];
  EXPECT_TRUE(api->isMainDisplay(display));
  EXPECT_EQ(api->getMirrorMaster(display), 0u);
  EXPECT_EQ(api->getOriginPoint(display), (Point{0, 0}));
  EXPECT_EQ(api->getDisplayScale(display), (Rational{100, 100}));
  EXPECT_TRUE(api->getEdid(display).empty()) << "Xvfb reports no EDID";
  EXPECT_THAT(api->getDeviceId(display), testing::StartsWith("macos-iokit-"));
  EXPECT_EQ(api->getCurrentDisplayMode(display), (MacDisplayMode{{1920, 1080}, {0, 1}}));

  const auto modes = api->getDisplayModes(display);
  EXPECT_THAT(modes, testing::Contains(MacDisplayMode{{1920, 1080}, {0, 1}}));
  // 74.5 MHz / (1664 x 748) = 59.855 Hz, in millihertz over 1000.
  EXPECT_THAT(modes, testing::Contains(MacDisplayMode{{1280, 720}, {11971, 200}}));

  MacDisplayDevice device{api};
  const auto devices = device.enumAvailableDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].display_name, std::to_string(display));
  ASSERT_TRUE(devices[0].info);
  EXPECT_TRUE(devices[0].info->primary);
}

// A display goes by its monitor's product name, read from the EDID its output has, and a
// screen without one by the server's name for the output; the display name stays its number.
TEST_F(XBackendTest, DisplaysAreNamedByTheirMonitorOrElseTheirOutput) {
  struct case_t {
    const char* what;
    std::vector<std::uint8_t> edid;
    std::string friendly_name;
    const char* id_source;
  };
  const case_t cases[] = {
      {"no EDID", {}, "screen", "macos-iokit-"},
      {"a desk monitor", test::makeEdid("KFN", 0x24A1, 0x00C0FFEE, "KF24 Desk"), "KF24 Desk",
       "macos-edid-"},
      {"a monitor without a name", test::makeEdid("KFN", 0x24A2, 7, ""), "screen", "macos-edid-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(server.setEdid(c.edid));
    const auto display = api->getDisplayIds(MacQueryType::Active).at(0);
    EXPECT_EQ(api->getFriendlyName(display), c.friendly_name);
    EXPECT_EQ(api->getDisplayName(display), std::to_string(display));
    EXPECT_EQ(api->getEdid(display), test::toBytes(c.edid));
    EXPECT_THAT(api->getDeviceId(display), testing::StartsWith(c.id_source));

    MacDisplayDevice device{api};
    const auto devices = device.enumAvailableDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].friendly_name, c.friendly_name);
    EXPECT_EQ(devices[0].display_name, std::to_string(display));
  }
}

TEST_F(XBackendTest, ModesChangeOnTheServer) {
  MacDisplayDevice device{api};
  const auto id = device.enumAvailableDevices().at(0).device_id;
  ASSERT_TRUE(device.setDisplayModes({{id, {{1280, 720}, {60, 1}}}}));
  EXPECT_EQ(currentSize(), "1280 x 720");
  ASSERT_TRUE(device.setDisplayModes({{id, {{1920, 1080}, {60, 1}}}}));
  EXPECT_EQ(currentSize(), "1920 x 1080");

  test::log_capture_t capture;
  EXPECT_FALSE(device.setDisplayModes({{id, {{3840, 2160}, {60, 1}}}}));
  EXPECT_TRUE(
      capture.contains(Logger::LogLevel::error, "Requested macOS display mode is not available"));
}

TEST_F(XBackendTest, ApplyAndRevertAStreamConfiguration) {
  MacSettingsManager manager{std::make_shared<MacDisplayDevice>(api),
                             nullptr,
                             std::make_unique<MacPersistentState>(nullptr),
                             {}};
  const SingleDisplayConfiguration config{"",
                                          SingleDisplayConfiguration::DevicePreparation::VerifyOnly,
                                          Resolution{1280, 720}, Rational{60, 1}, std::nullopt};
  ASSERT_EQ(manager.applySettings(config), SettingsManagerInterface::ApplyStatus::Ok);
  EXPECT_EQ(currentSize(), "1280 x 720");
  // Back to Xvfb's own mode, whose rate is unknown on both sides.
  ASSERT_EQ(manager.revertSettings(), SettingsManagerInterface::RevertStatus::Ok);
  EXPECT_EQ(currentSize(), "1920 x 1080");
  EXPECT_EQ(api->getCurrentDisplayMode(api->getDisplayIds(MacQueryType::Active).at(0)),
            (MacDisplayMode{{1920, 1080}, {0, 1}}));
}

TEST_F(XBackendTest, PowerAssertions) {
  MacDisplayPower power{api};
  EXPECT_TRUE(power.wakeDisplay("", 1000ms));
  auto guard = power.keepDisplayAwake("stream");
  ASSERT_TRUE(guard);
  EXPECT_THAT(server.xrandr("--current"), testing::HasSubstr("screen connected"));
  guard.reset();
  const auto activity = api->declareUserActivity("");
  ASSERT_TRUE(activity);
  EXPECT_TRUE(api->releasePowerAssertion(*activity));
  EXPECT_FALSE(api->releasePowerAssertion(*activity));
}

} // namespace
} // namespace display_device
