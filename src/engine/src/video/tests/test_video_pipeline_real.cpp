// The capture pipeline over the real capture sources: two consumers of one display on a
// private X desktop share one capture thread and both encode what the screen shows, the
// one asking for fewer frames than the display delivers is paced to its rate, and a
// consumer of the built-in synthetic display (no X server) encodes its colour bars, and a
// consumer's view follows the host pointer. The outputs are decoded with libavcodec and the
// pictures compared with the known content.

#include <QuartzDisplayServices/macsim_display_backend.h>
#include <ScreenCaptureKit/ScreenCaptureKit.h>
#include <VideoToolbox/macsim_control.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "coach/cursor_channel.h"
#include "core/globals.h"
#include "display/display_device.h"
#include "testing/log_capture.h"
#include "platform/common.h"
#include "video/macos/window_list.h"
#include "core/utility.h"
#include "video/video_capture.h"
#include "video/tests/video_pipeline_test_support.h"
#include "video/video_probe.h"
#include "x_session.h"
#include "x_ticker.h"
#include "testing/thread_names.h"

// Xlib last: its macros clash with the test framework's names.
#include <X11/cursorfont.h>

namespace {

using namespace std::chrono_literals;
using tf::testsupport::x_session_t;
using video::test::eventually;

struct rgb_t {
  int r, g, b;
};

rgb_t rgb_of(std::uint32_t rgb) {
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
          static_cast<int>(rgb & 0xFF)};
}

// The last picture of an H.264 stream, decoded by libavcodec, as RGB.
struct picture_t {
  int width = 0;
  int height = 0;
  int frames = 0;    // pictures decoded
  std::string error; // the decoder's complaint, empty when the stream was clean
  std::vector<rgb_t> pixels;

  rgb_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// YUV to RGB with the matrix and range the stream signals (Rec. 601 unless it says 709).
void to_rgb(const AVFrame& frame, picture_t& out) {
  const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const bool full = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P ||
                    frame.format == AV_PIX_FMT_YUVJ444P;
  const bool bt709 = frame.colorspace == AVCOL_SPC_BT709;
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  out.width = frame.width;
  out.height = frame.height;
  out.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const int cx = x >> desc->log2_chroma_w;
      const int cy = y >> desc->log2_chroma_h;
      double luma = frame.data[0][y * frame.linesize[0] + x];
      double cb = frame.data[1][cy * frame.linesize[1] + cx] - 128.0;
      double cr = frame.data[2][cy * frame.linesize[2] + cx] - 128.0;
      if (!full) {
        luma = (luma - 16.0) * 255.0 / 219.0;
        cb *= 255.0 / 224.0;
        cr *= 255.0 / 224.0;
      }
      const double r = luma + 2.0 * (1.0 - kr) * cr;
      const double b = luma + 2.0 * (1.0 - kb) * cb;
      const double g = (luma - kr * r - kb * b) / kg;
      auto clamp = [](double v) { return std::clamp(static_cast<int>(v + 0.5), 0, 255); };
      out.pixels[static_cast<std::size_t>(y) * frame.width + x] = {clamp(r), clamp(g), clamp(b)};
    }
  }
}

picture_t decode_last(std::vector<video::packet_t>& packets) {
  picture_t out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto done = [&] {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  };
  if (!ctx || !pkt || !frame || avcodec_open2(ctx, codec, nullptr) < 0) {
    out.error = "no H.264 decoder";
    done();
    return out;
  }
  ctx->err_recognition = AV_EF_EXPLODE;
  bool have = false;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++out.frames;
      to_rgb(*frame, out);
      have = true;
      av_frame_unref(frame);
    }
  };
  for (auto& packet : packets) {
    pkt->data = packet->data();
    pkt->size = static_cast<int>(packet->data_size());
    if (avcodec_send_packet(ctx, pkt) < 0) {
      out.error = "packet " + std::to_string(packet->frame_index()) + " refused";
      break;
    }
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  if (!have && out.error.empty()) {
    out.error = "no picture decoded";
  }
  done();
  return out;
}

