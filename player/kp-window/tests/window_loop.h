#pragma once
// A player window's ground in a test: a private X server as the default display, the wait for
// the GL workers before that server stops, and an event loop with a video surface posting to it.

#include <Metal/macsim_gl_worker.h>
#include <WindowShell/WindowShell.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kp_window/video_surface.h"
#include "x_session.h"

namespace kp_window_tests {

class window_loop_t {
public:
  explicit window_loop_t(const tf::testsupport::x_session_t::options_t& options = {.window_manager = false})
      : x(options) {
    if (!x.ok()) return;
    x.use_as_default();
    auto created = macsim::shell::EventLoop::create();
    if (auto* loop = std::get_if<std::unique_ptr<macsim::shell::EventLoop>>(&created)) {
      loop_ = std::move(*loop);
      surface->set_proxy(loop_->proxy());
    } else {
      error_ = std::get<std::string>(created);
    }
  }
  // The surface lets go of the loop and of the window's layer before either goes.
  ~window_loop_t() {
    surface->set_proxy(std::nullopt);
    surface->with_state([](kestrove_player::window::VideoSurface::State& s) { s.layer.reset(); });
  }
  window_loop_t(const window_loop_t&) = delete;
  window_loop_t& operator=(const window_loop_t&) = delete;

  bool ok() const { return loop_ != nullptr; }
  const std::string& error() const { return x.ok() ? error_ : x.error(); }
  macsim::shell::EventLoop& loop() { return *loop_; }

  // Declared in the order they are torn down backwards: the surface and loop go before the
  // workers are waited for, and those before the X server stops.
  tf::testsupport::x_session_t x;

private:
  const macsim::mtl::workers_ended_guard_t workers_ended_;
  std::unique_ptr<macsim::shell::EventLoop> loop_;
  std::string error_;

public:
  std::shared_ptr<kestrove_player::window::VideoSurface> surface = kestrove_player::window::VideoSurface::create();
};

} // namespace kp_window_tests
