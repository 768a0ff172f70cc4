#pragma once
// What a browser viewer tells the engine about what it shows (view region, viewport size,
// visibility, stream preferences, view role), the view-applied answer, and the small
// policies the viewer server applies around them: overscan, the encode-box bound and the
// view-role throttle.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "guest_input/guest_input_messages.h"

namespace guest_input {

// Fractions of the captured picture, 0.0 to 1.0.
struct view_region_t {
  std::uint32_t seq = 0;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct viewport_t {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const viewport_t&) const = default;
};

struct stream_prefs_t {
  bool data_saver = false;
  std::uint32_t max_height = 0; // 0: no preference
  std::uint32_t max_fps = 0;    // 0: no preference
  std::uint32_t max_kbps = 0;
  bool overscan = false;
  std::uint8_t goal = 0;            // 0 none, 1 performance, 2 balanced, 3 quality
  std::uint32_t picture_height = 0; // 0 when absent
  std::uint32_t picture_fps = 0;    // 0 when absent

  bool operator==(const stream_prefs_t&) const = default;
};

enum class view_role_e : std::uint8_t { solo = 0, focus = 1, tile = 2, grid = 3 };

std::string_view to_string(view_role_e role);

struct region_t {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct frame_size_t {
  int width = 0;
  int height = 0;

  bool operator==(const frame_size_t&) const = default;
};

std::optional<view_region_t> parse_view_region(bytes_view_t message);
// Both sides non-zero.
std::optional<viewport_t> parse_viewport(bytes_view_t message);
// True when the page is visible.
std::optional<bool> parse_visibility(bytes_view_t message);
// With data saver the limits fall to 720 lines, 30 frames and 4000 kbit/s at most.
std::optional<stream_prefs_t> parse_stream_prefs(bytes_view_t message);
// Roles beyond grid read as solo.
std::optional<view_role_e> parse_view_role(bytes_view_t message);
bytes_t encode_view_role(view_role_e role);

// The region that was applied and the frame it applies to; fractions are clamped to 0..1
// and frame sides to 0..65535.
bytes_t encode_view_applied(std::uint32_t seq, double x, double y, double width, double height,
                            int frame_width, int frame_height);

// The region widened by percent of its size on every side, kept inside the picture.
region_t overscan_region(double x, double y, double width, double height, int percent);

// A viewer's encode box: at least 320 by 180, at most the limits (never below that floor),
// even sides.
frame_size_t encode_bound(int width, int height, int max_width, int max_height);

// Hands out view roles at most once per 100 ms; a role offered sooner waits (replacing any
// earlier waiting role) until take_due finds the interval over.
struct role_gate_t {
  using time_point = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds INTERVAL{100};

  std::optional<view_role_e> offer(view_role_e role, time_point now);
  std::optional<view_role_e> take_due(time_point now);

  time_point last_applied{};
  bool has_applied = false;
  view_role_e pending_role = view_role_e::solo;
  bool has_pending = false;
};

} // namespace guest_input
