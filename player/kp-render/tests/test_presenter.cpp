// The presenter on the stand-ins under a private Xvfb: frames go through the mailbox to a
// real window, with drawable waits and presented times controlled through the layer's
// stand-in hooks, in each pacing mode; the counters, percentiles and layer colour
// configuration are read back.
#include "kp_render/present.h"

#include <Metal/macsim_gl_worker.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "kp_decode/vt.h"
#include "kp_render/frame_image.h"
#include "x_picture.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using kp_render::PixelBufferFrame;
using kp_render::present::PresentKind;
using kp_render::present::Presenter;
using kp_render::present::PresenterConfig;
using kp_render::present::PresenterMode;
using kp_render::present::PresentReport;
using kp_types::color::ColorSpace;
using kp_types::color::TransferCurve;
using kp_types::color::VideoColor;

struct reports_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<PresentReport> all;

  void add(PresentReport r) {
    {
      std::lock_guard lock{mutex};
      all.push_back(std::move(r));
    }
    cv.notify_all();
  }
  // Waits for a report of frame `number` of that kind.
  bool wait_for(std::uint32_t number, PresentKind kind, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock lock{mutex};
    return cv.wait_for(lock, timeout, [&] { return find_locked(number, kind) != nullptr; });
  }
  std::optional<PresentReport> find(std::uint32_t number, PresentKind kind) {
    std::lock_guard lock{mutex};
    auto* r = find_locked(number, kind);
    return r ? std::optional{*r} : std::nullopt;
  }
  const PresentReport* find_locked(std::uint32_t number, PresentKind kind) const {
    for (const auto& r : all) {
      if (r.frame_ids[0] == number && r.kind == kind) {
        return &r;
      }
    }
    return nullptr;
  }
};

std::unique_ptr<PixelBufferFrame> make_frame(std::uint32_t number, VideoColor colour = {},
                                             bool ten_bit = false,
                                             std::optional<kp_types::color::HdrMetadata> hdr = {}) {
  CVPixelBufferRef buffer = nullptr;
  CVPixelBufferCreate(nullptr, 32, 18,
                      ten_bit ? kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange
                              : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                      nullptr, &buffer);
  kp_types::frame::FrameInfo info;
  const auto now = kp_types::clock::RawClock::now();
  info.received_at = now - 3ms;
  info.decode_started_at = now - 2ms;
  info.decoded_at = now - 1ms;
  info.source_time_us = 1000 + number;
  info.frame_number = number;
  info.rtp_timestamp = number * 1500;
  info.color = colour;
  info.hdr = hdr;
  info.width = 32;
  info.height = 18;
  info.ten_bit = ten_bit;
  auto frame = std::make_unique<PixelBufferFrame>(buffer, info);
  CVPixelBufferRelease(buffer);
  return frame;
}

class presenter_test : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    x_.use_as_default();
    layer_ = CAMetalLayer::layerInNewWindow("presenter-test", 96, 54);
    ASSERT_TRUE(layer_);
  }

  std::unique_ptr<Presenter> start(PresenterConfig config) {
    auto made = kp_render::metal::MetalRenderer::create();
    if (!std::holds_alternative<std::unique_ptr<kp_render::metal::MetalRenderer>>(made)) {
      ADD_FAILURE() << std::get<kp_render::metal::RenderError>(made).text();
      return nullptr;
    }
    return std::make_unique<Presenter>(layer_, std::move(std::get<0>(made)), config,
                                       [this](PresentReport r) { reports_.add(std::move(r)); });
  }

  // Submits frames first..last one at a time, each once the previous one is displayed.
  void present_each(Presenter& p, std::uint32_t first, std::uint32_t last) {
    for (std::uint32_t n = first; n <= last; ++n) {
      p.submit(make_frame(n));
      ASSERT_TRUE(reports_.wait_for(n, PresentKind::Displayed)) << n;
    }
  }

  // Presented times the test sets: drawable k shows at base + offsets[k - 1] microseconds.
  void control_presented_times(std::vector<std::uint64_t> offsets_us) {
    auto base = std::make_shared<std::uint64_t>(0); // the hook is copied where it is used
    layer_->macsim_setPresentedTimeHook([offsets = std::move(offsets_us), base](
                                            const CAMetalDrawable& d, double swap) {
      if (*base == 0) {
        *base = static_cast<std::uint64_t>(swap * 1e6);
      }
      const std::size_t i = std::min<std::size_t>(d.drawableID() - 1, offsets.size() - 1);
      return (static_cast<double>(*base + offsets[i]) + 0.5) / 1e6;
    });
  }

  // Work queued for the GL thread (presents and their hooks) is done before the hooks'
  // state goes.
  void TearDown() override {
    CAMetalDisplayLink::macsim_setTimestampHookForAllLinks({});
    if (auto device = MTLCreateSystemDefaultDevice()) {
      auto buffer = device->newCommandQueue()->commandBuffer();
      buffer->commit();
      buffer->waitUntilCompleted();
    }
    if (layer_) {
      layer_->macsim_setPresentedTimeHook({});
      layer_->macsim_setNextDrawableHook({});
    }
  }

  tf::testsupport::x_session_t x_{{.width = 320, .height = 240, .window_manager = false}};
  macsim::mtl::workers_ended_guard_t workers_ended_;
  std::shared_ptr<CAMetalLayer> layer_;
  reports_t reports_;
  std::mutex hook_mutex_;
  std::vector<double> durations_;
};