::testing::AssertionResult looks_like(const picture_t& picture, int x, int y, std::uint32_t rgb,
                                      int tolerance = 14) {
  const auto got = picture.at(x, y);
  const auto want = rgb_of(rgb);
  if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
      std::abs(got.b - want.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "pixel (" << x << "," << y << ") is rgb(" << got.r << "," << got.g << "," << got.b
         << "), expected " << std::hex << rgb;
}

// One consumer on its own thread, as a session's video thread runs capture; its packets
// are collected as they come so that their arrival can be looked at afterwards.
struct consumer_t {
  explicit consumer_t(video::config_t config, video::capture_options_t options = {}) {
    thread = std::thread{[this, config, options] {
      video::capture(mail.box, config, nullptr, mail.packets, options);
    }};
  }
  ~consumer_t() { stop(); }
  void stop() {
    mail.box->event<bool>(mail::shutdown)->raise(true);
    if (thread.joinable()) {
      thread.join();
    }
    collect();
  }
  std::size_t collect() {
    auto more = video::test::take_all(mail.packets);
    for (auto& p : more) {
      packets.push_back(std::move(p));
    }
    return packets.size();
  }

  video::test::consumer_mail_t mail;
  safe::mail_raw_t::event_t<bool> shutdown = mail.box->event<bool>(mail::shutdown);
  std::vector<video::packet_t> packets;
  std::thread thread;
};

// Frames per second between the capture times of the captured (not repeated) packets,
// after the first `skip` of them.
std::optional<double> captured_rate(const std::vector<video::packet_t>& packets, std::size_t skip,
                                    std::size_t& counted) {
  std::vector<video::steady_time_t> times;
  for (const auto& p : packets) {
    if (p->capture_time) {
      times.push_back(*p->capture_time);
    }
  }
  counted = times.size() > skip ? times.size() - skip : 0;
  if (counted < 2) {
    return std::nullopt;
  }
  const std::chrono::duration<double> span = times.back() - times[skip];
  return (static_cast<double>(counted) - 1.0) / span.count();
}

class real_pipeline : public ::testing::Test {
protected:
  void SetUp() override {
    if (!mail::man) {
      mail::man = std::make_shared<safe::mail_raw_t>();
    }
    video::chosen_encoder = &video::software;
    // As the service does at start-up: it checks (and records) the capture permission.
    platform_ = platf::init();
    ASSERT_TRUE(platform_);
  }
  void TearDown() override {
    if (HasFailure()) {
      // What the pipeline said is the quickest way to see why.
      log_.print_ends(std::cerr);
    }
    video::chosen_encoder = nullptr;
    if (videotoolbox_) {
      macsim::vt::reset();
      videotoolbox_.reset();
    }
    macsim::display::setBackend(nullptr);
  }

  // The VideoToolbox stand-in's zero-copy encode, H.264 only, for the rest of the case.
  void use_videotoolbox_h264() {
    videotoolbox_ = std::make_unique<video::test::family_state_t>(video::videotoolbox);
    macsim::vt::reset();
    video::videotoolbox.h264[video::PASSED] = true;
    video::chosen_encoder = &video::videotoolbox;
  }

  // A view a viewer asked for: that part of the desktop.
  static std::shared_ptr<platf::view_region_t> zoomed_view(platf::norm_rect_t part) {
    auto view = std::make_shared<platf::view_region_t>();
    view->requested = part;
    view->request_version = 1;
    return view;
  }

  // A private X desktop of that size, which the display services read until the test ends.
  x_session_t& open_desktop(int width, int height) {
    desktop_ = std::make_unique<x_session_t>(x_session_t::options_t{.width = width, .height = height});
    if (desktop_->ok()) {
      desktop_->use_as_default();
      macsim::display::setBackend(macsim::display::makeXBackend(desktop_->display()));
    }
    return *desktop_;
  }

  video::test::software_h264_t h264_;
  ::test::log_capture_t log_;
  std::unique_ptr<platf::deinit_t> platform_;
  std::unique_ptr<x_session_t> desktop_;
  std::unique_ptr<video::test::family_state_t> videotoolbox_;
};

TEST_F(real_pipeline, TwoConsumersOfOneXDisplayShareOneThreadAndAreEachPaced) {
  constexpr int width = 640;
  constexpr int height = 480;
  auto& x = open_desktop(width, height);
  ASSERT_TRUE(x.ok()) << x.error();
  x.run({"xsetroot", "-solid", "#2040a0"});
  // Keep the pointer out of the places looked at.
  x.xdotool({"mousemove", std::to_string(width - 4), std::to_string(height - 4)});
  const auto window = x.create_window(
      {.x = 40, .y = 40, .width = 240, .height = 200, .rgb = 0xE03020, .title = "solid"});
  ASSERT_NE(window, 0U);
  const auto info = platf::macos_window::find(static_cast<std::uint32_t>(window));
  ASSERT_TRUE(info);
  const int window_x = static_cast<int>(info->bounds.x + info->bounds.width / 2);
  const int window_y = static_cast<int>(info->bounds.y + info->bounds.height / 2);
  // A corner that never stays still, so the display has a new picture for every frame.
  tf::testsupport::x_ticker_t ticker{x.display(), {.x = 600, .y = 400}};
  ASSERT_TRUE(ticker.ok());

  // The faster consumer first, so the display is opened once at its rate.
  auto fast_request = video::test::small_request(60, width, height);
  fast_request.bitrate = 2000;
  auto paced_request = fast_request;
  paced_request.framerate = 30;
  consumer_t fast{fast_request};
  ASSERT_TRUE(eventually([&] { return fast.collect() >= 10; }, 60s)) << "no frames encoded";
  consumer_t paced{paced_request};
  ASSERT_TRUE(eventually([&] { return paced.collect() >= 10; }, 60s)) << "no frames encoded";

  EXPECT_EQ(::test::threads_named("video::capture"), 1);
  EXPECT_EQ(log_.count("Configuring selected display"), 1);
  EXPECT_EQ(log_.count("Pacing 60 fps capture to 30 fps"), 1);

  // A few seconds of both, then a new desktop colour: both must show it at the end.
  const auto window_start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - window_start < 4s) {
    std::this_thread::sleep_for(100ms);
    fast.collect();
    paced.collect();
  }
  x.run({"xsetroot", "-solid", "#30c060"});
  std::this_thread::sleep_for(1500ms);
  paced.stop();
  fast.stop();

  // The paced consumer: about 30 captured pictures a second, never more than its rate
  // and the pacer's tolerance of an eighth allow.
  std::size_t counted = 0;
  const auto paced_rate = captured_rate(paced.packets, 5, counted);
  ASSERT_TRUE(paced_rate);
  ASSERT_GE(counted, 30U);
  EXPECT_LE(*paced_rate, 30.0 * 9 / 8);
  EXPECT_GE(*paced_rate, 12.0) << "far below the requested rate";
  const auto fast_rate = captured_rate(fast.packets, 5, counted);
  ASSERT_TRUE(fast_rate);
  EXPECT_GT(*fast_rate, *paced_rate) << "the display did not run at the faster rate";
  std::cout << "captured pictures per second: " << *fast_rate << " (60 asked), " << *paced_rate
            << " (30 asked)\n";

  for (auto* consumer : {&fast, &paced}) {
    SCOPED_TRACE(consumer == &fast ? "60 fps consumer" : "30 fps consumer");
    ASSERT_TRUE(consumer->packets.front()->is_idr());
    const auto picture = decode_last(consumer->packets);
    ASSERT_EQ(picture.error, "");
    EXPECT_EQ(picture.frames, static_cast<int>(consumer->packets.size()));
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    EXPECT_TRUE(looks_like(picture, window_x, window_y, 0xE03020));
    EXPECT_TRUE(looks_like(picture, 500, 100, 0x30C060));
    EXPECT_TRUE(looks_like(picture, 100, 400, 0x30C060));
  }
}

