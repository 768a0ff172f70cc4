// Pointers: the participants' own (0x5661 in), the host cursor, and the per-receiver
// batches of what changed (0x5662 out), paced by the receiver's traffic.
#include <cmath>

#include "coach_service/coach_hub.h"
#include "coach_service/coach_hub_limits.h"

namespace coach {

namespace {
bool moved(platf::coach_point_t a, platf::coach_point_t b) {
  return std::fabs(a.x - b.x) >= limits::move_step || std::fabs(a.y - b.y) >= limits::move_step;
}
} // namespace

void hub_t::on_pointer(std::uint8_t id, std::span<const std::uint8_t> bytes, time_point_t now,
                       std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || id == HOST_ID) {
    return;
  }
  const auto msg = parse_pointer(bytes);
  if (!msg) {
    ++p->dropped_malformed;
    return;
  }
  if (!can_point(*p)) {
    ++p->dropped_rights;
    return;
  }
  if (!p->pointer_bucket.take(now, 1)) {
    ++p->dropped_rate;
    return;
  }
  bool shown = (msg->flags & 1) != 0 && p->pointing;
  bool move = false;
  if ((msg->flags & 2) != 0) {
    if (!rewind_ok(msg->epoch)) {
      ++p->dropped_malformed;
      return;
    }
    move = !(p->pointer_visible && p->pointer_rewind && p->rewind_point == msg->point);
    p->pointer_rewind = true;
    p->rewind_point = msg->point;
    p->pointer_generation = msg->generation;
  } else {
    if (msg->generation != 0 && msg->generation != generation_) {
      ++p->dropped_malformed;
      return;
    }
    move = !p->pointer_visible;
    const auto view = p->link.view ? p->link.view() : std::nullopt;
    const auto c = view ? to_canonical(view->port, msg->point) : std::nullopt;
    if (!c) {
      shown = false;
    } else {
      if (p->pointer_rewind || moved(*c, p->pointer_pos)) {
        move = true;
      }
      p->pointer_pos = *c;
    }
    p->pointer_rewind = false;
    p->pointer_generation = generation_;
  }
  p->pointer_visible = shown;
  p->pointer_seq = msg->seq;
  p->pointer_time = msg->time;
  p->pointer_at = now;
  if (move) {
    p->moved_at = now;
    p->idle = false;
  }
  ++p->pointer_revision;
  if (update_marking(now)) {
    send_rosters(out);
  }
  for (auto& [rid, r] : participants_) {
    if (rid != HOST_ID && rid != id && r.present && flush_due(r, now)) {
      flush_pointers(r, now, out);
    }
  }
}

bool hub_t::flush_due(participant_t& r, time_point_t now) {
  std::size_t visible = 0;
  for (const auto& [id, p] : participants_) {
    visible += p.pointer_visible ? 1 : 0;
  }
  std::int64_t interval =
      visible < limits::crowded_pointers ? limits::flush_us : limits::flush_crowded_us;
  if (bytes_last_second(r, now) > limits::busy_bytes) {
    interval = limits::flush_busy_us;
  }
  if (!r.flushed) {
    return limits::never_flushed_us >= interval;
  }
  const auto since =
      std::chrono::duration_cast<std::chrono::microseconds>(now - r.flushed_at).count();
  return since >= interval;
}

void hub_t::flush_pointers(participant_t& r, time_point_t now, std::vector<out_t>& out) {
  if (r.id == HOST_ID || !r.present || !r.identity.capable || !sees(r) || r.hidden) {
    return;
  }
  const auto view = r.link.view ? r.link.view() : std::nullopt;
  const bool coach_on = settings_.mode != mode_e::off;
  std::vector<pointer_entry_t> entries;
  for (auto& [oid, o] : participants_) {
    if (oid == r.id) {
      continue;
    }
    std::uint32_t revision = 0;
    pointer_entry_t e;
    e.id = oid;
    bool visible = false;
    if (oid != HOST_ID) {
      revision = o.pointer_revision;
      e.seq = static_cast<std::uint16_t>(o.pointer_seq + o.hide_count);
      e.time = o.pointer_time;
      const bool candidate = o.present && o.pointer_visible && coach_on && o.identity.allowed &&
                             o.identity.capable && now - o.pointer_at <= limits::pointer_life;
      const std::uint8_t idle = now - o.moved_at > limits::idle_after ? 16 : 0;
      if (candidate && o.pointer_rewind) {
        visible = r.link.may_view && r.link.may_view(o.pointer_time);
        e.flags = static_cast<std::uint8_t>(3 | idle);
        e.x = o.rewind_point.x;
        e.y = o.rewind_point.y;
      } else if (candidate && view) {
        const auto f = from_canonical(view->port, o.pointer_pos);
        visible = f.valid;
        e.flags = static_cast<std::uint8_t>((f.inside ? 1 : 5) | idle);
        e.x = f.x;
        e.y = f.y;
      }
    } else {
      revision = host_revision_;
      e.seq = static_cast<std::uint16_t>(host_revision_);
      e.time = 0;
      if (host_present_ && marking_ && coach_on && now - host_moved_at_ < limits::pointer_gone &&
          view) {
        const auto f = from_canonical(view->port, host_pos_);
        visible = f.valid;
        const std::uint8_t idle = now - host_moved_at_ > limits::idle_after ? 16 : 0;
        e.flags = static_cast<std::uint8_t>((f.inside ? 9 : 13) | idle);
        e.x = f.x;
        e.y = f.y;
      }
    }
    if (!visible) {
      e.flags = 0;
      e.x = 0;
      e.y = 0;
    }
    auto sent = r.sent_revision.find(oid);
    if (sent != r.sent_revision.end() && sent->second == revision) {
      continue;
    }
    r.sent_revision[oid] = revision;
    auto& was_visible = r.sent_visible[oid];
    if (visible || was_visible) {
      was_visible = visible;
      entries.push_back(e);
    }
  }
  if (entries.empty()) {
    return;
  }
  r.flushed = true;
  r.flushed_at = now;
  const std::uint32_t generation = view ? view->generation : generation_;
  for (std::size_t i = 0; i < entries.size(); i += pointer_entries_max) {
    pointers_t batch;
    batch.generation = generation;
    const std::size_t end = std::min(entries.size(), i + pointer_entries_max);
    batch.entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(i),
                         entries.begin() + static_cast<std::ptrdiff_t>(end));
    send(r, message_type::pointers, encode(batch), false, now, out);
  }
}

void hub_t::set_host_cursor(std::optional<platf::coach_point_t> desktop, time_point_t now) {
  if (!desktop) {
    if (host_present_) {
      host_present_ = false;
      ++host_revision_;
    }
    return;
  }
  const auto c = live_to_canonical(*desktop);
  if (host_present_ && !moved(c, host_pos_)) {
    return;
  }
  host_pos_ = c;
  host_present_ = true;
  host_moved_at_ = now;
  host_idle_ = false;
  ++host_revision_;
}

} // namespace coach
