#include "shell/player_prefs.h"

#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

namespace shell {
namespace {

constexpr std::array<std::uint32_t, 4> height_steps{720, 1080, 1440, 2160};
constexpr std::array<std::uint32_t, 4> rate_steps{30, 60, 120, 144};

// The nearest step; a tie goes to the smaller one.
std::uint32_t nearest(std::uint32_t value, const std::array<std::uint32_t, 4>& steps) {
  std::uint32_t best = steps.front();
  std::uint64_t best_distance = std::numeric_limits<std::uint64_t>::max();
  for (auto step : steps) {
    const std::uint64_t distance = value > step ? value - step : step - value;
    if (distance < best_distance) {
      best = step;
      best_distance = distance;
    }
  }
  return best;
}

// The height of an old fixed resolution: a plain number, or "<width>x<height>" with the
// width in 320..7680 and the height in 240..4320.
std::optional<std::uint32_t> old_height(const std::string& resolution) {
  if (auto plain = parse_u32(resolution)) {
    return plain;
  }
  const auto x = resolution.find('x');
  if (x == std::string::npos) {
    return std::nullopt;
  }
  const auto width = parse_u32(std::string_view{resolution}.substr(0, x));
  const auto height = parse_u32(std::string_view{resolution}.substr(x + 1));
  if (!width || !height || *width < 320 || *width > 7680 || *height < 240 || *height > 4320) {
    return std::nullopt;
  }
  return height;
}

} // namespace

// A decimal unsigned 32-bit number, with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

bool PlayerPrefs::migrate() {
  const auto old_quality = std::exchange(quality, std::nullopt);
  const bool had_fps = fps.has_value();
  const bool had_data_saver = data_saver;
  if (old_quality) {
    if (*old_quality == "fixed") {
      const auto height = old_height(resolution);
      resolution = height ? std::to_string(nearest(*height, height_steps)) : "auto";
      rate = fps && *fps != 0 ? std::to_string(nearest(*fps, rate_steps)) : "auto";
    } else {
      resolution = "auto";
      rate = "auto";
      bitrate_kbps = 0;
    }
  }
  fps.reset();
  if (data_saver) {
    data_saver = false;
    resolution = "1080";
    rate = "30";
    bitrate_kbps = 4000;
  }
  const auto old_goal_chosen = std::exchange(goal_chosen, std::nullopt);
  if (old_goal_chosen && !*old_goal_chosen) {
    goal = "balanced";
  }
  return old_quality.has_value() || had_fps || had_data_saver || old_goal_chosen.has_value();
}

} // namespace shell

namespace shell {

bool valid_resolution(std::string_view text) {
  if (text == "auto" || text == "native") {
    return true;
  }
  const auto height = parse_u32(text);
  return height && (*height == 720 || *height == 1080 || *height == 1440 || *height == 2160);
}

bool valid_rate(std::string_view text) {
  if (text == "auto" || text == "native") {
    return true;
  }
  if (text.empty() || text.front() < '1' || text.front() > '9') {
    return false;
  }
  const auto rate = parse_u32(text);
  return rate && *rate <= 65534;
}

std::optional<std::string> Picture::validate() const {
  if (goal != "quality" && goal != "balanced" && goal != "performance") {
    return "Goal must be performance, balanced or quality.";
  }
  if (!valid_resolution(resolution)) {
    return "Resolution must be Auto, 720p, 1080p, 1440p, 4K or Source.";
  }
  if (!valid_rate(rate)) {
    return "Frame rate must be Auto, Source or a whole number from 1 to 65534.";
  }
  if (bitrate_kbps != 0 && (bitrate_kbps < 500 || bitrate_kbps > 500000)) {
    return "Bandwidth must be Auto or 0.5–500 Mbps.";
  }
  if (codec != "auto" && codec != "h264" && codec != "hevc" && codec != "av1") {
    return "Unknown video codec.";
  }
  if (colour != "auto" && colour != "420" && colour != "444") {
    return "Colour must be Auto, 4:2:0 or 4:4:4.";
  }
  if (hdr != "auto" && hdr != "off") {
    return "HDR must be Auto or Off.";
  }
  return std::nullopt;
}

Picture PlayerPrefs::default_picture() const {
  return {resolution, rate, goal, bitrate_kbps, codec, colour, hdr};
}

void PlayerPrefs::use_picture(const Picture& picture) {
  resolution = picture.resolution;
  rate = picture.rate;
  goal = picture.goal;
  bitrate_kbps = picture.bitrate_kbps;
  codec = picture.codec;
  colour = picture.colour;
  hdr = picture.hdr;
}

std::optional<std::string> PlayerPrefs::check() const {
  if (auto complaint = default_picture().validate()) {
    return complaint;
  }
  for (const auto& [key, picture] : pictures) {
    if (auto complaint = picture.validate()) {
      return complaint;
    }
  }
  if (view != "auto" && view != "fit" && view != "fill") {
    return "View must be auto, fit or fill.";
  }
  if (choice != "auto" && choice != "kestrove" && choice != "classic") {
    return "Player must be auto, kestrove or classic.";
  }
  return std::nullopt;
}

} // namespace shell
