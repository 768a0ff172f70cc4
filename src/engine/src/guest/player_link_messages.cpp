// The players' view, visibility and preference messages, and the view that fills a player.

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/byte_order.h"
#include "guest/player_link.h"

namespace player_link {

namespace {

constexpr std::uint32_t bitrate_max_kbps = 1000000;
constexpr double view_min = 0.125;

float read_float(std::string_view bytes, std::size_t at) {
  return std::bit_cast<float>(byte_order::load_le32(bytes.data() + at));
}

// Unsigned on the wire: 2^31 and above is a huge cap, not a negative one.
std::uint32_t read_kbps(std::string_view bytes, std::size_t at) {
  return std::min(byte_order::load_le32(bytes.data() + at), bitrate_max_kbps);
}

// A region of at least an eighth and at most the whole picture on each side, grown or shrunk
// about its centre, then moved inside the picture.
platf::norm_rect_t clamp_region(double x, double y, double w, double h) {
  const double cw = std::clamp(w, view_min, 1.0);
  const double ch = std::clamp(h, view_min, 1.0);
  x += (w - cw) / 2;
  y += (h - ch) / 2;
  x = x < 0.0 ? 0.0 : std::min(x, 1.0 - cw);
  y = y < 0.0 ? 0.0 : std::min(y, 1.0 - ch);
  return {x, y, cw, ch};
}

} // namespace

unsigned stream_prefs_t::fps_cap() const {
  if (data_saver && (max_fps == 0 || max_fps >= 30)) {
    return 30;
  }
  return max_fps;
}

unsigned stream_prefs_t::bitrate_cap() const {
  if (data_saver && (max_bitrate_kbps == 0 || max_bitrate_kbps >= 4000)) {
    return 4000;
  }
  return max_bitrate_kbps;
}

std::optional<view_t> parse_view_message(std::string_view bytes) {
  if (bytes.size() < 20 || bytes[0] == 0) {
    return std::nullopt;
  }
  if (bytes[1] == 0) {
    return view_t{};
  }
  if (bytes[1] != 1) {
    return std::nullopt;
  }
  const double x = read_float(bytes, 4);
  const double y = read_float(bytes, 8);
  const double w = read_float(bytes, 12);
  const double h = read_float(bytes, 16);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) ||
      w <= 0.0 || h <= 0.0) {
    return std::nullopt;
  }
  return view_t{true, clamp_region(x, y, w, h)};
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
  prefs.max_fps = byte_order::load_le16(bytes.data() + 2);
  prefs.max_bitrate_kbps = read_kbps(bytes, 4);
  if (bytes.size() >= 9) {
    const auto goal = static_cast<std::uint8_t>(bytes[8]);
    prefs.goal = goal <= 3 ? goal : 0;
  }
  if (bytes.size() >= 13) {
    prefs.client_cap_kbps = read_kbps(bytes, 9);
  }
  return prefs;
}

platf::norm_rect_t fill_region(int source_width, int source_height, int target_width,
                               int target_height) {
  if (source_width < 1 || source_height < 1 || target_width < 1 || target_height < 1) {
    return {};
  }
  const double source = static_cast<double>(source_width) / source_height;
  const double target = static_cast<double>(target_width) / target_height;
  double x = 0.0;
  double y = 0.0;
  double w = 1.0;
  double h = 1.0;
  if (target >= source) {
    h = source / target;
    y = (1.0 - h) / 2;
  } else {
    w = target / source;
    x = (1.0 - w) / 2;
  }
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) {
    return {};
  }
  return clamp_region(x, y, w, h);
}

} // namespace player_link
