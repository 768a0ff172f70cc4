#include "kp_input/platform/macos/pointer.h"

#include <AppKit/NSCursor.h>
#include <AppKit/NSWindow.h>
#include <CoreGraphics/CGEventPost.h>
#include <CoreGraphics/CGRemoteOperation.h>
#include <CoreGraphics/CGSHotKeys.h>

#include <cmath>
#include <string>

namespace kp_input::platform::macos::pointer {

MacPointer::MacPointer(std::shared_ptr<NSView> view, handler::Logger logger)
    : view_{std::move(view)}, logger_{std::move(logger)} {}

MacPointer::~MacPointer() { release(); }

void MacPointer::log_warn(std::string_view line) const {
  if (logger_) {
    logger_(handler::Level::Warn, log_target, line);
  }
}

bool MacPointer::set_relative_mouse_mode(bool on) {
  if (on) {
    // The cursor waits at the middle of the content, in the flipped coordinates warps use.
    const auto& window = view_->window();
    const NSRect content = window->contentRectForFrameRect(window->frame());
    const auto screens = NSScreen::screens();
    const double screen_height = screens.empty() ? 0 : screens.front().frame().size.height;
    CGWarpMouseCursorPosition(
        CGPoint{std::floor(content.origin.x + content.size.width / 2),
                std::floor(screen_height - (content.origin.y + content.size.height / 2))});
  }
  const CGError result = CGAssociateMouseAndMouseCursorPosition(!on);
  if (result != kCGErrorSuccess) {
    log_warn("CGAssociateMouseAndMouseCursorPosition() failed: " + std::to_string(result));
    return false;
  }
  if (on) {
    NSCursor::hide();
  } else {
    NSCursor::unhide();
  }
  relative_ = on;
  return true;
}

void MacPointer::show_cursor(bool show) {
  if (show == !cursor_hidden_) {
    return;
  }
  if (show) {
    NSCursor::unhide();
  } else {
    NSCursor::hide();
  }
  cursor_hidden_ = !show;
}

void MacPointer::set_mouse_rect(const std::optional<mouse::VideoRect>& rect) {
  const auto& window = view_->window();
  if (!window->respondsToSelector("setMouseConfinementRect:")) {
    return;
  }
  if (rect && rect->width > 0 && rect->height > 0) {
    const double height = window->contentLayoutRect().size.height;
    window->setMouseConfinementRect(NSRect{{double(rect->x), height - rect->y - rect->height},
                                           {double(rect->width), double(rect->height)}});
  } else {
    window->setMouseConfinementRect(NSRect{});
  }
}

std::pair<std::int32_t, std::int32_t> MacPointer::global_mouse_in_window() const {
  const auto& window = view_->window();
  const NSRect content = window->contentRectForFrameRect(window->frame());
  const NSPoint at = NSEvent::mouseLocation();
  return {std::int32_t(std::floor(at.x - content.origin.x)),
          std::int32_t(std::floor(content.origin.y + content.size.height - at.y))};
}

void MacPointer::set_hot_keys_disabled(bool disabled) {
  if (disabled == hot_keys_disabled_) {
    return;
  }
  CGSSetGlobalHotKeyOperatingMode(_CGSDefaultConnection(),
                                  disabled ? kCGSGlobalHotKeyDisable : kCGSGlobalHotKeyEnable);
  hot_keys_disabled_ = disabled;
}

void MacPointer::release() {
  if (relative_) {
    set_relative_mouse_mode(false);
  }
  show_cursor(true);
  set_mouse_rect(std::nullopt);
  set_hot_keys_disabled(false);
}

} // namespace kp_input::platform::macos::pointer
