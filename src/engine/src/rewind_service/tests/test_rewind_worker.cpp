// One tick of the service's worker on a constructed state: the host's own recording ends
// with the lease, a refused lock lowers the memory limit, the ring is trimmed to the rewind
// length and the budget, and holds and clip requests run out on the service's clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/globals.h"
#include "app_lease/app_lease.h"
#include "platform/common.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/rewind_status.h"
#include "rewind_service/rewind_worker.h"
#include "rewind_service/tests/service_fixture.h"
#include "testing/log_capture.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"

namespace {

using rewind_track::service;
using rewind_test::frame_us;


class rewind_worker : public ::testing::Test {
protected:
  void SetUp() override { rewind_test::reset_service(); }
  void TearDown() override { rewind_test::reset_service(); }

  void tick(std::uint64_t now) {
    auto& s = service();
    rewind_track::callbacks_t callbacks;
    std::lock_guard lg{s.mutex};
    rewind_track::tick_locked(s, now, callbacks);
    EXPECT_TRUE(callbacks.empty());
  }

  test::log_capture_t log_;
};

// The same tick on a clock of the test's own.
class rewind_worker_clock : public rewind_worker {
protected:
  void SetUp() override {
    rewind_worker::SetUp();
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.clips.clear();
    s.steady_now = [this] { return now_; };
  }
  // Ticks at the test clock and runs what the tick collected, as the loop does.
  void tick_now() {
    auto& s = service();
    rewind_track::callbacks_t callbacks;
    {
      std::lock_guard lg{s.mutex};
      rewind_track::tick_locked(s, rewind_track::now_us(s), callbacks);
    }
    for (auto& callback : callbacks) {
      callback();
    }
  }