TEST_F(presenter_test, a_frame_not_yet_taken_is_replaced_and_reported_dropped) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  layer_->macsim_setNextDrawableHook([&, first = true]() mutable {
    if (!std::exchange(first, false)) {
      return;
    }
    std::unique_lock lock{m};
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  auto p = start({PresenterMode::Immediate, true, 60, 60});
  ASSERT_TRUE(p);
  p->submit(make_frame(1));
  {
    std::unique_lock lock{m};
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return entered; }));
  }
  p->submit(make_frame(2));
  p->submit(make_frame(3));
  {
    std::lock_guard lock{m};
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(reports_.wait_for(3, PresentKind::Displayed));
  ASSERT_TRUE(reports_.wait_for(1, PresentKind::Displayed));
  const auto dropped = reports_.find(2, PresentKind::Dropped);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->taken_us, 0u);
  EXPECT_EQ(dropped->drawable_us, 0u);
  EXPECT_EQ(dropped->committed_us, 0u);
  EXPECT_EQ(dropped->frame_ids[1], 3000u);
  EXPECT_EQ(dropped->source_time_us, 1002u);
  EXPECT_FALSE(reports_.find(2, PresentKind::Rendered));
  const auto stats = p->take_stats();
  EXPECT_EQ(stats.submitted, 3u);
  EXPECT_EQ(stats.replaced, 1u);
  EXPECT_EQ(stats.rendered, 2u);
  EXPECT_EQ(stats.shown, 2u);
  EXPECT_EQ(stats.render_failed, 0u);
}

TEST_F(presenter_test, an_overlay_shows_over_every_frame_until_removed_and_the_shown_stamp_follows) {
  auto stamp = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto made = kp_render::metal::MetalRenderer::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<kp_render::metal::MetalRenderer>>(made));
  auto p = std::make_unique<Presenter>(layer_, std::move(std::get<0>(made)), PresenterConfig{},
                                       [this](PresentReport r) { reports_.add(std::move(r)); }, stamp);
  auto screen = [&] { return tf::testsupport::grab_window(x_.display(), layer_->macsim_x11Window()); };

  present_each(*p, 1, 1);
  EXPECT_EQ(stamp->load(), 1001u);
  const auto plain = screen();
  ASSERT_FALSE(plain.empty());

  // 8 × 4 pixels: opaque red on the left half, half-covering white (premultiplied) on the right.
  std::vector<std::uint8_t> image(8 * 4 * 4);
  for (std::size_t y = 0; y < 4; ++y) {
    for (std::size_t x = 0; x < 8; ++x) {
      std::uint8_t* px = &image[(y * 8 + x) * 4];
      if (x < 4) {
        px[2] = px[3] = 255;
      } else {
        px[0] = px[1] = px[2] = px[3] = 128;
      }
    }
  }
  ASSERT_TRUE(p->set_overlay(0, image.data(), 8, 4));
  image.assign(image.size(), 0); // the presenter keeps its own copy
  for (std::uint32_t n : {2u, 3u}) {
    present_each(*p, n, n);
    EXPECT_EQ(stamp->load(), 1000u + n);
    const auto shown = screen();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.at(1, 1), 0xFF0000u) << n;
    EXPECT_EQ(shown.at(3, 3), 0xFF0000u) << n;
    const std::uint32_t under = plain.at(6, 2);
    for (int shift : {0, 8, 16}) {
      // White at half cover over the frame: 128 + under × (1 − 128/255).
      const int expected = 128 + static_cast<int>(((under >> shift) & 0xFF) * 127 / 255);
      EXPECT_NEAR(static_cast<int>((shown.at(6, 2) >> shift) & 0xFF), expected, 2) << n;
    }
    EXPECT_EQ(shown.at(12, 12), plain.at(12, 12)) << n;
  }

  ASSERT_TRUE(p->set_overlay(0, nullptr, 0, 0));
  present_each(*p, 4, 4);
  const auto removed = screen();
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(removed.at(1, 1), plain.at(1, 1));
  EXPECT_EQ(removed.at(6, 2), plain.at(6, 2));

  // No such slot, or an image too large for a texture: nothing is shown.
  EXPECT_FALSE(p->set_overlay(4, image.data(), 8, 4));
  std::vector<std::uint8_t> one(4, 255);
  EXPECT_FALSE(p->set_overlay(1, one.data(), 1, 20000));
  present_each(*p, 5, 5);
  EXPECT_EQ(screen().at(1, 1), plain.at(1, 1));
}

