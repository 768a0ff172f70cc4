#pragma once
// A window of the shell without a window system, for the rules that need only its size, scale
// and full-screen state; what was posted to it is kept.

#include <WindowShell/WindowShell.h>

#include <optional>
#include <variant>
#include <vector>

namespace kp_window_tests {

class FakeWindow final : public macsim::shell::Window {
public:
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return "Fake"; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {width, height}; }
  double scale_factor() const override { return scale; }
  bool is_fullscreen() const override { return fullscreen; }
  void set_borderless_fullscreen(bool on) override { fullscreen = on; }
  macsim::shell::DisplayInfo current_display() const override { return {}; }
  std::uint32_t display_count() const override { return 1; }
  bool is_minimized() const override { return minimized; }
  void minimize() override {
    minimized = true;
    ++minimize_calls;
  }
  bool post(const macsim::shell::SyntheticMouse& m) override {
    posted.emplace_back(m);
    return true;
  }
  bool post(const macsim::shell::SyntheticKey& k) override {
    posted.emplace_back(k);
    return true;
  }
  std::optional<std::pair<double, double>> pointer_over() const override { return pointer; }
  void* native_handle() const override { return nullptr; }

  std::uint32_t width = 1000, height = 600;
  double scale = 1.0;
  bool fullscreen = false, minimized = false;
  std::optional<std::pair<double, double>> pointer; // over the window when set
  int minimize_calls = 0;
  std::vector<std::variant<macsim::shell::SyntheticMouse, macsim::shell::SyntheticKey>> posted;
};

} // namespace kp_window_tests
