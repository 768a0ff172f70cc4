#include "gs_session/input.h"

namespace gs_session::input {

void InputStreamRunner::stop() {
  if (stream_) {
    stream_->stop();
  }
}

std::shared_ptr<gs_input::stream::InputStream>
initialize_input_stream(const InputSettings& settings) {
  return std::make_shared<gs_input::stream::InputStream>(settings.version.parts,
                                                         settings.host_feature_flags);
}

CodeResult<InputStreamRunner> start_input_stream(
    const InputSettings& settings, std::shared_ptr<gs_input::stream::InputStream> stream,
    std::shared_ptr<control::Shared> control, std::shared_ptr<listener::Callbacks> callbacks) {
  (void)settings;
  (void)control;
  (void)callbacks;
  stream->start();
  return InputStreamRunner{std::move(stream)};
}

} // namespace gs_session::input
