// The players' view, visibility and preference messages.

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/byte_order.h"
#include "guest/player_link.h"

namespace player_link {

namespace {

constexpr std::int32_t bitrate_max_kbps = 1000000;

float read_float(std::string_view bytes, std::size_t at) {
  return std::bit_cast<float>(byte_order::load_le32(bytes.data() + at));
}

std::int32_t read_i32(std::string_view bytes, std::size_t at) {
  return byte_order::load_le<std::int32_t>(bytes.data() + at);
}

std::int32_t clamp_kbps(std::int32_t kbps) {
  return std::clamp(kbps, 0, bitrate_max_kbps);
}

} // namespace

int stream_prefs_t::fps_cap() const {
  if (data_saver && (fps == 0 || fps >= 30)) {
    return 30;
  }
  return fps;
}

int stream_prefs_t::bitrate_cap() const {
  if (data_saver && (bitrate_kbps == 0 || bitrate_kbps >= 4000)) {
    return 4000;
  }
  return bitrate_kbps;
}

std::optional<region_t> parse_view_message(std::string_view bytes) {
  if (bytes.size() < 20 || bytes[0] == 0) {
    return std::nullopt;
  }
  if (bytes[1] == 0) {
    return region_t{};
  }
  if (bytes[1] != 1) {
    return std::nullopt;
  }
  double x = read_float(bytes, 4);
  double y = read_float(bytes, 8);
  double w = read_float(bytes, 12);
  double h = read_float(bytes, 16);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) ||
      w <= 0.0 || h <= 0.0) {
    return std::nullopt;
  }
  const double cw = std::clamp(w, 0.125, 1.0);
  const double ch = std::clamp(h, 0.125, 1.0);
  // Keep the region's centre where it was asked for, then keep the region in the frame.
  x -= (cw - w) / 2;
  y -= (ch - h) / 2;
  x = std::clamp(x, 0.0, 1.0 - cw);
  y = std::clamp(y, 0.0, 1.0 - ch);
  return region_t{x, y, cw, ch};
}

std::optional<bool> parse_visibility_message(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] == 0) {
    return std::nullopt;
  }
  if (bytes[1] == 1) {
    return true;
  }
  if (bytes[1] == 0) {
    return false;
  }
  return std::nullopt;
}

std::optional<stream_prefs_t> parse_prefs_message(std::string_view bytes) {
  if (bytes.size() < 8 || bytes[0] == 0) {
    return std::nullopt;
  }
  stream_prefs_t prefs;
  prefs.data_saver = bytes[1] != 0;
  prefs.fps = byte_order::load_le16(bytes.data() + 2);
  prefs.bitrate_kbps = clamp_kbps(read_i32(bytes, 4));
  if (bytes.size() >= 9) {
    const auto goal = static_cast<std::uint8_t>(bytes[8]);
    prefs.goal = goal <= 3 ? goal : 0;
  }
  if (bytes.size() >= 13) {
    prefs.bitrate_limit_kbps = clamp_kbps(read_i32(bytes, 9));
  }
  return prefs;
}

} // namespace player_link
