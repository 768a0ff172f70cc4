#pragma once
// Helpers of the capture pipeline tests: a capture source that paints numbered frames at a
// steady rate, a consumer mailbox with a roomy packet queue, and the software family made
// usable for H.264 without probing.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "eventually.h"
#include "video/display.h"
#include "video/encode_device.h"
#include "video/video.h"
#include "video/tests/video_test_support.h"

namespace video::test {

// A display that captures numbered BGRA frames at fps until the push callback refuses one.
class frame_source_t : public platf::display_t {
public:
  frame_source_t(int w, int h, int fps);

  platf::capture_e capture(const push_captured_image_cb_t& push, const pull_free_image_cb_t& pull,
                           const std::atomic<bool>* cursor) override;
  std::shared_ptr<platf::img_t> alloc_img() override;
  int dummy_img(platf::img_t* img) override;
  int refresh_rate() const override { return fps; }
  std::unique_ptr<platf::avcodec_encode_device_t>
  make_avcodec_encode_device(platf::pix_fmt_e) override {
    return std::make_unique<platf::avcodec_encode_device_t>();
  }

  int fps;
  // Capture returns reinit once, as the platform does after a display change.
  std::atomic<bool> ask_reinit{false};
  // Status returned when the push callback refuses a frame.
  std::atomic<int> status_on_stop{0};
  std::atomic<int> capture_calls{0};
  std::atomic<int> frames_pushed{0};
  std::atomic<int> images_allocated{0};
  std::atomic<bool> last_cursor{false};
};

// A consumer's mailbox and its own packet queue, big enough that nothing is dropped.
struct consumer_mail_t {
  std::shared_ptr<safe::mail_raw_t> box = std::make_shared<safe::mail_raw_t>();
  packet_queue_t packets = std::make_shared<safe::post_t<safe::queue_t<packet_t>>>(box, 100000);
};

// Marks the software family's H.264 as working for the test's life (and restores it).
class software_h264_t {
public:
  software_h264_t();

private:
  family_state_t state_{software};
};

// A small H.264 request at the given rate.
config_t small_request(int fps, int width = 64, int height = 64);

using tf::testsupport::eventually;

} // namespace video::test
