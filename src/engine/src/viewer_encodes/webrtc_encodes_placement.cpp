#include "viewer_encodes/webrtc_encodes_placement.h"

#include <algorithm>
#include <cstddef>

#include "budget/stream_budget_planner.h"
#include "video/video_capture.h"

namespace webrtc_encodes {
namespace {

constexpr std::int32_t lowest_tier = tier_heights.front();
constexpr std::int32_t top_tier = tier_heights.back();
// Rates scale with the lines squared from the reference at 1080 lines.
constexpr double reference_lines_squared = 1080.0 * 1080.0;
// Headroom a member's link needs before it is trusted with a higher tier, and the margin by
// which another member must be faster to leave a connection-limited one behind.
constexpr double headroom = 1.15;
// Asked for "the highest allowed".
constexpr std::int32_t highest_wanted = 65535;

// The largest tier not above height; 540 below 720.
std::int32_t floor_tier(std::int32_t height) {
  std::int32_t tier = lowest_tier;
  for (const auto h : tier_heights) {
    if (h <= height) {
      tier = h;
    }
  }
  return tier;
}

bool is_tier(std::int32_t height) {
  return std::find(tier_heights.begin(), tier_heights.end(), height) != tier_heights.end();
}

std::int32_t source_limited(std::int32_t source, std::int32_t max) {
  return source > 0 ? std::min(source, max) : max;
}

std::int32_t guest_limited(std::int32_t value, std::int32_t guest) {
  return guest > 0 && guest < value ? guest : value;
}

// A shared tier at height h after the viewer's slow-link cap.
placement_t shared_tier(const viewer_facts_t& facts, std::int32_t h, bool encoder_limited) {
  if (facts.tier_cap > 0) {
    h = std::min(std::max(facts.tier_cap, lowest_tier), h);
  }
  return {true, h, facts.codec, h == lowest_tier && facts.slow, encoder_limited};
}

placement_t own_encode(const viewer_facts_t& facts) {
  return {false, 0, facts.codec, false, false};
}

// What a member carries when the budget may hold it below its link.
std::int32_t effective_kbps(const member_link_t& link) {
  if (link.budget_kbps <= 0) {
    return link.kbps;
  }
  return link.connection_limited ? std::min(link.budget_kbps, link.kbps) : link.budget_kbps;
}

} // namespace

std::int32_t tier_for(std::int32_t height, std::int32_t limit) {
  if (height <= lowest_tier) {
    return lowest_tier;
  }
  if (height > top_tier) {
    return floor_tier(limit);
  }
  const auto ceiling = *std::find_if(tier_heights.begin(), tier_heights.end(),
                                     [height](std::int32_t h) { return h >= height; });
  return std::min(ceiling, floor_tier(limit));
}

std::int32_t lower_tier(std::int32_t height) {
  if (height > top_tier) {
    return top_tier;
  }
  for (std::size_t i = tier_heights.size() - 1; i > 0; --i) {
    if (height > tier_heights[i - 1]) {
      return tier_heights[i - 1];
    }
  }
  return lowest_tier;
}

std::string tier_name(std::int32_t height) {
  return std::to_string(height) + "p";
}

std::int32_t nominal_kbps(std::int32_t height, std::int32_t ref, std::int32_t floor) {
  const double h = height;
  const double scaled = h * h / reference_lines_squared * ref;
  // Clamped so an absurd reference cannot overflow the conversion.
  const double held = std::clamp(scaled, -2147483648.0, 2147483647.0);
  return std::max(floor, static_cast<std::int32_t>(held));
}

bool far_below(std::int32_t kbps, std::int32_t height, std::int32_t ref, std::int32_t floor) {
  if (height <= lowest_tier) {
    return false;
  }
  return static_cast<std::int64_t>(nominal_kbps(height, ref, floor)) >
         2 * static_cast<std::int64_t>(kbps);
}

std::vector<bool> holding_back(std::span<const std::int32_t> rates) {
  std::int64_t fastest = 0;
  for (const auto r : rates) {
    fastest = std::max<std::int64_t>(fastest, r);
  }
  std::vector<bool> flags;
  flags.reserve(rates.size());
  for (const auto r : rates) {
    flags.push_back(fastest > 2 * static_cast<std::int64_t>(r));
  }
  return flags;
}

std::vector<bool> leaving(std::span<const member_link_t> links, std::int32_t height,
                          std::int32_t ref, std::int32_t floor) {
  std::vector<std::int32_t> rates;
  rates.reserve(links.size());
  for (const auto& l : links) {
    rates.push_back(l.kbps);
  }
  const auto held_back = holding_back(rates);
  const std::int64_t nominal = nominal_kbps(height, ref, floor);

  std::vector<bool> flags(links.size(), false);
  for (std::size_t i = 0; i < links.size(); ++i) {
    const auto& member = links[i];
    if (member.budget_kbps <= 0) {
      flags[i] = held_back[i] ||
                 (height > lowest_tier && nominal > 2 * static_cast<std::int64_t>(member.kbps));
    } else if (member.connection_limited) {
      std::int32_t best = 0;
      for (std::size_t j = 0; j < links.size(); ++j) {
        if (j != i) {
          best = std::max(best, effective_kbps(links[j]));
        }
      }
      flags[i] = best > headroom * std::min(member.budget_kbps, member.kbps);
    }
  }
  return flags;
}

bool still_slow(const member_link_t& link, std::int32_t encode_kbps) {
  if (link.budget_kbps > 0 && link.connection_limited) {
    return true;
  }
  return static_cast<double>(encode_kbps) * headroom > 2.0 * link.kbps;
}

std::int32_t recovered_tier_cap(std::int32_t cap, const member_link_t& link, std::int32_t ref,
                                std::int32_t floor) {
  if (cap <= 0) {
    return 0;
  }
  if (link.budget_kbps > 0 && !link.connection_limited) {
    // The budget, not the link, holds this member: the budget keeps its rate.
    return 0;
  }
  if (cap >= top_tier) {
    return 0;
  }
  const auto next = *std::find_if(tier_heights.begin(), tier_heights.end(),
                                  [cap](std::int32_t h) { return h > cap; });
  if (nominal_kbps(next, ref, floor) * headroom > 2.0 * link.kbps) {
    return cap;
  }
  // The top tier needs no cap.
  return next == top_tier ? 0 : next;
}

member_link_t member_link_of(std::int32_t kbps, const stream_budget::plan_t& plan) {
  if (!plan.remote || plan.allowance_kbps <= 0) {
    return {kbps, 0, false};
  }
  return {kbps, plan.allowance_kbps, plan.limit == stream_budget::limit_e::connection};
}

placement_t place(const viewer_facts_t& facts, std::int32_t source_width,
                  std::int32_t source_height, std::int32_t max_height) {
  if (facts.role == guest_input::view_role_e::tile) {
    return {true, thumb_height, facts.codec, false, false};
  }
  if ((facts.may_input || facts.zoomed) && facts.own_allowed) {
    return own_encode(facts);
  }
  if (facts.wanted_height >= 1) {
    const auto cap = std::max(max_height, lowest_tier);
    const bool wants_own = !is_tier(facts.wanted_height) || facts.wanted_height > cap;
    if (wants_own && facts.own_allowed) {
      return own_encode(facts);
    }
    return shared_tier(facts, floor_tier(std::min(cap, facts.wanted_height)), wants_own);
  }
  auto shown = facts.view_height;
  if (source_width >= 1 && source_height >= 1 && facts.view_width >= 1 && facts.view_height >= 1) {
    shown =
        video::fit_display_size(source_width, source_height, facts.view_width, facts.view_height)
            .height;
  }
  return shared_tier(facts, tier_for(shown, max_height), false);
}

std::int32_t highest_height(const picture_limits_t& limits) {
  return guest_limited(source_limited(limits.source_height, limits.max_height),
                       limits.guest_height);
}

std::int32_t highest_fps(const picture_limits_t& limits) {
  return guest_limited(source_limited(limits.source_fps, limits.max_fps), limits.guest_fps);
}

resolved_picture_t resolve_picture(std::int32_t height, std::int32_t fps,
                                   const picture_limits_t& limits) {
  resolved_picture_t out;
  const auto resolve = [&out](std::int32_t asked, std::int32_t base, std::int32_t guest) {
    if (asked <= 0) {
      return 0;
    }
    const auto v = asked == highest_wanted ? base : std::min(base, asked);
    if (guest > 0 && guest < v) {
      out.capped = true;
      return guest;
    }
    return v;
  };
  out.height =
      resolve(height, source_limited(limits.source_height, limits.max_height), limits.guest_height);
  out.fps = resolve(fps, source_limited(limits.source_fps, limits.max_fps), limits.guest_fps);
  return out;
}

bool is_thumb(const placement_t& placement) {
  return placement.shared && placement.height == thumb_height;
}

bool move_now(bool shared, bool source_changed, bool role_changed,
              std::chrono::nanoseconds pending_for, std::chrono::nanoseconds hold) {
  return !shared || source_changed || role_changed || pending_for >= hold;
}

std::string key_of(const placement_t& placement, std::string_view viewer_id,
                   std::string_view source_key) {
  std::string key;
  if (placement.shared) {
    key = "tier:" + std::to_string(placement.height) + ":" + std::to_string(placement.codec);
    if (placement.slow) {
      key += ":slow";
    }
  } else {
    key = "own:";
    key += viewer_id;
  }
  if (!source_key.empty()) {
    key += ':';
    key += source_key;
  }
  return key;
}

} // namespace webrtc_encodes
