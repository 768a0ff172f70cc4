#include "kp_coach/client.h"

#include <algorithm>
#include <cmath>

#include "gs_session/tallowfen.h"
#include "state.h"
#include "utf8.h"

namespace kp_coach::client {

namespace {

// Runs one operation under the lock and sends what it queued once the lock is released.
template <typename F> auto locked(std::mutex& mutex, State& state, F&& work) {
  Sends sends;
  if constexpr (std::is_void_v<decltype(work(state, sends))>) {
    {
      const std::lock_guard lock(mutex);
      work(state, sends);
    }
    run_sends(std::move(sends));
  } else {
    auto result = [&] {
      const std::lock_guard lock(mutex);
      return work(state, sends);
    }();
    run_sends(std::move(sends));
    return result;
  }
}

gs_session::tallowfen::CoachInk wire_ink(const outgoing::Ink& piece) {
  gs_session::tallowfen::CoachInk m;
  m.kind = piece.kind;
  m.value2 = static_cast<std::uint16_t>(piece.flags | (piece.style << 8));
  m.value4 = static_cast<std::uint32_t>(piece.stroke) | (static_cast<std::uint32_t>(piece.offset) << 16);
  m.value8 = static_cast<std::uint32_t>(piece.zero);
  for (std::size_t i = 0; i < m.bytes12.size(); ++i) m.bytes12[i] = static_cast<std::uint8_t>(piece.stamp >> (8 * i));
  m.value24 = static_cast<std::uint32_t>(piece.zero);
  for (const WirePoint& p : piece.points) m.points.push_back({p.x, p.y});
  return m;
}

struct Dispatch {
  Sender& sender;
  void operator()(const outgoing::Pointer& p) const { (void)sender.pointer(p.flags, p.seq, p.x, p.y, p.stamp); }
  void operator()(const outgoing::Ink& i) const { (void)sender.ink(wire_ink(i)); }
  void operator()(const outgoing::Mode& m) const { (void)sender.mode(m.flags); }
  void operator()(const outgoing::Request& r) const { (void)sender.request(r.kind); }
};

} // namespace

Roster roster_of(const gs_session::tallowfen::CoachRoster& decoded) {
  Roster r;
  r.flags = decoded.byte1;
  r.you = decoded.byte2;
  r.hold = decoded.value4;
  r.seq = decoded.value8;
  for (const auto& e : decoded.entries) {
    r.entries.push_back({std::string(e.name.begin(), e.name.end()), e.values[0], e.values[1], e.values[2], e.values[3]});
  }
  return r;
}

void run_sends(Sends sends) {
  for (auto& [sender, message] : sends) {
    if (sender) std::visit(Dispatch{*sender}, message);
    sender.reset();
  }
}

std::vector<WirePoint> simplify(const std::vector<WirePoint>& points, std::uint32_t frame_width,
                                std::uint32_t frame_height, double tolerance) {
  const std::size_t n = points.size();
  if (n < 3) return points;
  const double w = frame_width < 2 ? 1.0 : frame_width;
  const double h = frame_height < 2 ? 1.0 : frame_height;
  const auto px = [&](std::size_t i) { return points[i].x * w / 65536.0; };
  const auto py = [&](std::size_t i) { return points[i].y * h / 65536.0; };

  std::vector<bool> keep(n, false);
  keep.front() = keep.back() = true;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    std::size_t far = a;
    double far_distance = -1;
    if (a + 1 < b) {
      const double ax = px(a), ay = py(a), dx = px(b) - ax, dy = py(b) - ay;
      const double length2 = dx * dx + dy * dy;
      for (std::size_t i = a + 1; i < b; ++i) {
        double t = length2 == 0 ? 0 : ((px(i) - ax) * dx + (py(i) - ay) * dy) / length2;
        t = std::clamp(t, 0.0, 1.0);
        const double d = std::hypot(ax + t * dx - px(i), ay + t * dy - py(i));
        if (d > far_distance) {
          far_distance = d;
          far = i;
        }
      }
    }
    if (far != a && far_distance > tolerance) {
      keep[far] = true;
      stack.back() = {a, far};
      stack.emplace_back(far, b);
    } else {
      stack.pop_back();
    }
  }
  std::vector<WirePoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(points[i]);
  }
  return out;
}

Client::Client() : state_(std::make_unique<State>()) {}

Client::~Client() = default;

void Client::start(bool enabled, std::shared_ptr<Sender> sender, std::uint64_t now) {
  locked(mutex_, *state_, [&](State& s, Sends& sends) {
    s.reset();
    s.enabled = enabled;
    if (enabled) {
      s.sender = std::move(sender);
      s.send_mode(now, sends);
    }
    ++revision_;
  });
}

