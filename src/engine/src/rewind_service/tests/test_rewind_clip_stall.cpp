// The recording goes on while clips are made: a 1080p60 recording fed to the record thread's
// packet queue as the encoder feeds it, in real time, while a minute-long clip is trimmed, a
// cloud part with its real poster and sprite sheet is made and another minute is clipped. The queue holds about half a
// second of pictures and drops its backlog when the record thread falls further behind, so
// any long hold of the service mutex shows up as pictures missing from the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "budget/frame_timing.h"
#include "core/thread_safe.h"
#include "eventually.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud_share.h"
#include "rewind/rewind_plans.h"
#include "rewind_service/rewind_record.h"
#include "rewind_service/tests/clip_fixture.h"
#include "testing/encode_support.h"

namespace {

using namespace std::chrono_literals;

constexpr auto frame_spacing = std::chrono::microseconds{16'667};
constexpr int frames_per_second = 60;
constexpr std::size_t delta_bytes = 20'000;

class rewind_clip_stall : public rewind_test::clip_test_t {
protected:
  void SetUp() override {
    // A minute of 1080p and its copies need far more locked memory than a stock limit gives;
    // the limit is read once per process, so it is raised before the service reads it.
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_MEMLOCK, &unlimited);
    if (rewind_track::system_limit_bytes() < 1'000'000'000) {
      GTEST_SKIP() << "a minute of 1080p with its clips needs 1 GB of locked memory";
    }
    clip_test_t::SetUp();
    auto& s = rewind_track::service();
    worker_was_started_ = s.worker_started.exchange(true);
    std::lock_guard lg{s.mutex};
    // Real time: the recording's times come from the capture clock.
    s.steady_now = [] { return std::chrono::steady_clock::now(); };
    s.cloud_possible = true;
    // Room for the clip, its trim and the part beside the recording.
    s.settings.seconds = 60;
    s.settings.max_mb = 4000;
    s.viewers.try_emplace("viewer:one").first->second.info.id = "viewer:one";
  }
  void TearDown() override {
    if (IsSkipped()) {
      return;
    }
    rewind_track::service().worker_started = worker_was_started_;
    clip_test_t::TearDown();
  }

  std::unique_ptr<video::packet_raw_generic> packet(int i, video::steady_time_t at) const {
    const bool key = i % frames_per_second == 0;
    std::vector<std::uint8_t> bytes = key ? key_ : std::vector<std::uint8_t>(delta_bytes, 0x5a);
    if (!key) {
      bytes[0] = bytes[1] = bytes[2] = 0;
      bytes[3] = 1;
      bytes[4] = 0x41; // a non-IDR slice
    }
    auto p = std::make_unique<video::packet_raw_generic>(std::move(bytes), i, key);
    p->capture_time = at;
    return p;
  }

  // Pictures of rendition 0 in the ring from t_us on.
  std::size_t frames_from(std::uint64_t t_us) {
    auto& s = rewind_track::service();
    std::lock_guard lg{s.mutex};
    const auto times = rewind_test::frame_times(s, 0);
    return static_cast<std::size_t>(
        std::count_if(times.begin(), times.end(), [&](std::uint64_t t) { return t >= t_us; }));
  }

  std::vector<std::uint8_t> key_;
  bool worker_was_started_ = false;
};

TEST_F(rewind_clip_stall, RecordingAt1080p60LosesNoPictureWhileMinuteLongClipsAreMade) {
  const auto encoded = test::encode({.encoder = "libx264",
                                     .width = 1920,
                                     .height = 1080,
                                     .frames = 1,
                                     .options = {}});
  ASSERT_FALSE(encoded.empty()) << "libx264 is missing";
  key_ = encoded.front();
  auto& s = rewind_track::service();

  // A minute recorded before, through the same step the record thread takes.
  const auto live_from = std::chrono::steady_clock::now();
  const auto recorded_from = live_from - 61s;
  for (int i = 0; i < 60 * frames_per_second + 1; ++i) {
    auto p = packet(i, recorded_from + i * frame_spacing);
    rewind_track::record_packet(s, 0, *p);
  }
  std::string error;
  const auto clip = rewind_track::take_clip(60, error);
  ASSERT_TRUE(clip) << error;
  ASSERT_GE((*clip)["duration_ms"].get<std::uint64_t>(), 59'000u);

  // The live recording: the encoder's queue and the record thread, as a rendition runs them.
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<video::packet_t>(::mail::video_packets);
  std::thread record{[&] { rewind_track::record_loop(s, 0, packets); }};
  std::atomic<bool> work_done{false};
  std::atomic<int> fed{0};
  const std::uint64_t live_us = frame_timing::host_us(live_from);
  std::thread feed{[&] {
    auto at = std::chrono::steady_clock::now();
    int after_work = 0;
    for (int i = 0; after_work < frames_per_second / 2; ++i) {
      std::this_thread::sleep_until(at);
      packets->raise(packet(i, std::chrono::steady_clock::now()));
      fed.fetch_add(1);
      at += frame_spacing;
      if (work_done.load()) {
        ++after_work;
      }
    }
  }};

  std::optional<nlohmann::json> trimmed;
  std::optional<nlohmann::json> part;
  std::optional<nlohmann::json> second;
  std::string trim_error;
  std::string part_error;
  std::string second_error;
  {
    std::thread trim{[&] {
      rewind_track::save_error_e code{};
      trimmed = rewind_track::trim_clip((*clip)["id"].get<std::string>(), 500, 59'000, "", "",
                                        code, trim_error);
    }};
    std::thread share{
        [&] { part = rewind_track::take_cloud_clip(60, "abcdefgh2345", 0, "", part_error); }};
    std::thread take{[&] { second = rewind_track::take_clip(60, second_error); }};
    trim.join();
    share.join();
    take.join();
  }
  work_done = true;
  feed.join();
  const bool caught_up = tf::testsupport::eventually(
      [&] { return frames_from(live_us) >= static_cast<std::size_t>(fed.load()); }, 20s);
  packets->stop();
  record.join();

  ASSERT_TRUE(trimmed) << trim_error;
  EXPECT_GE((*trimmed)["duration_ms"].get<std::uint64_t>(), 57'000u);
  ASSERT_TRUE(part) << part_error;
  ASSERT_TRUE(second) << second_error;
  EXPECT_GE((*second)["duration_ms"].get<std::uint64_t>(), 59'000u);
  {
    std::lock_guard lg{s.mutex};
    const auto made = s.cloud_parts.find("abcdefgh2345/0");
    ASSERT_NE(made, s.cloud_parts.end());
    EXPECT_TRUE(made->second->files.contains("sprite.jpg")) << "the sprite sheet was decoded";
  }
  EXPECT_TRUE(caught_up);
  EXPECT_EQ(frames_from(live_us), static_cast<std::size_t>(fed.load()))
      << "pictures recorded while the clips and the part were made";
}

} // namespace
