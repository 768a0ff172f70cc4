#include "rewind_service/tests/clip_fixture.h"

#include <mutex>

#include "rewind/tests/mp4_media.h"

namespace rewind_test {
namespace {

const h264_frames_t& pictures(int width, int height) {
  static const auto small = h264_frames(1310, clip_gop);
  static const auto larger = h264_frames(310, clip_gop, 96, 64);
  return width == 64 && height == 48 ? small : larger;
}

const aac_stream_t& sound() {
  // A few seconds, repeated: any AAC frame stands alone, so repeats play as well.
  static const auto aac = make_aac(3, 440);
  return aac;
}

void record_frames(const h264_frames_t& h264, int seconds, std::uint64_t t0_us) {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  const auto count = static_cast<std::size_t>(seconds * clip_gop);
  ASSERT_LE(count, h264.frames.size());
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_TRUE(s.ring.add_video(0, t0_us + i * clip_frame_us, h264.frames[i], h264.keys[i],
                                 s.epoch, s.size_generation))
        << "frame " << i;
  }
}

} // namespace

void clip_test_t::SetUp() {
  reset_service();
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  s.clips.clear();
  s.always_accounts.clear();
  s.last_clip_error.clear();
  s.cloud_possible = false;
  s.steady_now = [this] { return now_; };
}

void clip_test_t::TearDown() {
  reset_service();
}

void clip_test_t::record_seconds(int seconds, std::uint64_t t0_us, bool with_sound) {
  record_frames(pictures(64, 48), seconds, t0_us);
  if (with_sound) {
    record_sound(t0_us, seconds);
  }
}

void clip_test_t::record_sound(std::uint64_t t0_us, int seconds) {
  auto& s = rewind_track::service();
  std::lock_guard lg{s.mutex};
  const auto& aac = sound();
  s.audio_config = aac.config;
  // 1024 samples at 48 kHz each.
  const auto end_us = t0_us + static_cast<std::uint64_t>(seconds) * 1'000'000;
  for (std::size_t i = 0;; ++i) {
    const auto t = t0_us + i * 1024 * 1'000'000 / 48'000;
    if (t >= end_us) {
      break;
    }
    s.ring.add_audio(t, aac.frames[i % aac.frames.size()], 1024);
  }
}

void clip_test_t::record_sized(int seconds, std::uint64_t t0_us, int width, int height) {
  record_frames(pictures(width, height), seconds, t0_us);
}

std::shared_ptr<rewind_track::clip_t> hand_clip(const std::string& id, std::size_t bytes,
                                                std::uint32_t duration_ms,
                                                const std::vector<std::uint64_t>& key_ms) {
  auto clip = std::make_shared<rewind_track::clip_t>();
  clip->id = id;
  clip->name = "clip " + id;
  clip->duration_ms = duration_ms;
  clip->bytes = bytes;
  clip->start_us = 5'000'000;
  clip->end_us = clip->start_us + duration_ms * 1000ull;
  std::vector<std::uint8_t> file(bytes);
  for (std::size_t i = 0; i < bytes; ++i) {
    file[i] = static_cast<std::uint8_t>(i * 7);
  }
  EXPECT_TRUE(clip->mp4.reserve(bytes));
  EXPECT_TRUE(clip->mp4.append(file));
  for (auto ms : key_ms) {
    clip->layout.video.push_back(
        {.pts_us = clip->start_us + ms * 1000, .offset = 0, .size = 1, .duration = 0, .key = true});
  }
  clip->layout.end_us = clip->end_us;
  return clip;
}

void run_all(rewind_track::callbacks_t& callbacks) {
  for (auto& callback : callbacks) {
    callback();
  }
  callbacks.clear();
}

} // namespace rewind_test