void Client::stop() {
  const std::lock_guard lock(mutex_);
  state_->reset();
  ++revision_;
}

bool Client::enabled() const {
  const std::lock_guard lock(mutex_);
  return state_->enabled;
}

std::uint8_t Client::tool() const {
  const std::lock_guard lock(mutex_);
  return state_->tool;
}

std::uint8_t Client::set_tool(std::uint8_t wanted, std::uint64_t now) {
  return locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (s.apply_tool(wanted, now, sends)) ++revision_;
    return s.tool;
  });
}

bool Client::owns_mouse() const {
  const std::lock_guard lock(mutex_);
  return state_->enabled && state_->tool != tool::none && !state_->relative_capture;
}

bool Client::mouse_down(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, double x,
                        double y, std::uint64_t stamp, std::uint64_t now) {
  return locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (s.relative_capture) return false;
    s.frame_width = frame_width;
    s.frame_height = frame_height;
    if (!s.enabled || s.tool == tool::none) return false;
    const auto point = s.wire(layout, frame_width, frame_height, x, y);
    if (!point) return true;
    s.button_down = true;
    s.position = *point;
    s.pointer_stamp = stamp;
    s.pointer_moved(now, sends);
    if (s.tool == tool::draw && !s.stroke_open) {
      s.stroke_id = s.stroke_id == 65535 ? 1 : static_cast<std::uint16_t>(s.stroke_id + 1);
      s.points_sent = 0;
      s.drawing = true;
      s.stroke_open = true;
      s.ending = false;
      s.last_sent.reset();
      s.unsent = {*point};
      s.stroke_stamp = stamp;
      s.last_ink = now;
      Stroke stroke;
      stroke.segments = {{*point}};
      stroke.point_count = 1;
      stroke.id = s.stroke_id;
      stroke.open = true;
      stroke.local = true;
      stroke.owner = s.you;
      stroke.style = 1;
      s.add_stroke(std::move(stroke));
    } else if (s.tool == tool::point && s.ping_bucket.take(now)) {
      outgoing::Ink ping;
      ping.points = {*point};
      ping.stamp = stamp;
      ping.kind = 1;
      ping.style = 1;
      s.push(sends, std::move(ping));
      s.pings.push_back({now, *point, s.you});
    }
    return true;
  });
}

bool Client::mouse_move(const Layout& layout, std::uint32_t frame_width, std::uint32_t frame_height, double x,
                        double y, std::uint64_t stamp, std::uint64_t now) {
  return locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (!s.enabled || s.tool == tool::none || s.relative_capture) return false;
    s.frame_width = frame_width;
    s.frame_height = frame_height;
    const auto point = s.wire(layout, frame_width, frame_height, x, y);
    if (!point) {
      s.hide_pointer(sends);
      return true;
    }
    s.position = *point;
    s.pointer_stamp = stamp;
    s.pointer_moved(now, sends);
    if (s.drawing && s.button_down) {
      if (const auto i = s.local_stroke()) {
        Stroke& stroke = s.strokes[*i];
        auto& segment = stroke.segments.back();
        if (segment.empty() || !(segment.back() == *point)) {
          segment.push_back(*point);
          s.unsent.push_back(*point);
          ++stroke.point_count;
        }
      }
      if (s.points_sent + s.unsent.size() >= local_stroke_points) {
        s.end_stroke(now, sends);
      } else if (s.unsent.size() >= 2 * ink_piece_points) {
        s.flush_ink(now, false, sends);
      }
    }
    return true;
  });
}

bool Client::mouse_up(const Layout&, std::uint32_t, std::uint32_t, double, double, std::uint64_t,
                      std::uint64_t now) {
  return locked(mutex_, *state_, [&](State& s, Sends& sends) {
    const bool taken = s.enabled && s.tool != tool::none && !s.relative_capture;
    s.button_down = false;
    s.end_stroke(now, sends);
    return taken;
  });
}

void Client::mouse_leave() {
  locked(mutex_, *state_, [&](State& s, Sends& sends) { s.hide_pointer(sends); });
}

void Client::set_relative_capture(bool on) {
  locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (on && !s.relative_capture) {
      s.hide_pointer(sends);
      s.end_stroke(s.last_pointer, sends);
      s.button_down = false;
    }
    s.relative_capture = on;
    ++revision_;
  });
}

