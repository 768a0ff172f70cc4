// Display and window capture on a private X desktop (Xvfb + openbox): frames carry what
// the screen shows, a window alone is captured without what covers it, windows left out
// do not appear, and the synthetic display stands in without an X server.

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>
#include <unistd.h>

#include <TCC/permission_store.h>

#include "platform/common.h"
#include "testing/manual_wait_clock.h"
#include "video/macos/av_display.h"
#include "video/macos/av_img.h"
#include "video/macos/nv12_zero_device.h"
#include "video/macos/sc_video.h"
#include "video/macos/window_list.h"
#include "video/video.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using tf::testsupport::x_session_t;

struct bgr_t {
  int b, g, r;
};

video::config_t config_of(int width, int height) {
  video::config_t config{};
  config.width = width;
  config.height = height;
  config.framerate = 30;
  return config;
}

// A display source for the hardware encoders: 4:2:0 frames of that size, Rec. 709 video range.
std::shared_ptr<platf::display_t> hardware_source(int width, int height) {
  auto config = config_of(width, height);
  config.encoder_csc_mode = 2;
  return platf::display(platf::mem_type_e::videotoolbox, "", config);
}

// Runs one capture until `frames` images were pushed, or the screen stayed still after one (a
// still screen sends no more pictures); the last image.
std::shared_ptr<platf::img_t> capture_frames(platf::display_t& source, int frames = 2,
                                             bool cursor = false) {
  std::shared_ptr<platf::img_t> last;
  int seen = 0;
  int still = 0;
  auto push = [&](std::shared_ptr<platf::img_t>&& img, bool captured) {
    if (captured) {
      last = img;
      ++seen;
      still = 0;
    } else {
      ++still;
    }
    return seen < frames && (seen == 0 || still < 15);
  };
  auto pull = [&](std::shared_ptr<platf::img_t>& img) {
    img = source.alloc_img();
    return true;
  };
  const std::atomic<bool> shows_cursor{cursor};
  EXPECT_EQ(source.capture(push, pull, &shows_cursor), platf::capture_e::ok);
  return last;
}

// How long a capture waits for a stream that shows no life before it gives the stream up.
constexpr auto silence_limit = 10s;

std::shared_ptr<test::manual_wait_clock_t> use_manual_clock(platf::display_t& source) {
  auto clock = std::make_shared<test::manual_wait_clock_t>();
  dynamic_cast<platf::av_display_t&>(source).av_capture->setClock(clock);
  return clock;
}

bgr_t pixel(const platf::img_t& img, int x, int y) {
  const auto* p = img.data + static_cast<std::size_t>(y) * img.row_pitch + x * 4;
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult is_colour(const platf::img_t& img, int x, int y, std::uint32_t rgb) {
  const auto got = pixel(img, x, y);
  const int r = (rgb >> 16) & 0xFF;
  const int g = (rgb >> 8) & 0xFF;
  const int b = rgb & 0xFF;
  if (std::abs(got.r - r) <= 2 && std::abs(got.g - g) <= 2 && std::abs(got.b - b) <= 2) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << x << "," << y << ") is rgb(" << got.r << "," << got.g << "," << got.b
         << "), expected " << std::hex << rgb;
}

class CaptureDisplayTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    session = new x_session_t{{.width = 800, .height = 600}};
    if (session->ok()) {
      session->use_as_default();
      macsim::display::setBackend(macsim::display::makeXBackend(session->display()));
    }
  }
  static void TearDownTestSuite() {
    macsim::display::setBackend(nullptr);
    delete session;
    session = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(session->ok()) << session->error();
    session->run({"xsetroot", "-solid", "#202020"});
  }
  // Client-area origin as the window manager placed it.
  static std::pair<int, int> origin(unsigned long window) {
    const auto info = platf::macos_window::find(static_cast<std::uint32_t>(window));
    EXPECT_TRUE(info);
    return info ? std::pair<int, int>{static_cast<int>(info->bounds.x),
                                      static_cast<int>(info->bounds.y)}
                : std::pair<int, int>{0, 0};
  }

  static x_session_t* session;
};
x_session_t* CaptureDisplayTest::session = nullptr;

