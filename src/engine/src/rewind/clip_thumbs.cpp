// The poster and the sprite sheet of a clip from its key frames.
#include "rewind/clip_thumbs.h"

#include <algorithm>
#include <limits>

#include "rewind/clip_thumbs_jpeg.h"
#include "rewind/clip_thumbs_picture.h"

namespace clip_thumbs {
namespace {

constexpr int poster_width = 1280;
constexpr int poster_height = 720;
constexpr int poster_q = 4;
constexpr int tile_width = 160;
constexpr int tile_height = 90;
constexpr int tiles_per_row = 10;
constexpr std::uint64_t tile_every_us = 500'000;
constexpr int sprite_q = 7;

// The last key frame at or before t; the first one when t comes before them all.
std::size_t chosen(std::span<const keyframe_t> keyframes, std::uint64_t t) {
  const auto after = std::upper_bound(
      keyframes.begin(), keyframes.end(), t,
      [](std::uint64_t time, const keyframe_t& keyframe) { return time < keyframe.time_us; });
  if (after == keyframes.begin()) {
    return 0;
  }
  return static_cast<std::size_t>(after - keyframes.begin()) - 1;
}

// The canvas is freed wiped on every way out.
struct canvas_guard_t {
  frame_ptr_t frame;
  ~canvas_guard_t() { wipe(frame); }
};

} // namespace

std::optional<jpeg_t> poster(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                             std::span<const std::uint8_t> keyframe) {
  keyframe_decoder_t decoder;
  const AVFrame* picture = decoder.decode(sps, pps, keyframe);
  if (picture == nullptr) {
    return std::nullopt;
  }
  const auto size = fit(picture->width, picture->height, poster_width, poster_height);
  canvas_guard_t sheet{canvas(size.width, size.height)};
  if (!sheet.frame || !draw(*picture, *sheet.frame, 0, 0, size.width, size.height)) {
    return std::nullopt;
  }
  auto bytes = encode_jpeg(*sheet.frame, poster_q);
  if (!bytes) {
    return std::nullopt;
  }
  return jpeg_t{std::move(*bytes), size.width, size.height, 0};
}

std::optional<jpeg_t> sprite(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                             std::span<const keyframe_t> keyframes, std::uint64_t start_us,
                             std::uint64_t end_us) {
  if (keyframes.empty() || end_us <= start_us) {
    return std::nullopt;
  }
  const std::uint64_t n = (end_us - start_us + tile_every_us - 1) / tile_every_us;
  const std::uint64_t columns = std::min<std::uint64_t>(n, tiles_per_row);
  const std::uint64_t rows = (n + tiles_per_row - 1) / tiles_per_row;
  // A span too long for any picture size FFmpeg allows has no sheet.
  if (rows > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() / tile_height)) {
    return std::nullopt;
  }
  const int width = static_cast<int>(columns) * tile_width;
  const int height = static_cast<int>(rows) * tile_height;
  canvas_guard_t sheet{canvas(width, height)};
  if (!sheet.frame) {
    return std::nullopt;
  }

  keyframe_decoder_t decoder;
  const AVFrame* picture = nullptr;
  std::size_t decoded = 0;
  std::uint64_t drawn = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t index = chosen(keyframes, start_us + i * tile_every_us);
    // A key frame is decoded once for all its tiles; one that failed stays black.
    if (i == 0 || index != decoded) {
      picture = decoder.decode(sps, pps, keyframes[index].bytes);
      decoded = index;
    }
    if (picture == nullptr) {
      continue;
    }
    const auto size = fit(picture->width, picture->height, tile_width, tile_height);
    const int x =
        static_cast<int>(i % tiles_per_row) * tile_width + (tile_width - size.width) / 4 * 2;
    const int y =
        static_cast<int>(i / tiles_per_row) * tile_height + (tile_height - size.height) / 4 * 2;
    if (draw(*picture, *sheet.frame, x, y, size.width, size.height)) {
      ++drawn;
    }
  }
  if (drawn == 0) {
    return std::nullopt;
  }
  auto bytes = encode_jpeg(*sheet.frame, sprite_q);
  if (!bytes) {
    return std::nullopt;
  }
  return jpeg_t{std::move(*bytes), width, height, static_cast<std::int32_t>(n)};
}

} // namespace clip_thumbs
