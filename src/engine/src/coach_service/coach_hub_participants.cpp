// The hub's participants: joining and leaving, identities, rights, settings, drawing
// requests, modes and hidden windows.
#include <array>

#include "coach_service/coach_hub.h"
#include "coach_service/coach_hub_limits.h"

namespace coach {

namespace {
bool has_view(const link_t& link) {
  return link.view && link.view().has_value();
}
} // namespace

hub_t::hub_t() {
  participant_t host;
  host.id = HOST_ID;
  host.colour = 0;
  host.identity = identity_t{"host", host_name_, 0, true, true};
  host.present = true;
  host.sees = true;
  host.pointing = true;
  participants_.emplace(HOST_ID, std::move(host));
}

std::optional<std::uint8_t> hub_t::join(const identity_t& identity, link_t link, time_point_t now,
                                        std::vector<out_t>& out) {
  for (auto& [id, p] : participants_) {
    if (id == HOST_ID || p.identity.key != identity.key) {
      continue;
    }
    // A rejoin, or a second session taking the participant over: the id, colour, mode
    // bits and counters stay; what the old session was told does not.
    p.identity = identity;
    p.link = std::move(link);
    p.has_view = has_view(p.link);
    p.present = true;
    p.choked = false;
    p.hidden = false;
    p.sent_revision.clear();
    p.sent_visible.clear();
    p.flushed = false;
    send_rosters(out);
    replay_to(p, now, out);
    return id;
  }

  std::uint8_t id = 1;
  for (const auto& entry : participants_) {
    if (entry.first == id) {
      ++id;
    } else if (entry.first > id) {
      break;
    }
    if (id > limits::max_id) {
      return std::nullopt;
    }
  }
  if (id > limits::max_id) {
    return std::nullopt;
  }

  std::array<bool, limits::colours + 1> used{};
  for (const auto& [other, p] : participants_) {
    if (p.present && p.colour <= limits::colours) {
      used[p.colour] = true;
    }
  }
  std::uint8_t colour = 0;
  for (std::uint8_t c = 1; c <= limits::colours; ++c) {
    if (!used[c]) {
      colour = c;
      break;
    }
  }
  if (colour == 0) {
    colour = static_cast<std::uint8_t>((id - 1) % limits::colours + 1);
  }

  participant_t p;
  p.id = id;
  p.colour = colour;
  p.identity = identity;
  p.link = std::move(link);
  p.present = true;
  p.sees = true;
  p.pointing = true;
  p.has_view = has_view(p.link);
  auto& stored = participants_.emplace(id, std::move(p)).first->second;
  send_rosters(out);
  replay_to(stored, now, out);
  return id;
}

void hub_t::hide_pointer(participant_t& p) {
  p.pointer_visible = false;
  ++p.pointer_revision;
  ++p.hide_count;
}

void hub_t::update(std::uint8_t id, const identity_t& identity, time_point_t now,
                   std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || id == HOST_ID || p->identity == identity) {
    return;
  }
  const bool could_point = can_point(*p);
  const bool could_draw = can_draw(*p);
  const bool was_capable = p->identity.capable;
  p->identity = identity;
  const bool lost_point = could_point && !can_point(*p);
  if (lost_point && p->pointer_visible) {
    hide_pointer(*p);
  }
  if (lost_point || (could_draw && !can_draw(*p))) {
    drop_marks(id, true);
    broadcast_clear(id, clear_reason::rights, 1, now, out);
  }
  if (identity.allowed) {
    p->asks_draw = false;
  }
  update_marking(now);
  send_rosters(out);
  if (!was_capable && identity.capable) {
    replay_to(*p, now, out);
  }
}

void hub_t::leave(std::uint8_t id, time_point_t now, std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || id == HOST_ID) {
    return;
  }
  p->present = false;
  hide_pointer(*p);
  p->asks_draw = false;
  p->left_at = now;
  p->link = link_t{};
  drop_marks(id, true);
  broadcast_clear(id, clear_reason::left, 1, now, out);
  update_marking(now);
  send_rosters(out);
}

hub_t::participant_t* hub_t::find(std::uint8_t id) {
  auto it = participants_.find(id);
  return it != participants_.end() && it->second.present ? &it->second : nullptr;
}

const hub_t::participant_t* hub_t::find(std::uint8_t id) const {
  auto it = participants_.find(id);
  return it != participants_.end() && it->second.present ? &it->second : nullptr;
}

std::optional<std::uint8_t> hub_t::id_of(std::string_view key) const {
  for (const auto& [id, p] : participants_) {
    if (p.present && p.identity.key == key) {
      return id;
    }
  }
  return std::nullopt;
}

std::optional<person_t> hub_t::person(std::string_view key) const {
  const auto id = id_of(key);
  if (!id) {
    return std::nullopt;
  }
  const auto& p = participants_.at(*id);
  return person_t{
      p.id, p.colour, sees(p), p.asks_draw, p.dropped_rate, p.dropped_malformed, p.dropped_rights};
}

bool hub_t::can_point(const participant_t& p) const {
  return settings_.mode != mode_e::off && p.present &&
         (p.id == HOST_ID || (p.identity.allowed && p.identity.capable));
}

