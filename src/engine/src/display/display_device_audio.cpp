// The audio side of a display change: after the displays come back, the audio output
// device may take a while to reappear; the audio context is held until it has, so that
// capture does not start over on a missing sink.
#include "audio/audio.h"
#include "display/display_device_service.h"

namespace display_device {
namespace {
constexpr std::chrono::milliseconds release_retry_interval{2000};
}

brindlow_audio_context_t::brindlow_audio_context_t(get_ref_fn_t get_ref,
                                                   sink_available_fn_t sink_available)
    : get_ref_{get_ref ? std::move(get_ref) : get_ref_fn_t{audio::get_audio_ctx_ref}},
      sink_available_{sink_available ? std::move(sink_available)
                                     : sink_available_fn_t{audio::is_audio_ctx_sink_available}},
      scheduler_{std::make_unique<RetryScheduler<std::optional<audio_context_t>>>(
          std::make_unique<std::optional<audio_context_t>>())} {}

bool brindlow_audio_context_t::capture() {
  scheduler_->run_locked([this](std::optional<audio_context_t>& context) {
    context.reset();
    context.emplace();
    context->reference = get_ref_();
  });
  // An empty reference still counts: there is then simply nothing to hold on to.
  return true;
}

bool brindlow_audio_context_t::isCaptured() const {
  return scheduler_->run_locked([](std::optional<audio_context_t>& context) {
    return context.has_value() && !context->released;
  });
}

void brindlow_audio_context_t::release() {
  scheduler_->schedule(
      [this](std::optional<audio_context_t>& context, SchedulerStopToken& stop) {
        if (context) {
          context->released = true;
          // With an empty reference there is no context to ask about its sink.
          if (context->reference && !sink_available_(*context->reference) &&
              context->retries_left > 0) {
            --context->retries_left;
            return;
          }
        }
        context.reset();
        stop.requestStop();
      },
      {{release_retry_interval}, SchedulerOptions::Execution::run_now});
}

} // namespace display_device
