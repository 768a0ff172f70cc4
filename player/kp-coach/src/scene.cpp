#include "kp_coach/scene.h"

#include <algorithm>
#include <array>

#include "kp_coach/client.h"
#include "state.h"
#include "utf8.h"

namespace kp_coach::client {

namespace {

constexpr std::uint64_t pointer_rest_ms = 3000;
constexpr double pointer_fade_ms = 300;
constexpr double stroke_fade_ms = 400;
constexpr double ring_ms = 300;
constexpr double tag_fade_ms = 300;

// Maps normalised points to the centre of their cell in the frame rect.
struct Mapper {
  const RectF& frame;
  bool empty;
  PointF operator()(std::uint16_t x, std::uint16_t y) const {
    if (empty) return {frame.x, frame.y};
    return {frame.x + frame.w * (x + 0.5) / 65536.0, frame.y + frame.h * (y + 0.5) / 65536.0};
  }
};

void earliest(std::uint64_t& next, std::uint64_t at) {
  if (next == 0 || at < next) next = at;
}

// Keeps a position inside the visible rect shrunk by a margin; a rect too small for the margin
// holds its markers at its centre.
double clamp_into(double v, double from, double size, double margin) {
  const double lo = from + margin, hi = from + size - margin;
  if (hi < lo) return from + size / 2;
  return std::min(std::max(v, lo), hi);
}

std::uint32_t nearest_side(const RectF& v, double x, double y) {
  const std::array<double, 4> distances{x - v.x, y - v.y, v.x + v.w - x, v.y + v.h - y};
  constexpr std::array<std::uint32_t, 4> sides{side::left, side::top, side::right, side::bottom};
  std::size_t best = 0;
  for (std::size_t i = 1; i < distances.size(); ++i) {
    if (distances[i] < distances[best]) best = i;
  }
  return sides[best];
}

} // namespace

std::string tag_text(std::string_view name) {
  if (utf8_length(name) <= 16) return std::string(name);
  return std::string(name.substr(0, utf8_prefix(name, 15))) + "\u2026";
}

Scene Client::scene(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, std::uint64_t now,
                    double scale) {
  const std::lock_guard lock(mutex_);
  State& st = *state_;
  Scene out;
  if (!st.enabled) return out;
  st.expire(now);
  const double s = scale > 0 ? scale : 1.0;
  const double u = st.ui_scale;
  const std::uint64_t hold = std::uint64_t{st.hold} * 100;
  const RectF& f = layout.frame;
  const RectF& v = layout.visible;
  const Mapper map{f, frame_width == 0 || frame_height == 0};

  for (const Stroke& stroke : st.strokes) {
    double alpha = 1;
    if (hold != 0 && !stroke.open && now >= stroke.time + hold) {
      const double t = static_cast<double>(now - (stroke.time + hold));
      out.animating = true;
      if (t >= stroke_fade_ms) continue;
      alpha = 1 - t / stroke_fade_ms;
    }
    Ink ink;
    for (const auto& segment : stroke.segments) {
      if (segment.empty()) continue;
      std::vector<PointF> part;
      part.reserve(segment.size());
      for (const WirePoint& p : segment) part.push_back(map(p.x, p.y));
      ink.parts.push_back(std::move(part));
    }
    if (ink.parts.empty()) continue;
    ink.width = std::max(s * f.h * width_classes[stroke.style & 3] / 1080.0, 2.0) / s;
    ink.alpha = alpha;
    ink.colour = st.colour_of(stroke.owner);
    out.inks.push_back(std::move(ink));
  }

  for (const Ping& ping : st.pings) {
    out.animating = true;
    const PointF c = map(ping.point.x, ping.point.y);
    const std::uint32_t colour = st.colour_of(ping.owner);
    if (st.reduced_motion) {
      out.rings.push_back({c.x, c.y, 1, colour, 14 * u, 2.5 / s});
      continue;
    }
    const double t = static_cast<double>(since(now, ping.time));
    for (const double start : {0.0, 150.0, 300.0}) {
      if (t < start || t - start >= ring_ms) continue;
      const double p = (t - start) / ring_ms;
      out.rings.push_back({c.x, c.y, 1 - p, colour, u * (6 + 22 * p), 2.5 / s});
    }
  }

  for (const RemotePointer& p : st.pointers) {
    double alpha = 1;
    if (p.hidden_at != 0) {
      const double t = static_cast<double>(since(now, p.hidden_at));
      if (t >= pointer_fade_ms) continue;
      alpha = 1 - t / pointer_fade_ms;
      out.animating = true;
    } else if (now >= p.last_seen + pointer_rest_ms) {
      const double t = static_cast<double>(now - (p.last_seen + pointer_rest_ms));
      if (t >= pointer_fade_ms) continue;
      alpha = 1 - t / pointer_fade_ms;
      out.animating = true;
    }
    const std::uint32_t colour = st.colour_of(p.id);
    const RosterEntry* entry = st.entry(p.id);
    const std::string tag = entry ? tag_text(entry->name) : std::string();
    const std::string detail = entry && entry->role == 0 ? "host" : "";
    const PointF at = map(p.x, p.y);
    const bool in_view = v == f || (at.x >= v.x && at.x < v.x + v.w && at.y >= v.y && at.y < v.y + v.h);
    if (!(p.flags & 4) && in_view) {
      out.pointers.push_back({at.x, at.y, alpha, colour, p.id, !(p.flags & 8)});
      if (!tag.empty()) out.tags.push_back({tag, detail, at.x + 12 * u, at.y + 16 * u, alpha, colour, p.id});
    } else {
      EdgeMarker marker;
      marker.name = tag;
      marker.x = clamp_into(at.x, v.x, v.w, 4 * u);
      marker.y = clamp_into(at.y, v.y, v.h, 4 * u);
      marker.alpha = alpha;
      marker.colour = colour;
      marker.side = nearest_side(v, at.x, at.y);
      marker.participant = p.id;
      out.edge_markers.push_back(std::move(marker));
    }
  }

  for (const RemotePointer& p : st.pointers) {
    if (p.hidden_at == 0 && p.last_seen + pointer_rest_ms > now) earliest(out.next_change_ms, p.last_seen + pointer_rest_ms);
  }
  if (hold != 0) {
    for (const Stroke& stroke : st.strokes) {
      if (!stroke.open && stroke.time + hold > now) earliest(out.next_change_ms, stroke.time + hold);
    }
  }
  return out;
}

void Client::apply_marks_mode(Scene& scene, std::uint64_t now) const {
  const std::lock_guard lock(mutex_);
  const State& st = *state_;
  bool marking = false;
  if (st.enabled && st.roster_received && (st.session_flags & 1)) {
    if (st.tool != tool::none) {
      marking = true;
    } else if (!st.host_sends_idle) {
      marking = std::any_of(st.pointers.begin(), st.pointers.end(), [&](const RemotePointer& p) {
        return p.hidden_at == 0 && !(p.flags & 8) && since(now, p.last_seen) < pointer_rest_ms;
      });
    } else {
      marking = (st.session_flags & 8) != 0;
    }
  }
  if (!marking) {
    scene.pointers.clear();
    scene.tags.clear();
    scene.edge_markers.clear();
    return;
  }

  // How long a participant's tag has rested at `now`: none when it does not rest (yet).
  const auto rested = [&](std::uint8_t participant) -> std::optional<double> {
    const RemotePointer* p = st.pointer_of(participant);
    if (!p) return std::nullopt;
    const std::uint64_t rest = st.host_sends_idle ? p->idle_since : p->moved_at + 1500;
    if (rest == 0) return std::nullopt;
    if (now < rest) {
      earliest(scene.next_change_ms, rest);
      return std::nullopt;
    }
    return static_cast<double>(now - rest);
  };

  std::erase_if(scene.tags, [&](Tag& tag) {
    const auto t = rested(tag.participant);
    if (!t) return false;
    if (*t >= tag_fade_ms) return true;
    tag.alpha *= 1 - *t / tag_fade_ms;
    scene.animating = true;
    return tag.alpha <= 0;
  });
  for (EdgeMarker& marker : scene.edge_markers) {
    const auto t = rested(marker.participant);
    if (!t) continue;
    if (*t >= tag_fade_ms) {
      marker.name.clear();
    } else {
      scene.animating = true;
    }
  }
}

} // namespace kp_coach::client
