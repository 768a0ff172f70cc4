// Ink: stroke pieces, pings and own clears from participants (0x5663 in), the host's own
// strokes, and their relays (0x5664 out) in each receiver's own frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "coach_service/coach_hub.h"
#include "coach_service/coach_hub_limits.h"
#include "input/touch_port_mapping.h"

namespace coach {

namespace {

constexpr std::uint8_t ink_begin = 1;
constexpr std::uint8_t ink_end = 2;
constexpr std::uint8_t ink_rewind = 4;
constexpr std::uint8_t relay_gap = 8;

constexpr platf::coach_point_t gap_point{std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::quiet_NaN()};

bool is_gap(const platf::coach_point_t& p) {
  return std::isnan(p.x) || std::isnan(p.y);
}

std::size_t held_points(const hub_t::stroke_t& s) {
  return s.rewind ? s.raw_points.size() : s.points.size();
}

struct pixel_t {
  double x = 0.0;
  double y = 0.0;
};

struct rect_t {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

// Parametric clipping of a -> b to the rectangle: the entry and exit parameters, or nothing
// when the segment misses it.
std::optional<std::pair<double, double>> clip(pixel_t a, pixel_t b, const rect_t& r) {
  double lo = 0.0;
  double hi = 1.0;
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - r.left, r.right - a.x, a.y - r.top, r.bottom - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) {
        return std::nullopt;
      }
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      lo = std::max(lo, t);
    } else {
      hi = std::min(hi, t);
    }
  }
  if (lo > hi) {
    return std::nullopt;
  }
  return std::make_pair(lo, hi);
}

// Builds one receiver's relay messages of a live stroke piece.
class relay_builder_t {
public:
  relay_builder_t(const hub_t::stroke_t& s, std::uint16_t age, std::uint32_t generation,
                  std::uint16_t& relayed, double width, double height, const rect_t& rect)
      : s_(s), age_(age), generation_(generation), relayed_(relayed), width_(width),
        height_(height), rect_(rect),
        right_(std::nextafter(rect.right, -std::numeric_limits<double>::infinity())),
        bottom_(std::nextafter(rect.bottom, -std::numeric_limits<double>::infinity())) {}

  void emit(pixel_t p, bool gap) {
    if (messages_.empty() || gap || messages_.back().points.size() == ink_points_max) {
      start(gap ? relay_gap : 0);
    }
    const double x = std::clamp(p.x, rect_.left, right_);
    const double y = std::clamp(p.y, rect_.top, bottom_);
    messages_.back().points.push_back(point_t{normalize(x, width_), normalize(y, height_)});
    ++relayed_;
  }

  void start(std::uint8_t flags) {
    ink_relay_t m;
    m.kind = ink_kind::stroke;
    m.flags = static_cast<std::uint8_t>(flags | (relayed_ == 0 ? ink_begin : 0));
    m.style = s_.style;
    m.stroke = s_.stroke;
    m.offset = relayed_;
    m.owner = s_.owner;
    m.age = age_;
    m.generation = generation_;
    m.time = s_.time;
    m.points.reserve(ink_points_max);
    messages_.push_back(std::move(m));
  }

  std::vector<ink_relay_t>& messages() { return messages_; }

private:
  const hub_t::stroke_t& s_;
  std::uint16_t age_;
  std::uint32_t generation_;
  std::uint16_t& relayed_;
  double width_;
  double height_;
  rect_t rect_;
  double right_; // the last values inside the rectangle
  double bottom_;
  std::vector<ink_relay_t> messages_;
};

} // namespace

hub_t::stroke_t* hub_t::open_stroke(std::uint8_t owner, std::uint16_t stroke) {
  for (auto& s : strokes_) {
    if (s.open && s.owner == owner && s.stroke == stroke) {
      return &s;
    }
  }
  return nullptr;
}

void hub_t::relay_end_to_others(stroke_t& s, time_point_t now, std::vector<out_t>& out) {
  relay_stroke_points(s, held_points(s), true, now, out);
}

void hub_t::end_owner_stroke(stroke_t& s, time_point_t now, std::vector<out_t>& out) {
  if (!s.open) {
    return;
  }
  s.open = false;
  s.touched_at = now;
  relay_end_to_others(s, now, out);
}

void hub_t::relay_stroke_points(stroke_t& s, std::size_t from, bool ended, time_point_t now,
                                std::vector<out_t>& out) {
  for (auto& [id, r] : participants_) {
    if (id != HOST_ID && id != s.owner && r.present) {
      relay_stroke_to(s, r, from, ended, 0, now, out);
    }
  }
}

