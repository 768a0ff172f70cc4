#pragma once
// Panels: borderless windows that float over every screen, for a program without windows
// of its own. Make one with std::make_shared (a subclass may override canBecomeKeyWindow and
// canBecomeMainWindow) and check windowNumber(): 0 when no window could be made.
//
// On the stand-in a panel is an override-redirect X window on the server named by DISPLAY,
// made, changed and read on the main thread only (the X work runs there, and so do the
// content view's event handlers). Without a compositing manager an X window is not blended
// with what lies beneath, so the panel's shape is what its view's layer paints (every pixel
// with some alpha); a panel that ignores mouse events has an empty input shape, so clicks
// go through to the windows beneath. The panel repaints from its content view's layer after
// every CATransaction commit. A panel's windowNumber is its X window id, which the capture
// stand-in lists as a shareable window of this process.

#include <AppKit/NSEvent.h>
#include <AppKit/NSView.h>
#include <CoreGraphics/CGColor.h>

#include <cstdint>
#include <memory>

using NSWindowStyleMask = std::uint64_t;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskNonactivatingPanel = 1ull << 7;

enum NSBackingStoreType : std::uint32_t { NSBackingStoreBuffered = 2 };

using NSWindowCollectionBehavior = std::uint64_t;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorCanJoinAllSpaces = 1ull << 0;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorStationary = 1ull << 4;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorIgnoresCycle = 1ull << 6;
inline constexpr NSWindowCollectionBehavior NSWindowCollectionBehaviorFullScreenAuxiliary = 1ull << 8;

enum NSWindowSharingType : std::uint32_t { NSWindowSharingNone = 0, NSWindowSharingReadOnly = 1 };

using NSWindowLevel = std::int64_t;
inline constexpr NSWindowLevel NSFloatingWindowLevel = 3;
inline constexpr NSWindowLevel NSScreenSaverWindowLevel = 1000;

class NSPanel : public std::enable_shared_from_this<NSPanel> {
public:
  // The rectangle in screen points, origin at the bottom left of the first screen.
  NSPanel(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer);
  virtual ~NSPanel();
  NSPanel(const NSPanel&) = delete;
  NSPanel& operator=(const NSPanel&) = delete;

  virtual bool canBecomeKeyWindow() const { return false; }
  virtual bool canBecomeMainWindow() const { return false; }

  // The X window id; 0 when the panel could not be made (or is closed).
  std::int64_t windowNumber() const;
  NSRect frame() const { return m_frame; }
  NSWindowStyleMask styleMask() const { return m_style; }
  double backingScaleFactor() const { return 1.0; }

  void setCollectionBehavior(NSWindowCollectionBehavior behavior) { m_behavior = behavior; }
  NSWindowCollectionBehavior collectionBehavior() const { return m_behavior; }
  void setIgnoresMouseEvents(bool ignores);
  bool ignoresMouseEvents() const { return m_ignores_mouse; }
  void setOpaque(bool opaque) { m_opaque = opaque; }
  bool isOpaque() const { return m_opaque; }
  void setBackgroundColor(CGColorRef color) { m_background = std::move(color); }
  void setHasShadow(bool shadow) { m_shadow = shadow; }
  bool hasShadow() const { return m_shadow; }
  void setSharingType(NSWindowSharingType sharing) { m_sharing = sharing; }
  NSWindowSharingType sharingType() const { return m_sharing; }
  void setReleasedWhenClosed(bool released) { m_released_when_closed = released; }
  void setHidesOnDeactivate(bool hides) { m_hides_on_deactivate = hides; }
  void setFloatingPanel(bool floating) { m_floating = floating; }
  void setBecomesKeyOnlyIfNeeded(bool only) { m_key_only_if_needed = only; }
  void setLevel(NSWindowLevel level) { m_level = level; }
  NSWindowLevel level() const { return m_level; }

  void setContentView(std::shared_ptr<NSView> view);
  const std::shared_ptr<NSView>& contentView() const { return m_view; }

  // Shows the panel above every other window.
  void orderFrontRegardless();
  void orderOut();
  bool isVisible() const { return m_visible; }
  // Takes the keyboard when canBecomeKeyWindow says so.
  void makeKeyWindow();
  bool isKeyWindow() const;
  bool makeFirstResponder(const std::shared_ptr<NSView>& view);
  std::shared_ptr<NSView> firstResponder() const { return m_first_responder.lock(); }
  void invalidateCursorRectsForView(const std::shared_ptr<NSView>& view);
  // Takes the window down for good.
  void close();

  // Paints the content view's layer now (the panel also does after every commit).
  void display();
  // The X cursor the panel shows now.
  NSView::cursor_e macsim_cursor() const { return m_cursor; }

  struct impl_t;

private:
  friend struct impl_t;
  NSRect m_frame;
  NSWindowStyleMask m_style;
  NSWindowCollectionBehavior m_behavior = 0;
  bool m_ignores_mouse = false;
  bool m_opaque = true;
  CGColorRef m_background;
  bool m_shadow = true;
  NSWindowSharingType m_sharing = NSWindowSharingReadOnly;
  bool m_released_when_closed = true;
  bool m_hides_on_deactivate = true;
  bool m_floating = false;
  bool m_key_only_if_needed = false;
  NSWindowLevel m_level = 0;
  bool m_visible = false;
  NSView::cursor_e m_cursor = NSView::cursor_e::arrow;
  std::shared_ptr<NSView> m_view;
  std::weak_ptr<NSView> m_first_responder;
  std::unique_ptr<impl_t> m_impl;
};
