// The screen-capture stand-in on a private X desktop: what it lists as shareable, a stream
// whose configuration changes while it runs, and a still screen's idle samples.

#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using tf::testsupport::x_session_t;

std::shared_ptr<SCShareableContent> content(bool on_screen_only) {
  std::promise<std::shared_ptr<SCShareableContent>> reply;
  auto future = reply.get_future();
  SCShareableContent::getShareableContentExcludingDesktopWindows(
      true, on_screen_only,
      [&](std::shared_ptr<SCShareableContent> c, SCErrorRef) { reply.set_value(std::move(c)); });
  return future.wait_for(10s) == std::future_status::ready ? future.get() : nullptr;
}

std::shared_ptr<SCWindow> find(const SCShareableContent& c, unsigned long id) {
  for (const auto& window : c.windows) {
    if (window->windowID == id) {
      return window;
    }
  }
  return nullptr;
}

// Collects the sizes and formats of the frames a stream delivers.
class recorder_t : public SCStreamOutput {
public:
  void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sample,
                                   SCStreamOutputType) override {
    CVImageBufferRef image = SCSampleBufferGetImageBuffer(sample);
    if (image == nullptr) {
      return;
    }
    frame_t frame{CVPixelBufferGetWidth(image), CVPixelBufferGetHeight(image),
                  CVPixelBufferGetPixelFormatType(image)};
    if (frame.format == kCVPixelFormatType_32BGRA && frame.width > 0 && frame.height > 0) {
      CVPixelBufferLockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
      const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(image));
      const std::size_t stride = CVPixelBufferGetBytesPerRow(image);
      auto rgb = [&](std::size_t x, std::size_t y) {
        const auto* p = base + y * stride + x * 4;
        return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
               p[0];
      };
      frame.near_corners = {rgb(frame.width / 8, frame.height / 8),
                            rgb(frame.width * 7 / 8, frame.height * 7 / 8)};
      CVPixelBufferUnlockBaseAddress(image, kCVPixelBufferLock_ReadOnly);
    }
    std::lock_guard lock{mutex};
    frames.push_back(frame);
    changed.notify_all();
  }
  struct frame_t {
    std::size_t width;
    std::size_t height;
    OSType format;
    // BGRA frames: the colours an eighth of the way in from the top left and bottom right
    // (clear of a window's title in its middle).
    std::array<std::uint32_t, 2> near_corners{};
  };
  bool wait_for(const std::function<bool(const frame_t&)>& wanted) {
    std::unique_lock lock{mutex};
    return changed.wait_for(lock, 10s,
                            [&] { return std::any_of(frames.begin(), frames.end(), wanted); });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<frame_t> frames;
};

// Counts a stream's pictures and the idle samples since its last picture.
class still_recorder_t : public SCStreamOutput {
public:
  void streamDidOutputSampleBuffer(SCStream&, CMSampleBufferRef sample,
                                   SCStreamOutputType) override {
    std::lock_guard lock{mutex};
    if (CVImageBufferRef image = SCSampleBufferGetImageBuffer(sample)) {
      pictures++;
      width = CVPixelBufferGetWidth(image);
      idle_since_picture = 0;
    } else {
      idle_since_picture++;
    }
    changed.notify_all();
  }
  // Waits until `count` idle samples in a row came after a picture, and gives the number of
  // pictures then.
  std::optional<int> still(int count) {
    std::unique_lock lock{mutex};
    if (!changed.wait_for(lock, 10s, [&] { return pictures > 0 && idle_since_picture >= count; })) {
      return std::nullopt;
    }
    return pictures;
  }
  bool picture_after(int seen) {
    std::unique_lock lock{mutex};
    return changed.wait_for(lock, 10s, [&] { return pictures > seen; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  int pictures = 0;
  int idle_since_picture = 0;
  std::size_t width = 0;
};

class ScreenCaptureKitTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(session.ok()) << session.error();
    session.use_as_default();
  }
  x_session_t session{{.width = 640, .height = 480}};
};

TEST_F(ScreenCaptureKitTest, ShareableContentListsDisplaysWindowsAndOwners) {
  const auto front = session.create_window(
      {.x = 10, .y = 10, .width = 120, .height = 90, .rgb = 0xFF0000, .title = "front"});
  const auto hidden = session.create_window(
      {.x = 200, .y = 10, .width = 120, .height = 90, .rgb = 0x00FF00, .title = "hidden"});
  ASSERT_NE(front, 0U);
  ASSERT_NE(hidden, 0U);
  // A window manager still busy with the window's own mapping can show it again after the
  // first minimise, so minimise until the listing has seen it go.
  std::shared_ptr<SCShareableContent> all;
  std::shared_ptr<SCWindow> minimised;
  for (int attempt = 0; attempt < 20 && !(minimised && !minimised->isOnScreen); ++attempt) {
    ASSERT_EQ(session.xdotool({"windowminimize", "--sync", std::to_string(hidden)}).status, 0);
    std::this_thread::sleep_for(attempt == 0 ? 0ms : 200ms);
    all = content(false);
    ASSERT_TRUE(all);
    minimised = find(*all, hidden);
  }
  ASSERT_EQ(all->displays.size(), 1U);
  EXPECT_EQ(all->displays[0]->width, 640);
  EXPECT_EQ(all->displays[0]->height, 480);
  const auto window = find(*all, front);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, "front");
  EXPECT_EQ(window->frame.size.width, 120);
  EXPECT_TRUE(window->isOnScreen);
  ASSERT_TRUE(window->owningApplication);
  EXPECT_EQ(window->owningApplication->processID, ::getpid());
  ASSERT_TRUE(minimised);
  EXPECT_FALSE(minimised->isOnScreen);

