// The hub's time-driven side: deferred modes, idle and vanishing pointers, stroke time-outs
// and expiry, pings, the toast, requests, departed participants and choked receivers; and
// the whole-hub changes: clears, the source generation, the rewind epoch, the shared window.
#include <algorithm>

#include "coach_service/coach_hub.h"
#include "coach_service/coach_hub_limits.h"

namespace coach {

bool hub_t::expired(const stroke_t& s, time_point_t now) const {
  if (s.open || s.rewind || settings_.ink_hold_ms == 0) {
    return false;
  }
  return now - s.touched_at >= std::chrono::milliseconds{settings_.ink_hold_ms} + limits::fade;
}

float hub_t::stroke_alpha(const stroke_t& s, time_point_t now) const {
  if (s.open || settings_.ink_hold_ms == 0) {
    return 1.0f;
  }
  const auto e = now - s.touched_at - std::chrono::milliseconds{settings_.ink_hold_ms};
  if (e <= decltype(e)::zero()) {
    return 1.0f;
  }
  const double fraction = std::chrono::duration<double>(e).count() /
                          std::chrono::duration<double>(limits::fade).count();
  return static_cast<float>(std::clamp(1.0 - fraction, 0.0, 1.0));
}

void hub_t::drop_marks(std::uint8_t who, bool include_rewind) {
  std::erase_if(strokes_, [&](const stroke_t& s) {
    return (who == everyone_id || s.owner == who) && (!s.rewind || include_rewind);
  });
  std::erase_if(pings_,
                [&](const ping_state_t& p) { return who == everyone_id || p.owner == who; });
}

void hub_t::clear_all(time_point_t now, std::vector<out_t>& out) {
  drop_marks(everyone_id, true);
  toast_.reset();
  broadcast_clear(everyone_id, clear_reason::all, 1, now, out);
}

void hub_t::set_generation(std::uint32_t generation, time_point_t now, std::vector<out_t>& out) {
  if (generation == generation_) {
    return;
  }
  generation_ = generation;
  std::erase_if(strokes_, [](const stroke_t& s) { return !s.rewind; });
  pings_.clear();
  for (auto& [id, p] : participants_) {
    if (p.pointer_visible && !p.pointer_rewind) {
      hide_pointer(p);
    }
  }
  broadcast_clear(everyone_id, clear_reason::view, 0, now, out);
}

void hub_t::set_rewind_epoch(std::optional<std::uint32_t> epoch, time_point_t now,
                             std::vector<out_t>& out) {
  if (epoch == rewind_epoch_) {
    return;
  }
  const bool was_set = rewind_epoch_.has_value();
  rewind_epoch_ = epoch;
  const auto before = strokes_.size();
  std::erase_if(strokes_, [](const stroke_t& s) { return s.rewind; });
  const bool had_rewind = strokes_.size() != before;
  for (auto& [id, p] : participants_) {
    if (p.pointer_visible && p.pointer_rewind) {
      hide_pointer(p);
    }
  }
  if (was_set || had_rewind) {
    broadcast_clear(everyone_id, clear_reason::view, 1, now, out);
  }
}

void hub_t::set_shared_source(const shared_source_t& source) {
  shared_source_ = source;
  if (source.window == 0) {
    origin_ = {0.0, 0.0};
  } else if (source.has_origin) {
    origin_ = {source.x, source.y};
  }
}

bool hub_t::marking_now(time_point_t now) const {
  if (settings_.mode == mode_e::off) {
    return false;
  }
  if (host_marking_) {
    return true;
  }
  for (const auto& [id, p] : participants_) {
    if (id == HOST_ID || !p.present || !p.identity.allowed || !p.identity.capable) {
      continue;
    }
    if (p.tool || (p.pointer_visible && now - p.pointer_at < limits::pointer_gone)) {
      return true;
    }
  }
  return std::any_of(strokes_.begin(), strokes_.end(),
                     [](const stroke_t& s) { return s.open && !s.rewind; });
}

bool hub_t::update_marking(time_point_t now) {
  const bool m = marking_now(now);
  if (m == marking_) {
    return false;
  }
  marking_ = m;
  ++host_revision_;
  return true;
}

void hub_t::set_host_marking(bool on, time_point_t now, std::vector<out_t>& out) {
  host_marking_ = on;
  if (update_marking(now)) {
    send_rosters(out);
  }
}

std::optional<time_point_t> hub_t::tick(time_point_t now, std::vector<out_t>& out) {
  bool fast = false;
  bool slow = false;

  for (auto& [id, p] : participants_) {
    if (!p.present || !p.mode_pending) {
      continue;
    }
    slow = true;
    if (p.mode_bucket.take(now, 1)) {
      p.mode_pending = false;
      apply_mode(p, p.pending_mode, now, out);
    }
  }

  for (auto& [id, p] : participants_) {
    if (!p.pointer_visible) {
      continue;
    }
    if (now - p.pointer_at >= limits::pointer_gone) {
      hide_pointer(p);
      continue;
    }
    fast = true;
    if (!p.idle && now - p.moved_at >= limits::idle_mark) {
      p.idle = true;
      ++p.pointer_revision;
      ++p.hide_count;
    }
  }

  if (host_present_) {
    const auto d = now - host_moved_at_;
    if (!host_idle_ && d >= limits::idle_mark && d < limits::pointer_gone) {
      host_idle_ = true;
      ++host_revision_;
      fast = true;
    } else if (d <= limits::host_settle_last) {
      fast = true;
      if (d >= limits::pointer_gone) {
        // The vanishing is flushed once; after that a still cursor keeps nothing awake.
        ++host_revision_;
        host_moved_at_ = now - limits::host_settle;
      }
    }
  }

  for (auto& s : strokes_) {
    if (s.open && now - s.touched_at > limits::stroke_timeout) {
      s.open = false;
      s.touched_at = now;
      relay_end_to_others(s, now, out);
    }
  }
  std::erase_if(strokes_, [&](const stroke_t& s) { return expired(s, now); });
  for (const auto& s : strokes_) {
    if (s.open || (!s.rewind && settings_.ink_hold_ms != 0)) {
      fast = true;
    }
  }

  std::erase_if(pings_, [&](const ping_state_t& p) { return now - p.at > limits::ping_life; });
  fast = fast || !pings_.empty();

  if (toast_) {
    if (now - toast_->second < limits::toast_life) {
      fast = true;
    } else {
      toast_.reset();
    }
  }

  bool rosters_due = false;
  for (auto& [id, p] : participants_) {
    if (!p.asks_draw) {
      continue;
    }
    slow = true;
    if (now - p.request_at >= limits::request_life) {
      p.asks_draw = false;
      rosters_due = true;
    }
  }

  for (auto it = participants_.begin(); it != participants_.end();) {
    if (it->first == HOST_ID || it->second.present) {
      ++it;
      continue;
    }
    slow = true;
    if (now - it->second.left_at > limits::departed_life) {
      const auto gone = it->first;
      it = participants_.erase(it);
      // Whoever gets this id next starts unknown to every receiver.
      for (auto& [id, p] : participants_) {
        p.sent_revision.erase(gone);
        p.sent_visible.erase(gone);
      }
      for (auto& s : strokes_) {
        s.relayed.erase(gone);
        s.pen_up.erase(gone);
      }
    } else {
      ++it;
    }
  }

  if (update_marking(now) || rosters_due) {
    send_rosters(out);
  }

  for (auto& [id, p] : participants_) {
    if (id == HOST_ID || !p.present) {
      continue;
    }
    if (p.choked) {
      slow = true;
      if (!p.link.backlog || p.link.backlog() <= limits::unchoke_bytes) {
        p.choked = false;
        append_clear(p, clear_t{everyone_id, clear_reason::resync, 0}, now, out);
        replay_to(p, now, out);
      }
    }
    const bool view_now = p.link.view && p.link.view().has_value();
    if (view_now && !p.has_view) {
      replay_to(p, now, out);
    }
    p.has_view = view_now;
    if (flush_due(p, now)) {
      flush_pointers(p, now, out);
    }
  }

  if (fast) {
    return now + limits::fast_tick;
  }
  if (slow) {
    return now + limits::slow_tick;
  }
  return std::nullopt;
}

} // namespace coach
