#pragma once
// The native cursor set on the window, and the bitmaps a native cursor is made of. Main
// thread only.

#include <cstdint>
#include <memory>
#include <span>

#include <AppKit/NSCursor.h>
#include <AppKit/NSImage.h>

namespace kestrove_player::input::os_cursor {

class Os {
public:
  // A cursor is set and kept; nothing puts the arrow back.
  void set(std::shared_ptr<NSCursor> cursor);
  const std::shared_ptr<NSCursor>& current() const { return current_; }
  bool rects_disabled() const { return rects_disabled_; }

private:
  std::shared_ptr<NSCursor> current_;
  // The window's cursor rectangles would put the arrow back over our cursor; the stand-in's
  // windows have none, so this only records the state.
  bool rects_disabled_ = false;
};

// An RGBA bitmap (alpha not premultiplied) of the pixels, its size set in points; null when
// it cannot be made.
std::shared_ptr<NSBitmapImageRep> representation(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                 std::uint32_t height, NSSize points);

} // namespace kestrove_player::input::os_cursor