TEST_F(presenter_test, immediate_mode_shows_each_frame_and_measures_against_the_median) {
  control_presented_times({0, 20000, 40000, 70000, 90000});
  auto p = start({PresenterMode::Immediate, false, 60, 60});
  ASSERT_TRUE(p);
  EXPECT_FALSE(layer_->displaySyncEnabled());
  EXPECT_EQ(layer_->maximumDrawableCount(), 2u);
  EXPECT_TRUE(layer_->framebufferOnly());
  present_each(*p, 1, 5);

  const auto rendered = reports_.find(4, PresentKind::Rendered);
  const auto shown = reports_.find(4, PresentKind::Displayed);
  ASSERT_TRUE(rendered && shown);
  EXPECT_GT(rendered->taken_us, 0u);
  EXPECT_GE(rendered->drawable_us, rendered->taken_us);
  EXPECT_GE(rendered->committed_us, rendered->drawable_us);
  EXPECT_FALSE(rendered->target_us);
  EXPECT_EQ(shown->committed_us, rendered->committed_us);
  EXPECT_EQ(*shown->presented_us - reports_.find(3, PresentKind::Displayed)->presented_us.value(), 30000u);
  EXPECT_NEAR(double(shown->info_times_us[2] - shown->info_times_us[0]), 2000.0, 2.0);

  p->request_cache_flush();
  std::this_thread::sleep_for(250ms);
  const auto stats = p->take_stats();
  EXPECT_EQ(stats.submitted, 5u);
  EXPECT_EQ(stats.rendered, 5u);
  EXPECT_EQ(stats.shown, 5u);
  EXPECT_EQ(stats.not_shown, 0u);
  EXPECT_EQ(stats.cache_flushes, 1u);
  EXPECT_EQ(stats.interval, (kp_types::stats::Percentiles{4, 20000, 30000, 30000, 30000}));
  EXPECT_EQ(stats.jitter, (kp_types::stats::Percentiles{4, 0, 10000, 10000, 10000}));
  EXPECT_EQ(stats.decoded_to_shown.count, 5u);
  EXPECT_EQ(stats.link_interval_median, 0u);

  // Nothing since the last call: all zero.
  const auto empty = p->take_stats();
  EXPECT_EQ(empty.submitted, 0u);
  EXPECT_EQ(empty.interval, kp_types::stats::Percentiles{});
  EXPECT_EQ(empty.jitter, kp_types::stats::Percentiles{});
  EXPECT_EQ(empty.decoded_to_shown, kp_types::stats::Percentiles{});

  // SDR 8-bit: sRGB into BGRA8, no EDR.
  EXPECT_EQ(layer_->pixelFormat(), MTLPixelFormat::BGRA8Unorm);
  CFStringRef name = CGColorSpaceCopyName(layer_->colorspace());
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "kCGColorSpaceSRGB");
  CFRelease(name);
  EXPECT_FALSE(layer_->wantsExtendedDynamicRangeContent());
  EXPECT_FALSE(layer_->EDRMetadata());
}

