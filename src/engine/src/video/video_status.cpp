// What the video module reports: the display captured last (recorded by the shared capture
// threads) and the codec abilities the last encoder probe found.
#include "video/video_status.h"

#include "video/video_capture_source.h"

namespace video {

int active_hevc_mode = 0;
int active_av1_mode = 0;
std::array<bool, 3> last_encoder_probe_supported_yuv444_for_codec{};
std::array<bool, 3> last_encoder_probe_supported_dynamic_range_for_codec{};
std::array<bool, 3> last_encoder_probe_supported_dynamic_range_yuv444_for_codec{};

std::optional<captured_display_t> captured_display() {
  const auto last = last_captured_display();
  if (!last) {
    return std::nullopt;
  }
  auto positive = [](std::int32_t value) {
    return static_cast<std::uint32_t>(value > 0 ? value : 0);
  };
  return captured_display_t{positive(last->width), positive(last->height),
                            positive(last->refresh_rate), last->is_hdr};
}

} // namespace video
