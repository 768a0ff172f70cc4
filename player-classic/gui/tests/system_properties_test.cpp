// The system facts as the pages read them: the fixed facts, the display lists from the modes
// of a private X server (through the display stand-in and SDL), the decoder probe on its own
// thread with its change signals, and joysticks without a mapping from SDL virtual joysticks.

#include "system_properties_log.h"
#include "systemproperties.h"

#include "x_session.h"

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <QCoreApplication>
#include <QThread>
#include <QVariant>

#include <SDL.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using sysprops_test::clearLog;
using sysprops_test::logContains;
using sysprops_test::logLines;

struct screen_mode_t {
  int width;
  int height;
  int rate;
};

// Adds a mode of that size and rate to Xvfb's one output (the blanking makes the rate exact).
void addMode(const tf::testsupport::x_session_t& x, const screen_mode_t& mode) {
  const int hTotal = mode.width + 280;
  const int vTotal = mode.height + 45;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.4f", mode.rate * double(hTotal) * vTotal / 1e6);
  const std::string name = std::to_string(mode.width) + "x" + std::to_string(mode.height) + "_" +
                           std::to_string(mode.rate);
  ASSERT_EQ(
      x.run({"xrandr", "--newmode", name, clock, std::to_string(mode.width),
             std::to_string(mode.width + 88), std::to_string(mode.width + 132),
             std::to_string(hTotal), std::to_string(mode.height), std::to_string(mode.height + 4),
             std::to_string(mode.height + 9), std::to_string(vTotal), "+hsync", "+vsync"})
          .status,
      0)
      << name;
  ASSERT_EQ(x.run({"xrandr", "--addmode", "screen", name}).status, 0) << name;
}

// A private X server of that size as the default display, seen by the display stand-in.
class x_display_t {
public:
  x_display_t(int width, int height)
      : m_X({.width = width, .height = height, .window_manager = false}) {
    if (m_X.ok()) {
      m_X.use_as_default();
      macsim::display::setBackend(macsim::display::makeXBackend(m_X.display()));
    }
  }
  ~x_display_t() { macsim::display::setBackend(nullptr); }
  const tf::testsupport::x_session_t& x() const { return m_X; }

private:
  tf::testsupport::x_session_t m_X;
};

class virtual_stick_t {
public:
  virtual_stick_t(const char* name, Uint16 product, SDL_JoystickType type, int buttons, int axes,
                  int hats) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = static_cast<Uint16>(type);
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.vendor_id = 0x7A11;
    desc.product_id = product;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index >= 0) {
      m_Id = SDL_JoystickGetDeviceInstanceID(index);
    }
  }
  ~virtual_stick_t() {
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) == m_Id) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
    }
  }
  bool ok() const { return m_Id >= 0; }

private:
  SDL_JoystickID m_Id = -1;
};

// The joystick subsystem held for the virtual joysticks, with background input allowed.
class joysticks_t {
public:
  joysticks_t() {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    m_Ok = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) == 0;
  }
  ~joysticks_t() {
    if (m_Ok) {
      SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_EVENTS);
    }
  }
  bool ok() const { return m_Ok; }

private:
  bool m_Ok = false;
};

// The change signals in the order they were raised.
class signal_log_t {
public:
  explicit signal_log_t(SystemProperties& props) {
    QObject::connect(&props, &SystemProperties::unmappedGamepadsChanged,
                     [this] { m_Names.push_back("unmapped"); });
    QObject::connect(&props, &SystemProperties::hasHardwareAccelerationChanged,
                     [this] { m_Names.push_back("hardware"); });
    QObject::connect(&props, &SystemProperties::rendererAlwaysFullScreenChanged,
                     [this] { m_Names.push_back("fullscreen"); });
    QObject::connect(&props, &SystemProperties::maximumResolutionChanged,
                     [this] { m_Names.push_back("maximum"); });
    QObject::connect(&props, &SystemProperties::supportsHdrChanged,
                     [this] { m_Names.push_back("hdr"); });
  }
  std::vector<std::string> take() { return std::exchange(m_Names, {}); }

private:
  std::vector<std::string> m_Names;
};

} // namespace