TEST_F(presenter_test, paced_mode_catches_up_on_the_sixth_slow_drawable) {
  // 50 frames/s on a 100 Hz display: normal 15 ms, catch-up 5 ms; a 6 ms drawable wait is
  // at least half a refresh interval.
  auto& m = hook_mutex_;
  auto& durations = durations_;
  layer_->macsim_setNextDrawableHook([] { std::this_thread::sleep_for(6ms); });
  layer_->macsim_setPresentedTimeHook([&](const CAMetalDrawable& d, double t) {
    std::lock_guard lock{m};
    durations.push_back(d.macsim_minimumDuration().value_or(-1));
    return t;
  });
  auto p = start({PresenterMode::Paced, true, 50, 100});
  ASSERT_TRUE(p);
  EXPECT_EQ(layer_->maximumDrawableCount(), 3u);
  EXPECT_TRUE(layer_->displaySyncEnabled());
  present_each(*p, 1, 7);
  std::lock_guard lock{m};
  const std::vector<double> want{0.015, 0.015, 0.015, 0.015, 0.015, 0.005, 0.015};
  ASSERT_EQ(durations.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(durations[i], want[i], 1e-9) << i;
  }
}

TEST_F(presenter_test, paced_mode_catches_up_on_the_thirtieth_late_frame) {
  // From the third drawable on, every frame shows a second later than its commit would let
  // it: its commit-to-shown time stands well above the smallest one, the second frame's,
  // however long a busy machine keeps the second frame from the screen. The first frame
  // shows a second late too, so that the second one's is the smallest however quickly the
  // first one was drawn. 10 frames/s on a 20 Hz display (normal 75 ms, catch-up 25 ms), so
  // that no drawable wait comes near half a refresh interval and the other rule stays out
  // of the way.
  auto& m = hook_mutex_;
  auto& durations = durations_;
  layer_->macsim_setPresentedTimeHook([&](const CAMetalDrawable& d, double t) {
    std::lock_guard lock{m};
    durations.push_back(d.macsim_minimumDuration().value_or(-1));
    return d.drawableID() != 2 ? t + 1.0 : t;
  });
  auto p = start({PresenterMode::Paced, true, 10, 20});
  ASSERT_TRUE(p);
  present_each(*p, 1, 34);
  std::lock_guard lock{m};
  ASSERT_EQ(durations.size(), 34u);
  for (std::size_t i = 0; i < durations.size(); ++i) {
    // Frame 33 follows the thirtieth late sample in a row (frames 3 to 32).
    EXPECT_NEAR(durations[i], i == 32 ? 0.025 : 0.075, 1e-9) << i;
  }
  const auto stats = p->take_stats();
  EXPECT_EQ(stats.shown, 34u);
  EXPECT_EQ(stats.interval.count, 33u);
}

TEST_F(presenter_test, display_link_mode_renders_on_its_ticks_after_the_layer_changes) {
  auto p = start({PresenterMode::DisplayLink, true, 50, 60});
  ASSERT_TRUE(p);
  // An HLG frame changes the layer: not rendered in that callback, shown at the next.
  const VideoColor hlg{false, ColorSpace::Bt2020, TransferCurve::Hlg, ColorSpace::Bt2020};
  p->submit(make_frame(1, hlg, true));
  ASSERT_TRUE(reports_.wait_for(1, PresentKind::Displayed));
  const auto rendered = reports_.find(1, PresentKind::Rendered);
  ASSERT_TRUE(rendered);
  ASSERT_TRUE(rendered->target_us);
  EXPECT_EQ(rendered->drawable_us, 0u);
  EXPECT_EQ(layer_->pixelFormat(), MTLPixelFormat::RGBA16Float);
  EXPECT_TRUE(layer_->wantsExtendedDynamicRangeContent());
  ASSERT_TRUE(layer_->EDRMetadata());
  EXPECT_EQ(layer_->EDRMetadata()->kind(), CAEDRMetadata::kind_t::hlg);
  CFStringRef name = CGColorSpaceCopyName(layer_->colorspace());
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "kCGColorSpaceITUR_2100_HLG");
  CFRelease(name);

  for (std::uint32_t n = 2; n <= 5; ++n) {
    p->submit(make_frame(n, hlg, true));
    ASSERT_TRUE(reports_.wait_for(n, PresentKind::Displayed)) << n;
    EXPECT_TRUE(reports_.find(n, PresentKind::Rendered)->target_us);
  }
  const auto stats = p->take_stats();
  EXPECT_EQ(stats.rendered, 5u);
  // Targets come one or more whole 20 ms periods apart.
  EXPECT_GE(stats.link_interval_median, 19999u);
  EXPECT_NEAR(stats.link_interval_median / 20000.0, std::round(stats.link_interval_median / 20000.0), 0.001);
}

