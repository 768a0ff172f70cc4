#pragma once
// The poster and sprite JPEGs of a cloud clip part, made from the recording's key frames.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace rewind_track {

struct cloud_picture_t {
  std::vector<std::uint8_t> bytes; // the JPEG file
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t count = 0; // tiles of a sprite; 0 for a poster
};

// One key frame offered for a sprite: its time and one Annex B access unit.
struct cloud_keyframe_t {
  std::uint64_t time_us = 0;
  std::span<const std::uint8_t> bytes;
};

using cloud_poster_f = std::function<std::optional<cloud_picture_t>(
    std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
    std::span<const std::uint8_t> keyframe)>;
using cloud_sprite_f = std::function<std::optional<cloud_picture_t>(
    std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
    std::span<const cloud_keyframe_t> keyframes, std::uint64_t start_us, std::uint64_t end_us)>;

// No value when the picture could not be made.
std::optional<cloud_picture_t> cloud_poster(std::span<const std::uint8_t> sps,
                                            std::span<const std::uint8_t> pps,
                                            std::span<const std::uint8_t> keyframe);
std::optional<cloud_picture_t> cloud_sprite(std::span<const std::uint8_t> sps,
                                            std::span<const std::uint8_t> pps,
                                            std::span<const cloud_keyframe_t> keyframes,
                                            std::uint64_t start_us, std::uint64_t end_us);

// Replaces the picture makers; empty functions put the built-in ones back. Tests use it to
// make parts with pictures of known bytes.
void set_cloud_pictures(cloud_poster_f poster, cloud_sprite_f sprite);

} // namespace rewind_track
