// Stream utilities against the numbers they are known by, the refresh rate and native mode of
// real X displays (Xvfb through the display stand-in) and of scripted ones, and the bandwidth
// tracker with the decoder's 10 seconds of 250-millisecond buckets.

#include "bandwidthtracker.h"
#include "streamutils.h"
#include "support.h"

#include "x_session.h"

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_SdlLog;

void captureSdlLog(void*, int, SDL_LogPriority, const char* message)
{
  g_SdlLog.push_back(message);
}

constexpr int64_t k_Ms = 1000000;

} // namespace

TEST(StreamUtils, PlacesTheVideoAndConvertsToDeviceCoordinates)
{
  SDL_Rect src = {0, 0, 1920, 1080};
  SDL_Rect dst = {0, 0, 1000, 1000};
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  EXPECT_EQ(dst.x, 0);
  EXPECT_EQ(dst.y, 218);
  EXPECT_EQ(dst.w, 1000);
  EXPECT_EQ(dst.h, 563);
  dst = {0, 0, 3000, 1000};
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  EXPECT_EQ(dst.x, 611);
  EXPECT_EQ(dst.y, 0);
  EXPECT_EQ(dst.w, 1778);
  EXPECT_EQ(dst.h, 1000);

  SDL_FRect whole = {0, 0, 1280, 720};
  StreamUtils::screenSpaceToNormalizedDeviceCoords(&whole, 1280, 720);
  EXPECT_FLOAT_EQ(whole.x, -1);
  EXPECT_FLOAT_EQ(whole.y, -1);
  EXPECT_FLOAT_EQ(whole.w, 2);
  EXPECT_FLOAT_EQ(whole.h, 2);
  SDL_Rect quarter = {640, 360, 320, 180};
  SDL_FRect out;
  StreamUtils::screenSpaceToNormalizedDeviceCoords(&quarter, &out, 1280, 720);
  EXPECT_FLOAT_EQ(out.x, 0);
  EXPECT_FLOAT_EQ(out.y, 0);
  EXPECT_FLOAT_EQ(out.w, 0.5f);
  EXPECT_FLOAT_EQ(out.h, 0.5f);

  EXPECT_EQ(StreamUtils::getPlatformWindowFlags(), static_cast<Uint32>(SDL_WINDOW_VULKAN));
  EXPECT_TRUE(StreamUtils::hasFastAes());
}

TEST(StreamUtils, NativeModeOfScriptedDisplays)
{
  auto fake = std::make_shared<macsim::display::fake_backend_t>();
  macsim::display::fake_backend_t::display_t panel;
  panel.id = 7;
  panel.main = true;
  panel.builtin = true;
  panel.modes = {{1, 1728, 1117, 1728, 1117, 120.0, true, false},
                 {2, 3456, 2234, 3456, 2234, 120.0, true, true},
                 {3, 3456, 2160, 3456, 2160, 120.0, true, false},
                 {4, 3456, 2100, 3456, 2100, 120.0, true, false}};
  panel.current_mode = 1;
  fake->addDisplay(panel);
  macsim::display::fake_backend_t::display_t external;
  external.id = 8;
  external.modes = {{5, 2560, 1440, 2560, 1440, 60.0, true, true}, {6, 2560, 1400, 2560, 1400, 60.0, true, false}};
  external.current_mode = 5;
  fake->addDisplay(external);
  macsim::display::setBackend(fake);

  SDL_DisplayMode mode;
  SDL_Rect safe;
  ASSERT_TRUE(StreamUtils::getNativeDesktopMode(0, &mode, &safe));
  EXPECT_EQ(mode.w, 3456);
  EXPECT_EQ(mode.h, 2234);
  EXPECT_EQ(mode.refresh_rate, 0); // without SDL's video the record has no rate
  EXPECT_EQ(safe.x, 0);
  EXPECT_EQ(safe.y, 0);
  EXPECT_EQ(safe.w, 3456);
  EXPECT_EQ(safe.h, 2160); // 2100 is 134 lines shorter: not the area below the housing

  ASSERT_TRUE(StreamUtils::getNativeDesktopMode(1, &mode, &safe));
  EXPECT_EQ(mode.w, 2560);
  EXPECT_EQ(safe.h, 1440); // only built-in displays have a safe area of their own

  mode.w = 11;
  safe.w = 12;
  EXPECT_FALSE(StreamUtils::getNativeDesktopMode(2, &mode, &safe));
  EXPECT_EQ(mode.w, 11);
  EXPECT_EQ(safe.w, 12);
  macsim::display::setBackend(nullptr);
}