TEST_F(presenter_test, pq_layer_configuration_follows_the_frame) {
  auto p = start({PresenterMode::Immediate, true, 60, 60});
  ASSERT_TRUE(p);
  const VideoColor pq{false, ColorSpace::Bt2020, TransferCurve::Pq, ColorSpace::Bt2020};
  kp_types::color::HdrMetadata hdr;
  hdr.display_primaries = {{{34000, 16000}, {13250, 34500}, {7500, 3000}}}; // red, green, blue
  hdr.white_point = {15635, 16450};
  hdr.max_display_luminance = 1000;
  hdr.min_display_luminance = 50;
  hdr.max_content_light_level = 800;
  hdr.max_frame_average_light_level = 400;

  const auto commits = CATransaction::macsim_commits();
  p->submit(make_frame(1, pq, true, hdr));
  ASSERT_TRUE(reports_.wait_for(1, PresentKind::Displayed));
  p->submit(make_frame(2, pq, true, hdr));
  ASSERT_TRUE(reports_.wait_for(2, PresentKind::Displayed));
  EXPECT_EQ(CATransaction::macsim_commits(), commits + 1); // unchanged for the second frame
  auto metadata = layer_->EDRMetadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->kind(), CAEDRMetadata::kind_t::hdr10_display_info);
  const std::vector<std::uint8_t> display{0x33, 0xC2, 0x86, 0xC4,  // green
                                          0x1D, 0x4C, 0x0B, 0xB8,  // blue
                                          0x84, 0xD0, 0x3E, 0x80,  // red
                                          0x3D, 0x13, 0x40, 0x42,  // white point
                                          0x00, 0x98, 0x96, 0x80,  // 1000 × 10000
                                          0x00, 0x00, 0x00, 0x32}; // 50
  EXPECT_EQ(metadata->displayInfo(), display);
  EXPECT_EQ(metadata->contentInfo(), (std::vector<std::uint8_t>{0x03, 0x20, 0x01, 0x90}));
  EXPECT_EQ(metadata->opticalOutputScale(), 203.0f);
  EXPECT_TRUE(layer_->wantsExtendedDynamicRangeContent());
  EXPECT_EQ(layer_->pixelFormat(), MTLPixelFormat::RGBA16Float);
  CFStringRef name = CGColorSpaceCopyName(layer_->colorspace());
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "kCGColorSpaceITUR_2100_PQ");
  CFRelease(name);

  // Without mastering metadata: the default HDR10 description.
  p->submit(make_frame(3, pq, true));
  ASSERT_TRUE(reports_.wait_for(3, PresentKind::Displayed));
  metadata = layer_->EDRMetadata();
  EXPECT_EQ(metadata->kind(), CAEDRMetadata::kind_t::hdr10_luminance);
  EXPECT_EQ(metadata->minLuminance(), 0.005f);
  EXPECT_EQ(metadata->maxLuminance(), 1000.0f);
  EXPECT_EQ(metadata->opticalOutputScale(), 203.0f);

  // Back to SDR on BT.2020 primaries, 10-bit.
  const VideoColor sdr2020{false, ColorSpace::Bt2020, TransferCurve::Sdr, ColorSpace::Bt2020};
  p->submit(make_frame(4, sdr2020, true));
  ASSERT_TRUE(reports_.wait_for(4, PresentKind::Displayed));
  EXPECT_FALSE(layer_->wantsExtendedDynamicRangeContent());
  EXPECT_FALSE(layer_->EDRMetadata());
  EXPECT_EQ(layer_->pixelFormat(), MTLPixelFormat::RGBA16Float);
  name = CGColorSpaceCopyName(layer_->colorspace());
  EXPECT_STREQ(CFStringGetCStringPtr(name, kCFStringEncodingUTF8), "kCGColorSpaceITUR_2020_sRGBGamma");
  CFRelease(name);
}

struct foreign_frame_t final : kp_types::frame::DecodedFrame {
  kp_types::frame::FrameInfo info_;
  const kp_types::frame::FrameInfo& info() const override { return info_; }
  std::any as_any() override { return this; }
};

