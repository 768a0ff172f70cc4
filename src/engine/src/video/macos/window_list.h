#pragma once
// The window server's windows as the engine sees them: the window list and its on-screen
// cache, the rules for which windows may be offered for sharing, and the geometry the
// window share, guest input confinement and window capture ask about.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crop_rect.h"

namespace platf {

// Global display coordinates (points; origin at the main display's top left, y down).
struct desktop_rect_t {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// The union of the active displays' bounds; the given display's bounds when the list
// cannot be read.
desktop_rect_t active_desktop_bounds(std::uint32_t display);

namespace macos_window {

using rect_t = desktop_rect_t;

// Every bundle of the product starts with this; the desktop app's own identifier follows.
inline constexpr std::string_view product_bundle_prefix = "dev.tallowfen.";
inline constexpr std::string_view app_bundle_id = "dev.tallowfen.desktop";

struct window_info_t {
  std::uint32_t id = 0;
  std::int32_t layer = 0;
  double alpha = 1.0;
  bool on_screen = false;
  rect_t bounds;
  std::string title;
  std::string app_name;
  std::string bundle_id; // with application details only
  std::string exe;       // with application details only
  std::int32_t pid = 0;
};

// Window-list options the engine reads with.
inline constexpr std::uint32_t option_including_window = 8;
inline constexpr std::uint32_t option_on_screen = 17; // on-screen only, no desktop elements

// Product programs and system furniture are never offered nor reported as existing.
bool is_hidden_app(std::string_view bundle_id, std::string_view exe);
bool is_shareable(const window_info_t& info, std::int32_t own_pid);
crop_rect_t to_virtual(const rect_t& window, const rect_t& desktop);
// The front-most visible window under the point.
std::optional<std::uint32_t> hit_window(const std::vector<window_info_t>& windows, double x,
                                        double y);
// The front-most normal window of usable size.
std::optional<window_info_t> front_window(const std::vector<window_info_t>& windows);
// A pixel size for `points` at `scale`: even, at least 2.
std::int32_t even_pixels(double points, double scale);

// One window with application details; empty for 0 or a window that is gone.
std::optional<window_info_t> find(std::uint32_t id);
rect_t desktop();
// The display under the rectangle's centre, 0 when none.
std::uint32_t display_at(const rect_t& rect);
double backing_scale(const rect_t& rect);
// Start time of the process in microseconds since the epoch, 0 when unknown.
std::uint64_t process_start(std::int32_t pid);

// Front to back, in the given option, with or without application details.
std::vector<window_info_t> read(std::uint32_t option, std::uint32_t relative, bool with_app);
// The on-screen windows, read at most once per 50 ms across all callers.
std::vector<window_info_t> on_screen();

} // namespace macos_window
} // namespace platf