TEST(SystemProperties, FixedFactsAsOnTheMac) {
  struct case_t {
    const char* desktop; // HAS_DESKTOP_ENVIRONMENT, null for unset
    bool expected;
  };
  for (const case_t& c : {case_t{nullptr, true}, case_t{"0", false}, case_t{"1", true},
                          case_t{"7", true}, case_t{"none", true}}) {
    if (c.desktop != nullptr) {
      setenv("HAS_DESKTOP_ENVIRONMENT", c.desktop, 1);
    } else {
      unsetenv("HAS_DESKTOP_ENVIRONMENT");
    }
    SystemProperties props;
    const std::string label = c.desktop != nullptr ? c.desktop : "unset";
    EXPECT_EQ(props.property("hasDesktopEnvironment").toBool(), c.expected) << label;
    EXPECT_EQ(props.property("hasBrowser").toBool(), c.expected) << label;
  }
  unsetenv("HAS_DESKTOP_ENVIRONMENT");

  SystemProperties props;
  EXPECT_TRUE(props.property("isDarwin").toBool());
  EXPECT_FALSE(props.property("isRunningWayland").toBool());
  EXPECT_FALSE(props.property("isRunningXWayland").toBool());
  EXPECT_FALSE(props.property("isWow64").toBool());
  EXPECT_TRUE(props.property("hasDiscordIntegration").toBool());
  EXPECT_EQ(props.property("versionString").toString().toStdString(), "6.2.0");
  EXPECT_EQ(props.property("friendlyNativeArchName").toString().toStdString(), "x64");
  EXPECT_EQ(props.property("usesMaterial3Theme").toBool(), QT_VERSION >= QT_VERSION_CHECK(6, 5, 0));

  // Before any probe: hardware decoding and HDR assumed, no limit known, nothing unmapped.
  EXPECT_TRUE(props.property("hasHardwareAcceleration").toBool());
  EXPECT_FALSE(props.property("rendererAlwaysFullScreen").toBool());
  EXPECT_EQ(props.property("maximumResolution").toSize(), QSize(0, 0));
  EXPECT_TRUE(props.property("supportsHdr").toBool());
  EXPECT_TRUE(props.property("unmappedGamepads").toString().isEmpty());
  EXPECT_EQ(props.getNativeResolution(0), QRect(0, 0, 0, 0));
  EXPECT_EQ(props.getRefreshRate(0), 0);
}

// The native size comes first, the safe area equals it (no display is built in), and the
// rate is the highest of the native size's modes, rates near 60 and 30 snapped to them.
TEST(SystemProperties, DisplayListsFromTheModesOfAnXServer) {
  struct case_t {
    int width;
    int height;
    std::vector<screen_mode_t> added;
    int rate;
  };
  const case_t cases[] = {
      {1920, 1080, {}, 0}, // Xvfb's own mode has no rate
      {1920, 1080, {{1920, 1080, 59}}, 60},
      {1920, 1080, {{1920, 1080, 62}}, 60},
      {1920, 1080, {{1920, 1080, 63}}, 63},
      {1280, 720, {{1280, 720, 29}}, 30},
      {1280, 720, {{1280, 720, 32}}, 30},
      {1280, 720, {{1280, 720, 75}}, 75},
      {1280, 720, {{1280, 720, 58}}, 60},
      {1280, 720, {{1280, 720, 33}}, 33},
      // Only modes of the native size count.
      {1920, 1080, {{1920, 1080, 59}, {1920, 1080, 144}, {1280, 720, 165}}, 144},
      {8192, 1000, {{8192, 1000, 59}}, 60},
  };
  for (const case_t& c : cases) {
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                              std::to_string(c.added.size()) + " modes";
    x_display_t display(c.width, c.height);
    ASSERT_TRUE(display.x().ok()) << display.x().error();
    for (const screen_mode_t& mode : c.added) {
      addMode(display.x(), mode);
    }

    SystemProperties props;
    props.refreshDisplays();
    EXPECT_EQ(props.getNativeResolution(0), QRect(0, 0, c.width, c.height)) << label;
    EXPECT_EQ(props.getSafeAreaResolution(0), QRect(0, 0, c.width, c.height)) << label;
    EXPECT_EQ(props.getRefreshRate(0), c.rate) << label;
    // One display: past it, and before it, an empty rectangle and no rate.
    for (int outside : {1, -1}) {
      EXPECT_EQ(props.getNativeResolution(outside), QRect()) << label;
      EXPECT_TRUE(props.getNativeResolution(outside).isEmpty()) << label;
      EXPECT_EQ(props.getSafeAreaResolution(outside), QRect()) << label;
      EXPECT_EQ(props.getRefreshRate(outside), 0) << label;
    }
    // Its own start of SDL's video is released again.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << label;
  }
}

// A display over 8K is left out of all three lists, its rate too: the lists are read by
// position, and a rate without its size would pair with the next display's size.
TEST(SystemProperties, ADisplayOver8KIsInNoList) {
  for (const screen_mode_t& size : {screen_mode_t{9000, 1000, 59}, screen_mode_t{1000, 9000, 59}}) {
    const std::string label = std::to_string(size.width) + "x" + std::to_string(size.height);
    x_display_t display(size.width, size.height);
    ASSERT_TRUE(display.x().ok()) << display.x().error();
    addMode(display.x(), size);

    clearLog();
    SystemProperties props;
    props.refreshDisplays();
    EXPECT_TRUE(logContains("Skipping resolution over 8K: " + label)) << label;
    EXPECT_EQ(props.getNativeResolution(0), QRect()) << label;
    EXPECT_EQ(props.getSafeAreaResolution(0), QRect()) << label;
    EXPECT_EQ(props.getRefreshRate(0), 0) << label;
  }
}

