// Placeholder until audio capture lands: no tap is set up; the system's answer is read
// from the stand-in's permission store ("system_audio"), where the tap's prompt would land.
#include "audio.h"

#include "TCC/permission_store.h"
#include "logging.h"

namespace platf {
bool request_system_audio_permission() {
  TF_LOG(debug) << "audio: placeholder, no system audio tap; answering from the permission store";
  auto state = macsim::tcc::prompt("system_audio");
  return state != macsim::tcc::state_e::denied && state != macsim::tcc::state_e::restricted;
}
} // namespace platf

namespace audio {
namespace {
int start_audio_control(audio_ctx_t&) {
  TF_LOG(debug) << "audio: placeholder, no audio capture context to start";
  return -1;
}
void stop_audio_control(audio_ctx_t&) {}
} // namespace

safe::shared_t<audio_ctx_t>::ptr_t get_audio_ctx_ref() {
  static auto context = safe::make_shared<audio_ctx_t>(start_audio_control, stop_audio_control);
  return context.ref();
}

bool is_audio_ctx_sink_available(const audio_ctx_t& ctx) {
  // Without an audio control there is no sink to find.
  return ctx.has_control && !ctx.sink.empty();
}
} // namespace audio
