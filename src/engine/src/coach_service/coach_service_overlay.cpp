// The coach service and the host overlay: making it on the service thread, the marks it
// shows each pass, the host's own drawing and the hot key, and putting it away at stop.
#include <memory>
#include <utility>

#include "coach_service/coach_service.h"
#include "coach_service/coach_service_calls.h"
#include "coach_service/coach_service_state.h"
#include "coach_service/macos/coach_overlay.h"
#include "core/logging.h"

namespace coach {
namespace service {
namespace {

bool has_marks(const platf::coach_scene_t& scene) {
  return !scene.pointers.empty() || !scene.strokes.empty() || !scene.pings.empty() ||
         scene.toast.has_value();
}

// The overlay reports on its own thread; each event follows the call pattern.
void draw_event(const platf::coach_draw_event_t& event) {
  drive([&](state_t& s, time_point_t now, std::vector<out_t>& out) {
    if (event.kind == 1) {
      s.drawing = false;
      s.hub.set_host_marking(false, now, out);
    } else if (event.kind == 0) {
      if (s.hooks.shared_source) {
        s.hub.set_shared_source(s.hooks.shared_source());
      }
      s.hub.host_stroke(event.stroke, event.points, event.begin, event.end, now, out);
    }
  });
}

void toggle_host_draw() {
  coach::set_host_draw(!coach::status().drawing);
}

} // namespace

void make_overlay(state_t& s, std::unique_lock<std::mutex>& ul) {
  auto factory = s.overlay_factory;
  const auto stop = s.overlay_stop.get_token();
  ul.unlock();
  std::shared_ptr<platf::coach_overlay_t> made =
      factory ? factory(stop) : platf::coach_overlay(stop);
  if (made) {
    made->watch_hotkey(toggle_host_draw);
  }
  const bool ready = made != nullptr;
  ul.lock();
  // Stop takes whatever is installed here, also when it came while this thread was waiting.
  std::swap(s.overlay, made);
  TF_LOG(info) << "Coach: host overlay " << (ready ? "ready" : "unavailable on this host");
  if (made) {
    // Nothing is installed before the first pass; released without the lock all the same.
    ul.unlock();
    made.reset();
    ul.lock();
  }
}

void overlay_pass(state_t& s, time_point_t now, std::vector<out_t>&) {
  if (!s.overlay) {
    return;
  }
  const auto scene = s.hub.scene(now);
  const bool something = has_marks(scene);
  if (something || s.scene_shown) {
    s.overlay->show(scene);
  }
  s.scene_shown = something;
}

void put_away_overlay(std::shared_ptr<platf::coach_overlay_t> overlay) {
  if (!overlay) {
    return;
  }
  overlay->watch_hotkey({});
  overlay->set_draw_mode(false, {});
  overlay->show(platf::coach_scene_t{});
}

bool set_host_draw_now(bool on) {
  auto& s = state();
  std::shared_ptr<platf::coach_overlay_t> overlay;
  {
    std::lock_guard lg{s.mutex};
    if (!s.overlay) {
      return false;
    }
    if (on) {
      const auto settings = s.hub.settings();
      if (!s.host_screen_supported || settings.mode == mode_e::off || !settings.host_screen) {
        return false;
      }
      if (s.drawing) {
        return true;
      }
    } else if (!s.drawing) {
      return false;
    }
    overlay = s.overlay;
  }
  // Without the lock: the overlay may report draw events, which take it.
  const bool switched = overlay->set_draw_mode(on, on ? draw_event : nullptr);
  bool gone = false;
  const bool drawing = drive([&](state_t& st, time_point_t now, std::vector<out_t>& out) {
    if (st.overlay != overlay) {
      // Stopped meanwhile: the fresh hub knows nothing of this overlay's drawing.
      gone = true;
      return false;
    }
    st.drawing = on && switched;
    st.hub.set_host_marking(st.drawing, now, out);
    return st.drawing;
  });
  if (gone && on && switched) {
    overlay->set_draw_mode(false, {});
  }
  return drawing;
}

} // namespace service

void set_overlay_factory(overlay_factory_t factory) {
  auto& s = service::state();
  std::unique_lock ul{s.mutex};
  std::swap(s.overlay_factory, factory);
  ul.unlock();
}

} // namespace coach