bool hub_t::can_draw(const participant_t& p) const {
  return settings_.mode == mode_e::draw && can_point(p);
}

bool hub_t::sees(const participant_t& p) const {
  if (p.id == HOST_ID) {
    return settings_.host_screen && overlay_available_;
  }
  return p.present && p.identity.capable && p.sees;
}

std::uint8_t hub_t::rights_of(const participant_t& p) const {
  const std::uint8_t asks = p.asks_draw ? 8 : 0;
  if (!p.present) {
    return asks;
  }
  if (p.id == HOST_ID) {
    return static_cast<std::uint8_t>(3 | (sees(p) ? 4 : 0) | asks);
  }
  std::uint8_t rights = asks;
  if (p.identity.allowed && p.identity.capable) {
    rights |= 3;
  }
  if (p.identity.capable && p.sees) {
    rights |= 4;
  }
  return rights;
}

std::uint8_t hub_t::session_flags() const {
  std::uint8_t flags = 0x10;
  if (settings_.mode != mode_e::off) {
    flags |= 1;
    if (settings_.host_screen && overlay_available_) {
      flags |= 4;
    }
  }
  if (settings_.mode == mode_e::draw) {
    flags |= 2;
  }
  if (marking_) {
    flags |= 8;
  }
  return flags;
}

void hub_t::set_settings(const settings_t& wanted, time_point_t now, std::vector<out_t>& out) {
  settings_t s = wanted;
  if (!valid_hold(s.ink_hold_ms)) {
    s.ink_hold_ms = settings_.ink_hold_ms;
  }
  if (s == settings_) {
    return;
  }
  const mode_e old = settings_.mode;
  settings_ = s;
  if (s.mode == mode_e::off && old != mode_e::off) {
    drop_marks(everyone_id, true);
    for (auto& [id, p] : participants_) {
      if (p.pointer_visible) {
        hide_pointer(p);
      }
      p.asks_draw = false;
    }
    toast_.reset();
    broadcast_clear(everyone_id, clear_reason::all, 1, now, out);
  } else if (old == mode_e::draw && s.mode != mode_e::draw) {
    strokes_.clear();
    broadcast_clear(everyone_id, clear_reason::all, 1, now, out);
  }
  update_marking(now);
  send_rosters(out);
}

void hub_t::set_overlay_available(bool available, std::vector<out_t>& out) {
  if (available == overlay_available_) {
    return;
  }
  overlay_available_ = available;
  send_rosters(out);
}

void hub_t::set_host_name(std::string name) {
  host_name_ = std::move(name);
  participants_.at(HOST_ID).identity.name = host_name_;
}

std::uint8_t hub_t::request_draw(std::uint8_t id, time_point_t now, std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || id == HOST_ID || !p->identity.capable) {
    return request_result::refused;
  }
  if (settings_.mode == mode_e::off) {
    return request_result::coach_off;
  }
  if (p->identity.allowed) {
    return request_result::already_allowed;
  }
  if (p->requested_before && now - p->last_request_at <= limits::request_spacing) {
    ++p->dropped_rate;
    return request_result::too_soon;
  }
  p->requested_before = true;
  p->last_request_at = now;
  p->asks_draw = true;
  p->request_at = now;
  send_rosters(out);
  return request_result::recorded;
}

void hub_t::clear_request(std::uint8_t id, time_point_t /*now*/, std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || !p->asks_draw) {
    return;
  }
  p->asks_draw = false;
  send_rosters(out);
}

void hub_t::on_mode(std::uint8_t id, std::span<const std::uint8_t> bytes, time_point_t now,
                    std::vector<out_t>& out) {
  auto* p = find(id);
  if (!p || id == HOST_ID) {
    return;
  }
  const auto mode = parse_mode(bytes);
  if (!mode) {
    ++p->dropped_malformed;
    return;
  }
  if (p->mode_bucket.take(now, 1)) {
    p->mode_pending = false;
    apply_mode(*p, *mode, now, out);
  } else {
    ++p->dropped_rate;
    p->pending_mode = *mode;
    p->mode_pending = true;
  }
}

void hub_t::apply_mode(participant_t& p, std::uint8_t mode, time_point_t now,
                       std::vector<out_t>& out) {
  const bool sees_now = (mode & 1) != 0;
  const bool pointing = (mode & 2) != 0;
  const bool tool = (mode & 4) != 0;
  if (sees_now == p.sees && pointing == p.pointing && tool == p.tool) {
    return;
  }
  const bool saw = p.sees;
  const bool had_tool = p.tool;
  p.sees = sees_now;
  p.pointing = pointing;
  p.tool = tool;
  if ((!pointing || (had_tool && !tool)) && p.pointer_visible) {
    hide_pointer(p);
  }
  update_marking(now);
  send_rosters(out);
  if (!saw && sees_now) {
    p.sent_revision.clear();
    p.sent_visible.clear();
    replay_to(p, now, out);
  }
}

void hub_t::set_hidden(std::uint8_t id, bool hidden) {
  auto* p = find(id);
  if (!p) {
    return;
  }
  if (p->hidden && !hidden) {
    p->sent_revision.clear();
  }
  p->hidden = hidden;
}

} // namespace coach