  auto visible = content(true);
  ASSERT_TRUE(visible);
  EXPECT_TRUE(find(*visible, front));
  EXPECT_FALSE(find(*visible, hidden));
}

TEST_F(ScreenCaptureKitTest, RunningStreamTakesNewSizeAndFormat) {
  auto all = content(true);
  ASSERT_TRUE(all && !all->displays.empty());
  auto filter = SCContentFilter::initWithDisplay(all->displays[0], {});
  SCStreamConfiguration config;
  config.width = 640;
  config.height = 480;
  config.minimumFrameInterval = CMTimeMake(1, 60);
  auto recorder = std::make_shared<recorder_t>();
  auto stream = std::make_shared<SCStream>(filter, config, std::weak_ptr<SCStreamDelegate>{});
  ASSERT_TRUE(stream->addStreamOutput(recorder, SCStreamOutputType::screen, "test", nullptr));
  std::promise<SCErrorRef> started;
  stream->startCapture([&](SCErrorRef problem) { started.set_value(problem); });
  auto start_result = started.get_future();
  ASSERT_EQ(start_result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(start_result.get());
  EXPECT_TRUE(recorder->wait_for(
      [](const auto& f) { return f.width == 640 && f.format == kCVPixelFormatType_32BGRA; }));

  config.width = 320;
  config.height = 240;
  config.pixelFormat = kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  stream->updateConfiguration(config, nullptr);
  EXPECT_TRUE(recorder->wait_for([](const auto& f) {
    return f.width == 320 && f.height == 240 &&
           f.format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  }));

  std::promise<void> stopped;
  stream->stopCapture([&](SCErrorRef) { stopped.set_value(); });
  EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
}

// A source rectangle captures only that part of the display, scaled into the frame, and can
// move while the stream runs.
TEST_F(ScreenCaptureKitTest, SourceRectCapturesOnlyThatPartOfTheDisplay) {
  const auto id = session.create_window(
      {.x = 200, .y = 150, .width = 160, .height = 120, .rgb = 0xFF0000, .title = "part"});
  ASSERT_NE(id, 0U);
  // Where the window manager put the window.
  std::shared_ptr<SCShareableContent> all;
  std::shared_ptr<SCWindow> window;
  for (int attempt = 0; attempt < 50 && !(window && window->isOnScreen); ++attempt) {
    std::this_thread::sleep_for(attempt == 0 ? 0ms : 100ms);
    all = content(true);
    ASSERT_TRUE(all);
    window = find(*all, id);
  }
  ASSERT_TRUE(window && !all->displays.empty());
  const CGRect inside{{window->frame.origin.x + 8, window->frame.origin.y + 8},
                      {window->frame.size.width - 16, window->frame.size.height - 16}};
  auto filter = SCContentFilter::initWithDisplay(all->displays[0], {});
  SCStreamConfiguration config;
  config.width = 80;
  config.height = 60;
  config.minimumFrameInterval = CMTimeMake(1, 60);
  config.sourceRect = inside;
  auto recorder = std::make_shared<recorder_t>();
  auto stream = std::make_shared<SCStream>(filter, config, std::weak_ptr<SCStreamDelegate>{});
  ASSERT_TRUE(stream->addStreamOutput(recorder, SCStreamOutputType::screen, "test", nullptr));
  std::promise<SCErrorRef> started;
  stream->startCapture([&](SCErrorRef problem) { started.set_value(problem); });
  auto start_result = started.get_future();
  ASSERT_EQ(start_result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(start_result.get());
  // The window's red, give or take the capture's rounding.
  auto red = [](std::uint32_t rgb) {
    return (rgb >> 16) > 0xE0 && ((rgb >> 8) & 0xFF) < 0x20 && (rgb & 0xFF) < 0x20;
  };
  EXPECT_TRUE(recorder->wait_for([&](const auto& f) {
    return f.width == 80 && f.height == 60 && red(f.near_corners[0]) && red(f.near_corners[1]);
  })) << "the window fills the frame";

  // Half of it, at the window's right edge: the window on the left, the desktop on the right.
  config.sourceRect = {{inside.origin.x + inside.size.width / 2, inside.origin.y}, inside.size};
  stream->updateConfiguration(config, nullptr);
  EXPECT_TRUE(recorder->wait_for(
      [&](const auto& f) { return red(f.near_corners[0]) && !red(f.near_corners[1]); }));
  // An empty rectangle: the whole display, whose points near the corners lie outside the window.
  config.sourceRect = {};
  stream->updateConfiguration(config, nullptr);
  EXPECT_TRUE(recorder->wait_for([&](const auto& f) {
    return !red(f.near_corners[0]) && !red(f.near_corners[1]) && f.width == 80;
  }));

  std::promise<void> stopped;
  stream->stopCapture([&](SCErrorRef) { stopped.set_value(); });
  EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(ScreenCaptureKitTest, WindowThatGoesAwayEndsTheStreamWithAnError) {
  const auto window_id = session.create_window(
      {.x = 10, .y = 10, .width = 100, .height = 100, .rgb = 0x0000FF, .title = "short-lived"});
  ASSERT_NE(window_id, 0U);
  auto all = content(true);
  ASSERT_TRUE(all);
  auto window = find(*all, window_id);
  ASSERT_TRUE(window);

  struct delegate_t : SCStreamDelegate {
    std::promise<SCError> stopped;
    void streamDidStopWithError(SCStream&, const SCError& error) override {
      stopped.set_value(error);
    }
  };
  auto delegate = std::make_shared<delegate_t>();
  auto recorder = std::make_shared<recorder_t>();
  auto stream = std::make_shared<SCStream>(
      SCContentFilter::initWithDesktopIndependentWindow(window), SCStreamConfiguration{}, delegate);
  ASSERT_TRUE(stream->addStreamOutput(recorder, SCStreamOutputType::screen, "test", nullptr));
  stream->startCapture(nullptr);
  EXPECT_TRUE(recorder->wait_for([](const auto& f) { return f.width == 100; }));
  session.destroy_window(window_id);
  auto stopped = delegate->stopped.get_future();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get().code, SCStreamErrorNoCaptureSource);
}

TEST_F(ScreenCaptureKitTest, AStillScreenGivesIdleSamplesUntilItOrThePointerOrTheSizeChanges) {
  auto all = content(true);
  ASSERT_TRUE(all && !all->displays.empty());
  SCStreamConfiguration config;
  config.width = 640;
  config.height = 480;
  config.minimumFrameInterval = CMTimeMake(1, 60);
  config.showsCursor = true;
  auto recorder = std::make_shared<still_recorder_t>();
  auto stream = std::make_shared<SCStream>(SCContentFilter::initWithDisplay(all->displays[0], {}),
                                           config, std::weak_ptr<SCStreamDelegate>{});
  ASSERT_TRUE(stream->addStreamOutput(recorder, SCStreamOutputType::screen, "test", nullptr));
  stream->startCapture(nullptr);

  // Half a second of still screen: idle samples only, at the stream's rate.
  auto pictures = recorder->still(30);
  ASSERT_TRUE(pictures);
  ASSERT_TRUE(recorder->still(30 + 30));
  EXPECT_EQ(recorder->pictures, *pictures);

  const auto window = session.create_window(
      {.x = 40, .y = 40, .width = 200, .height = 150, .rgb = 0x00FF00, .title = "drawn"});
  ASSERT_NE(window, 0U);
  EXPECT_TRUE(recorder->picture_after(*pictures)) << "a new window";

  pictures = recorder->still(30);
  ASSERT_TRUE(pictures);
  ASSERT_EQ(session.xdotool({"mousemove", "--sync", "300", "300"}).status, 0);
  EXPECT_TRUE(recorder->picture_after(*pictures)) << "the pointer moved";

  pictures = recorder->still(30);
  ASSERT_TRUE(pictures);
  config.width = 320;
  config.height = 240;
  stream->updateConfiguration(config, nullptr);
  EXPECT_TRUE(recorder->picture_after(*pictures)) << "a new size";
  {
    std::lock_guard lock{recorder->mutex};
    EXPECT_EQ(recorder->width, 320U);
  }

  std::promise<void> stopped;
  stream->stopCapture([&](SCErrorRef) { stopped.set_value(); });
  EXPECT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
}

} // namespace