// A still screen sends its picture once: a consumer that joins later is given that picture,
// not its own black placeholder until something on screen changes.
TEST_F(real_pipeline, AConsumerJoiningAStillScreenGetsThePictureOnIt) {
  constexpr int width = 640;
  constexpr int height = 480;
  auto& x = open_desktop(width, height);
  ASSERT_TRUE(x.ok()) << x.error();
  x.run({"xsetroot", "-solid", "#30c060"});
  x.xdotool({"mousemove", std::to_string(width - 4), std::to_string(height - 4)});

  auto request = video::test::small_request(60, width, height);
  request.bitrate = 2000;
  consumer_t first{request};
  ASSERT_TRUE(eventually([&] { return first.collect() >= 10; }, 60s)) << "no frames encoded";
  // Long enough for the capture to have sent its last picture of the still screen.
  std::this_thread::sleep_for(1s);
  consumer_t second{request};
  ASSERT_TRUE(eventually([&] { return second.collect() >= 10; }, 60s)) << "no frames encoded";
  EXPECT_EQ(::test::threads_named("video::capture"), 1);
  second.stop();
  first.stop();

  ASSERT_TRUE(second.packets.front()->is_idr());
  const auto picture = decode_last(second.packets);
  ASSERT_EQ(picture.error, "");
  EXPECT_TRUE(looks_like(picture, 100, 100, 0x30C060));
  EXPECT_TRUE(looks_like(picture, 500, 300, 0x30C060));
}