TEST_F(CaptureDisplayTest, DisplayFramesShowTheScreenContent) {
  const auto red = session->create_window(
      {.x = 100, .y = 100, .width = 200, .height = 150, .rgb = 0xFF0000, .title = "red"});
  ASSERT_NE(red, 0U);
  const auto [x, y] = origin(red);

  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->width, 800);
  EXPECT_EQ(source->height, 600);
  EXPECT_EQ(source->env_width, 800);
  EXPECT_EQ(source->window_id, 0U);

  auto img = capture_frames(*source);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 800);
  EXPECT_EQ(img->height, 600);
  EXPECT_EQ(img->pixel_pitch, 4);
  ASSERT_TRUE(img->frame_timestamp);
  EXPECT_TRUE(is_colour(*img, x + 100, y + 75, 0xFF0000));
  EXPECT_TRUE(is_colour(*img, 700, 550, 0x202020));
  session->destroy_window(red);
}

TEST_F(CaptureDisplayTest, ScaledFourTwoZeroFramesForTheHardwareEncoder) {
  const auto green = session->create_window(
      {.x = 0, .y = 0, .width = 800, .height = 600, .rgb = 0x00FF00, .title = "green"});
  ASSERT_NE(green, 0U);
  auto source = hardware_source(400, 300);
  ASSERT_TRUE(source);
  auto device = source->make_avcodec_encode_device(platf::pix_fmt_e::nv12);
  ASSERT_TRUE(device);
  auto img = capture_frames(*source);
  ASSERT_TRUE(img);
  auto* av = dynamic_cast<platf::av_img_t*>(img.get());
  ASSERT_TRUE(av && av->pixel_buffer);
  CVPixelBufferRef buffer = av->pixel_buffer->buf;
  EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer),
            kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(CVPixelBufferGetWidth(buffer), 400U);
  EXPECT_EQ(CVPixelBufferGetHeight(buffer), 300U);
  // Pure green in Rec. 709 video range: Y 173, Cb 42, Cr 26 (the window covers all but
  // the title bar; sample the lower half).
  const auto* luma =
      static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  const auto* chroma =
      static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  const auto luma_pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
  const auto chroma_pitch = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
  EXPECT_NEAR(luma[200 * luma_pitch + 200], 173, 3);
  EXPECT_NEAR(chroma[100 * chroma_pitch + 200], 42, 3);
  EXPECT_NEAR(chroma[100 * chroma_pitch + 201], 26, 3);

  EXPECT_FALSE(source->make_avcodec_encode_device(platf::pix_fmt_e::yuv420p10));
  session->destroy_window(green);
}

