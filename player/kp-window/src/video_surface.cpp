#include "kp_window/video_surface.h"

namespace kestrove_player::window {

void VideoSurface::set_proxy(std::optional<macsim::shell::Proxy> proxy) {
  const std::lock_guard lock(proxy_mutex_);
  proxy_ = std::move(proxy);
}

bool VideoSurface::post(UiEvent event) {
  const std::lock_guard lock(proxy_mutex_);
  if (!proxy_) return false;
  return proxy_->send(std::make_unique<UiPayload>(std::move(event)));
}

std::optional<Screen> VideoSurface::screen(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(state_mutex_);
  state_cv_.wait_for(lock, timeout, [&] { return state_.screen || state_.failed; });
  return state_.screen;
}

std::shared_ptr<CAMetalLayer> VideoSurface::target(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(state_mutex_);
  state_cv_.wait_for(lock, timeout, [&] { return state_.layer || state_.failed; });
  return state_.layer;
}

void VideoSurface::set_listener(std::optional<Listener> listener) {
  const std::lock_guard lock(listener_mutex_);
  listener_ = listener ? std::make_shared<Listener>(std::move(*listener)) : nullptr;
}

void VideoSurface::changed(const SurfaceChange& change) {
  std::shared_ptr<Listener> listener;
  {
    const std::lock_guard lock(listener_mutex_);
    listener = listener_;
  }
  // Called without the lock, so a listener may replace itself.
  if (listener) (*listener)(change);
}

void VideoSurface::stop_input(std::chrono::nanoseconds timeout) {
  auto ack = std::make_shared<Ack>();
  if (post(ui_event::StopInput{ack})) ack->wait(timeout);
}

} // namespace kestrove_player::window