void Client::set_ui_scale(double scale) {
  const std::lock_guard lock(mutex_);
  state_->ui_scale = scale > 0 ? scale : 1.0;
}

void Client::set_reduced_motion(bool on) {
  const std::lock_guard lock(mutex_);
  state_->reduced_motion = on;
}

void Client::receive_roster(const Roster& roster, std::uint64_t now) {
  locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (!s.enabled) return;
    s.expire(now);
    s.roster_received = true;
    s.session_flags = roster.flags;
    s.host_sends_idle = (roster.flags & 0x10) != 0;
    s.you = roster.you;
    s.hold = roster.hold;
    s.roster_seq = roster.seq;
    s.entries.clear();
    for (std::size_t i = 0; i < roster.entries.size() && i < 32; ++i) {
      RosterEntry e = roster.entries[i];
      e.name = valid_utf8(e.name);
      e.colour &= 7;
      s.entries.push_back(std::move(e));
    }
    s.request_pending = false;
    if (!(roster.flags & 1)) {
      s.pointers.clear();
      s.strokes.clear();
      s.pings.clear();
    }
    s.apply_tool(s.tool, now, sends);
    ++revision_;
  });
}

void Client::receive_pointers(const gs_session::tallowfen::CoachPointers& pointers, std::uint64_t now) {
  const std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.enabled) return;
  const std::size_t count = std::min<std::size_t>(pointers.pointers.size(), 16);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& e = pointers.pointers[i];
    const std::uint8_t id = e.byte0, flags = e.byte1;
    const std::uint16_t seq = e.value2, x = e.value4, y = e.value6;
    if ((flags & 2) || (s.roster_received && id == s.you)) continue;
    RemotePointer* p = s.pointer_of(id);
    if (p) {
      if (static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - p->seq)) <= 0) continue;
    } else {
      if (!(flags & 1)) continue;
      s.pointers.push_back({});
      p = &s.pointers.back();
      p->id = id;
    }
    p->seq = seq;
    p->flags = flags;
    if (!(flags & 1)) {
      if (p->hidden_at == 0) p->hidden_at = now;
      continue;
    }
    if (p->hidden_at != 0 || p->moved_at == 0 || p->x != x || p->y != y) p->moved_at = now;
    if (flags & 0x10) {
      if (p->idle_since == 0) p->idle_since = now;
    } else {
      p->idle_since = 0;
    }
    p->x = x;
    p->y = y;
    p->last_seen = now;
    p->hidden_at = 0;
  }
}

void Client::receive_ink(const gs_session::tallowfen::CoachInkRelay& relay, std::uint64_t now) {
  const std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.enabled) return;
  const std::uint8_t kind = relay.value1 & 0xFF;
  const std::uint8_t flags = relay.value1 >> 8;
  const std::uint8_t style = relay.byte3;
  const auto stroke_id = static_cast<std::uint16_t>(relay.value4 & 0xFFFF);
  const std::uint8_t owner = relay.byte8;
  const std::uint16_t age = relay.value10;
  if (flags & 4) return;
  if (kind == 1) {
    if (!relay.points.empty()) s.pings.push_back({now, {relay.points[0].x, relay.points[0].y}, owner});
    return;
  }
  if (kind != 0) return;

  Stroke* stroke = nullptr;
  for (std::size_t i = s.strokes.size(); i-- > 0;) {
    Stroke& c = s.strokes[i];
    if (!c.local && c.owner == owner && c.id == stroke_id && c.open) {
      stroke = &c;
      break;
    }
  }
  if (stroke && (flags & 1)) {
    stroke->open = false;
    stroke->time = now;
    stroke = nullptr;
  }
  if (!stroke) {
    if (!(flags & 1)) return;
    Stroke fresh;
    fresh.segments = {{}};
    fresh.id = stroke_id;
    fresh.open = true;
    fresh.local = false;
    fresh.owner = owner;
    fresh.style = style;
    s.add_stroke(std::move(fresh));
    stroke = &s.strokes.back();
  }
  if ((flags & 8) && !stroke->segments.back().empty()) stroke->segments.emplace_back();
  const std::size_t room = static_cast<std::size_t>(relayed_stroke_points - std::min(stroke->point_count, relayed_stroke_points));
  const std::size_t take = std::min({relay.points.size(), ink_piece_points, room});
  auto& segment = stroke->segments.back();
  for (std::size_t i = 0; i < take; ++i) segment.push_back({relay.points[i].x, relay.points[i].y});
  stroke->point_count += take;
  if (flags & 2) {
    stroke->open = false;
    stroke->time = now - std::min<std::uint64_t>(now, std::uint64_t{age} * 100);
  }
}

