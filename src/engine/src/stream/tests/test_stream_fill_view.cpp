// The view a session starts with: the whole picture, or for a "fill" player the centre of the
// captured display at the player's aspect, once a display has been captured.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "stream/rtsp.h"
#include "stream/stream_session.h"
#include "video/display.h"
#include "video/video_capture_source.h"
#include "video/video_status.h"

namespace {

class fill_view_display_t : public platf::display_t {
public:
  fill_view_display_t(int w, int h) {
    width = w;
    height = h;
  }
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           const std::atomic<bool>*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return nullptr; }
  int dummy_img(platf::img_t*) override { return -1; }
};

std::shared_ptr<stream::session_t> launch_with_view(const std::string& view, int width,
                                                    int height) {
  rtsp_stream::launch_session_t launch;
  launch.id = 1;
  launch.stream_key.assign(16, 0x42);
  launch.stream_iv.assign(16, 0x01);
  launch.view_mode = view;
  stream::config_t config;
  config.video.width = width;
  config.video.height = height;
  return stream::session::alloc(config, launch);
}

struct fill_view_rect_t {
  double x, y, w, h;
};

void expect_fill_view(const stream::session_t& s, const fill_view_rect_t& want) {
  ASSERT_TRUE(s.view_region);
  const auto& r = s.view_region->requested;
  EXPECT_DOUBLE_EQ(r.x, want.x);
  EXPECT_DOUBLE_EQ(r.y, want.y);
  EXPECT_DOUBLE_EQ(r.width, want.w);
  EXPECT_DOUBLE_EQ(r.height, want.h);
  EXPECT_EQ(s.view_region->request_version, 0);
}

TEST(StreamFillView, FillStartsAtThePlayersAspectOnceADisplayIsKnown) {
  EXPECT_FALSE(launch_with_view("", 960, 720)->view_region) << "no view word, no view region";
  // ctest runs each case in a process of its own, where nothing has been captured yet; a run of
  // the whole program may have streamed before.
  if (!video::captured_display()) {
    expect_fill_view(*launch_with_view("fill", 960, 720), {0, 0, 1, 1});
  }

  fill_view_display_t display{1920, 1080};
  video::record_captured_display(display);

  struct case_t {
    const char* view;
    int width, height;
    fill_view_rect_t want;
  };
  const case_t cases[] = {
      {"fill", 960, 720, {0.125, 0.0, 0.75, 1.0}},
      {"fill", 1080, 1920, {0.341796875, 0.0, 0.31640625, 1.0}},
      {"fill", 1280, 720, {0, 0, 1, 1}},
      {"fill", 0, 0, {0, 0, 1, 1}},
      {"fit", 960, 720, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.view} + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    expect_fill_view(*launch_with_view(c.view, c.width, c.height), c.want);
  }
  EXPECT_FALSE(launch_with_view("", 960, 720)->view_region);
}

} // namespace
