// The coach's marks painted into pixels and shown by the presenter over the video, as on a
// window without a host layer: a real window under a private X server, frames presented
// through the presenter, and the window read back from the X server.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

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

std::unique_ptr<kp_render::PixelBufferFrame> frame(std::uint32_t number) {
  CVPixelBufferRef buffer = nullptr;
  CVPixelBufferCreate(nullptr, 32, 18, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &buffer);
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
