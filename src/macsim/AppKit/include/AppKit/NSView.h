#pragma once
// Views: a rectangle of a window that draws through its layer and takes the window's mouse
// and key events. A view made for a window of the window shell only carries that window
// (NSWindow.h); a panel's content view (NSPanel.h) is layer-backed: the panel repaints
// from the view's layer after every transaction commit.

#include <AppKit/NSEvent.h>
#include <QuartzCore/CALayer.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <memory>
#include <string>
#include <vector>

using NSRect = CGRect;
class NSWindow;
class NSPanel;

class NSView : public std::enable_shared_from_this<NSView> {
public:
  explicit NSView(std::shared_ptr<NSWindow> window) : m_window(std::move(window)) {}
  explicit NSView(NSRect frame) : m_frame(frame) {}
  virtual ~NSView() = default;
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;

  // The shell window the view was made for (null for a panel's view).
  const std::shared_ptr<NSWindow>& window() const { return m_window; }

  NSRect frame() const { return m_frame; }
  NSRect bounds() const { return NSRect{{0, 0}, m_frame.size}; }

  // A layer-backed view's layer covers its bounds; a flipped view's layer is
  // geometry-flipped, so its sublayers count from the top left.
  void setWantsLayer(bool wants) {
    if (wants && !m_layer) {
      m_layer = CALayer::layer();
      m_layer->setFrame(bounds());
      m_layer->setGeometryFlipped(isFlipped());
    }
  }
  bool wantsLayer() const { return m_layer != nullptr; }
  const std::shared_ptr<CALayer>& layer() const { return m_layer; }

  // Window points (origin at the bottom left) into the view's own.
  NSPoint convertPointFromWindow(NSPoint point) const {
    return isFlipped() ? NSPoint{point.x, m_frame.size.height - point.y} : point;
  }

  virtual bool isFlipped() const { return false; }
  virtual bool acceptsFirstMouse(const NSEvent*) const { return false; }
  virtual bool acceptsFirstResponder() const { return false; }
  // Whether a point (window points) lands on this view; a view that takes no hits lets the
  // click through.
  virtual bool hitTest(NSPoint) const { return true; }
  virtual void mouseDown(const NSEvent&) {}
  virtual void mouseDragged(const NSEvent&) {}
  virtual void mouseUp(const NSEvent&) {}
  virtual void keyDown(const NSEvent&) {}
  // Called when the panel rebuilds its cursor rectangles; the view adds them here.
  virtual void resetCursorRects() {}

  // The cursors the stand-in's panels show: the arrow and the crosshair.
  enum class cursor_e { arrow, crosshair };
  void addCursorRect(NSRect rect, cursor_e cursor) { m_cursor_rects.push_back({rect, cursor}); }
  struct cursor_rect_t {
    NSRect rect;
    cursor_e cursor;
  };
  // Rebuilds the rectangles (the panel calls it).
  std::vector<cursor_rect_t> macsim_cursorRects() {
    m_cursor_rects.clear();
    resetCursorRects();
    return m_cursor_rects;
  }

private:
  std::shared_ptr<NSWindow> m_window;
  NSRect m_frame{};
  std::shared_ptr<CALayer> m_layer;
  std::vector<cursor_rect_t> m_cursor_rects;
};