// Pixels of the box around a point that stand out from the solid background.
int marked_pixels(const picture_t& picture, int cx, int cy, std::uint32_t background) {
  const auto want = rgb_of(background);
  int marked = 0;
  for (int y = std::max(0, cy - 4); y < std::min(picture.height, cy + 28); ++y) {
    for (int x = std::max(0, cx - 4); x < std::min(picture.width, cx + 28); ++x) {
      const auto got = picture.at(x, y);
      marked += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b) > 90;
    }
  }
  return marked;
}

// A player that draws the host cursor itself takes it out of the video; one that does not,
// joining a still screen, gets it back into the picture at once, not when the screen next
// changes: also where the capture service sends no new picture for the new pointer setting.
TEST_F(real_pipeline, AConsumerThatDoesNotDrawTheCursorGetsItOnAStillScreen) {
  constexpr int width = 640;
  constexpr int height = 480;
  constexpr std::uint32_t background = 0x30C060;
  auto& x = open_desktop(width, height);
  ASSERT_TRUE(x.ok()) << x.error();
  x.run({"xsetroot", "-solid", "#30c060"});
  ASSERT_TRUE(x.set_root_cursor(XC_hand2));
  x.xdotool({"mousemove", "320", "240"});
  auto restore = util::fail_guard([] { macsim::sck::keep_still_on_reconfigure(false); });

  for (const bool service_keeps_still : {false, true}) {
    SCOPED_TRACE(service_keeps_still ? "no picture for a new pointer setting"
                                     : "a picture for a new pointer setting");
    macsim::sck::keep_still_on_reconfigure(service_keeps_still);
    const int key = 0;
    auto link = std::make_shared<cursor_channel::link_t>();
    link->set_member(&key, true);
    video::capture_options_t drawing;
    drawing.cursor_link = link;
    auto request = video::test::small_request(30, width, height);
    request.bitrate = 2000;
    consumer_t first{request, drawing};
    ASSERT_TRUE(eventually([&] { return first.collect() >= 10 && !link->composited(); }, 60s))
        << "no frames encoded, or the cursor still composited";
    // Long enough for the capture to have sent its last picture of the still screen.
    std::this_thread::sleep_for(1s);
    first.collect();
    {
      const auto without = decode_last(first.packets);
      ASSERT_EQ(without.error, "");
      EXPECT_LT(marked_pixels(without, 320, 240, background), 5) << "the cursor is in the video";
      EXPECT_TRUE(looks_like(without, 100, 100, background));
    }

    consumer_t second{request};
    ASSERT_TRUE(eventually([&] { return link->composited(); }, 20s)) << "the cursor stays out";
    ASSERT_TRUE(eventually([&] { return second.collect() >= 10; }, 60s)) << "no frames encoded";
    // The screen stays still all along: the picture with the cursor must come anyway.
    std::optional<picture_t> with;
    const bool shown = eventually(
        [&] {
          second.collect();
          with = decode_last(second.packets);
          return with->error.empty() && marked_pixels(*with, 320, 240, background) >= 20;
        },
        20s);
    EXPECT_TRUE(shown) << "marked pixels around the pointer: "
                       << (with ? marked_pixels(*with, 320, 240, background) : -1);
    second.stop();
    first.stop();
    // A stream started again is the capture's own affair: what the first consumer was sent
    // through it decodes whole.
    const auto drawn_for_first = decode_last(first.packets);
    EXPECT_EQ(drawn_for_first.error, "");
    EXPECT_EQ(drawn_for_first.frames, static_cast<int>(first.packets.size()));
    EXPECT_GE(marked_pixels(drawn_for_first, 320, 240, background), 20)
        << "the player that draws it gets the composited cursor too";
  }
}

