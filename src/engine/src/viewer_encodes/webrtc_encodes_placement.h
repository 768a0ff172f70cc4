#pragma once
// Where a browser viewer's picture comes from: the fixed picture heights of the shared encodes
// (the tiers) and their nominal rates, a viewer's place (a tier, the 360-line thumbnail or an
// encode of its own), members that cannot keep up moving a tier down and climbing back, the
// hold before a viewer changes encodes, and the registry key naming an encode. Values in,
// values out: no state, no locks. Rates are kbps, heights lines.

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "guest_input/guest_input_view.h"

namespace stream_budget {
struct plan_t;
} // namespace stream_budget

namespace webrtc_encodes {

// The shared encodes' heights, lowest first. The thumbnail is not one of them.
inline constexpr std::array<std::int32_t, 5> tier_heights{540, 720, 1080, 1440, 2160};
inline constexpr std::int32_t thumb_height = 360;

// What the viewer server knows of one viewer.
struct viewer_facts_t {
  bool may_input = false;
  // Looks at a part of the picture, not the whole of it.
  bool zoomed = false;
  std::int32_t codec = 0;      // 0 H.264, 1 HEVC, 2 AV1
  std::int32_t view_width = 0; // the display area; 0 until reported
  std::int32_t view_height = 0;
  std::int32_t tier_cap = 0; // highest tier after slow-link moves; 0 for none
  // Too slow even for a 540-line tier: belongs on the slow 540 encode.
  bool slow = false;
  // An encoder is free, or the viewer already has its own encode.
  bool own_allowed = false;
  guest_input::view_role_e role = guest_input::view_role_e::solo;
  std::int32_t wanted_height = 0; // already limited; 0 when none was asked for
};

// Each 0 when absent. The guest caps are filled only for viewers who are not the owner.
struct picture_limits_t {
  std::int32_t source_height = 0;
  std::int32_t source_fps = 0;
  std::int32_t max_height = 0;
  std::int32_t max_fps = 0;
  std::int32_t guest_height = 0;
  std::int32_t guest_fps = 0;
};

struct placement_t {
  // A shared tier encode (the thumbnail included); false for the viewer's own encode.
  bool shared = true;
  std::int32_t height = 0; // 360 for the thumbnail, 0 for an own encode
  std::int32_t codec = 0;
  bool slow = false; // the slow variant of the 540 tier
  // Wanted an own encode but no encoder was free: the viewer's limit reads "encoder".
  bool encoder_limited = false;

  bool operator==(const placement_t&) const = default;
};

// One member of a shared encode, for tier moves.
struct member_link_t {
  // What the member's link carries, as a rate of the whole encode (its own rate over the
  // share of the layers it receives).
  std::int32_t kbps = 0;
  std::int32_t budget_kbps = 0;    // the member's upload-budget limit; 0 for none
  bool connection_limited = false; // that limit is the member's own connection
};

struct resolved_picture_t {
  std::int32_t height = 0;
  std::int32_t fps = 0;
  bool capped = false; // a guest cap lowered the height or the frame rate

  bool operator==(const resolved_picture_t&) const = default;
};

// The tier a picture of height lands on with the highest allowed height limit.
std::int32_t tier_for(std::int32_t height, std::int32_t limit);
// One tier down; 540 stays 540.
std::int32_t lower_tier(std::int32_t height);
// "720p".
std::string tier_name(std::int32_t height);
// The tier's rate at the reference rate ref of 1080 lines, scaled by lines squared, at least
// floor.
std::int32_t nominal_kbps(std::int32_t height, std::int32_t ref, std::int32_t floor);
// The tier needs more than twice what kbps carries; never for 540 lines or less.
bool far_below(std::int32_t kbps, std::int32_t height, std::int32_t ref, std::int32_t floor);
// One flag per rate: the fastest is more than twice as fast.
std::vector<bool> holding_back(std::span<const std::int32_t> rates);
// One flag per member of a shared encode at height: it should move one tier down.
std::vector<bool> leaving(std::span<const member_link_t> links, std::int32_t height,
                          std::int32_t ref, std::int32_t floor);
// A member of the slow 540 encode (at encode_kbps) should stay there.
bool still_slow(const member_link_t& link, std::int32_t encode_kbps);
// The member's next tier cap after a move down: cap, the tier above it, or 0 for none.
std::int32_t recovered_tier_cap(std::int32_t cap, const member_link_t& link, std::int32_t ref,
                                std::int32_t floor);
// The budget's view of a member whose link carries kbps: its allowance when the budget holds
// it, and whether its own connection is what limits it.
member_link_t member_link_of(std::int32_t kbps, const stream_budget::plan_t& plan);

// source_width and source_height are 0 while nothing is captured; max_height is the highest
// height this viewer may get.
placement_t place(const viewer_facts_t& facts, std::int32_t source_width,
                  std::int32_t source_height, std::int32_t max_height);
std::int32_t highest_height(const picture_limits_t& limits);
std::int32_t highest_fps(const picture_limits_t& limits);
// height and fps as asked (65535: the highest allowed), within the limits.
resolved_picture_t resolve_picture(std::int32_t height, std::int32_t fps,
                                   const picture_limits_t& limits);
bool is_thumb(const placement_t& placement);
// Whether a viewer whose target encode changed moves now: an own encode, a new source or a
// new role at once, a shared encode once the target held for hold.
bool move_now(bool shared, bool source_changed, bool role_changed,
              std::chrono::nanoseconds pending_for, std::chrono::nanoseconds hold);
// The registry key: "tier:<height>:<codec>[:slow][:<source>]" or "own:<viewer>[:<source>]".
std::string key_of(const placement_t& placement, std::string_view viewer_id,
                   std::string_view source_key);

} // namespace webrtc_encodes
