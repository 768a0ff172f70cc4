// The host overlay's scene: what the hub shows on the host's own screen now.
#include <algorithm>
#include <cmath>

#include "coach_service/coach_hub.h"
#include "coach_service/coach_hub_limits.h"

namespace coach {

namespace {
double seconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}
} // namespace

platf::coach_scene_t hub_t::scene(time_point_t now) const {
  platf::coach_scene_t scene;
  if (settings_.mode == mode_e::off || !settings_.host_screen || !overlay_available_) {
    return scene;
  }
  if (toast_ && now - toast_->second <= limits::toast_shown) {
    scene.toast = toast_->first;
  }
  if (shared_source_.window != 0 && !shared_source_.has_origin) {
    return scene; // nowhere to put marks until the window is found
  }
  auto colour_of = [&](std::uint8_t owner) -> std::uint8_t {
    const auto* p = find(owner);
    return p && owner != HOST_ID ? p->colour : 0;
  };
  auto desktop = [&](platf::coach_point_t c) {
    return platf::coach_point_t{c.x + origin_.x, c.y + origin_.y};
  };

  for (const auto& [id, p] : participants_) {
    if (id == HOST_ID || !p.present || !p.pointer_visible || p.pointer_rewind ||
        !p.identity.allowed || !p.identity.capable) {
      continue;
    }
    const auto age = now - p.pointer_at;
    if (age > limits::pointer_life) {
      continue;
    }
    platf::coach_scene_t::pointer_t ptr;
    ptr.pos = desktop(p.pointer_pos);
    ptr.colour = p.colour;
    ptr.name = p.identity.name;
    ptr.alpha = seconds(age) <= 2.7 ? 1.0f : static_cast<float>((3.0 - seconds(age)) / 0.3);
    const double still = seconds(now - p.moved_at);
    ptr.idle_alpha =
        still < 1.5 ? 1.0f : static_cast<float>(std::max(0.0, 1.0 - (still - 1.5) / 0.3));
    scene.pointers.push_back(std::move(ptr));
  }

  for (const auto& ping : pings_) {
    scene.pings.push_back(platf::coach_scene_t::ping_t{
        desktop(ping.pos), colour_of(ping.owner),
        static_cast<float>(seconds(now - ping.at) / seconds(limits::ping_span))});
  }

  for (const auto& s : strokes_) {
    if (s.rewind || (!s.open && expired(s, now))) {
      continue;
    }
    const std::uint8_t colour = colour_of(s.owner);
    const float alpha = stroke_alpha(s, now);
    platf::coach_scene_t::stroke_t run{{}, colour, s.style, alpha};
    for (const auto& c : s.points) {
      if (std::isnan(c.x) || std::isnan(c.y)) {
        if (!run.points.empty()) {
          scene.strokes.push_back(run);
          run.points.clear();
        }
        continue;
      }
      run.points.push_back(desktop(c));
    }
    if (!run.points.empty()) {
      scene.strokes.push_back(std::move(run));
    }
  }
  return scene;
}

} // namespace coach
