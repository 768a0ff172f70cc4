#include "kp_audio_out/capture.h"

#include "kp_audio_out/capture_coreaudio.h"

#include <cstdio>

namespace kp_audio_out::capture {

std::string CaptureError::text() const {
  switch (kind_) {
  case Kind::NoDevice:
    return named_ ? "no input device named \"" + detail_ + "\"" : "no input device";
  case Kind::DeviceUnusable: return detail_;
  case Kind::CallFailed: {
    char code[32];
    std::snprintf(code, sizeof code, "%d (0x%x)", int(status_), unsigned(std::uint32_t(status_)));
    return detail_ + " failed: " + code;
  }
  case Kind::NotAvailable: return "microphone capture is not available on this platform";
  case Kind::InvalidChunkSize: return "microphone capture needs a chunk size above 0 samples";
  }
  return {};
}

Capture::Capture(std::unique_ptr<capture_coreaudio::AudioQueueCapture> queue)
    : queue_{std::move(queue)} {}

Capture::~Capture() = default;

} // namespace kp_audio_out::capture
