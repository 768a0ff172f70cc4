// The poster and sprite makers of cloud clip parts: the clip thumbnail encoder, unless a
// test put makers of its own in place.
#include "rewind_service/rewind_cloud_pictures.h"

#include <mutex>
#include <utility>

#include "rewind/clip_thumbs.h"

namespace rewind_track {
namespace {

std::optional<cloud_picture_t> cloud_picture_of(std::optional<clip_thumbs::jpeg_t> jpeg) {
  if (!jpeg) {
    return std::nullopt;
  }
  return cloud_picture_t{.bytes = std::move(jpeg->bytes),
                         .width = jpeg->width,
                         .height = jpeg->height,
                         .count = jpeg->count};
}

struct makers_t {
  std::mutex mutex;
  cloud_poster_f poster;
  cloud_sprite_f sprite;
};

makers_t& makers() {
  static makers_t m;
  return m;
}

} // namespace

std::optional<cloud_picture_t> cloud_poster(std::span<const std::uint8_t> sps,
                                            std::span<const std::uint8_t> pps,
                                            std::span<const std::uint8_t> keyframe) {
  cloud_poster_f poster;
  {
    std::lock_guard lock{makers().mutex};
    poster = makers().poster;
  }
  if (!poster) {
    return cloud_picture_of(clip_thumbs::poster(sps, pps, keyframe));
  }
  return poster(sps, pps, keyframe);
}

std::optional<cloud_picture_t> cloud_sprite(std::span<const std::uint8_t> sps,
                                            std::span<const std::uint8_t> pps,
                                            std::span<const cloud_keyframe_t> keyframes,
                                            std::uint64_t start_us, std::uint64_t end_us) {
  cloud_sprite_f sprite;
  {
    std::lock_guard lock{makers().mutex};
    sprite = makers().sprite;
  }
  if (!sprite) {
    std::vector<clip_thumbs::keyframe_t> thumbs;
    thumbs.reserve(keyframes.size());
    for (const auto& keyframe : keyframes) {
      thumbs.push_back({.time_us = keyframe.time_us, .bytes = keyframe.bytes});
    }
    return cloud_picture_of(clip_thumbs::sprite(sps, pps, thumbs, start_us, end_us));
  }
  return sprite(sps, pps, keyframes, start_us, end_us);
}

void set_cloud_pictures(cloud_poster_f poster, cloud_sprite_f sprite) {
  std::lock_guard lock{makers().mutex};
  makers().poster = std::move(poster);
  makers().sprite = std::move(sprite);
}

} // namespace rewind_track
