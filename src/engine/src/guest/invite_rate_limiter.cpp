// The per-address failure counter behind invite token checks.
#include "guest/invite_rate_limiter.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/log_gate.h"
#include "core/logging.h"
#include "guest/invite_links.h"

namespace webrtc_invites {

void rate_limiter_t::prune(failures_t& failures, time_point_t now) {
  while (!failures.empty() && now >= failures.front() + window) {
    failures.pop_front();
  }
}

bool rate_limiter_t::blocks(failures_t& failures, time_point_t now) {
  prune(failures, now);
  return failures.size() >= failures_to_block;
}

bool rate_limiter_t::is_blocked(const std::string& key, time_point_t now) {
  const auto wide = wider_rate_limit_key(key);
  if (!wide.empty()) {
    if (auto it = failures_.find(wide); it != failures_.end()) {
      if (blocks(it->second, now)) {
        return true;
      }
      if (it->second.empty()) {
        failures_.erase(it);
      }
    }
  }
  auto it = failures_.find(key);
  if (it == failures_.end()) {
    // Neither the address nor its network has a place: the shared count decides.
    return (wide.empty() || !failures_.contains(wide)) && blocks(unplaced_, now);
  }
  if (blocks(it->second, now)) {
    return true;
  }
  if (it->second.empty()) {
    failures_.erase(it);
  }
  return false;
}

std::string rate_limiter_t::counted_as(const std::string& key) const {
  if (failures_.contains(key)) {
    return key;
  }
  const auto wide = wider_rate_limit_key(key);
  return !wide.empty() && failures_.contains(wide) ? wide : std::string{};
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
  // Forget the unblocked key that failed least recently; a blocked key stays blocked.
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

bool rate_limiter_t::fold_into(const std::string& wide, time_point_t now) {
  std::vector<time_point_t> merged;
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (wider_rate_limit_key(it->first) != wide) {
      ++it;
      continue;
    }
    merged.insert(merged.end(), it->second.begin(), it->second.end());
    it = failures_.erase(it);
  }
  if (merged.empty()) {
    return false;
  }
  std::sort(merged.begin(), merged.end());
  auto& folded = failures_[wide];
  folded.assign(merged.begin(), merged.end());
  prune(folded, now);
  while (folded.size() > failures_kept) {
    folded.pop_front();
  }
  return true;
}

void rate_limiter_t::record_failure(const std::string& key, time_point_t now) {
  auto at = counted_as(key);
  if (at.empty()) {
    if (failures_.size() < max_keys || make_room(now)) {
      at = key;
    } else if (const auto wide = wider_rate_limit_key(key); !wide.empty() && fold_into(wide, now)) {
      at = wide;
      if (const auto count = logging::peer_line_gate().tick("invite limiter full", "")) {
        TF_LOG(warning) << "WebRTC invites: rate limiter is full of blocked addresses; counting "
                        << wide << " as one" << logging::times_since_last(*count);
      }
    } else {
      if (const auto count = logging::peer_line_gate().tick("invite limiter full", "*")) {
        TF_LOG(warning) << "WebRTC invites: rate limiter is full of blocked addresses; counting "
                        << key << " with every other address it has no place for"
                        << logging::times_since_last(*count);
      }
      prune(unplaced_, now);
      unplaced_.push_back(now);
      while (unplaced_.size() > failures_kept) {
        unplaced_.pop_front();
      }
      return;
    }
  }
  auto& failures = failures_[at];
  prune(failures, now);
  failures.push_back(now);
  while (failures.size() > failures_kept) {
    failures.pop_front();
  }
}

} // namespace webrtc_invites
