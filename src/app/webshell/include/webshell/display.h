#pragma once
// The displays as the window system describes them, and the geometry of a window in the
// displays' physical pixels: where the app puts small windows of its own and drags them.

#include "webshell/app.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace webshell {

// One display: its name (the output's name, when the window system gives one), its work area
// (the part that panels and docks leave free) in physical pixels, and its scale factor.
struct Display {
  std::optional<std::string> name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
  bool operator==(const Display&) const = default;
};

// A window's outer position and size in physical pixels.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Frame&) const = default;
};

// None when the window system cannot be asked.
std::optional<std::vector<Display>> displays(const App& app);
// None when the window system names no primary display.
std::optional<Display> primary_display(const App& app);
// The display that holds most of the window; none when the window is gone.
std::optional<Display> display_of(const App& app, const Window& window);

// None when the window is gone.
std::optional<Frame> window_frame(const App& app, const Window& window);
// Sizes, then moves the window; empty, or the error.
std::string set_window_frame(const App& app, const Window& window, Frame frame);

} // namespace webshell