TEST(StreamUtils, RefreshRateAndNativeModeOfAnXDisplay)
{
  tf::testsupport::x_session_t x({.width = 1920, .height = 1080, .window_manager = false});
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  auto backend = macsim::display::makeXBackend(x.display());
  ASSERT_TRUE(backend);
  macsim::display::setBackend(backend);

  // Xvfb's own mode has no refresh rate: 60 with one warning.
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = StreamUtils::createTestWindow();
  ASSERT_NE(window, nullptr) << SDL_GetError();
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN, 0u);
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  g_SdlLog.clear();
  SDL_LogSetOutputFunction(captureSdlLog, nullptr);
  EXPECT_EQ(StreamUtils::getDisplayRefreshRate(window), 60);
  SDL_LogSetOutputFunction(nullptr, nullptr);
  EXPECT_EQ(g_SdlLog, std::vector<std::string>({"Refresh rate unknown; assuming 60 Hz"}));
  SDL_DestroyWindow(window);
  SDL_Quit();

  // A second, smaller mode at 60 Hz becomes the current one; the first listed stays native.
  ASSERT_EQ(x.run({"xrandr", "--newmode", "1280x720_60", "74.48", "1280", "1336", "1472", "1664", "720", "721", "724",
                   "746", "-hsync", "+vsync"})
                .status,
            0);
  ASSERT_EQ(x.run({"xrandr", "--addmode", "screen", "1280x720_60"}).status, 0);
  ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", "1280x720_60"}).status, 0);

  SDL_DisplayMode mode;
  SDL_Rect safe;
  ASSERT_TRUE(StreamUtils::getNativeDesktopMode(0, &mode, &safe));
  EXPECT_EQ(mode.w, 1920);
  EXPECT_EQ(mode.h, 1080);
  EXPECT_EQ(mode.format, 0u); // without SDL's video only the size is known
  EXPECT_EQ(safe.w, 1920);
  EXPECT_EQ(safe.h, 1080);

  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ASSERT_TRUE(StreamUtils::getNativeDesktopMode(0, &mode, &safe));
  EXPECT_EQ(mode.w, 1920);
  EXPECT_EQ(mode.h, 1080);
  EXPECT_NE(mode.format, 0u); // SDL's own record of the mode
  window = StreamUtils::createTestWindow();
  ASSERT_NE(window, nullptr);
  g_SdlLog.clear();
  SDL_LogSetOutputFunction(captureSdlLog, nullptr);
  EXPECT_EQ(StreamUtils::getDisplayRefreshRate(window), 60);
  SDL_LogSetOutputFunction(nullptr, nullptr);
  EXPECT_TRUE(g_SdlLog.empty());
  SDL_DestroyWindow(window);
  SDL_Quit();
  macsim::display::setBackend(nullptr);
}

TEST(BandwidthTracker, AveragesTheRecentFullBuckets)
{
  BandwidthTracker idle(10, 250);
  EXPECT_EQ(idle.GetAverageMbps(1000000 * k_Ms), 0.0);

  // 1,000,000 bytes in each of the last twelve buckets: nine full buckets count, 72 megabits
  // over 2.25 to 2.5 seconds as the current bucket runs.
  for (int64_t within : {int64_t{1}, 249 * k_Ms}) {
    BandwidthTracker tracker(10, 250);
    const int64_t base = 1000000 * k_Ms;
    for (int i = 0; i < 12; i++) {
      tracker.AddBytes(1000000, base + i * 250 * k_Ms);
    }
    const double mbps = tracker.GetAverageMbps(base + 11 * 250 * k_Ms + within);
    EXPECT_GE(mbps, 28.7) << within;
    EXPECT_LE(mbps, 32.0) << within;
  }

  // A position whose content is older than the window starts a fresh count.
  BandwidthTracker tracker(10, 250);
  const int64_t start = 5000000 * k_Ms;
  tracker.AddBytes(5000000, start);
  tracker.AddBytes(1000, start + 10000 * k_Ms); // the same position, 40 buckets later
  EXPECT_NEAR(tracker.GetAverageMbps(start + 10000 * k_Ms + 250 * k_Ms), 1000 * 8 / 1e6 / 0.25, 1e-9);

  BandwidthTracker tooFew(1, 500); // two buckets
  tooFew.AddBytes(1000000, start);
  EXPECT_EQ(tooFew.GetAverageMbps(start + 600 * k_Ms), 0.0);
}
