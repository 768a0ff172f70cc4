#pragma once
// The capture-source interface of the platform layer: a display (or window) that hands
// out captured images and the encode device that fits the chosen encoder. The encoder
// layer reads it through these virtual operations; the capture sources implement it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "video/encode_device.h"

namespace video {
struct config_t;
} // namespace video

// HDR mastering metadata as the control channel carries it: primaries and white point in
// units of 0.00002, luminances in nits (minimum: 0.0001 nit).
typedef struct _BL_HDR_METADATA {
  struct {
    std::uint16_t x;
    std::uint16_t y;
  } displayPrimaries[3];
  struct {
    std::uint16_t x;
    std::uint16_t y;
  } whitePoint;
  std::uint16_t maxDisplayLuminance;
  std::uint16_t minDisplayLuminance;
  std::uint16_t maxContentLightLevel;
  std::uint16_t maxFrameAverageLightLevel;
  std::uint16_t maxFullFrameLuminance;
} BL_HDR_METADATA;

namespace platf {

enum class capture_e : int {
  ok = 0,
  reinit = 1,
  timeout = 2,
  interrupted = 3,
  error = 4,
};

enum class mem_type_e : int {
  system = 0,
  vaapi = 1,
  d3d11 = 2,
  cuda = 3,
  videotoolbox = 4,
  unknown = 6,
};

enum class pix_fmt_e : int {
  yuv420p = 0,
  yuv420p10 = 1,
  nv12 = 2,
  p010 = 3,
  vuyx = 4,
  yuv444p16 = 5,
  yuv444p = 6,
  xv30 = 7,
  unknown = 8,
};

// One captured frame.
struct img_t : std::enable_shared_from_this<img_t> {
  img_t() = default;
  img_t(const img_t&) = delete;
  img_t& operator=(const img_t&) = delete;
  virtual ~img_t() = default;

  std::uint8_t* data = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pixel_pitch = 0;
  std::int32_t row_pitch = 0;
  std::optional<std::chrono::steady_clock::time_point> frame_timestamp;
};

class display_t {
public:
  // push: a captured image (and whether one was captured); pull: fill with a free image.
  using push_captured_image_cb_t = std::function<bool(std::shared_ptr<img_t>&&, bool)>;
  using pull_free_image_cb_t = std::function<bool(std::shared_ptr<img_t>&)>;

  virtual ~display_t() = default;

  virtual capture_e capture(const push_captured_image_cb_t& push, const pull_free_image_cb_t& pull,
                            const std::atomic<bool>* cursor) = 0;
  virtual std::shared_ptr<img_t> alloc_img() = 0;
  virtual int dummy_img(img_t* img) = 0;
  virtual int refresh_rate() const { return 0; }
  virtual std::unique_ptr<avcodec_encode_device_t> make_avcodec_encode_device(pix_fmt_e) {
    return nullptr;
  }
  virtual bool is_hdr() { return false; }
  virtual bool get_hdr_metadata(BL_HDR_METADATA& metadata) {
    metadata = {};
    return false;
  }
  virtual bool is_codec_supported(std::string_view /*codec_name*/, const video::config_t&) {
    return true;
  }

  std::int32_t offset_x = 0;
  std::int32_t offset_y = 0;
  std::int32_t env_x = 0;
  std::int32_t env_y = 0;
  std::int32_t env_width = 0;
  std::int32_t env_height = 0;
  std::int32_t screen_width = 0;
  std::int32_t screen_height = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t logical_width = 0;
  std::int32_t logical_height = 0;
  std::uint64_t window_id = 0;
};

// One application window to capture on its own (chosen by the capture source selection).
struct window_capture_target_t {
  std::uint64_t window_id = 0;
  std::int32_t pid = 0;
  std::uint64_t process_start = 0; // the owner's start time in microseconds
  std::string label;               // given by the sharing service; equality only

  bool operator==(const window_capture_target_t&) const = default;
};

// Capture-source factories (implemented by the platform's display capture). Empty on
// failure.
std::shared_ptr<display_t> display(mem_type_e type, const std::string& output_name,
                                   const video::config_t& config);
std::shared_ptr<display_t> window_display(mem_type_e type, const window_capture_target_t& target,
                                          const video::config_t& config);
// Names of the displays that can be captured, in enumeration order.
std::vector<std::string> display_names(mem_type_e type);
// Whether encoders must be probed again before each stream.
bool needs_encoder_reenumeration();

} // namespace platf
