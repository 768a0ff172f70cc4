#include "gs_session/control.h"

namespace gs_session::control {

ControlStream ControlStream::initialize(const ControlSettings& settings,
                                        std::shared_ptr<listener::Callbacks> callbacks,
                                        std::shared_ptr<tallowfen::TallowfenSession> session) {
  auto shared = std::make_shared<Shared>();
  shared->settings = settings;
  shared->callbacks = std::move(callbacks);
  shared->session = std::move(session);
  return ControlStream{std::move(shared)};
}

std::int32_t ControlStream::start() {
  return 0;
}

void ControlStream::stop() {}

void ControlStream::abort_start() {}

} // namespace gs_session::control
