#include "kp_cursor/cursor_win.h"

#include <AppKit/NSWindow.h>
#include <CoreGraphics/CGEventPost.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kp_coach/client.h"
#include "kp_input/platform/macos/pointer.h"

namespace kestrove_player::input {

namespace {

std::atomic<std::uint64_t> g_made{0};

bool debug() { return std::getenv("KESTROVE_PLAYER_DEBUG") != nullptr; }

} // namespace

host_cursor::Region fit_region(double w, double h, double fw, double fh) {
  if (!(fw > 0) || !(fh > 0)) return {0, 0, w, h};
  const double g = std::ceil(w * fh / fw);
  if (h < g) {
    const double width = std::ceil(h * fw / fh);
    return {std::floor((w - width) / 2), 0, width, h};
  }
  return {0, std::floor((h - g) / 2), w, g};
}

std::pair<double, double> CursorWin::points() const {
  const auto [pw, ph] = window_.inner_size();
  const double scale = window_.scale_factor();
  return {std::round(pw / scale), std::round(ph / scale)};
}

bool CursorWin::coach_owns_mouse() { return state_.coach != nullptr && state_.coach->owns_mouse(); }

void CursorWin::coach_cursor() {
  if (os_.current() || os_.rects_disabled()) os_.set(nullptr);
  const bool draw = state_.coach != nullptr && state_.coach->tool() == kp_coach::client::tool::draw;
  if (auto icon = draw ? NSCursor::crosshairCursor() : NSCursor::arrowCursor()) icon->set();
  if (state_.coach_icon_set) *state_.coach_icon_set = draw;
}

host_cursor::Region CursorWin::video_region() {
  const auto [w, h] = points();
  return fit_region(w, h, frame_width_, frame_height_);
}

double CursorWin::backing_scale() {
  const double pixels = window_.inner_size().first;
  const double pts = points().first;
  if (!(pts > 0)) return 1;
  const double s = std::round(pixels / pts);
  return s > 1 ? s : 1;
}

std::optional<std::shared_ptr<NSCursor>> CursorWin::create_cursor(const cursor::Scaled& one,
                                                                  const cursor::Scaled& high) {
  const NSSize size{double(one.width), double(one.height)};
  auto image = NSImage::initWithSize(size);
  auto first = os_cursor::representation(one.pixels, one.width, one.height, size);
  if (!first) return std::nullopt;
  image->addRepresentation(first);
  if (high.width != one.width) {
    auto second = os_cursor::representation(high.pixels, high.width, high.height, size);
    if (!second) return std::nullopt;
    image->addRepresentation(second);
  }
  auto made = NSCursor::initWithImage(image, NSPoint{double(one.hotspot_x), double(one.hotspot_y)});
  if (!made) return std::nullopt;
  const std::uint64_t count = ++g_made;
  if (debug()) {
    std::fprintf(stderr, "cursor: made #%llu %ux%u pt (pixels %ux%u), hotspot %u,%u\n",
                 static_cast<unsigned long long>(count), one.width, one.height, high.width, high.height,
                 one.hotspot_x, one.hotspot_y);
    std::fflush(stderr);
  }
  return made;
}

void CursorWin::set_cursor(const std::optional<std::shared_ptr<NSCursor>>& native) {
  os_.set(native ? *native : nullptr);
}

void CursorWin::restore_default_icon() {
  if (state_.coach_icon_set == nullptr || !*state_.coach_icon_set) return;
  if (auto arrow = NSCursor::arrowCursor()) arrow->set();
  *state_.coach_icon_set = false;
}

void CursorWin::show_system_cursor() {
  if (state_.pointer != nullptr && state_.pointer->cursor_hidden()) state_.pointer->show_cursor(true);
}

void CursorWin::hide_system_cursor() {
  if (state_.pointer != nullptr && !state_.pointer->cursor_hidden()) state_.pointer->show_cursor(false);
}

void CursorWin::warp_mouse_in_window(double x, double y) {
  const bool scripted =
      std::getenv("KESTROVE_PLAYER_TEST_INPUT") != nullptr || std::getenv("KESTROVE_PLAYER_TEST_NO_WARP") != nullptr;
  if (!scripted) {
    const auto ns = NSWindow::macsim_windowWithNativeHandle(window_.native_handle());
    const auto screens = NSScreen::screens();
    if (!ns || screens.empty()) {
      std::fputs("kestrove-player: warping the pointer failed: the window is gone\n", stderr);
      std::fflush(stderr);
      return;
    }
    // Warps count from the top left of the first screen.
    const NSRect content = ns->contentRectForFrameRect(ns->frame());
    const double top = screens.front().frame().size.height - (content.origin.y + content.size.height);
    const CGError result = CGWarpMouseCursorPosition(CGPoint{content.origin.x + x, top + y});
    if (result != kCGErrorSuccess) {
      std::fprintf(stderr, "kestrove-player: warping the pointer failed: CGError %d\n", static_cast<int>(result));
      std::fflush(stderr);
      return;
    }
  }
  if (state_.warped) state_.warped(x, y);
  if (debug()) {
    std::fprintf(stderr, "cursor: warp to %g,%g%s\n", x, y, scripted ? " (scripted input: not moved)" : "");
    std::fflush(stderr);
  }
}

} // namespace kestrove_player::input
