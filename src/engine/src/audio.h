#pragma once
// Audio capture: what the engine core asks of it so far.

#include <string>

#include "thread_safe.h"

namespace platf {
// Sets up a system-wide audio tap (48 kHz, 512-frame buffers, 2 channels) once and
// releases it; the first set-up makes the system ask for system-audio recording. True when
// the set-up succeeded.
bool request_system_audio_permission();
} // namespace platf

namespace audio {
// The process-wide audio capture context. Until audio capture lands it never starts: no
// audio control exists, so every reference comes back empty.
struct audio_ctx_t {
  std::string sink; // the sink this context uses; empty: the configured one
  bool has_control = false;
};

// A counted reference; the first starts the audio control, the last stops it. Empty when
// starting it fails.
safe::shared_t<audio_ctx_t>::ptr_t get_audio_ctx_ref();
// The context has an audio control and the sink it uses is present.
bool is_audio_ctx_sink_available(const audio_ctx_t& ctx);
} // namespace audio
