#pragma once
// The poster and sprite JPEGs of a cloud clip part, made from the recording's H.264 key frames.
// Pure functions: each call opens and frees its own decoder, scaler and encoder, keeps no
// state, takes no lock and logs nothing, so calls may run on several threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace clip_thumbs {

// One key frame offered for a sprite; a list of them is sorted by time_us.
struct keyframe_t {
  std::uint64_t time_us = 0;            // same clock as a sprite's start and end
  std::span<const std::uint8_t> bytes;  // one Annex B IDR access unit, SPS and PPS optional
};

struct jpeg_t {
  std::vector<std::uint8_t> bytes;  // the whole JPEG file
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t count = 0;  // a sprite's tiles (drawn or left black); 0 for a poster
};

// sps and pps: one NAL unit each without start code, either may be empty; they are used only
// when the key frame carries no SPS of its own.

// One picture fitted into 1280 x 720, never enlarged; empty when it does not decode.
std::optional<jpeg_t> poster(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                             std::span<const std::uint8_t> keyframe);

// A sheet of 160 x 90 tiles, ten to a row, one for every 500 ms of [start_us, end_us), each
// showing the last key frame at or before its time (the first one before the list starts).
// Empty when the list is empty, the span is empty or no tile could be drawn; undecodable key
// frames leave their tiles black.
std::optional<jpeg_t> sprite(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                             std::span<const keyframe_t> keyframes, std::uint64_t start_us,
                             std::uint64_t end_us);

} // namespace clip_thumbs
