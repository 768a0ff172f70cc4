// One tick of the service's worker on a constructed state: the host's own recording ends
// with the lease, a refused lock lowers the memory limit, and the ring is trimmed to the
// rewind length and the budget.

#include <gtest/gtest.h>

#include <mutex>

#include "core/logging.h"
#include "localapi/lease/app_lease.h"
#include "rewind/rewind_locked.h"
#include "rewind/service/rewind_service_state.h"
#include "rewind/service/rewind_worker.h"
#include "rewind/service/tests/service_fixture.h"
#include "testing/log_capture.h"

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

} // namespace