TEST(SystemProperties, AsyncLoadProbesTheDecodersOnItsThreadAndNamesUnmappedJoysticks) {
  x_display_t display(1920, 1080);
  ASSERT_TRUE(display.x().ok()) << display.x().error();
  addMode(display.x(), {1920, 1080, 59});
  joysticks_t joysticks;
  ASSERT_TRUE(joysticks.ok()) << SDL_GetError();
  virtual_stick_t stick("Tallowfen Test Stick", 0x0099, SDL_JOYSTICK_TYPE_UNKNOWN, 10, 6, 1);
  ASSERT_TRUE(stick.ok()) << SDL_GetError();
  virtual_stick_t wheel("Tallowfen Test Wheel", 0x0098, SDL_JOYSTICK_TYPE_UNKNOWN, 4, 2, 0);
  ASSERT_TRUE(wheel.ok()) << SDL_GetError();
  virtual_stick_t pad("Tallowfen Test Pad", 0x0097, SDL_JOYSTICK_TYPE_GAMECONTROLLER, 15, 6, 0);
  ASSERT_TRUE(pad.ok()) << SDL_GetError();

  SystemProperties props;
  signal_log_t raised(props);
  props.startAsyncLoad();
  EXPECT_EQ(raised.take(), std::vector<std::string>{"unmapped"});
  EXPECT_EQ(props.property("unmappedGamepads").toString().toStdString(), "Tallowfen Test Stick");

  auto* thread = props.findChild<QThread*>();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->objectName().toStdString(), "System Properties Async Query Thread");
  EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u); // held until the results are in
  EXPECT_EQ(props.getNativeResolution(0), QRect(0, 0, 1920, 1080));
  EXPECT_EQ(props.getRefreshRate(0), 60);

  props.waitForAsyncLoad();
  EXPECT_TRUE(thread->isFinished());
  // The results travel queued; until they arrive the properties keep their first values.
  EXPECT_TRUE(props.property("hasHardwareAcceleration").toBool());
  EXPECT_EQ(props.property("maximumResolution").toSize(), QSize(0, 0));
  QCoreApplication::processEvents();

  // On this machine only FFmpeg's software decoders work: no hardware decoding, no limit,
  // HDR from the software HEVC Main10 decoder; only the value that changed is signalled.
  EXPECT_EQ(raised.take(), std::vector<std::string>{"hardware"});
  EXPECT_FALSE(props.property("hasHardwareAcceleration").toBool());
  EXPECT_FALSE(props.property("rendererAlwaysFullScreen").toBool());
  EXPECT_EQ(props.property("maximumResolution").toSize(), QSize(0, 0));
  EXPECT_TRUE(props.property("supportsHdr").toBool());
  // The test window is gone and the video subsystem released.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

  // Loaded once: a second start probes nothing and raises nothing.
  props.startAsyncLoad();
  EXPECT_TRUE(raised.take().empty());
  EXPECT_EQ(props.findChildren<QThread*>().size(), 1);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// A pad SDL maps is no unmapped one: the load raises no change of the unmapped names.
TEST(SystemProperties, AMappedPadIsNotNamedAndRaisesNothing) {
  x_display_t display(1280, 720);
  ASSERT_TRUE(display.x().ok()) << display.x().error();
  joysticks_t joysticks;
  ASSERT_TRUE(joysticks.ok()) << SDL_GetError();
  virtual_stick_t pad("Tallowfen Test Pad", 0x0097, SDL_JOYSTICK_TYPE_GAMECONTROLLER, 15, 6, 0);
  ASSERT_TRUE(pad.ok()) << SDL_GetError();

  SystemProperties props;
  signal_log_t raised(props);
  props.startAsyncLoad();
  EXPECT_TRUE(raised.take().empty());
  EXPECT_TRUE(props.property("unmappedGamepads").toString().isEmpty());
  props.waitForAsyncLoad();
  QCoreApplication::processEvents();
  EXPECT_EQ(raised.take(), std::vector<std::string>{"hardware"});
  EXPECT_EQ(props.getNativeResolution(0), QRect(0, 0, 1280, 720));
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

// An object dropped while its probe runs waits for it and gives back the window and SDL's
// video, whose queued release can no longer arrive.
TEST(SystemProperties, DroppedDuringTheProbeItWaitsAndReleasesTheVideo) {
  x_display_t display(1280, 720);
  ASSERT_TRUE(display.x().ok()) << display.x().error();
  {
    SystemProperties props;
    props.startAsyncLoad();
    ASSERT_NE(props.findChild<QThread*>(), nullptr);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}