  rewind_track::steady_time_t now_ = rewind_track::steady_time_t{} + std::chrono::hours{1};
};

TEST_F(rewind_worker, OwnRecordingEndsWithTheLeaseAndTheRecordingStartsOver) {
  const auto h264 = rewind_test::h264_frames(12, 10);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  service().own_recording = true;
  ASSERT_FALSE(app_lease::present());
  tick(9'000'000);
  auto& s = service();
  std::lock_guard lg{s.mutex};
  EXPECT_FALSE(s.own_recording);
  EXPECT_EQ(s.record_from_us, 9'000'000u);
  EXPECT_EQ(s.epoch, 2u);
  EXPECT_TRUE(s.ring.chunks[0].empty());
}

TEST_F(rewind_worker, ARefusedLockLimitsTheMemoryToNineTenthsOfWhatIsLocked) {
  const auto h264 = rewind_test::h264_frames(12, 10);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  const auto locked = rewind_track::locked_bytes();
  ASSERT_GT(locked, 0u);
  {
    auto& s = service();
    std::lock_guard lg{s.mutex};
    s.ring.failures = 2;
  }
  tick(2'000'000);
  auto& s = service();
  {
    std::lock_guard lg{s.mutex};
    EXPECT_EQ(s.failures_seen, 2u);
    EXPECT_EQ(s.lock_limit_bytes, locked / 10 * 9);
    EXPECT_TRUE(s.lock_limited);
    EXPECT_TRUE(s.memory_short);
  }
  EXPECT_EQ(log_.count_exact(::warning.severity,
                             "Rewind: the system would not lock more memory; limiting rewind to " +
                                 std::to_string(locked / 10 * 9 / 1'000'000) + " MB"),
            1);
  tick(2'100'000);
  EXPECT_EQ(log_.count("Rewind: the system would not lock"), 1) << "only a new failure counts";
}

TEST_F(rewind_worker, TheRingKeepsTheRewindLength) {
  // Chunks of one second (30 frames) over 40 seconds, against a 30-second length.
  const auto h264 = rewind_test::h264_frames(60, 30);
  auto& s = service();
  s.settings.seconds = 30;
  const std::uint64_t t0 = 1'000'000;
  for (int second = 0; second < 40; second += 2) {
    std::lock_guard lg{s.mutex};
    for (std::size_t i = 0; i < h264.frames.size(); ++i) {
      ASSERT_TRUE(s.ring.add_video(0, t0 + second * 1'000'000ull + i * frame_us, h264.frames[i],
                                   h264.keys[i], s.epoch, 0));
    }
  }
  const std::uint64_t now = t0 + 40'000'000;
  tick(now);
  std::lock_guard lg{s.mutex};
  ASSERT_GE(s.ring.chunks[0].size(), 2u);
  const auto cutoff = now - 30'000'000;
  EXPECT_LE(s.ring.chunks[0].front()->start_us, cutoff) << "the recording reaches the cutoff";
  EXPECT_GT(s.ring.chunks[0][1]->start_us, cutoff) << "and no further";
  EXPECT_FALSE(s.memory_short) << "the ring spans the whole length";
}

TEST_F(rewind_worker, AShortRecordingLeavesTheMemoryFlagAsItWas) {
  const auto h264 = rewind_test::h264_frames(40, 30);
  rewind_test::record(service(), 0, h264, 1'000'000, frame_us);
  auto& s = service();
  s.memory_short = true;
  tick(3'000'000);
  EXPECT_TRUE(s.memory_short) << "two seconds recorded of sixty";
  tick(60'000'000);
  EXPECT_FALSE(s.memory_short) << "reaching back within two seconds of the length";
}

TEST_F(rewind_worker_clock, ClipRequestsExpireOnTheFirstTickAfterTheirTimeOut) {
  using namespace std::chrono_literals;
  auto& s = service();
  std::vector<std::vector<std::uint8_t>> messages;
  {
    std::lock_guard lg{s.mutex};
    rewind_track::viewer_state_t viewer;
    viewer.info.id = "viewer-1";
    viewer.sink.message = [&](const std::vector<std::uint8_t>& bytes) {
      messages.push_back(bytes);
    };
    s.viewers.emplace(viewer.info.id, std::move(viewer));
    for (const auto& [id, cloud] : {std::pair{"a1", ""}, std::pair{"b2", "cloud-clip"}}) {
      rewind_track::request_t request;
      request.id = id;
      request.viewer = "viewer-1";
      request.cloud_clip = cloud;
      request.created = now_;
      s.requests.emplace(id, std::move(request));
    }
  }
  const auto created = now_;
  struct step_t {
    std::chrono::milliseconds after;
    std::vector<std::string> pending;
  };
  const step_t steps[] = {
      {119'999ms, {"a1", "b2"}},
      {120'000ms, {"b2"}},
      {299'999ms, {"b2"}},
      {300'000ms, {}},
  };
  for (const auto& step : steps) {
    now_ = created + step.after;
    tick_now();
    std::lock_guard lg{s.mutex};
    std::vector<std::string> pending;
    for (const auto& [id, request] : s.requests) {
      pending.push_back(id);
    }
    EXPECT_EQ(pending, step.pending) << step.after.count() << " ms";
  }
}

TEST_F(rewind_worker_clock, AHoldEndsOnTheFirstTickAfterIt) {
  using namespace std::chrono_literals;
  auto& s = service();
  const auto held_from = now_;
  {
    std::lock_guard lg{s.mutex};
    for (const char* file : {"", "clips/saved.mp4"}) {
      auto clip = std::make_shared<rewind_track::clip_t>();
      clip->file = file;
      clip->held = true;
      clip->hold_until = held_from + 300s;
      const std::vector<std::uint8_t> bytes(10'000, 0x5a);
      ASSERT_TRUE(clip->mp4.append(bytes));
      s.clips.push_back(clip);
    }
  }
  now_ = held_from + 299'999ms;
  tick_now();
  {
    std::lock_guard lg{s.mutex};
    for (const auto& clip : s.clips) {
      EXPECT_TRUE(clip->held) << clip->file;
      EXPECT_EQ(clip->mp4.size, 10'000u) << clip->file;
    }
  }
  now_ = held_from + 300s;
  tick_now();
  std::lock_guard lg{s.mutex};
  EXPECT_FALSE(s.clips[0]->held);
  EXPECT_EQ(s.clips[0]->mp4.size, 10'000u) << "an unsaved clip keeps its memory";
  EXPECT_FALSE(s.clips[1]->held);
  EXPECT_EQ(s.clips[1]->mp4.size, 0u) << "a saved clip's memory goes";
  EXPECT_EQ(s.clips[1]->mp4.data, nullptr);
}

TEST_F(rewind_worker_clock, TheRingIsTrimmedToTheBudgetLessWhatClipsHold) {
  // Every frame a key frame: each chunk takes at least one page of locked memory.
  const auto h264 = rewind_test::h264_frames(400, 1);
  // A clip held, one being made, or a request's frozen sound: the file is written outside
  // the service's lock, into the room its request made, and the sound stays locked as long as
  // the request, so the ring must not take that room back meanwhile.
  const struct {
    std::size_t held, making, frozen;
  } cases[] = {{0, 0, 0}, {600'000, 0, 0}, {0, 600'000, 0}, {0, 0, 600'000}};
  for (const auto [held, making, frozen] : cases) {
    auto& s = service();
    std::size_t budget = 0;
    const rewind_track::sound_tally_t sound{frozen};
    {
      std::lock_guard lg{s.mutex};
      s.ring.clear();
      s.clips.clear();
      s.memory_short = false;
      s.settings.max_mb = 1;
      s.clips_in_making = making;
      if (held > 0) {
        auto clip = std::make_shared<rewind_track::clip_t>();
        const std::vector<std::uint8_t> bytes(held);
        ASSERT_TRUE(clip->mp4.append(bytes));
        s.clips.push_back(clip);
      }
      ASSERT_GE(rewind_track::clip_bytes(s), held);
      budget = 1'000'000 - rewind_track::clip_bytes(s) - making - frozen;
    }
    rewind_test::record(s, 0, h264, 1'000'000, frame_us);
    {
      std::lock_guard lg{s.mutex};
      ASSERT_GT(s.ring.bytes(), 1'000'000u);
    }
    tick(1'000'000 + 400 * frame_us);
    std::lock_guard lg{s.mutex};
    EXPECT_LE(s.ring.bytes(), budget)
        << held << " held, " << making << " being made, " << frozen << " frozen";
    EXPECT_GT(s.ring.bytes() + 2 * rewind_track::page_size(), budget) << "no more than needed";
    EXPECT_TRUE(s.memory_short) << held;
    s.clips_in_making = 0;
  }
}

TEST_F(rewind_worker_clock, OwnRecordingKeepsThirtySecondsWithRewindOff) {
  if (!mail::man) {
    mail::man = std::make_shared<safe::mail_raw_t>();
  }
  auto platform = platf::init();
  ASSERT_TRUE(platform);
  video::probe_saw_display = true;
  video::chosen_encoder = &video::videotoolbox;
  const auto lease = app_lease::lease().acquire(app_lease::clock::now());
  ASSERT_TRUE(lease);
  ASSERT_EQ(video::capture_readiness(), video::capture_readiness_e::ready);

  // Chunks of one second over 40 seconds.
  const auto h264 = rewind_test::h264_frames(60, 30);
  auto& s = service();
  const std::uint64_t t0 = 1'000'000;
  {
    std::lock_guard lg{s.mutex};
    s.settings.seconds = 0;
    s.own_recording = true;
    for (int second = 0; second < 40; second += 2) {
      for (std::size_t i = 0; i < h264.frames.size(); ++i) {
        ASSERT_TRUE(s.ring.add_video(0, t0 + second * 1'000'000ull + i * frame_us,
                                     h264.frames[i], h264.keys[i], s.epoch, 0));
      }
    }
  }
  const std::uint64_t now = t0 + 40'000'000;
  tick(now);
  {
    std::lock_guard lg{s.mutex};
    EXPECT_TRUE(s.own_recording);
    ASSERT_GE(s.ring.chunks[0].size(), 2u);
    EXPECT_LE(s.ring.chunks[0].front()->start_us, now - 30'000'000);
    EXPECT_GT(s.ring.chunks[0][1]->start_us, now - 30'000'000);
    s.own_recording = false;
  }
  app_lease::lease().end(*lease, app_lease::end_reason_e::released);
  video::chosen_encoder = nullptr;
  video::probe_saw_display = false;
}

} // namespace
