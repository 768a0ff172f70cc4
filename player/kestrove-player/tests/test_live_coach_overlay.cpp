// The coach's marks painted into pixels and shown by the presenter over the video, as on a
// window without a host layer: a real window under a private X server, frames presented
// through the presenter, and the window read back from the X server. The marks land where
// the presenter put the video, fitted or filled, and an empty scene takes the image off once.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "kp_coach/scene.h"
#include "kp_coach/text.h"
#include "kp_render/frame_image.h"
#include "kp_tools/coach_view.h"
#include "kp_tools/raster_surface.h"
#include "live_media.h"
#include "x_picture.h"
#include "x_session.h"

using namespace kestrove_player;
using namespace std::chrono_literals;
using kp_render::present::PresentKind;
using kp_render::present::PresentReport;

namespace {

constexpr int window_w = 160, window_h = 90;

// The numbers of the frames the display has shown.
struct Shown {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::uint32_t> numbers;

  void add(const PresentReport& r) {
    if (r.kind != PresentKind::Displayed) return;
    {
      std::lock_guard lock{mutex};
      numbers.insert(r.frame_ids[0]);
    }
    cv.notify_all();
  }
  bool wait_for(std::uint32_t number) {
    std::unique_lock lock{mutex};
    return cv.wait_for(lock, 5s, [&] { return numbers.count(number) != 0; });
  }
};

// A 32 × 18 frame, mid grey when asked so that it stands apart from the black bars.
std::unique_ptr<kp_render::PixelBufferFrame> frame(std::uint32_t number, bool grey = false) {
  CVPixelBufferRef buffer = nullptr;
  CVPixelBufferCreate(nullptr, 32, 18, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &buffer);
  if (grey) {
    CVPixelBufferLockBaseAddress(buffer, 0);
    for (std::size_t plane = 0; plane < 2; ++plane) {
      auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, plane));
      const std::size_t size =
          CVPixelBufferGetBytesPerRowOfPlane(buffer, plane) * CVPixelBufferGetHeightOfPlane(buffer, plane);
      std::fill(base, base + size, plane == 0 ? 140 : 128);
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
  }
  kp_types::frame::FrameInfo info;
  const auto now = kp_types::clock::RawClock::now();
  info.received_at = info.decode_started_at = info.decoded_at = now;
  info.source_time_us = 50000 + number;
  info.frame_number = number;
  info.width = 32;
  info.height = 18;
  auto f = std::make_unique<kp_render::PixelBufferFrame>(buffer, info);
  CVPixelBufferRelease(buffer);
  return f;
}

gs_session::tallowfen::CoachPointers host_pointer(std::uint8_t flags, std::uint16_t seq) {
  gs_session::tallowfen::CoachPointer p;
  p.byte0 = 0;
  p.byte1 = flags;
  p.value2 = seq;
  p.value4 = 32768; // the middle of the frame
  p.value6 = 32768;
  gs_session::tallowfen::CoachPointers all;
  all.pointers.push_back(p);
  return all;
}

// Pixels of `b` that differ from `a` inside the box, and outside it.
std::pair<int, int> changed(const tf::testsupport::rgb_image_t& a, const tf::testsupport::rgb_image_t& b, int x0,
                            int y0, int x1, int y1) {
  int inside = 0, outside = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (a.at(x, y) == b.at(x, y)) continue;
      (x >= x0 && x < x1 && y >= y0 && y < y1 ? inside : outside) += 1;
    }
  }
  return {inside, outside};
}

} // namespace

