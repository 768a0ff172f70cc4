#include "state.h"

#include <algorithm>
#include <cmath>

namespace kp_coach::client {

namespace {
constexpr double epsilon = 0.000000001;

bool inside(const RectF& r, double x, double y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

std::uint16_t normalise(double v, double origin, double size) {
  const double n = std::floor((v - origin) / size * 65536.0);
  return static_cast<std::uint16_t>(std::clamp(n, 0.0, 65535.0));
}
} // namespace

void Bucket::refill(std::uint64_t now) {
  if (now > last) tokens = std::min(burst, tokens + rate * static_cast<double>(now - last) / 1000.0);
  last = std::max(now, last);
}

bool Bucket::take(std::uint64_t now) {
  refill(now);
  if (tokens + epsilon < 1) return false;
  tokens -= 1;
  return true;
}

void State::reset() {
  const double scale = ui_scale;
  const bool reduced = reduced_motion;
  *this = State{};
  ui_scale = scale;
  reduced_motion = reduced;
}

void State::expire(std::uint64_t now) {
  std::erase_if(pointers, [&](const RemotePointer& p) {
    return p.hidden_at != 0 ? now >= p.hidden_at + 300 : now >= p.last_seen + 3300;
  });
  if (hold != 0) {
    const std::uint64_t keep = std::uint64_t{hold} * 100 + 400;
    std::erase_if(strokes, [&](const Stroke& s) { return !s.open && now >= s.time + keep; });
  }
  std::erase_if(pings, [&](const Ping& p) { return now >= p.time + 600; });
}

const RosterEntry* State::entry(std::uint8_t id) const {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const RosterEntry& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

std::uint8_t State::local_rights() const {
  const RosterEntry* e = entry(you);
  return e ? e->rights : 0;
}

bool State::can_point() const { return enabled && roster_received && (session_flags & 1) && (local_rights() & 1); }

bool State::can_draw() const {
  return enabled && roster_received && (session_flags & 3) == 3 && (local_rights() & 3) == 3;
}

std::uint32_t State::colour_of(std::uint8_t id) const {
  const RosterEntry* e = entry(id);
  return palette[(e ? e->colour : id) & 7];
}

RemotePointer* State::pointer_of(std::uint8_t id) {
  const auto it = std::find_if(pointers.begin(), pointers.end(), [&](const RemotePointer& p) { return p.id == id; });
  return it == pointers.end() ? nullptr : &*it;
}

const RemotePointer* State::pointer_of(std::uint8_t id) const { return const_cast<State*>(this)->pointer_of(id); }

bool State::apply_tool(std::uint8_t wanted, std::uint64_t now, Sends& sends) {
  std::uint8_t granted = tool::none;
  if (wanted == tool::draw && can_draw()) {
    granted = tool::draw;
  } else if ((wanted == tool::draw || wanted == tool::point) && can_point()) {
    granted = tool::point;
  }
  if (granted == tool) return false;
  if (tool == tool::draw) {
    end_stroke(now, sends);
    flush_ink(now, true, sends);
  }
  if (granted == tool::none) {
    hide_pointer(sends);
    button_down = false;
  }
  tool = granted;
  send_mode(now, sends);
  return true;
}

void State::send_mode(std::uint64_t now, Sends& sends) {
  const std::uint8_t value = tool != tool::none ? 7 : 1;
  if (value == last_mode) {
    mode_pending = false;
    return;
  }
  if (!mode_bucket.take(now)) {
    mode_pending = true;
    return;
  }
  last_mode = value;
  mode_pending = false;
  push(sends, outgoing::Mode{value});
}

void State::send_pointer(std::uint64_t now, Sends& sends) {
  ++pointer_seq;
  shown = true;
  update_pending = false;
  last_pointer = now;
  push(sends, outgoing::Pointer{1, pointer_seq, position.x, position.y, pointer_stamp});
}

void State::hide_pointer(Sends& sends) {
  if (shown) {
    ++pointer_seq;
    shown = false;
    push(sends, outgoing::Pointer{0, pointer_seq, position.x, position.y, pointer_stamp});
  }
  update_pending = false;
}

void State::pointer_moved(std::uint64_t now, Sends& sends) {
  if (!shown || since(now, last_pointer) > 16) {
    send_pointer(now, sends);
  } else {
    update_pending = true;
  }
}

std::optional<WirePoint> State::wire(const Layout& layout, std::uint32_t fw, std::uint32_t fh, double x,
                                     double y) const {
  const RectF& v = layout.visible;
  const RectF& f = layout.frame;
  if (!(v == f) && !inside(v, x, y)) return std::nullopt;
  if (!(f.w > 0 && f.h > 0) || fw < 1 || fh < 1 || !inside(f, x, y)) return std::nullopt;
  return WirePoint{normalise(x, f.x, f.w), normalise(y, f.y, f.h)};
}

void State::add_stroke(Stroke stroke) {
  const auto same = [&](const Stroke& s) { return s.owner == stroke.owner && s.local == stroke.local; };
  if (static_cast<std::size_t>(std::count_if(strokes.begin(), strokes.end(), same)) >= strokes_per_owner) {
    strokes.erase(std::find_if(strokes.begin(), strokes.end(), same));
  }
  strokes.push_back(std::move(stroke));
}

std::optional<std::size_t> State::local_stroke() const {
  for (std::size_t i = strokes.size(); i-- > 0;) {
    const Stroke& s = strokes[i];
    if (s.local && s.id == stroke_id && s.owner == you) return i;
  }
  return std::nullopt;
}

void State::end_stroke(std::uint64_t at, Sends& sends) {
  if (!drawing) return;
  drawing = false;
  ending = true;
  if (const auto i = local_stroke()) {
    strokes[*i].open = false;
    strokes[*i].time = at;
  }
  flush_ink(at, false, sends);
}

void State::flush_ink(std::uint64_t now, bool force, Sends& sends) {
  if (!stroke_open) return;
  for (;;) {
    std::vector<WirePoint> candidates;
    if (last_sent) candidates.push_back(*last_sent);
    candidates.insert(candidates.end(), unsent.begin(), unsent.end());
    std::vector<WirePoint> kept = simplify(candidates, frame_width, frame_height, 0.5);
    if (last_sent && !kept.empty()) kept.erase(kept.begin());
    unsent = std::move(kept);

    if (!force && !ending && unsent.size() < ink_piece_points && since(now, last_ink) <= 65) return;
    if (unsent.empty() && !ending) return;

    std::size_t take = std::min(unsent.size(), ink_piece_points);
    ink_bucket.refill(now);
    if (!force) {
      take = std::min(take, static_cast<std::size_t>(std::floor(ink_bucket.tokens + epsilon)));
      if (take == 0 && !unsent.empty()) return;
    }
    if (static_cast<double>(take) <= ink_bucket.tokens + epsilon) ink_bucket.tokens -= static_cast<double>(take);

    const bool ends = ending && take == unsent.size();
    outgoing::Ink piece;
    piece.points.assign(unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(take));
    piece.stamp = stroke_stamp;
    piece.stroke = stroke_id;
    piece.offset = static_cast<std::uint16_t>(points_sent);
    piece.kind = 0;
    piece.flags = static_cast<std::uint8_t>((points_sent == 0 ? 1 : 0) | (ends ? 2 : 0));
    piece.style = 1;
    points_sent += take;
    if (take > 0) last_sent = piece.points.back();
    last_ink = now;
    unsent.erase(unsent.begin(), unsent.begin() + static_cast<std::ptrdiff_t>(take));
    push(sends, std::move(piece));

    if (ends) {
      stroke_open = false;
      unsent.clear();
      last_sent.reset();
      ending = false;
      return;
    }
    if (!force && unsent.size() < ink_piece_points) return;
  }
}

void State::push(Sends& sends, Outgoing message) const {
  if (sender) sends.emplace_back(sender, std::move(message));
}

} // namespace kp_coach::client