void hub_t::relay_stroke_to(stroke_t& s, participant_t& r, std::size_t from, bool ended,
                            std::uint16_t age, time_point_t now, std::vector<out_t>& out) {
  if (r.id == HOST_ID || !r.present || !r.identity.capable || !sees(r)) {
    return;
  }
  auto& relayed = s.relayed[r.id];
  std::vector<ink_relay_t> messages;
  if (s.rewind) {
    if (!r.link.may_view || !r.link.may_view(s.time)) {
      return;
    }
    auto start = [&] {
      ink_relay_t m;
      m.kind = ink_kind::stroke;
      m.flags = static_cast<std::uint8_t>(ink_rewind | (relayed == 0 ? ink_begin : 0));
      m.style = s.style;
      m.stroke = s.stroke;
      m.offset = relayed;
      m.owner = s.owner;
      m.age = age;
      m.generation = s.generation;
      m.time = s.time;
      messages.push_back(std::move(m));
    };
    for (std::size_t i = from; i < s.raw_points.size(); ++i) {
      if (messages.empty() || messages.back().points.size() == ink_points_max) {
        start();
      }
      messages.back().points.push_back(s.raw_points[i]);
      ++relayed;
    }
    if (ended) {
      if (messages.empty()) {
        start();
      }
      messages.back().flags |= ink_end;
    }
  } else {
    const auto view = r.link.view ? r.link.view() : std::nullopt;
    if (!view) {
      return;
    }
    const auto& port = view->port;
    const bool usable = port_usable(port);
    const double w = port.client_width;
    const double h = port.client_height;
    const rect_t rect{port.letterbox_x, port.letterbox_y, w - port.letterbox_x,
                      h - port.letterbox_y};
    const auto origin = reference_origin(port);
    auto pixel = [&](std::size_t i) -> std::optional<pixel_t> {
      const auto& c = s.points[i];
      if (!usable || is_gap(c)) {
        return std::nullopt;
      }
      const auto [fx, fy] = input::touchport_to_frame(port, c.x + origin.x, c.y + origin.y);
      return pixel_t{fx, fy};
    };
    bool& pen_up = s.pen_up[r.id];
    relay_builder_t builder{s, age, view->generation, relayed, w, h, rect};
    std::optional<pixel_t> prev =
        from > 0 && from <= s.points.size() ? pixel(from - 1) : std::nullopt;
    for (std::size_t i = from; i < s.points.size(); ++i) {
      const auto cur = pixel(i);
      if (!cur) {
        pen_up = true;
        prev.reset();
        continue;
      }
      const bool inside =
          cur->x >= rect.left && cur->x < rect.right && cur->y >= rect.top && cur->y < rect.bottom;
      if (prev && inside && !pen_up) {
        builder.emit(*cur, false); // a segment between two inside points needs no clipping
      } else if (prev) {
        const auto t = clip(*prev, *cur, rect);
        if (!t) {
          pen_up = true;
        } else {
          const double dx = cur->x - prev->x;
          const double dy = cur->y - prev->y;
          if (pen_up) {
            builder.emit({prev->x + t->first * dx, prev->y + t->first * dy}, relayed != 0);
            pen_up = false;
          }
          if (t->second < 1.0) {
            builder.emit({prev->x + t->second * dx, prev->y + t->second * dy}, false);
            pen_up = true;
          } else {
            builder.emit(*cur, false);
          }
        }
      } else if (inside) {
        builder.emit(*cur, pen_up && relayed != 0);
        pen_up = false;
      } else {
        pen_up = true;
      }
      prev = cur;
    }
    if (ended) {
      if (builder.messages().empty()) {
        if (relayed == 0) {
          return;
        }
        builder.start(0);
      }
      builder.messages().back().flags |= ink_end;
    }
    messages = std::move(builder.messages());
  }
  for (auto& m : messages) {
    send(r, message_type::ink_relay, encode(m), true, now, out);
  }
}

void hub_t::replay_to(participant_t& r, time_point_t now, std::vector<out_t>& out) {
  if (r.id == HOST_ID || !r.present || !r.identity.capable || !sees(r)) {
    return;
  }
  const auto hold = std::chrono::milliseconds{settings_.ink_hold_ms};
  for (auto& s : strokes_) {
    if (!(s.open || s.rewind || hold.count() == 0 || now - s.touched_at < hold + limits::fade)) {
      continue;
    }
    s.relayed[r.id] = 0;
    s.pen_up[r.id] = false;
    std::uint16_t age = 0;
    if (!s.open) {
      const auto tenths =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - s.touched_at).count() / 100;
      age = static_cast<std::uint16_t>(std::clamp<std::int64_t>(tenths, 0, 65535));
    }
    relay_stroke_to(s, r, 0, !s.open, age, now, out);
  }
}

