// The poster and sprite makers of cloud clip parts. Until the thumbnail encoder is joined
// here, no picture is made and parts go out with their video files alone.
#include "rewind/service/rewind_cloud_pictures.h"

#include <mutex>
#include <utility>

namespace rewind_track {
namespace {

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
    return std::nullopt;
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
    return std::nullopt;
  }
  return sprite(sps, pps, keyframes, start_us, end_us);
}

void set_cloud_pictures(cloud_poster_f poster, cloud_sprite_f sprite) {
  std::lock_guard lock{makers().mutex};
  makers().poster = std::move(poster);
  makers().sprite = std::move(sprite);
}

} // namespace rewind_track