void Client::receive_clear(const gs_session::tallowfen::CoachClear& clear) {
  const std::lock_guard lock(mutex_);
  State& s = *state_;
  if (!s.enabled) return;
  const std::uint8_t who = clear.value1 & 0xFF;
  const std::uint8_t reason = clear.value1 >> 8;
  const bool everyone = who == 255;
  // The host tells everyone of a participant's own clear, this player too. Its own marks went
  // when it asked, so the word coming back must not take what it has drawn since.
  const bool own_echo = reason == 0 && who == s.you && !everyone;
  std::erase_if(s.strokes, [&](const Stroke& st) {
    return (everyone || st.owner == who) && !(own_echo && st.local);
  });
  if (!own_echo) std::erase_if(s.pings, [&](const Ping& p) { return everyone || p.owner == who; });
  if (reason == 4) std::erase_if(s.pointers, [&](const RemotePointer& p) { return everyone || p.id == who; });
  if ((everyone || who == s.you) && s.stroke_open && !own_echo) {
    s.unsent.clear();
    s.drawing = false;
    s.last_sent.reset();
    s.ending = false;
    s.stroke_open = false;
  }
}

bool Client::request_draw(std::uint64_t now) {
  return locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (!s.enabled || !s.roster_received || !(s.session_flags & 1) || (s.local_rights() & 3) == 3) return false;
    if (s.asked_before && since(now, s.last_request) / 16 < 625) return false;
    s.last_request = now;
    s.request_pending = true;
    s.asked_before = true;
    s.push(sends, outgoing::Request{2});
    ++revision_;
    return true;
  });
}

void Client::clear_mine(std::uint64_t now) {
  locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (!s.enabled || !s.roster_received || !(s.session_flags & 1) || !(s.local_rights() & 1)) return;
    if (!s.clear_bucket.take(now)) return;
    s.end_stroke(now, sends);
    s.flush_ink(now, true, sends);
    outgoing::Ink clear;
    clear.kind = 2;
    s.push(sends, std::move(clear));
    std::erase_if(s.strokes, [&](const Stroke& st) { return st.local; });
    std::erase_if(s.pings, [&](const Ping& p) { return p.owner == s.you; });
  });
}

void Client::tick(std::uint64_t now) {
  locked(mutex_, *state_, [&](State& s, Sends& sends) {
    if (!s.enabled) return;
    const std::uint64_t quiet = since(now, s.last_pointer);
    if ((s.update_pending && quiet > 16) || (s.shown && quiet >= 1000)) s.send_pointer(now, sends);
    s.flush_ink(now, false, sends);
    if (s.mode_pending) s.send_mode(now, sends);
    s.expire(now);
  });
}

std::uint64_t Client::next_tick_ms(std::uint64_t now) const {
  const std::lock_guard lock(mutex_);
  const State& s = *state_;
  if (!s.enabled) return 0;
  std::uint64_t next = 0;
  const auto consider = [&](std::uint64_t at) {
    at = std::max(at, now + 1);
    if (next == 0 || at < next) next = at;
  };
  if (s.update_pending) consider(s.last_pointer + 17);
  if (s.shown) consider(s.last_pointer + 1000);
  if (s.stroke_open) consider(s.unsent.size() < ink_piece_points && !s.ending ? s.last_ink + 66 : now + 17);
  if (s.mode_pending) consider(now + 500);
  return next;
}

Status Client::status() const {
  const std::lock_guard lock(mutex_);
  const State& s = *state_;
  Status out;
  out.people = s.entries;
  const bool on = s.enabled && s.roster_received;
  const std::uint8_t rights = s.local_rights();
  out.available = on && (s.session_flags & 1);
  out.can_point = out.available && (rights & 1);
  out.can_draw = on && (s.session_flags & 3) == 3 && (rights & 3) == 3;
  out.session_draws = on && (s.session_flags & 3) == 3;
  out.asks_draw = (rights & 3) == 3 ? false : (s.request_pending || (rights & 8) != 0);
  out.needs_absolute_pointer = s.tool != tool::none && s.relative_capture;
  out.has_own_marks = std::any_of(s.strokes.begin(), s.strokes.end(), [](const Stroke& st) { return st.local; }) ||
                      std::any_of(s.pings.begin(), s.pings.end(), [&](const Ping& p) { return p.owner == s.you; });
  out.tool = s.tool;
  out.you = s.you;
  return out;
}

} // namespace kp_coach::client
