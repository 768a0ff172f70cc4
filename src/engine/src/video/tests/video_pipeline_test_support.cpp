#include "video/tests/video_pipeline_test_support.h"

#include <thread>

namespace video::test {

frame_source_t::frame_source_t(int w, int h, int rate) : fps{rate} {
  width = w;
  height = h;
  logical_width = w;
  logical_height = h;
  screen_width = w;
  screen_height = h;
  env_width = w;
  env_height = h;
}

platf::capture_e frame_source_t::capture(const push_captured_image_cb_t& push,
                                         const pull_free_image_cb_t& pull, const std::atomic<bool>* cursor) {
  ++capture_calls;
  const auto period = std::chrono::nanoseconds{1'000'000'000LL / fps};
  auto next = std::chrono::steady_clock::now();
  while (true) {
    if (ask_reinit.exchange(false)) {
      return platf::capture_e::reinit;
    }
    last_cursor = cursor && *cursor;
    std::shared_ptr<platf::img_t> img;
    if (!pull(img)) {
      return static_cast<platf::capture_e>(status_on_stop.load());
    }
    auto* bgra = static_cast<bgra_img_t*>(img.get());
    bgra->paint(++frames_pushed);
    img->frame_timestamp = std::chrono::steady_clock::now();
    if (!push(std::move(img), true)) {
      return static_cast<platf::capture_e>(status_on_stop.load());
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
}

std::shared_ptr<platf::img_t> frame_source_t::alloc_img() {
  ++images_allocated;
  return std::make_shared<bgra_img_t>(width, height);
}

int frame_source_t::dummy_img(platf::img_t* img) {
  static_cast<bgra_img_t*>(img)->paint(0);
  return 0;
}

software_h264_t::software_h264_t() {
  software.h264[PASSED] = true;
  software.h264[REF_FRAMES_RESTRICT] = true;
  software.h264[VUI_PARAMETERS] = true;
}

config_t small_request(int fps, int width, int height) {
  auto r = request(0, width, height);
  r.framerate = fps;
  return r;
}

} // namespace video::test