TEST(LiveCoachOverlay, MarksShowOverTheVideoWithoutAHostLayerAndLeaveWithTheLastOne) {
  tf::testsupport::x_session_t x{{.width = 320, .height = 240, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  const macsim::mtl::workers_ended_guard_t workers_ended;
  auto layer = CAMetalLayer::layerInNewWindow("coach-overlay", window_w, window_h);
  ASSERT_TRUE(layer);
  auto made = kp_render::metal::MetalRenderer::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<kp_render::metal::MetalRenderer>>(made));

  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  coach->frame_width = 32;
  coach->frame_height = 18;
  Shown shown;
  auto presenter = std::make_shared<kp_render::present::Presenter>(
      layer, std::move(std::get<0>(made)), kp_render::present::PresenterConfig{},
      [&shown](PresentReport r) { shown.add(r); },
      kp_render::present::ShownStamp(coach->shown_frame, &coach->shown_frame->stamp));
  coach->overlay = live::presenter_overlay(presenter);

  std::uint64_t now = 100000;
  coach->client->start(true, nullptr, now);
  kp_coach::client::Roster roster;
  roster.flags = 0x03;
  roster.you = 5;
  roster.entries.push_back({"Hostname", 0, 0, 3, 0});
  coach->client->receive_roster(roster, now);
  auto surface = std::make_unique<coach::RasterSurface>(coach, std::nullopt);
  auto* raster = surface.get();
  coach::CoachView view(std::nullopt, coach, std::move(surface), false,
                        {[&now] { return now; }, [] { return std::chrono::steady_clock::now(); }});
  auto screen = [&] { return tf::testsupport::grab_window(x.display(), layer->macsim_x11Window()); };

  presenter->submit(frame(1));
  ASSERT_TRUE(shown.wait_for(1));
  EXPECT_EQ(coach->shown_frame->stamp.load(), 50001u);
  const auto plain = screen();
  ASSERT_EQ(plain.width, window_w);

  // The host points at the middle: its pointer and tag, in the host's colour, show there on
  // every frame that follows.
  coach->client->receive_pointers(host_pointer(1, 1), now);
  view.update(window_w, window_h, 1);
  ASSERT_TRUE(raster->shown());
  for (std::uint32_t n : {2u, 3u}) {
    presenter->submit(frame(n));
    ASSERT_TRUE(shown.wait_for(n));
    EXPECT_EQ(coach->shown_frame->stamp.load(), 50000u + n);
    const auto marked = screen();
    ASSERT_EQ(marked.width, window_w);
    const auto [inside, outside] = changed(plain, marked, 55, 20, 125, 85);
    EXPECT_GT(inside, 40) << n;
    EXPECT_EQ(outside, 0) << n;
    EXPECT_GT(std::count(marked.pixels.begin(), marked.pixels.end(), 0xb7b5ffu), 20) << n;
  }

  // The pointer goes away: the overlay is removed and the next frame is the plain video.
  coach->client->receive_pointers(host_pointer(0, 2), now);
  now += 400;
  view.update(window_w, window_h, 1);
  EXPECT_FALSE(raster->shown());
  presenter->submit(frame(4));
  ASSERT_TRUE(shown.wait_for(4));
  const auto cleared = screen();
  ASSERT_EQ(cleared.width, window_w);
  EXPECT_EQ(changed(plain, cleared, 0, 0, 0, 0), (std::pair{0, 0}));

  // Once the presenter is gone the callable has nothing to hand the image to.
  coach->client->receive_pointers(host_pointer(1, 3), now);
  presenter.reset();
  view.update(window_w, window_h, 1);
  EXPECT_TRUE(raster->shown());
}

namespace {

constexpr int wide_w = 320, wide_h = 240; // a 4:3 window over a 16:9 frame

// Where a point of the frame (in 1/65536ths) shows in the window, by the view's own layout.
std::pair<double, double> mapped(const kp_coach::client::Layout& layout, std::uint16_t x, std::uint16_t y) {
  return {layout.frame.x + layout.frame.w * (x + 0.5) / 65536.0, layout.frame.y + layout.frame.h * (y + 0.5) / 65536.0};
}

struct Extent {
  int count = 0, x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
};

// The pixels of exactly this colour inside the box.
Extent of_colour(const tf::testsupport::rgb_image_t& image, std::uint32_t colour, int x0, int y0, int x1, int y1) {
  Extent e;
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
      if (image.at(x, y) != colour) continue;
      ++e.count;
      e.x0 = std::min(e.x0, x);
      e.x1 = std::max(e.x1, x);
      e.y0 = std::min(e.y0, y);
      e.y1 = std::max(e.y1, y);
    }
  }
  return e;
}

} // namespace

