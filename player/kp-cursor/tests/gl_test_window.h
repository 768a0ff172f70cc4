#pragma once
// One window of the GL worker, as the window shell would hand it over: a real X window for
// tests of what the player does to the window (its cursor, the pointer).

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>
#include <WindowShell/WindowShell.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kp_cursor_tests {

class GlTestWindow final : public macsim::shell::Window {
public:
  GlTestWindow(std::shared_ptr<macsim::mtl::worker_t> worker, std::string title, int w, int h)
      : worker_(std::move(worker)), title_(std::move(title)) {
    worker_->run([&] {
      window_ = worker_->create_window(title_, w, h);
      x11_ = worker_->x11_window(window_);
    });
  }
  ~GlTestWindow() override {
    worker_->run([&] { worker_->destroy_window(window_); });
  }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return title_; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    int w = 0, h = 0;
    worker_->run([&] { worker_->window_size(window_, &w, &h); });
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  double scale_factor() const override { return 1; }
  bool is_fullscreen() const override { return false; }
  void set_borderless_fullscreen(bool) override {}
  macsim::shell::DisplayInfo current_display() const override { return {}; }
  std::uint32_t display_count() const override { return 1; }
  bool is_minimized() const override { return false; }
  void minimize() override {}
  std::optional<std::pair<double, double>> pointer_over() const override { return std::nullopt; }
  bool post(const macsim::shell::SyntheticMouse&) override { return false; }
  bool post(const macsim::shell::SyntheticKey&) override { return false; }
  void* native_handle() const override { return window_; }
  std::uint64_t x11() const { return x11_; }
  // Lets SDL take in what the X server told the window, on the worker's thread.
  void pump() const {
    worker_->run([] { SDL_PumpEvents(); });
  }

private:
  std::shared_ptr<macsim::mtl::worker_t> worker_;
  std::string title_;
  void* window_ = nullptr;
  std::uint64_t x11_ = 0;
};

} // namespace kp_cursor_tests
