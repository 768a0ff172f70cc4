#pragma once
// Windows, their content view, the screens and the pointer's location as AppKit gives them to
// a window's pointer code: frames in screen points with the origin at the bottom left of the
// first screen, and the window's mouse confinement rectangle.
//
// The stand-in's windows are the SDL windows of the Metal stand-in's GL worker (the window
// shell's native handles); every call runs on that worker, which owns SDL video. A frame is
// the window's client area (the window manager's decoration lies outside it). The
// confinement rectangle becomes SDL's window mouse rectangle, which holds the pointer while
// the window has the focus.
//
// A window's content view covers its content area; the stand-in makes it when it makes the
// window object (one object per call of the maker, each with a view of its own), and its
// layer-backed subviews keep their layer tree for the caller to read.

#include <AppKit/NSEvent.h>
#include <AppKit/NSScreen.h>
#include <AppKit/NSView.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

using NSPoint = CGPoint;
using NSSize = CGSize;
using NSRect = CGRect;

class NSWindow : public std::enable_shared_from_this<NSWindow> {
public:
  // The window behind a shell window's native handle; empty for a null handle or when no
  // window system is running.
  static std::shared_ptr<NSWindow> macsim_windowWithNativeHandle(void* native_window);

  // A window on no screen with a content view of the size (for code that only builds views;
  // its frame is zero).
  static std::shared_ptr<NSWindow> macsim_windowWithContentSize(NSSize size);

  // Null only when it was set to null.
  const std::shared_ptr<NSView>& contentView() const { return m_content_view; }
  void setContentView(std::shared_ptr<NSView> view) { m_content_view = std::move(view); }

  // Screen points, origin at the bottom left of the first screen. Zero once the window is gone.
  NSRect frame() const;
  // The screen that holds the largest part of the window, numbered by the display system's
  // active display of the same bounds (kCGNullDirectDisplay when none has them); none while the
  // window lies on no screen (or is gone).
  std::optional<NSScreen> screen() const;
  NSRect contentRectForFrameRect(NSRect frame) const { return frame; }
  // The content area in window points, origin at the bottom left.
  NSRect contentLayoutRect() const;
  bool respondsToSelector(std::string_view selector) const;
  // Window points, origin at the bottom left; an empty rectangle lets the pointer go.
  void setMouseConfinementRect(NSRect rect);

  // What the window system holds now, top-left origin in window points; none when free.
  std::optional<NSRect> macsim_mouseRect() const;
  std::uint32_t macsim_windowID() const { return m_id; }

private:
  explicit NSWindow(std::uint32_t id) : m_id(id) {}
  std::uint32_t m_id;
  std::shared_ptr<NSView> m_content_view;
};