TEST(LiveCoachOverlay, RasterMarksLandWhereTheVideoIsAndAnEmptySceneRemovesTheImageOnce) {
  tf::testsupport::x_session_t x{{.width = 400, .height = 300, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  const macsim::mtl::workers_ended_guard_t workers_ended;
  auto layer = CAMetalLayer::layerInNewWindow("coach-raster", wide_w, wide_h);
  ASSERT_TRUE(layer);
  auto made = kp_render::metal::MetalRenderer::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<kp_render::metal::MetalRenderer>>(made));

  auto coach = std::make_shared<coach::CoachStream>();
  coach->client = kp_coach::client::Client::create();
  coach->frame_width = 32;
  coach->frame_height = 18;
  Shown shown;
  auto presenter = std::make_shared<kp_render::present::Presenter>(
      layer, std::move(std::get<0>(made)), kp_render::present::PresenterConfig{},
      [&shown](PresentReport r) { shown.add(r); });
  // Every image and removal on its way to the presenter's slot.
  int images = 0, removals = 0;
  coach->overlay = [&images, &removals, to = live::presenter_overlay(presenter)](
                       const std::uint8_t* pixels, std::uint32_t w, std::uint32_t h) {
    ++(pixels != nullptr && w != 0 && h != 0 ? images : removals);
    to(pixels, w, h);
  };

  std::uint64_t now = 100000;
  coach->client->start(true, nullptr, now);
  kp_coach::client::Roster roster;
  roster.flags = 0x03;
  roster.you = 5;
  roster.entries.push_back({"Hostname", 0, 0, 3, 0});
  roster.entries.push_back({"Friend", 3, 2, 3, 2});
  roster.entries.push_back({"Me", 5, 5, 3, 1});
  coach->client->receive_roster(roster, now);
  // The same surface as a window without a host layer makes, with the system font for tags.
  const auto font = kp_coach::text::FontText::platform();
  ASSERT_TRUE(font);
  auto made_surface = std::make_unique<coach::RasterSurface>(coach, font);
  auto* raster = made_surface.get();
  auto view = std::make_unique<coach::CoachView>(
      std::nullopt, coach, std::move(made_surface), false,
      coach::ViewClock{[&now] { return now; }, [] { return std::chrono::steady_clock::now(); }});
  auto screen = [&] { return tf::testsupport::grab_window(x.display(), layer->macsim_x11Window()); };
  std::uint32_t number = 0;
  auto present = [&] {
    presenter->submit(frame(++number, true));
    return shown.wait_for(number);
  };

  ASSERT_TRUE(present());
  const auto plain_fit = screen();
  ASSERT_EQ(plain_fit.width, wide_w);
  ASSERT_EQ(plain_fit.height, wide_h);
  const std::uint32_t bar = plain_fit.at(5, 5), video = plain_fit.at(160, 120);
  ASSERT_NE(bar, video);

  // The friend's stroke across the top quarter, its ping at the lower left, the host's pointer
  // in the middle.
  gs_session::tallowfen::CoachInkRelay stroke;
  stroke.value1 = 1 << 8; // a stroke that starts here
  stroke.byte3 = 2;
  stroke.value4 = 1;
  stroke.byte8 = 3;
  stroke.points = {{16384, 16384}, {49152, 16384}};
  coach->client->receive_ink(stroke, now);
  gs_session::tallowfen::CoachInkRelay ping;
  ping.value1 = 1;
  ping.byte8 = 3;
  ping.points = {{16384, 49152}};
  coach->client->receive_ink(ping, now);
  coach->client->receive_pointers(host_pointer(1, 1), now);
  now += 100; // the first ring is a third of the way out

  const std::uint32_t friend_colour = kp_coach::client::palette[2], host_colour = kp_coach::client::palette[0];
  for (const bool fill : {false, true}) {
    const std::string what = fill ? "fill" : "fit";
    coach->fill = fill;
    presenter->set_fill(fill);
    const auto layout = coach::view_layout(wide_w, wide_h, 1, 32, 18, fill);
    view->update(wide_w, wide_h, 1);
    ASSERT_TRUE(raster->shown()) << what;
    ASSERT_TRUE(present()) << what;
    const auto marked = screen();
    ASSERT_EQ(marked.width, wide_w) << what;

    // The video starts on the row the view places it at.
    const int top = int(layout.visible.y);
    EXPECT_EQ(marked.at(5, top), video) << what;
    if (top > 0) {
      EXPECT_EQ(marked.at(5, top - 1), bar) << what;
    }

    // The stroke in the friend's colour, from end to end of its mapped line and no further
    // than its round caps reach.
    const auto [sx0, sy] = mapped(layout, 16384, 16384);
    const auto [sx1, sy1] = mapped(layout, 49152, 16384);
    const Extent ink = of_colour(marked, friend_colour, 0, 0, wide_w, int(sy) + 8);
    EXPECT_GT(ink.count, 100) << what;
    EXPECT_NEAR(ink.x0, sx0, 2.5) << what;
    EXPECT_NEAR(ink.x1, sx1, 2.5) << what;
    EXPECT_NEAR(ink.y0, sy, 2.5) << what;
    EXPECT_NEAR(ink.y1, sy1, 2.5) << what;

    // The ping's rings around its point, which itself stays the video's.
    const auto [px, py] = mapped(layout, 16384, 49152);
    EXPECT_EQ(marked.at(int(px), int(py)), video) << what;
    int ring = 0;
    for (int y = int(py) - 20; y < int(py) + 20; ++y)
      for (int x = int(px) - 20; x < int(px) + 20; ++x) ring += marked.at(x, y) != video ? 1 : 0;
    EXPECT_GT(ring, 40) << what;

    // The host's pointer and name tag in the host's colour, just below and right of its tip.
    const auto [hx, hy] = mapped(layout, 32768, 32768);
    const Extent host = of_colour(marked, host_colour, int(hx) - 2, int(hy) - 2, int(hx) + 120, int(hy) + 50);
    EXPECT_GT(host.count, 40) << what;
    EXPECT_EQ(of_colour(marked, host_colour, 0, 0, wide_w, int(hy) - 3).count, 0) << what;
    EXPECT_EQ(removals, 0) << what;
  }
  EXPECT_EQ(images, 2);

  // Everyone's marks cleared and the pointer gone: the image is taken off once, whatever the
  // view repaints after that, and the next frame is the plain video.
  gs_session::tallowfen::CoachClear clear;
  clear.value1 = 0xFF;
  coach->client->receive_clear(clear);
  coach->client->receive_pointers(host_pointer(0, 2), now);
  now += 1000;
  for (int i = 0; i < 3; ++i) {
    view->update(wide_w, wide_h, 1);
    now += 50;
  }
  EXPECT_FALSE(raster->shown());
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(images, 2);
  ASSERT_TRUE(present());
  const auto cleared = screen();
  ASSERT_EQ(cleared.width, wide_w);
  EXPECT_EQ(of_colour(cleared, friend_colour, 0, 0, wide_w, wide_h).count, 0);
  EXPECT_EQ(of_colour(cleared, host_colour, 0, 0, wide_w, wide_h).count, 0);
  EXPECT_EQ(cleared.at(5, 5), video); // filled: no bars
  // Closing the view removes nothing more: there is nothing shown.
  coach::CoachView::close(std::move(view));
  EXPECT_EQ(removals, 1);
}