// The display's one capture serves every consumer, scaled to the frame size asked for: while a
// consumer's zero-copy device shows a part of the display, the running capture delivers the
// display at its own size and the device copies its part out of that (a part of the frame's
// size is not resampled); once no device crops, the capture goes back to the frame size.
TEST_F(CaptureDisplayTest, ACroppingDeviceHasTheRunningCaptureDeliverTheWholeDisplay) {
  const auto red = session->create_window(
      {.x = 250, .y = 200, .width = 300, .height = 200, .rgb = 0xFF0000, .title = "part"});
  ASSERT_NE(red, 0U);
  auto source = hardware_source(400, 300);
  ASSERT_TRUE(source);
  auto made = source->make_avcodec_encode_device(platf::pix_fmt_e::nv12);
  auto* device = dynamic_cast<platf::nv12_zero_device*>(made.get());
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->can_crop());
  AVFrame* frame = av_frame_alloc();
  frame->width = 400;
  frame->height = 300;
  ASSERT_EQ(device->set_frame(frame, nullptr), 0);
  device->source_crop = std::make_shared<platf::source_crop_t>();
  device->crop_source = {source->offset_x, source->offset_y, source->width, source->height};
  const auto set_crop = [&](bool active) {
    std::lock_guard lg{device->source_crop->mutex};
    device->source_crop->active = active;
    device->source_crop->rect = {source->offset_x + 200, source->offset_y + 150, 400, 300};
  };
  const auto size_of = [](CVPixelBufferRef buffer) {
    return std::pair{CVPixelBufferGetWidth(buffer), CVPixelBufferGetHeight(buffer)};
  };
  const auto luma_at = [](CVPixelBufferRef buffer, std::size_t x, std::size_t y) {
    return static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0))
        [y * CVPixelBufferGetBytesPerRowOfPlane(buffer, 0) + x];
  };

  // Whole (scaled), cropping (the display at its own size), whole again.
  int phase = 0;
  std::vector<std::pair<std::size_t, std::size_t>> captured_sizes[3];
  bool copied = true;
  std::atomic<bool> cursor{false};
  const auto status = source->capture(
      [&](std::shared_ptr<platf::img_t>&& img, bool captured) {
        if (!captured || !img) {
          return true;
        }
        auto* av = dynamic_cast<platf::av_img_t*>(img.get());
        if (!av || !av->pixel_buffer || device->convert(*img) != 0) {
          ADD_FAILURE() << "no frame of the captured picture";
          return false;
        }
        CVPixelBufferRef picture = av->pixel_buffer->buf;
        const auto shown = reinterpret_cast<CVPixelBufferRef>(frame->data[3]);
        const auto size = size_of(picture);
        captured_sizes[phase].push_back(size);
        EXPECT_EQ(size_of(shown), (std::pair<std::size_t, std::size_t>{400, 300}));
        // A new crop is taken up with the next frame, a repeat of the last picture on a still
        // screen, as the encode loop sends.
        if (phase == 0 && size.first == 400) {
          set_crop(true);
          EXPECT_EQ(device->convert(*img), 0);
          phase = 1;
        } else if (phase == 1 && size.first == 800) {
          for (std::size_t y = 0; y < 300; y += 7) {
            for (std::size_t x = 0; x < 400; x += 5) {
              copied = copied && luma_at(shown, x, y) == luma_at(picture, 200 + x, 150 + y);
            }
          }
          set_crop(false);
          EXPECT_EQ(device->convert(*img), 0);
          phase = 2;
        } else if (phase == 2 && size.first == 400) {
          EXPECT_EQ(shown, picture) << "the capture's own picture again";
          return false;
        }
        return captured_sizes[phase].size() < 30;
      },
      [&](std::shared_ptr<platf::img_t>& img) {
        img = source->alloc_img();
        return true;
      },
      &cursor);
  EXPECT_EQ(status, platf::capture_e::ok);
  EXPECT_EQ(phase, 2) << "sizes captured: " << captured_sizes[0].size() << ", "
                      << captured_sizes[1].size() << ", " << captured_sizes[2].size();
  EXPECT_TRUE(copied) << "the part of the frame's size is copied out of the whole display";
  made.reset();
  session->destroy_window(red);
}

