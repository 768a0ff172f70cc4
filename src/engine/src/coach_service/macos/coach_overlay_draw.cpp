// Draw mode: the panel under the pointer takes the host's strokes, reported in batches of at
// most 32 points, until Escape, 10 seconds without a batch, or the service switches it off.
#include "coach_service/macos/coach_overlay_impl.h"

#include "coach_service/macos/coach_overlay_layers.h"

#include <CoreGraphics/CGEvent.h>
#include <CoreFoundation/CoreFoundation.h>
#include <QuartzCore/CATransaction.h>
#include <dispatch/dispatch.h>

namespace platf {
namespace {

constexpr std::size_t batch_points = 32;
constexpr std::uint16_t escape_key = 53;
const char* const pill_name = "draw-pill";

// Desktop points; the origin when the pointer cannot be read.
CGPoint pointer_location() {
  CGEventRef event = CGEventCreate(nullptr);
  if (event == nullptr) {
    return CGPoint{0, 0};
  }
  const CGPoint p = CGEventGetLocation(event);
  CFRelease(event);
  return p;
}

bool contains(const CGRect& r, CGPoint p) {
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

void remove_pills(CALayer& root) {
  for (const auto& layer : root.sublayers()) {
    if (layer->name() == pill_name) {
      layer->removeFromSuperlayer();
    }
  }
}

} // namespace

void CoachOverlayView::resetCursorRects() {
  if (drawing) {
    addCursorRect(bounds(), cursor_e::crosshair);
  }
}

coach_point_t CoachOverlayView::globalPoint(const NSEvent& event) const {
  const NSPoint p = convertPointFromWindow(event.locationInWindow());
  return coach_point_t{p.x + displayBounds.origin.x, p.y + displayBounds.origin.y};
}

void CoachOverlayView::flush(bool end) {
  if (onStroke && (end || !_pending.empty())) {
    const auto batch = _pending;
    onStroke(batch, !_begun, end);
  }
  _begun = true;
  _pending.clear();
}

void CoachOverlayView::mouseDown(const NSEvent& event) {
  if (!drawing) {
    return;
  }
  _pending.clear();
  _begun = false;
  _pending.push_back(globalPoint(event));
  flush(false);
}

void CoachOverlayView::mouseDragged(const NSEvent& event) {
  if (!drawing) {
    return;
  }
  _pending.push_back(globalPoint(event));
  if (_pending.size() >= batch_points) {
    flush(false);
  }
}

void CoachOverlayView::mouseUp(const NSEvent& event) {
  if (!drawing) {
    return;
  }
  _pending.push_back(globalPoint(event));
  flush(true);
}

void CoachOverlayView::keyDown(const NSEvent& event) {
  if (drawing && event.keyCode() == escape_key && onDone) {
    auto done = onDone; // the handler may clear onDone
    done();
  }
}

void overlay_core_t::apply_draw_mode(bool on) {
  const CGPoint where = pointer_location();
  std::weak_ptr<overlay_core_t> weak = weak_from_this();
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  for (auto& p : panels) {
    const bool drawing = on && contains(p.bounds, where);
    p.panel->drawing = drawing;
    p.view->drawing = drawing;
    p.panel->setIgnoresMouseEvents(!drawing);
    auto& root = *p.view->layer();
    remove_pills(root);
    if (drawing) {
      p.view->onStroke = [weak](const std::vector<coach_point_t>& points, bool begin, bool end) {
        if (auto self = weak.lock(); self && self->alive) {
          self->on_stroke(points, begin, end);
        }
      };
      p.view->onDone = [weak] {
        if (auto self = weak.lock(); self && self->alive) {
          self->end_draw_mode();
        }
      };
      auto label = pill("Drawing on your screen · Esc · Done", p.panel->backingScaleFactor());
      label->setName(pill_name);
      centre_label(*label, p.bounds.size.width / 2, 12);
      root.addSublayer(label);
    } else {
      p.view->onStroke = nullptr;
      p.view->onDone = nullptr;
    }
  }
  CATransaction::commit();
  for (auto& p : panels) {
    if (p.panel->drawing) {
      p.panel->orderFrontRegardless();
      p.panel->makeKeyWindow();
      p.panel->makeFirstResponder(p.view);
    }
    p.panel->invalidateCursorRectsForView(p.view);
  }
  stop_idle_timer();
  if (on) {
    restart_idle_timer();
  }
}

void overlay_core_t::end_draw_mode() {
  draw_mode.store(false);
  apply_draw_mode(false);
  std::function<void(const coach_draw_event_t&)> callback;
  {
    std::lock_guard lock{mutex};
    callback = on_draw_event;
  }
  if (callback) {
    callback(coach_draw_event_t{1, 0, false, false, {}});
  }
}

void overlay_core_t::on_stroke(const std::vector<coach_point_t>& points, bool begin, bool end) {
  if (begin) {
    ++stroke_counter;
  }
  restart_idle_timer();
  std::function<void(const coach_draw_event_t&)> callback;
  {
    std::lock_guard lock{mutex};
    callback = on_draw_event;
  }
  if (callback) {
    callback(coach_draw_event_t{0, stroke_counter, begin, end, points});
  }
}

void overlay_core_t::stop_idle_timer() {
  ++idle_generation;
}

void overlay_core_t::restart_idle_timer() {
  const auto generation = ++idle_generation;
  std::weak_ptr<overlay_core_t> weak = weak_from_this();
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::chrono::nanoseconds{idle_timeout}.count()),
                 dispatch_get_main_queue(), [weak, generation] {
                   auto self = weak.lock();
                   if (self && self->alive && self->idle_generation == generation && self->draw_mode) {
                     self->end_draw_mode();
                   }
                 });
}

} // namespace platf
