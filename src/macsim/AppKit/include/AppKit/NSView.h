#pragma once
// Views: a rectangle of a window that draws through its layer and takes the window's mouse
// and key events. A view made for a window of the window shell only carries that window
// (NSWindow.h); a panel's content view (NSPanel.h) is layer-backed: the panel repaints
// from the view's layer after every transaction commit.
//
// Views form a tree: a subview's frame is in its superview's space, and the subviews lie
// back to front. A layer-backed subview of a layer-backed view has its layer in the
// superview's layer, in the same order. Nothing here is locked: a tree belongs to one thread.
//
// A shell window's content view knows its window (macsim_windowID); the layers of the views in
// its tree are told when they join or leave it (CALayer::macsim_movedToWindow), so that a
// layer that shows itself, such as a video layer, knows where.

#include <AppKit/NSEvent.h>
#include <QuartzCore/CALayer.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using NSRect = CGRect;

// How a view follows its superview's size (the layer's mask values).
enum : unsigned {
  NSViewNotSizable = 0,
  NSViewWidthSizable = 2,
  NSViewHeightSizable = 16,
};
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
  // Moves and sizes the view and its layer; subviews that follow their superview's size grow
  // and shrink by as much.
  void setFrame(NSRect frame) {
    const CGSize old = m_frame.size;
    m_frame = frame;
    place_layer();
    for (const auto& view : m_subviews) {
      NSRect f = view->m_frame;
      if (view->m_autoresizing & NSViewWidthSizable) f.size.width = std::max(0.0, f.size.width + frame.size.width - old.width);
      if (view->m_autoresizing & NSViewHeightSizable) f.size.height = std::max(0.0, f.size.height + frame.size.height - old.height);
      if (!same(f, view->m_frame)) view->setFrame(f);
    }
  }
  unsigned autoresizingMask() const { return m_autoresizing; }
  void setAutoresizingMask(unsigned mask) { m_autoresizing = mask; }
  bool isHidden() const { return m_hidden; }
  // A hidden view and its subviews are not drawn and take no clicks.
  void setHidden(bool hidden) {
    m_hidden = hidden;
    if (m_layer) m_layer->setHidden(hidden);
  }

  // A layer-backed view's layer covers its bounds; a flipped view's layer is
  // geometry-flipped, so its sublayers count from the top left.
  void setWantsLayer(bool wants) {
    if (wants && !m_layer) setLayer(CALayer::layer());
  }
  bool wantsLayer() const { return m_layer != nullptr; }
  const std::shared_ptr<CALayer>& layer() const { return m_layer; }
  // Backs the view with this layer (it takes the view's bounds and flip).
  void setLayer(std::shared_ptr<CALayer> layer) {
    if (m_layer) {
      if (macsim_windowID() != 0) m_layer->macsim_movedToWindow(0);
      m_layer->removeFromSuperlayer();
    }
    m_layer = std::move(layer);
    if (!m_layer) return;
    m_layer->setGeometryFlipped(isFlipped());
    m_layer->setHidden(m_hidden);
    place_layer();
    auto parent = m_superview.lock();
    if (parent && parent->m_layer) parent->restack_layers();
    if (const auto id = macsim_windowID()) m_layer->macsim_movedToWindow(id);
  }

  // Null for a view outside any tree (or whose superview is gone).
  std::shared_ptr<NSView> superview() const { return m_superview.lock(); }
  // Back to front.
  const std::vector<std::shared_ptr<NSView>>& subviews() const { return m_subviews; }
  // Puts the view in front of the others; a view in another tree, or already here, is moved.
  void addSubview(const std::shared_ptr<NSView>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->m_superview = weak_from_this();
    m_subviews.push_back(view);
    if (m_layer && view->m_layer) {
      m_layer->addSublayer(view->m_layer);
      view->place_layer();
    }
    if (const auto id = macsim_windowID()) view->tell_layers(id);
  }
  void removeFromSuperview() {
    auto parent = m_superview.lock();
    if (parent && parent->macsim_windowID() != 0) tell_layers(0);
    m_superview.reset();
    if (m_layer && m_layer->superlayer() && parent && m_layer->superlayer() == parent->m_layer) {
      m_layer->removeFromSuperlayer();
    }
    if (!parent) return;
    auto& list = parent->m_subviews;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
               list.end());
  }

  // The frontmost view under a point of this view's superview's space (its own frame's
  // space), searching the shown subviews first: null when neither a subview nor this view
  // takes the hit. It asks hitTest of each view it passes.
  std::shared_ptr<NSView> macsim_hitView(NSPoint point) {
    if (m_hidden || !contains(m_frame, point)) return nullptr;
    // The subviews' frames are in this view's own space, flipped when it is.
    const double y = point.y - m_frame.origin.y;
    const NSPoint local{point.x - m_frame.origin.x, isFlipped() ? m_frame.size.height - y : y};
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
      if (auto hit = (*it)->macsim_hitView(local)) return hit;
    }
    return hitTest(local) ? shared_from_this() : nullptr;
  }

  // Window points (origin at the bottom left) into the view's own.
  NSPoint convertPointFromWindow(NSPoint point) const {
    return isFlipped() ? NSPoint{point.x, m_frame.size.height - point.y} : point;
  }

  // The GL worker id of the shell window whose view tree this view is in; 0 for none.
  std::uint32_t macsim_windowID() const {
    const NSView* view = this;
    for (auto up = view->m_superview.lock(); up; up = up->m_superview.lock()) view = up.get();
    return view->m_window_id;
  }
  // Makes the view the content view of the shell window with that id (its maker calls it).
  void macsim_setContentOfWindow(std::uint32_t id) {
    m_window_id = id;
    tell_layers(macsim_windowID());
  }

  virtual bool isFlipped() const { return false; }
  virtual bool acceptsFirstMouse(const NSEvent*) const { return false; }
  virtual bool acceptsFirstResponder() const { return false; }
  // Whether a point lands on this view (in the view's own space; a content view's is the
  // window's); a view that takes no hits lets the click through to what lies below.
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
  static bool same(NSRect a, NSRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
  }
  static bool contains(NSRect r, NSPoint p) {
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.size.width &&
           p.y < r.origin.y + r.size.height;
  }
  // The layer covers the view: at the frame in a layer-backed superview, else at the bounds.
  void place_layer() {
    if (!m_layer) return;
    auto parent = m_superview.lock();
    m_layer->setFrame(parent && parent->m_layer ? m_frame : bounds());
  }
  void tell_layers(std::uint32_t window_id) {
    if (m_layer) m_layer->macsim_movedToWindow(window_id);
    for (const auto& view : m_subviews) view->tell_layers(window_id);
  }
  // The subviews' layers in the subviews' order, in front of this layer's other sublayers.
  void restack_layers() {
    for (const auto& view : m_subviews) {
      if (view->m_layer) m_layer->addSublayer(view->m_layer);
    }
  }

  std::shared_ptr<NSWindow> m_window;
  std::uint32_t m_window_id = 0;
  NSRect m_frame{};
  unsigned m_autoresizing = NSViewNotSizable;
  bool m_hidden = false;
  std::weak_ptr<NSView> m_superview;
  std::vector<std::shared_ptr<NSView>> m_subviews;
  std::shared_ptr<CALayer> m_layer;
  std::vector<cursor_rect_t> m_cursor_rects;
};
