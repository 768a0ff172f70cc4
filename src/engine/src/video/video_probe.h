#pragma once
// Encoder probing: which encoder family works on this machine and what each of its
// codecs can do, and whether capture is ready at all.

#include <atomic>
#include <memory>
#include <string_view>

namespace platf {
class display_t;
} // namespace platf

namespace video {

struct config_t;
struct encoder_t;

// The family every session uses; null until a probe succeeds.
extern encoder_t* chosen_encoder;
extern bool last_encoder_probe_supported_ref_frames_invalidation;
extern std::atomic<bool> probe_saw_display;

enum class capture_readiness_e : int {
  ready = 0,
  capture_permission = 1,
  no_display = 2,
  no_encoder = 3,
};
std::string_view to_string(capture_readiness_e readiness);

// Tests one family and fills its capability bits.
bool validate_encoder(encoder_t& encoder, bool expect_failure);
// -1 on failure; for H.264 and HEVC 1 when the stream already carries VUI parameters.
int validate_config(std::shared_ptr<platf::display_t> display, const encoder_t& encoder,
                    const config_t& config);
void reset_encoder_probe_results();
void record_encoder_probe_results(const encoder_t& encoder);
bool encoder_available();
capture_readiness_e capture_readiness(bool permission, bool encoder, bool display);
capture_readiness_e capture_readiness();
// An encoder family is chosen and it is not the software one.
bool hardware_encoder();
// A hardware family is chosen and single windows can be captured.
bool window_crop_supported();

} // namespace video