TEST_F(presenter_test, unrenderable_frames_are_dropped_and_the_next_one_shows) {
  auto p = start({PresenterMode::Immediate, true, 60, 60});
  ASSERT_TRUE(p);
  auto foreign = std::make_unique<foreign_frame_t>();
  foreign->info_.frame_number = 1;
  p->submit(std::move(foreign));
  ASSERT_TRUE(reports_.wait_for(1, PresentKind::Dropped));
  EXPECT_GT(reports_.find(1, PresentKind::Dropped)->taken_us, 0u);

  CVPixelBufferRef bgra = nullptr;
  CVPixelBufferCreate(nullptr, 16, 16, kCVPixelFormatType_32BGRA, nullptr, &bgra);
  kp_types::frame::FrameInfo info;
  info.frame_number = 2;
  info.width = info.height = 16;
  p->submit(std::make_unique<PixelBufferFrame>(bgra, info));
  CVPixelBufferRelease(bgra);
  ASSERT_TRUE(reports_.wait_for(2, PresentKind::Dropped));

  p->submit(make_frame(3));
  ASSERT_TRUE(reports_.wait_for(3, PresentKind::Displayed));
  const auto stats = p->take_stats();
  EXPECT_EQ(stats.render_failed, 2u);
  EXPECT_EQ(stats.rendered, 1u);
}

// The platform decoder's frames reach the renderer with their own pixel buffer and show.
TEST_F(presenter_test, the_decoders_frames_are_displayed) {
  auto p = start({PresenterMode::Immediate});
  ASSERT_TRUE(p);
  CVPixelBufferRef buffer = nullptr;
  CVPixelBufferCreate(nullptr, 32, 18, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr,
                      &buffer);
  kp_types::frame::FrameInfo info;
  info.frame_number = 7;
  info.width = 32;
  info.height = 18;
  auto frame = std::make_unique<kp_decode::vt::VtFrame>(
      info, buffer, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  const auto image = kp_render::frame_image_of(*frame);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->buffer, buffer);
  EXPECT_EQ(std::make_pair(image->width, image->height), std::make_pair(32u, 18u));
  p->submit(std::move(frame));
  ASSERT_TRUE(reports_.wait_for(7, PresentKind::Displayed));
  EXPECT_EQ(p->take_stats().render_failed, 0u);
}

} // namespace

namespace {

TEST_F(presenter_test, drawables_the_system_never_shows_count_as_not_shown) {
  // A layer on no window renders but shows nothing.
  layer_ = CAMetalLayer::layer();
  layer_->setDrawableSize({64, 36});
  auto p = start({PresenterMode::Immediate, true, 60, 60});
  ASSERT_TRUE(p);
  p->submit(make_frame(1));
  ASSERT_TRUE(reports_.wait_for(1, PresentKind::Displayed));
  const auto shown = reports_.find(1, PresentKind::Displayed);
  EXPECT_FALSE(shown->presented_us);
  EXPECT_GT(shown->committed_us, 0u);
  const auto stats = p->take_stats();
  EXPECT_EQ(stats.rendered, 1u);
  EXPECT_EQ(stats.shown, 0u);
  EXPECT_EQ(stats.not_shown, 1u);
  EXPECT_EQ(stats.interval.count, 0u);
}

} // namespace

namespace {

TEST_F(presenter_test, display_link_callbacks_past_their_target_take_nothing) {
  // Every update arrives with its target already gone.
  CAMetalDisplayLink::macsim_setTimestampHookForAllLinks([](double& target, double&) { target -= 1.0; });
  auto p = start({PresenterMode::DisplayLink, true, 50, 60});
  ASSERT_TRUE(p);
  p->submit(make_frame(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(reports_.find(1, PresentKind::Rendered));
  auto stats = p->take_stats();
  EXPECT_EQ(stats.rendered, 0u);
  EXPECT_GT(stats.link_interval_median, 0u); // the callbacks did run
  // On time again: the frame still waiting in the mailbox is shown.
  CAMetalDisplayLink::macsim_setTimestampHookForAllLinks({});
  ASSERT_TRUE(reports_.wait_for(1, PresentKind::Displayed));
  stats = p->take_stats();
  EXPECT_EQ(stats.rendered, 1u);
  EXPECT_EQ(stats.replaced, 0u);
}

} // namespace