TEST_F(real_pipeline, ViewFollowsTheHostPointer) {
  constexpr int width = 640;
  constexpr int height = 480;
  auto& x = open_desktop(width, height);
  ASSERT_TRUE(x.ok()) << x.error();
  x.xdotool({"mousemove", "320", "240"});

  // A player looking at the top-left quarter.
  auto view = std::make_shared<platf::view_region_t>();
  view->requested = {0.0, 0.0, 0.5, 0.5};
  video::capture_options_t options;
  options.view = view;
  options.follow_cursor = true;
  auto request = video::test::small_request(30, width, height);
  request.bitrate = 1000;
  consumer_t consumer{request, options};
  ASSERT_TRUE(eventually([&] { return consumer.collect() >= 3; }, 60s)) << "no frames encoded";

  const auto settled_on = [&](platf::norm_rect_t want) {
    return eventually(
        [&] {
          consumer.collect();
          std::lock_guard lg{view->mutex};
          return std::abs(view->requested.x - want.x) < 1e-9 &&
                 std::abs(view->requested.y - want.y) < 1e-9 &&
                 view->applied_version == view->request_version;
        },
        20s);
  };
  // The pointer at (320, 240) lies right of and below the view's margin of 5 %.
  ASSERT_TRUE(settled_on({0.025, 0.025, 0.5, 0.5}));
  x.xdotool({"mousemove", "600", "40"});
  ASSERT_TRUE(settled_on({600.0 / width + 0.025 - 0.5, 0.025, 0.5, 0.5}));
  x.xdotool({"mousemove", "20", "460"});
  ASSERT_TRUE(settled_on({20.0 / width - 0.025, 460.0 / height + 0.025 - 0.5, 0.5, 0.5}));
  consumer.stop();

  std::lock_guard lg{view->mutex};
  EXPECT_GE(view->request_version, 3);
  EXPECT_EQ(view->requested.width, 0.5);
  EXPECT_EQ(view->requested.height, 0.5);
  // The software conversion crops: the view in force is the one asked for.
  EXPECT_EQ(view->applied, view->requested);
  EXPECT_EQ(view->source_width, width);
  EXPECT_EQ(view->source_height, height);
}

