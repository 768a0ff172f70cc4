#pragma once
// The capture source of this platform: one display, or one window alone, captured through
// the screen-capture stream (sc_video.h).

#include <atomic>
#include <memory>

#include "libdisplaydevice/display_power_interface.h"
#include "video/display.h"
#include "video/macos/av_img.h"
#include "video/macos/sc_video.h"
#include "video/macos/window_list.h"

namespace platf {

class av_display_t : public display_t {
public:
  capture_e capture(const push_captured_image_cb_t& push, const pull_free_image_cb_t& pull,
                    const std::atomic<bool>* cursor) override;
  std::shared_ptr<img_t> alloc_img() override;
  int dummy_img(img_t* img) override;
  std::unique_ptr<avcodec_encode_device_t> make_avcodec_encode_device(pix_fmt_e pix_fmt) override;

  // The captured window is gone or no longer has the size it had when opened.
  bool window_resized() const;

  static void setResolution(void* display, int width, int height);

private:
  // One stream's life; restart is set when it ended only to be started again.
  capture_e capture_stream(const push_captured_image_cb_t& push, const pull_free_image_cb_t& pull,
                           const std::atomic<bool>* cursor, bool& restart);

public:
  static void setPixelFormat(void* display, unsigned format);

  std::shared_ptr<SCVideo> av_capture;
  std::uint32_t display_id = 0;
  std::uint32_t window_id32 = 0;
  desktop_rect_t window_bounds;
  std::unique_ptr<display_device::DisplayPowerGuardInterface> keep_awake;
};

} // namespace platf