void hub_t::relay_ping(std::uint8_t owner, const ping_state_t& ping, std::uint8_t style,
                       time_point_t now, std::vector<out_t>& out) {
  for (auto& [id, r] : participants_) {
    if (id == HOST_ID || id == owner || !r.present || !r.identity.capable || !sees(r)) {
      continue;
    }
    const auto view = r.link.view ? r.link.view() : std::nullopt;
    if (!view) {
      continue;
    }
    const auto f = from_canonical(view->port, ping.pos);
    if (!f.valid || !f.inside) {
      continue;
    }
    ink_relay_t m;
    m.kind = ink_kind::ping;
    m.style = style;
    m.owner = owner;
    m.generation = view->generation;
    m.points.push_back(point_t{f.x, f.y});
    send(r, message_type::ink_relay, encode(m), true, now, out);
  }
}

void hub_t::relay_rewind_ping(std::uint8_t owner, const ink_t& ink, time_point_t now,
                              std::vector<out_t>& out) {
  if (ink.points.empty()) {
    return;
  }
  for (auto& [id, r] : participants_) {
    if (id == HOST_ID || id == owner || !r.present || !r.identity.capable || !sees(r) ||
        !r.link.may_view || !r.link.may_view(ink.time)) {
      continue;
    }
    ink_relay_t m;
    m.kind = ink_kind::ping;
    m.flags = ink_rewind;
    m.style = ink.style;
    m.owner = owner;
    m.generation = ink.generation;
    m.time = ink.time;
    m.points.push_back(ink.points.front());
    send(r, message_type::ink_relay, encode(m), true, now, out);
  }
}

void hub_t::erase_oldest(std::uint8_t owner, bool rewind) {
  for (auto it = strokes_.begin(); it != strokes_.end(); ++it) {
    if (it->rewind == rewind && (owner == everyone_id || it->owner == owner)) {
      strokes_.erase(it);
      return;
    }
  }
}

void hub_t::enforce_caps() {
  auto points_of = [&](std::uint8_t owner, bool rewind) {
    std::size_t n = 0;
    std::size_t count = 0;
    for (const auto& s : strokes_) {
      if (s.rewind == rewind && (owner == everyone_id || s.owner == owner)) {
        n += held_points(s);
        ++count;
      }
    }
    return std::make_pair(n, count);
  };
  for (const auto& [id, p] : participants_) {
    while (points_of(id, false).first > limits::live_points_per_owner) {
      erase_oldest(id, false);
    }
  }
  while (points_of(everyone_id, false).first > limits::live_points_max) {
    erase_oldest(everyone_id, false);
  }
  while (points_of(everyone_id, true).first > limits::rewind_points_max) {
    erase_oldest(everyone_id, true);
  }
  while (points_of(everyone_id, true).second > limits::rewind_strokes_max) {
    erase_oldest(everyone_id, true);
  }
}