// The zero-copy encoders share the display's one capture: a consumer that shows a part of the
// display keeps that part while another consumer opens an encode of the whole display and
// closes it again, and that other consumer gets the whole display all the while.
TEST_F(real_pipeline, AZoomedConsumerKeepsItsPartWhileAnotherEncodesTheWholeDisplay) {
  constexpr int width = 640;
  constexpr int height = 480;
  auto& x = open_desktop(width, height);
  ASSERT_TRUE(x.ok()) << x.error();
  x.run({"xsetroot", "-solid", "#30c060"});
  x.xdotool({"mousemove", std::to_string(width - 4), std::to_string(height - 4)});
  // Red over the top-left quarter, the part the zoomed consumer shows, and a little past it
  // (its title bar and borders lie in the part's top rows).
  ASSERT_NE(x.create_window({.x = 0, .y = 0, .width = width / 2 + 40, .height = height / 2 + 40,
                             .rgb = 0xE03020, .title = "part"}),
            0U);
  // New pictures all the time, inside the part, away from the places looked at.
  tf::testsupport::x_ticker_t ticker{x.display(), {.x = 150, .y = 110, .size = 16}};
  ASSERT_TRUE(ticker.ok());

  use_videotoolbox_h264();

  auto view = zoomed_view({0.0, 0.0, 0.5, 0.5});
  video::capture_options_t options;
  options.view = view;
  auto request = video::test::small_request(30, width, height);
  request.bitrate = 2000;
  consumer_t zoomed{request, options};
  ASSERT_TRUE(eventually(
      [&] {
        zoomed.collect();
        std::lock_guard lg{view->mutex};
        return zoomed.packets.size() >= 10 && view->applied_version == view->request_version;
      },
      60s))
      << "no frames of the part";
  // The part fills the frame: its far corner is the desktop's middle.
  const auto shows_its_part = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto picture = decode_last(zoomed.packets);
    ASSERT_EQ(picture.error, "");
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    EXPECT_TRUE(looks_like(picture, 20, height / 2, 0xE03020));
    EXPECT_TRUE(looks_like(picture, width - 20, height - 20, 0xE03020));
    EXPECT_TRUE(looks_like(picture, width - 20, height / 2, 0xE03020));
  };
  shows_its_part("alone");

  // Frames encoded from pictures captured after `since`.
  const auto frames_after = [&](consumer_t& consumer, std::size_t since, std::size_t count) {
    return eventually([&] { return consumer.collect() >= since + count; }, 60s);
  };
  {
    auto whole_request = video::test::small_request(30, width, height);
    whole_request.bitrate = 2000;
    consumer_t whole{whole_request};
    ASSERT_TRUE(frames_after(whole, 0, 10)) << "no frames of the whole display";
    ASSERT_TRUE(frames_after(zoomed, zoomed.collect(), 10));
    shows_its_part("beside a consumer of the whole display");
    whole.stop();
    const auto picture = decode_last(whole.packets);
    ASSERT_EQ(picture.error, "");
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    EXPECT_TRUE(looks_like(picture, 20, height / 4, 0xE03020));
    EXPECT_TRUE(looks_like(picture, width - 20, height - 20, 0x30C060)) << "the whole display";
    EXPECT_TRUE(looks_like(picture, width - 20, height / 2, 0x30C060));
  }
  ASSERT_TRUE(frames_after(zoomed, zoomed.collect(), 10));
  zoomed.stop();
  shows_its_part("after the other consumer's encode closed");
}

// A still screen sends no new picture: a zero-copy encoder's view that moves shows its new
// part in the frames repeated of the last one.
TEST_F(real_pipeline, AZoomedConsumersViewMovesOnAStillScreen) {
  constexpr int width = 640;
  constexpr int height = 480;
  auto& x = open_desktop(width, height);
  ASSERT_TRUE(x.ok()) << x.error();
  x.run({"xsetroot", "-solid", "#30c060"});
  x.xdotool({"mousemove", std::to_string(width - 4), std::to_string(height - 4)});
  // Red over the left half, and a little past it.
  ASSERT_NE(x.create_window({.x = 0, .y = 0, .width = width / 2 + 40, .height = height,
                             .rgb = 0xE03020, .title = "left"}),
            0U);

  use_videotoolbox_h264();

  auto view = zoomed_view({0.0, 0.0, 0.5, 1.0});
  video::capture_options_t options;
  options.view = view;
  auto request = video::test::small_request(30, width / 2, height);
  request.bitrate = 2000;
  consumer_t zoomed{request, options};
  // Ten more frames once the view asked for is in force.
  const auto frames_of_the_view = [&] {
    std::size_t from = 0;
    return eventually(
        [&] {
          zoomed.collect();
          std::lock_guard lg{view->mutex};
          if (view->applied_version != view->request_version) {
            return false;
          }
          from = from ? from : zoomed.packets.size();
          return zoomed.packets.size() >= from + 10;
        },
        60s);
  };
  const auto shows = [&](std::uint32_t rgb, const char* what) {
    SCOPED_TRACE(what);
    const auto picture = decode_last(zoomed.packets);
    ASSERT_EQ(picture.error, "");
    ASSERT_EQ(picture.width, width / 2);
    EXPECT_TRUE(looks_like(picture, width / 4, height / 2, rgb));
    EXPECT_TRUE(looks_like(picture, width / 2 - 20, height - 20, rgb));
  };
  ASSERT_TRUE(frames_of_the_view()) << "no frames of the part";
  shows(0xE03020, "the left half");
  {
    std::lock_guard lg{view->mutex};
    view->requested = {0.5, 0.0, 0.5, 1.0};
    view->request_version = 2;
  }
  ASSERT_TRUE(frames_of_the_view());
  zoomed.stop();
  shows(0x30C060, "the right half, with nothing new on the screen");
}