// Each consumer's zero-copy device asks the display's one capture for its encoder's frame
// size, and the capture delivers the largest any device still asks for, whichever asked last:
// a rewind rendition's small frame set after a viewer's must not shrink the viewer's picture
// (each encoder scales down to its own). A new stream starts at it, and the running one grows
// to a larger consumer's size at once; it keeps that size when the consumer goes (one renewing
// its encoder asks again right after), and the next stream comes down to the others' sizes.
TEST_F(CaptureDisplayTest, TheCaptureDeliversTheLargestFrameItsDevicesAskFor) {
  const auto green = session->create_window(
      {.x = 100, .y = 100, .width = 300, .height = 200, .rgb = 0x00FF00, .title = "sizes"});
  ASSERT_NE(green, 0U);
  auto source = hardware_source(800, 600);
  ASSERT_TRUE(source);
  const auto device_of = [&](int width, int height) {
    auto device = source->make_avcodec_encode_device(platf::pix_fmt_e::nv12);
    EXPECT_TRUE(device);
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(device->set_frame(frame, nullptr), 0);
    return device;
  };
  using size_t_pair = std::pair<std::size_t, std::size_t>;
  const auto size_of = [](const platf::img_t& img) {
    const auto* av = dynamic_cast<const platf::av_img_t*>(&img);
    return av && av->pixel_buffer ? size_t_pair{CVPixelBufferGetWidth(av->pixel_buffer->buf),
                                                CVPixelBufferGetHeight(av->pixel_buffer->buf)}
                                  : size_t_pair{};
  };

  auto viewer = device_of(800, 600);
  auto rendition = device_of(400, 300);
  const auto first = capture_frames(*source, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(size_of(*first), (size_t_pair{800, 600})) << "a new stream, the viewer's frame";
  viewer.reset();
  const auto second = capture_frames(*source, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(size_of(*second), (size_t_pair{400, 300})) << "the viewer gone, the rendition's";

  // While the stream runs a 640x480 consumer comes, then an 800x600 one, which leaves again.
  int phase = 0;
  int still = 0;
  std::vector<size_t_pair> seen;
  std::atomic<bool> cursor{false};
  const auto status = source->capture(
      [&](std::shared_ptr<platf::img_t>&& img, bool captured) {
        // A still screen brings a picture only for a new size: once the last consumer has
        // gone, a short spell without one shows the stream kept its size.
        if (!captured || !img) {
          return ++still < (phase == 3 ? 20 : 90);
        }
        still = 0;
        const auto size = size_of(*img);
        seen.push_back(size);
        if (phase == 0 && size.first == 400) {
          viewer = device_of(640, 480);
          phase = 1;
        } else if (phase == 1 && size.first == 640) {
          EXPECT_EQ(size, (size_t_pair{640, 480}));
          viewer = device_of(800, 600); // the 640x480 one goes once this one asks
          phase = 2;
        } else if (phase == 2 && size.first == 800) {
          viewer.reset();
          phase = 3;
        } else if (phase == 3) {
          EXPECT_EQ(size, (size_t_pair{800, 600})) << "the running stream shrank";
        }
        return seen.size() < 60;
      },
      [&](std::shared_ptr<platf::img_t>& img) {
        img = source->alloc_img();
        return true;
      },
      &cursor);
  EXPECT_EQ(status, platf::capture_e::ok);
  EXPECT_EQ(phase, 3) << "frames seen: " << seen.size() << ", the last "
                      << (seen.empty() ? 0 : seen.back().first) << " wide";
  viewer.reset();
  rendition.reset();
  session->destroy_window(green);
}

TEST_F(CaptureDisplayTest, ExcludedWindowIsLeftOutOfDisplayFrames) {
  const auto blue = session->create_window(
      {.x = 50, .y = 50, .width = 400, .height = 300, .rgb = 0x0000FF, .title = "beneath"});
  const auto red = session->create_window(
      {.x = 150, .y = 150, .width = 100, .height = 80, .rgb = 0xFF0000, .title = "secret"});
  ASSERT_NE(blue, 0U);
  ASSERT_NE(red, 0U);
  const auto [x, y] = origin(red);

  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  auto img = capture_frames(*source);
  ASSERT_TRUE(img);
  ASSERT_TRUE(is_colour(*img, x + 50, y + 40, 0xFF0000));

  // Taken by a capture that is already running, and by the next one.
  std::atomic<bool> excluded{false};
  std::atomic<bool> seen_without{false};
  std::atomic<bool> cursor{false};
  auto running = std::async(std::launch::async, [&] {
    return source->capture(
        [&](std::shared_ptr<platf::img_t>&& frame, bool) {
          if (excluded && is_colour(*frame, x + 50, y + 40, 0x0000FF)) {
            seen_without = true;
            return false;
          }
          return true;
        },
        [&](std::shared_ptr<platf::img_t>& frame) {
          frame = source->alloc_img();
          return true;
        },
        &cursor);
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app,
                                        {static_cast<std::uint32_t>(red)}));
  excluded = true;
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(seen_without);
  EXPECT_TRUE(platf::sck::exclusion_intact());

  img = capture_frames(*source);
  ASSERT_TRUE(img);
  EXPECT_TRUE(is_colour(*img, x + 50, y + 40, 0x0000FF));

  // One unknown id: not applied, reported, yet kept for the next stream.
  EXPECT_FALSE(
      platf::sck::set_exclusion(platf::sck::exclusion_owner_e::coach_overlay, {0x7ffffff0U}));
  EXPECT_FALSE(platf::sck::exclusion_intact());
  EXPECT_TRUE(platf::sck::set_exclusion(platf::sck::exclusion_owner_e::coach_overlay, {}));
  // Clearing the app's list brings the window back.
  EXPECT_TRUE(platf::sck::set_exclusion(platf::sck::exclusion_owner_e::app, {}));
  img = capture_frames(*source);
  ASSERT_TRUE(img);
  EXPECT_TRUE(is_colour(*img, x + 50, y + 40, 0xFF0000));

  const auto owner = platf::sck::window_owner(static_cast<std::uint32_t>(red));
  EXPECT_TRUE(owner.found);
  EXPECT_FALSE(platf::sck::window_owner(0x7ffffff0U).found);
  session->destroy_window(red);
  session->destroy_window(blue);
}

TEST_F(CaptureDisplayTest, WindowAloneIsCapturedWithoutWhatCoversIt) {
  const auto green = session->create_window(
      {.x = 100, .y = 100, .width = 240, .height = 160, .rgb = 0x00FF00, .title = "alone"});
  const auto cover = session->create_window(
      {.x = 150, .y = 150, .width = 100, .height = 100, .rgb = 0xFF0000, .title = "cover"});
  ASSERT_NE(green, 0U);
  ASSERT_NE(cover, 0U);

  platf::window_capture_target_t target;
  target.window_id = green;
  target.pid = ::getpid();
  target.process_start = static_cast<std::int64_t>(platf::macos_window::process_start(::getpid()));
  auto source = platf::window_display(platf::mem_type_e::system, target, config_of(1280, 720));
  ASSERT_TRUE(source);
  EXPECT_EQ(source->window_id, green);
  EXPECT_EQ(source->width, 240);
  EXPECT_EQ(source->height, 160);
  auto img = capture_frames(*source);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 240);
  for (const auto& [px, py] : {std::pair{10, 10}, {120, 80}, {230, 150}}) {
    EXPECT_TRUE(is_colour(*img, px, py, 0x00FF00));
  }

  // A reused process id (another start time) or another owner is refused.
  auto stale = target;
  stale.process_start += 1;
  EXPECT_FALSE(platf::window_display(platf::mem_type_e::system, stale, config_of(1280, 720)));
  auto other = target;
  other.pid = 1;
  EXPECT_FALSE(platf::window_display(platf::mem_type_e::system, other, config_of(1280, 720)));

  // Resized while captured: the capture ends asking to be rebuilt.
  session->xdotool({"windowsize", "--sync", std::to_string(green), "300", "200"});
  std::atomic<bool> cursor{false};
  const auto result = source->capture([](std::shared_ptr<platf::img_t>&&, bool) { return true; },
                                      [&](std::shared_ptr<platf::img_t>& img) {
                                        img = source->alloc_img();
                                        return true;
                                      },
                                      &cursor);
  EXPECT_EQ(result, platf::capture_e::reinit);
  session->destroy_window(cover);
  session->destroy_window(green);
}

TEST_F(CaptureDisplayTest, CursorIsDrawnOnlyWhenAsked) {
  const auto white = session->create_window(
      {.x = 0, .y = 0, .width = 800, .height = 600, .rgb = 0xFFFFFF, .title = "white"});
  ASSERT_NE(white, 0U);
  session->xdotool({"mousemove", "400", "300"});
  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  auto count_dark = [](const platf::img_t& img) {
    int dark = 0;
    for (int y = 280; y < 340; ++y) {
      for (int x = 380; x < 440; ++x) {
        dark += pixel(img, x, y).g < 128 ? 1 : 0;
      }
    }
    return dark;
  };
  auto without = capture_frames(*source, 2, false);
  auto with = capture_frames(*source, 2, true);
  ASSERT_TRUE(without && with);
  EXPECT_EQ(count_dark(*without), 0);
  EXPECT_GT(count_dark(*with), 10);
  session->destroy_window(white);
}

// A still screen sends idle samples only. They never reach the consumers as pictures, but
// each asks them whether the stream goes on: a stream whose consumers have gone ends at once
// rather than when the screen next changes.
TEST_F(CaptureDisplayTest, IdleSamplesAskTheConsumersWithoutAPicture) {
  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  macsim::sck::force_frame_status(SCFrameStatus::idle);
  std::atomic<int> pictures{0};
  std::atomic<int> idle{0};
  std::atomic<bool> stop_at_idle{false};
  std::atomic<bool> cursor{false};
  auto capture = [&] {
    return source->capture(
        [&](std::shared_ptr<platf::img_t>&& img, bool captured) {
          if (captured || img) {
            ++pictures;
            return false;
          }
          ++idle;
          return !stop_at_idle;
        },
        [&](std::shared_ptr<platf::img_t>& img) {
          img = source->alloc_img();
          return true;
        },
        &cursor);
  };
  auto running = std::async(std::launch::async, capture);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pictures, 0);
  EXPECT_GT(idle, 0);
  // The screen changes: its picture reaches the consumer.
  macsim::sck::force_frame_status(std::nullopt);
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get(), platf::capture_e::ok);
  EXPECT_EQ(pictures, 1);

  // Still again, and the consumer goes: the capture ends without another picture.
  macsim::sck::force_frame_status(SCFrameStatus::idle);
  stop_at_idle = true;
  running = std::async(std::launch::async, capture);
  ASSERT_EQ(running.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(running.get(), platf::capture_e::ok);
  EXPECT_EQ(pictures, 1);
  macsim::sck::force_frame_status(std::nullopt);
}

