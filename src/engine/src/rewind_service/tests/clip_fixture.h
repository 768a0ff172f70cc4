#pragma once
// What the clip tests share: the service put back with no clips and a clock the test moves,
// one recording of real pictures and sound to clip, and clip records made by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rewind_service/rewind_service_state.h"
#include "rewind_service/tests/service_fixture.h"

namespace rewind_test {

// Pictures every 100 ms with a key frame each second, so every closed chunk lasts 1 s.
inline constexpr std::uint64_t clip_frame_us = 100'000;
inline constexpr int clip_gop = 10;

class clip_test_t : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Records this many seconds of pictures into rendition 0 from t0_us, at the service's size
  // generation; the chunk of the last second stays open. With sound, AAC frames cover the
  // same time.
  void record_seconds(int seconds, std::uint64_t t0_us = 1'000'000, bool sound = true);
  // AAC frames from t0_us for this many seconds.
  void record_sound(std::uint64_t t0_us, int seconds);
  // Same as record_seconds with pictures of another size (a size change).
  void record_sized(int seconds, std::uint64_t t0_us, int width, int height);
  void advance(std::chrono::milliseconds by) { now_ += by; }
  rewind_track::steady_time_t now() const { return now_; }

  rewind_track::steady_time_t now_{std::chrono::hours{1000}};
};

// A clip in memory made by hand: mp4 bytes of the given size, video key samples at the
// given times from start_us.
std::shared_ptr<rewind_track::clip_t> hand_clip(const std::string& id, std::size_t bytes,
                                                std::uint32_t duration_ms,
                                                const std::vector<std::uint64_t>& key_ms = {0});

// Runs the callbacks a locked step collected.
void run_all(rewind_track::callbacks_t& callbacks);

} // namespace rewind_test