TEST_F(real_pipeline, ConsumerOfTheSyntheticDisplayEncodesItsColourBars) {
  ::unsetenv("DISPLAY");
  macsim::display::setBackend(nullptr);
  // Scaled down from the display's 1920x1080 by the encoder's own conversion.
  constexpr int width = 640;
  constexpr int height = 360;
  consumer_t consumer{video::test::small_request(30, width, height)};
  ASSERT_TRUE(eventually([&] { return consumer.collect() >= 15; }, 60s)) << "no frames encoded";
  consumer.stop();

  const auto picture = decode_last(consumer.packets);
  ASSERT_EQ(picture.error, "");
  EXPECT_EQ(picture.frames, static_cast<int>(consumer.packets.size()));
  ASSERT_EQ(picture.width, width);
  ASSERT_EQ(picture.height, height);
  // Eight bars across; the sweeping grey bar may cover one of them.
  const std::uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  int matching = 0;
  for (int i = 0; i < 8; ++i) {
    const int x = (2 * i + 1) * width / 16;
    const auto result = looks_like(picture, x, height / 4, bars[i], 20);
    matching += result ? 1 : 0;
    if (!result) {
      std::cerr << "bar " << i << ": " << result.message() << "\n";
    }
  }
  EXPECT_GE(matching, 7);
}

// A probe is kept while nothing that decides it changed (a launch then answers without
// encoding test frames) and runs again when the codec settings, the configured encoder or
// the displays change.
TEST_F(real_pipeline, ProbeRunsAgainOnlyWhenWhatDecidesItChanges) {
  ::unsetenv("DISPLAY");
  macsim::display::setBackend(nullptr);
  const auto video_config = config::video;
  auto restore = util::fail_guard([&] { config::video = video_config; });
  config::video.encoder = "videotoolbox";
  config::video.hevc_mode = 0;
  config::video.av1_mode = 0;
  video::chosen_encoder = nullptr;
  const std::string trying = "Trying encoder [";
  // The display service lists the displays, as at engine start.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tf-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto remove_dir = util::fail_guard([&] { std::filesystem::remove_all(dir); });
  auto display_service = display_device::init(dir / "display_device.state", config::video);

  ASSERT_EQ(video::probe_encoders(), 0);
  if (video::chosen_encoder != &video::videotoolbox) {
    GTEST_SKIP() << "the hardware family failed its probe here; only it is ever kept";
  }
  EXPECT_GE(log_.count(trying), 1);

  // A probe runs when something changed or when the family in use is the software one (a last
  // resort, never kept untested); otherwise the last one is kept.
  struct step_t {
    const char* what;
    std::function<void()> change;
    bool changes;
  };
  const step_t steps[] = {
      {"nothing changed", [] {}, false},
      {"HEVC mode", [] { config::video.hevc_mode = 1; }, true},
      {"nothing changed again", [] {}, false},
      {"software preset", [] { config::video.sw_preset = "veryfast"; }, true},
      {"configured encoder", [] { config::video.encoder = "software"; }, true},
      {"software family current", [] {}, false},
      {"back to the hardware family", [] { config::video.encoder = "videotoolbox"; }, true},
      {"kept again", [] {}, false},
  };
  for (const auto& step : steps) {
    const auto* family = video::chosen_encoder;
    const int before = log_.count(trying);
    step.change();
    ASSERT_EQ(video::probe_encoders(), 0) << step.what;
    const bool expected = step.changes || family != &video::videotoolbox;
    EXPECT_EQ(log_.count(trying) > before, expected) << step.what;
  }

  // Another display (an X desktop of another size in place of the synthetic one) decides
  // anew.
  x_session_t x{{.width = 800, .height = 600}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  macsim::display::setBackend(macsim::display::makeXBackend(x.display()));
  const auto release_backend = util::fail_guard([] { macsim::display::setBackend(nullptr); });
  const int before = log_.count(trying);
  ASSERT_EQ(video::probe_encoders(), 0);
  EXPECT_GT(log_.count(trying), before) << "the displays changed";
}

} // namespace
