// The per-address failure counter behind invite token checks.
#include "guest/invite_rate_limiter.h"

#include <iterator>

#include "core/log_gate.h"
#include "core/logging.h"

namespace webrtc_invites {

void rate_limiter_t::prune(failures_t& failures, time_point_t now) {
  while (!failures.empty() && now >= failures.front() + window) {
    failures.pop_front();
  }
}

bool rate_limiter_t::is_blocked(const std::string& key, time_point_t now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    return false;
  }
  prune(it->second, now);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return it->second.size() >= failures_to_block;
}

std::size_t rate_limiter_t::failures_of(std::string_view key) const {
  auto it = failures_.find(key);
  return it == failures_.end() ? 0 : it->second.size();
}

bool rate_limiter_t::make_room(time_point_t now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    prune(it->second, now);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
  if (failures_.size() < max_keys) {
    return true;
  }
  // Forget the unblocked key that failed least recently (the first in key order of equals);
  // a blocked key stays blocked.
  auto victim = failures_.end();
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->second.size() >= failures_to_block) {
      continue;
    }
    if (victim == failures_.end() || it->second.back() < victim->second.back()) {
      victim = it;
    }
  }
  if (victim == failures_.end()) {
    return false;
  }
  failures_.erase(victim);
  return true;
}

void rate_limiter_t::record_failure(const std::string& key, time_point_t now) {
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    if (failures_.size() >= max_keys && !make_room(now)) {
      // One line a while for the flood, not one per address it brings.
      if (const auto count = logging::peer_line_gate().tick("invite limiter full", "")) {
        TF_LOG(warning) << "WebRTC invites: rate limiter is full of blocked addresses; not tracking "
                        << key << logging::times_since_last(*count);
      }
      return;
    }
    it = failures_.emplace(key, failures_t{}).first;
  }
  auto& failures = it->second;
  prune(failures, now);
  failures.push_back(now);
  while (failures.size() > failures_kept) {
    failures.pop_front();
  }
}

} // namespace webrtc_invites