// A capture that started and then stops delivering (not even idle samples) ends after a
// bounded time, like one that never started, instead of holding its thread for ever.
TEST_F(CaptureDisplayTest, CaptureThatFallsSilentEnds) {
  const auto platform = platf::init();
  ASSERT_TRUE(platform);
  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  const auto clock = use_manual_clock(*source);
  std::atomic<int> pushed{0};
  std::atomic<bool> cursor{false};
  auto running = std::async(std::launch::async, [&] {
    return source->capture(
        [&](std::shared_ptr<platf::img_t>&&, bool) {
          ++pushed;
          return true; // a consumer that wants every frame
        },
        [&](std::shared_ptr<platf::img_t>& img) {
          img = source->alloc_img();
          return true;
        },
        &cursor);
  });
  for (int i = 0; i < 600 && pushed == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(pushed, 0) << "the capture never delivered";
  macsim::sck::stall_delivery(true);
  const auto stalled_at = clock->now();
  clock->flow();
  const auto status = running.wait_for(120s);
  const auto silent_for = clock->now() - stalled_at;
  macsim::sck::stall_delivery(false);
  ASSERT_EQ(status, std::future_status::ready);
  EXPECT_EQ(running.get(), platf::capture_e::error);
  // Checked once per limit: given up after one limit of silence and before the second check.
  EXPECT_GE(silent_for, silence_limit);
  EXPECT_LE(silent_for, 2 * silence_limit);
}

// A new consumer takes a probe frame from the source while its capture runs for the
// consumers before it: the probe's stream ends at once, the capture goes on regardless.
TEST_F(CaptureDisplayTest, ProbeFrameLeavesTheRunningCaptureAlone) {
  const auto platform = platf::init();
  ASSERT_TRUE(platform);
  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  std::atomic<int> pushed{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> cursor{false};
  auto running = std::async(std::launch::async, [&] {
    return source->capture(
        [&](std::shared_ptr<platf::img_t>&&, bool) {
          ++pushed;
          return !stop;
        },
        [&](std::shared_ptr<platf::img_t>& img) {
          img = source->alloc_img();
          return true;
        },
        &cursor);
  });
  for (int i = 0; i < 600 && pushed == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(pushed, 0) << "the capture never delivered";
  auto probe = source->alloc_img();
  ASSERT_EQ(source->dummy_img(probe.get()), 0);
  const int after_probe = pushed;
  // Past the silence limit twice over: the capture must not take the probe's end for its own.
  const bool ended = running.wait_for(30s) == std::future_status::ready;
  EXPECT_FALSE(ended);
  EXPECT_GT(pushed, after_probe);
  stop = true;
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(running.get(), platf::capture_e::ok);
}

// A capture whose handler is stuck waiting for a free image gives the stream up like a
// silent one, but returns only once the handler has let go: the caller frees the display
// and its callbacks right after.
TEST_F(CaptureDisplayTest, GivingUpWaitsForTheHandlerToLetGo) {
  const auto platform = platf::init();
  ASSERT_TRUE(platform);
  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  const auto clock = use_manual_clock(*source);
  std::atomic<int> pulls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> cursor{false};
  auto running = std::async(std::launch::async, [&] {
    const auto status = source->capture(
        [](std::shared_ptr<platf::img_t>&&, bool) { return true; },
        [&](std::shared_ptr<platf::img_t>& img) {
          if (++pulls == 2) {
            inside = true;
            while (!release) {
              std::this_thread::sleep_for(10ms);
            }
            inside = false;
          }
          img = source->alloc_img();
          return true;
        },
        &cursor);
    return std::pair{status, inside.load()};
  });
  bool drawn = false;
  for (int i = 0; i < 2000 && !inside; ++i) {
    if (pulls == 1 && !drawn) {
      // A still screen sends one picture only: the second comes with a change.
      session->run({"xsetroot", "-solid", "#404040"});
      drawn = true;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(inside) << "the handler never took its second image";
  // Held past the silence limit and the wait for the stream's stop, which on this clock
  // pass within a fraction of a second.
  const auto held_at = clock->now();
  clock->flow();
  const bool returned_while_held = running.wait_for(1s) == std::future_status::ready;
  EXPECT_GE(clock->now() - held_at, silence_limit);
  release = true;
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const auto [status, inside_at_return] = running.get();
  EXPECT_FALSE(returned_while_held);
  EXPECT_FALSE(inside_at_return);
  EXPECT_EQ(status, platf::capture_e::error);
  EXPECT_EQ(pulls, 2) << "the handler ran on after the capture gave up";
}

TEST_F(CaptureDisplayTest, ProbeFrameWaitIsBounded) {
  const auto platform = platf::init();
  ASSERT_TRUE(platform);
  auto source = platf::display(platf::mem_type_e::system, "", config_of(800, 600));
  ASSERT_TRUE(source);
  auto img = source->alloc_img();
  EXPECT_EQ(source->dummy_img(img.get()), 0);
  EXPECT_EQ(img->width, 800);

  // A stream whose start never completes gives up instead of hanging the prober: after
  // the limit, and the limit again at most for the stream's stop.
  const auto clock = use_manual_clock(*source);
  clock->flow();
  macsim::sck::hang_start(true);
  auto started = clock->now();
  EXPECT_EQ(source->dummy_img(img.get()), 1);
  EXPECT_GE(clock->now() - started, silence_limit);
  EXPECT_LE(clock->now() - started, 2 * silence_limit);
  std::atomic<bool> cursor{false};
  started = clock->now();
  EXPECT_EQ(source->capture([](std::shared_ptr<platf::img_t>&&, bool) { return false; },
                            [&](std::shared_ptr<platf::img_t>& frame) {
                              frame = source->alloc_img();
                              return true;
                            },
                            &cursor),
            platf::capture_e::error);
  EXPECT_GE(clock->now() - started, silence_limit);
  EXPECT_LE(clock->now() - started, 2 * silence_limit);
  macsim::sck::hang_start(false);

  macsim::tcc::set("screen", macsim::tcc::state_e::denied);
  EXPECT_FALSE(platf::display(platf::mem_type_e::system, "", config_of(800, 600)));
  macsim::tcc::reset();
}

TEST_F(CaptureDisplayTest, OutputNamesSelectDisplaysOrFallBack) {
  // Not a display id: the main display stays selected.
  for (const char* name : {"1a", "-1", " 1", "4294967296"}) {
    auto source = platf::display(platf::mem_type_e::system, name, config_of(800, 600));
    ASSERT_TRUE(source) << name;
    EXPECT_EQ(dynamic_cast<platf::av_display_t&>(*source).display_id,
              dynamic_cast<platf::av_display_t&>(
                  *platf::display(platf::mem_type_e::system, "", config_of(800, 600)))
                  .display_id);
  }
  // A well-formed id of no display: no source.
  EXPECT_FALSE(platf::display(platf::mem_type_e::system, "0", config_of(800, 600)));
  EXPECT_FALSE(platf::display(platf::mem_type_e::cuda, "", config_of(800, 600)));
  EXPECT_TRUE(platf::display_names(platf::mem_type_e::cuda).empty());
  EXPECT_TRUE(platf::needs_encoder_reenumeration());
}

// Without an X server the built-in display streams a moving picture.
TEST(CaptureSyntheticDisplay, CapturesWithoutAnXServer) {
  ::unsetenv("DISPLAY");
  macsim::display::setBackend(nullptr);
  auto capture = SCVideo::initWithDisplay(1, 30);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->frameWidth(), 1920);
  EXPECT_EQ(capture->frameHeight(), 1080);
  std::vector<std::vector<std::uint8_t>> frames;
  auto signal = capture->capture([&](CMSampleBufferRef sample) {
    CVPixelBufferRef image = SCSampleBufferGetImageBuffer(sample);
    const auto* data = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(image));
    frames.emplace_back(data, data + CVPixelBufferGetBytesPerRow(image) * 4);
    return frames.size() < 20;
  });
  ASSERT_TRUE(signal);
  ASSERT_TRUE(signal->wait_for(30s));
  EXPECT_FALSE(capture->streamFailed());
  ASSERT_EQ(frames.size(), 20U);
  EXPECT_NE(frames.front(), frames.back()); // the picture moves
}

TEST(CaptureFormats, PixelFormatsMatricesAndCaptureTimes) {
  const struct {
    const char* wanted;
    const char* asked;
  } formats[] = {{"420v", "420v"}, {"420f", "420f"}, {"BGRA", "BGRA"}, {"l10r", "l10r"},
                 {"x420", "l10r"}, {"xf20", "l10r"}, {"y420", "BGRA"}};
  for (const auto& f : formats) {
    auto code = [](const char* text) {
      return (unsigned(text[0]) << 24) | (unsigned(text[1]) << 16) | (unsigned(text[2]) << 8) |
             unsigned(text[3]);
    };
    EXPECT_EQ(platf::sck::capture_pixel_format(code(f.wanted)), code(f.asked)) << f.wanted;
  }
  EXPECT_EQ(platf::sck::capture_pixel_format(0), kCVPixelFormatType_32BGRA);
  EXPECT_EQ(platf::sck::color_matrix(video::colorspace_e::sdr_rec601),
            kCVImageBufferYCbCrMatrix_ITU_R_601_4);
  EXPECT_EQ(platf::sck::color_matrix(video::colorspace_e::hdr_bt2020_pq),
            kCVImageBufferYCbCrMatrix_ITU_R_2020);
  EXPECT_EQ(platf::sck::color_matrix(static_cast<video::colorspace_e>(7)),
            kCVImageBufferYCbCrMatrix_ITU_R_709_2);

  const auto now = std::chrono::steady_clock::now();
  const std::int64_t p = 5'000'000'000;
  EXPECT_EQ(platf::sck::capture_time(0, 123, now), now);
  EXPECT_EQ(platf::sck::capture_time(p, p - 1, now), now);
  EXPECT_EQ(platf::sck::capture_time(p, p + 1'000'000'000, now), now - 1s);
  EXPECT_EQ(platf::sck::capture_time(p, p + 1'000'000'001, now), now);
}

} // namespace