void hub_t::on_ink(std::uint8_t id, std::span<const std::uint8_t> bytes, time_point_t now,
                   std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || id == HOST_ID) {
    return;
  }
  const auto ink = parse_ink(bytes);
  if (!ink) {
    ++p->dropped_malformed;
    // A broken last piece still names its stroke: end it so receivers don't wait on it.
    if (const auto number = ink_stroke_of(bytes)) {
      if (auto* s = open_stroke(id, *number)) {
        end_owner_stroke(*s, now, out);
      }
    }
    return;
  }
  const bool rewind = (ink->flags & ink_rewind) != 0;

  if (ink->kind == ink_kind::clear) {
    if (!p->clear_bucket.take(now, 1)) {
      ++p->dropped_rate;
      return;
    }
    drop_marks(id, rewind);
    broadcast_clear(id, clear_reason::own, rewind ? 1 : 0, now, out);
    return;
  }

  std::optional<view_t> view;
  if (rewind) {
    if (!rewind_ok(ink->epoch)) {
      ++p->dropped_malformed;
      return;
    }
  } else {
    if (ink->generation != 0 && ink->generation != generation_) {
      ++p->dropped_malformed;
      return;
    }
    view = p->link.view ? p->link.view() : std::nullopt;
    if (!view) {
      ++p->dropped_malformed;
      return;
    }
  }

  if (ink->kind == ink_kind::ping) {
    if (!can_point(*p)) {
      ++p->dropped_rights;
      return;
    }
    if (!p->ping_bucket.take(now, 1)) {
      ++p->dropped_rate;
      return;
    }
    if (rewind) {
      relay_rewind_ping(id, *ink, now, out);
      toast_ = std::make_pair(toast_text(p->identity.name, ink->time), now);
      return;
    }
    const auto c = to_canonical(view->port, ink->points.front());
    if (!c) {
      return; // on the sender's bars: nothing to show
    }
    pings_.push_back(ping_state_t{id, *c, now});
    relay_ping(id, pings_.back(), ink->style, now, out);
    return;
  }

  if (!can_draw(*p)) {
    ++p->dropped_rights;
    return;
  }
  if (!p->ink_bucket.take(now, 1) ||
      !p->points_bucket.take(now, static_cast<double>(ink->points.size()))) {
    ++p->dropped_rate;
    return;
  }
  stroke_t* s = open_stroke(id, ink->stroke);
  if ((ink->flags & ink_begin) != 0) {
    if (s) {
      ++p->dropped_malformed;
      end_owner_stroke(*s, now, out);
      return;
    }
    if (ink->offset != 0) {
      ++p->dropped_malformed;
      return;
    }
    std::size_t own = 0;
    for (const auto& other : strokes_) {
      own += other.owner == id && other.rewind == rewind ? 1 : 0;
    }
    if (own >= (rewind ? limits::rewind_strokes_per_owner : limits::live_strokes_per_owner)) {
      erase_oldest(id, rewind);
    }
    stroke_t fresh;
    fresh.owner = id;
    fresh.stroke = ink->stroke;
    fresh.style = ink->style;
    fresh.rewind = rewind;
    fresh.open = true;
    fresh.generation = rewind ? ink->generation : generation_;
    fresh.time = ink->time;
    fresh.touched_at = now;
    strokes_.push_back(std::move(fresh));
    s = &strokes_.back();
  } else if (!s) {
    ++p->dropped_malformed;
    return;
  }
  const std::size_t from = held_points(*s);
  if (from != ink->offset || s->rewind != rewind) {
    ++p->dropped_malformed;
    end_owner_stroke(*s, now, out);
    return;
  }
  bool full = false;
  for (const auto& point : ink->points) {
    if (held_points(*s) == limits::stroke_points_max) {
      full = true;
      break;
    }
    if (rewind) {
      s->raw_points.push_back(point);
    } else {
      s->points.push_back(to_canonical(view->port, point).value_or(gap_point));
    }
  }
  s->touched_at = now;
  bool closed = false;
  if (full || (ink->flags & ink_end) != 0) {
    s->open = false;
    closed = true;
  }
  if (rewind && ink->offset == 0) {
    toast_ = std::make_pair(toast_text(p->identity.name, ink->time), now);
  }
  relay_stroke_points(*s, from, closed, now, out);
  enforce_caps();
}

void hub_t::host_stroke(std::uint16_t stroke, const std::vector<platf::coach_point_t>& points,
                        bool begin, bool end, time_point_t now, std::vector<out_t>& out) {
  if (settings_.mode == mode_e::off) {
    return;
  }
  stroke_t* s = open_stroke(HOST_ID, stroke);
  if (begin) {
    if (s) {
      end_owner_stroke(*s, now, out);
    }
    stroke_t fresh;
    fresh.owner = HOST_ID;
    fresh.stroke = stroke;
    fresh.style = 1;
    fresh.open = true;
    fresh.generation = generation_;
    fresh.touched_at = now;
    strokes_.push_back(std::move(fresh));
    s = &strokes_.back();
  }
  if (!s) {
    return;
  }
  const std::size_t from = s->points.size();
  bool full = false;
  for (const auto& d : points) {
    if (s->points.size() == limits::stroke_points_max) {
      full = true;
      break;
    }
    s->points.push_back(live_to_canonical(d));
  }
  s->touched_at = now;
  if (full || end) {
    s->open = false;
  }
  relay_stroke_points(*s, from, !s->open, now, out);
  enforce_caps();
}

std::string hub_t::toast_text(const std::string& name, std::uint64_t moment) const {
  if (moment != 0 && clock_) {
    const std::uint64_t now = clock_();
    if (now > moment) {
      const std::uint64_t seconds = (now - moment) / 1'000'000;
      const std::uint64_t rest = seconds % 60;
      return name + " marked " + std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") +
             std::to_string(rest) + " ago";
    }
  }
  return name + " marked a moment in Rewind";
}

bool hub_t::rewind_ok(std::uint32_t epoch) const {
  return rewind_epoch_ && *rewind_epoch_ == epoch;
}

} // namespace coach
