// Placeholder until capture reports its state: no display captured, and no probe has
// offered more than H.264.
#include "logging.h"
#include "video_status.h"

namespace video {

int active_hevc_mode = 0;
int active_av1_mode = 0;
std::array<bool, 3> last_encoder_probe_supported_yuv444_for_codec{};
std::array<bool, 3> last_encoder_probe_supported_dynamic_range_for_codec{};
std::array<bool, 3> last_encoder_probe_supported_dynamic_range_yuv444_for_codec{};

std::optional<captured_display_t> captured_display() {
  TF_LOG(debug) << "video: placeholder, no captured display";
  return std::nullopt;
}

} // namespace video
