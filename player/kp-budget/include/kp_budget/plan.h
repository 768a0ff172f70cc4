#pragma once
// The stateless half of the player's budget: the bitrate band of a picture, the automatic
// choice of height and frame rate under a bitrate cap, and one complete planning step. All
// bitrates in kbps, heights in lines, frame rates in frames per second; 0 means unknown or
// no limit throughout. Nothing here allocates or fails.

#include <cstdint>

// The band and the automatic pick are the registry's shared arithmetic; codec index 0 H.264,
// 1 HEVC, 2 AV1; goal codes 1 performance, 2 balanced, 3 quality.
namespace tf_registry::budget {

struct Band {
  std::int32_t low = 0;
  std::int32_t high = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

// The kbps range a picture of this height, rate, codec and aspect (width/height, 0 unknown)
// needs.
Band band_at(std::int32_t height, std::int32_t fps, std::int32_t codec, double aspect);

struct PickRequest {
  double aspect = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t codec = 0;
  std::uint8_t goal = 2; // balanced
};

struct PickResult {
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t kbps = 0;
  bool fits = false;
  friend bool operator==(const PickResult&, const PickResult&) = default;
};

// The best standard height and frame rate at or below the request whose band fits the cap.
PickResult pick(const PickRequest& request, std::int32_t cap_kbps);

} // namespace tf_registry::budget

namespace kestrove_player::budget {

// Codec index: 0 H.264, 1 HEVC, 2 AV1 (below 0 counts as 0, above 2 as 2).
enum Codec : std::int32_t { h264 = 0, hevc = 1, av1 = 2 };

// Goal codes: 1 "performance", 2 "balanced", 3 "quality".
enum Goal : std::uint8_t { performance = 1, balanced = 2, quality = 3 };

// Path codes: 0 "lan", 1 "internet", 2 "relay", 3 "tcp".
enum Path : std::uint8_t { lan = 0, internet = 1, relay = 2, tcp = 3 };

// Why a plan is below what the source could give.
enum Limit : std::uint8_t {
  none = 0,
  pc_upload = 1,
  connection = 2,
  screen = 3,
  ceiling = 4,
  client_cap = 5,
  network = 6,
  host = 7,
  encoder = 8,
  auto_internet = 9,
  decoder = 128,
};

using tf_registry::budget::Band;
using tf_registry::budget::band_at;
using tf_registry::budget::pick;
using tf_registry::budget::PickRequest;
using tf_registry::budget::PickResult;

// The ceiling a remote path gets when nothing else caps it.
inline constexpr std::int32_t auto_internet_kbps = 20000;

// The smaller of two limits where 0 (or below) means "no limit".
constexpr std::int32_t min_positive(std::int32_t a, std::int32_t b) {
  if (a <= 0) return b > 0 ? b : 0;
  return b > 0 && b < a ? b : a;
}
template <typename... Rest>
constexpr std::int32_t min_positive(std::int32_t a, std::int32_t b, Rest... rest) {
  return min_positive(min_positive(a, b), rest...);
}

// The host's budget for this stream, as the planning reads it.
struct HostBudget {
  std::int32_t max_kbps = 0;
  std::int32_t height = 0;
  std::int32_t fps = 0;
  std::int32_t upload_kbps = 0;
  std::int32_t reserved_kbps = 0;
  std::uint8_t limit = none;
  std::uint8_t path = lan;
  std::uint8_t goal = balanced;
  bool present = false;
};

struct Lanes {
  std::int32_t height = 0;
  std::int32_t fps = 0;
};

struct PlanInput {
  double aspect = 0; // of the picture this player will show
  std::int32_t codec = 0;
  Lanes source;  // the host's display
  Lanes screen;  // this player's screen area (height) and refresh rate
  Lanes request; // asked for explicitly
  std::int32_t height_cap = 0, fps_cap = 0, bitrate_cap = 0;
  std::int32_t connection_kbps = 0;
  std::int32_t height_limit = 0, fps_limit = 0; // the decoder's
  HostBudget host;
  std::uint8_t goal = balanced;
  bool auto_tuning = false;
  bool remote = false;
  bool has_bitrate_cap = false;
};

struct Plan {
  double aspect = 0;
  std::int32_t top_height = 0, top_fps = 0;
  std::int32_t codec = 0;
  std::uint8_t goal = balanced;
  std::int32_t target_height = 0, target_fps = 0;
  std::int32_t target_kbps = 0;
  std::int32_t ceiling_kbps = 0;
  std::int32_t launch_kbps = 0;
  std::int32_t plays_height = 0, plays_fps = 0, plays_kbps = 0;
  bool viable = false;
  std::uint8_t limit = none;
  friend bool operator==(const Plan&, const Plan&) = default;
};

Plan plan(const PlanInput& input);

} // namespace kestrove_player::budget
