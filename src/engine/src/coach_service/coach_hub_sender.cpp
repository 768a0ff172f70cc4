// The hub's sender: token buckets, the per-receiver byte budget and backlog choke, clears
// and rosters (kept within the session's extension-message limit).
#include <algorithm>
#include <cstddef>
#include <numeric>

#include "coach_service/coach_hub.h"
#include "coach_service/coach_hub_limits.h"

namespace coach {

bool bucket_t::take(time_point_t now, double cost) {
  if (last == time_point_t{}) {
    last = now;
  } else if (now > last) {
    const double elapsed = std::chrono::duration<double>(now - last).count();
    tokens = std::min(burst, tokens + elapsed * rate);
    last = now;
  }
  if (tokens + 1e-9 < cost) {
    return false;
  }
  tokens -= cost;
  return true;
}

void hub_t::send(participant_t& p, std::uint16_t type, std::vector<std::uint8_t> bytes,
                 bool reliable, time_point_t now, std::vector<out_t>& out) {
  if (p.id == HOST_ID || !p.identity.capable) {
    return;
  }
  if (reliable && type != message_type::roster) {
    if (p.choked) {
      return;
    }
    if (p.link.backlog && p.link.backlog() > limits::choke_bytes) {
      p.choked = true;
      return;
    }
  }
  p.sent_log.emplace_back(now, bytes.size() + limits::message_overhead);
  out.push_back(out_t{p.id, type, reliable, std::move(bytes)});
}

std::uint64_t hub_t::bytes_last_second(participant_t& p, time_point_t now) {
  while (!p.sent_log.empty() && now - p.sent_log.front().first > limits::traffic_window) {
    p.sent_log.pop_front();
  }
  std::uint64_t sum = 0;
  for (const auto& entry : p.sent_log) {
    sum += entry.second;
  }
  return sum;
}

void hub_t::append_clear(participant_t& r, const clear_t& clear, time_point_t now,
                         std::vector<out_t>& out) {
  auto bytes = encode(clear);
  r.sent_log.emplace_back(now, bytes.size() + limits::message_overhead);
  out.push_back(out_t{r.id, message_type::clear, true, std::move(bytes)});
}

void hub_t::broadcast_clear(std::uint8_t who, std::uint8_t reason, std::uint8_t rewind,
                            time_point_t now, std::vector<out_t>& out) {
  const clear_t clear{who, reason, rewind};
  for (auto& [id, r] : participants_) {
    if (id != HOST_ID && r.present && r.identity.capable) {
      append_clear(r, clear, now, out);
    }
  }
}

namespace {

bool utf8_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The session drops any extension message over its limit, and a player without rosters
// loses its rights with them: shorten the longest names until the roster fits. Every
// participant stays listed; a shortened name ends on a whole character.
void fit_names(std::vector<roster_entry_t>& entries) {
  // At most 32 entries: their fixed parts always fit.
  const std::size_t fixed = limits::roster_head + entries.size() * limits::roster_entry_head;
  const std::size_t budget = limits::message_bytes_max - fixed;
  auto total = [&] {
    return std::accumulate(
        entries.begin(), entries.end(), std::size_t{0},
        [](std::size_t s, const roster_entry_t& e) { return s + e.name.size(); });
  };
  if (total() <= budget) {
    return;
  }
  // The largest cap every name can share, then the bytes left over go to the first of the
  // names that the cap cut, in id order.
  std::size_t cap = 0;
  for (std::size_t c = name_bytes_max; c > 0; --c) {
    std::size_t sum = 0;
    for (const auto& e : entries) {
      sum += std::min(e.name.size(), c);
    }
    if (sum <= budget) {
      cap = c;
      break;
    }
  }
  std::size_t used = 0;
  for (const auto& e : entries) {
    used += std::min(e.name.size(), cap);
  }
  std::size_t spare = budget - used;
  for (auto& e : entries) {
    if (e.name.size() <= cap) {
      continue;
    }
    std::size_t keep = cap;
    if (spare > 0) {
      ++keep;
      --spare;
    }
    while (keep > 0 && utf8_continuation(e.name[keep])) {
      --keep;
    }
    e.name.resize(keep);
  }
}

} // namespace

void hub_t::send_rosters(std::vector<out_t>& out) {
  ++roster_seq_;
  roster_t roster;
  roster.flags = session_flags();
  roster.hold = static_cast<std::uint16_t>(settings_.ink_hold_ms / 100);
  roster.seq = roster_seq_;
  for (const auto& [id, p] : participants_) {
    if (!p.present) {
      continue;
    }
    if (roster.entries.size() == roster_entries_max) {
      break;
    }
    roster.entries.push_back(roster_entry_t{id, p.colour, rights_of(p), p.identity.role,
                                            p.identity.name.substr(0, name_bytes_max)});
  }
  fit_names(roster.entries);
  const auto bytes = encode(roster);
  for (const auto& [id, p] : participants_) {
    if (id == HOST_ID || !p.present || !p.identity.capable) {
      continue;
    }
    auto copy = bytes;
    copy[2] = id; // `you`
    out.push_back(out_t{id, message_type::roster, true, std::move(copy)});
  }
}

} // namespace coach
