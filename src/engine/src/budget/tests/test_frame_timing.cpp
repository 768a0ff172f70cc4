// The per-second stage summary players read (0x5632): stage accumulation, the period and the
// 40-byte layout.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "budget/frame_timing.h"
#include "core/byte_order.h"

namespace frame_timing_test {

using namespace std::chrono_literals;
using frame_timing::frame_record_t;
using frame_timing::stats_t;
using frame_timing::time_point;

std::uint32_t field(const std::array<std::uint8_t, frame_timing::summary_size>& s, int at) {
  return byte_order::load_le32(s.data() + at);
}

TEST(FrameTiming, StageAccumulation) {
  struct case_t {
    std::int64_t ns;
    std::uint32_t us;
  };
  const case_t cases[] = {
      {-500, 0},       {-1000, 0},     {-5000000, 0},  {0, 0},
      {999, 0},        {1000, 1},      {1999, 1},      {2500000, 2500},
      {4294967295999, 4294967295u},    {4294967296000, 4294967295u},
      {INT64_MAX, 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ns) + " ns");
    EXPECT_EQ(frame_timing::clamp_us(std::chrono::nanoseconds{c.ns}), c.us);
    stats_t::stage_t stage;
    stage.add(std::chrono::nanoseconds{c.ns});
    stage.add(std::chrono::nanoseconds{1000});
    EXPECT_EQ(stage.count, 2u);
    EXPECT_EQ(stage.total, std::uint64_t{c.us} + 1);
    EXPECT_EQ(stage.max, std::max<std::uint32_t>(c.us, 1));
  }
}

TEST(FrameTiming, HundredTwentyFramesInOnePointZeroZeroOneFiveSeconds) {
  stats_t stats;
  const time_point t0 = std::chrono::steady_clock::now();
  // Each frame: captured, 1 ms to the encoder, 3 ms encoding, 0.5 ms packetising, and a send
  // that grows by 10 us per frame, so maxima and averages differ.
  for (int i = 0; i < 120; ++i) {
    const time_point capture = t0 + i * 8333us;
    frame_record_t r;
    r.capture = capture;
    r.encode_start = capture + 1ms;
    r.encode_end = capture + 4ms;
    r.packetised = capture + 4500us;
    r.sent = r.packetised + std::chrono::microseconds{10 * i};
    stats.record(r);
    EXPECT_FALSE(stats.due(r.sent)) << "frame " << i;
  }
  const time_point start = t0 + 4500us;
  EXPECT_FALSE(stats.due(start + 999999999ns));
  ASSERT_TRUE(stats.due(start + 1s));

  const auto s = stats.take_summary(start + 1001500us);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[1], 0);
  EXPECT_EQ(byte_order::load_le16(s.data() + 2), 120);
  EXPECT_EQ(field(s, 4), 1001u);
  EXPECT_EQ(field(s, 8), 1000u);  // capture to encode
  EXPECT_EQ(field(s, 12), 1000u);
  EXPECT_EQ(field(s, 16), 3000u); // encode
  EXPECT_EQ(field(s, 20), 3000u);
  EXPECT_EQ(field(s, 24), 500u);  // packetize
  EXPECT_EQ(field(s, 28), 500u);
  EXPECT_EQ(field(s, 32), 595u);  // send: 10 * (0 + ... + 119) / 120
  EXPECT_EQ(field(s, 36), 1190u);

  // A new period starts at the summary, empty.
  EXPECT_FALSE(stats.due(start + 5s));
  EXPECT_EQ(stats.period_start, start + 1001500us);
  EXPECT_EQ(stats.frames, 0u);
  EXPECT_EQ(stats.send.count, 0u);
}

TEST(FrameTiming, StagesWithoutSamplesReportZero) {
  stats_t stats;
  const time_point t0 = std::chrono::steady_clock::now();
  frame_record_t r; // no capture, no encoder times: only the send stage is known
  r.packetised = t0;
  r.sent = t0 + 2ms;
  stats.record(r);
  r.packetised = t0 + 500ms;
  r.sent = t0 + 500ms - 1us; // a clock step backwards counts as 0
  stats.record(r);
  const auto s = stats.take_summary(t0 + 1200ms);
  EXPECT_EQ(byte_order::load_le16(s.data() + 2), 2);
  EXPECT_EQ(field(s, 4), 1200u);
  for (int at = 8; at < 32; at += 4) {
    EXPECT_EQ(field(s, at), 0u) << "offset " << at;
  }
  EXPECT_EQ(field(s, 32), 1000u);
  EXPECT_EQ(field(s, 36), 2000u);
}

TEST(FrameTiming, NothingIsDueBeforeTheFirstFrame) {
  stats_t stats;
  const time_point t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(stats.due(t0 + 10s));
  // A summary taken early still starts a period, but one without frames is never due.
  stats.take_summary(t0);
  EXPECT_FALSE(stats.due(t0 + 10s));
  frame_record_t r;
  r.packetised = r.sent = t0 + 11s;
  stats.record(r);
  EXPECT_TRUE(stats.due(t0 + 11s)); // the period began at t0
}

TEST(FrameTiming, FrameCountSaturates) {
  stats_t stats;
  const time_point t0 = std::chrono::steady_clock::now();
  frame_record_t r;
  r.packetised = r.sent = t0;
  for (int i = 0; i < 70000; ++i) {
    stats.record(r);
  }
  const auto s = stats.take_summary(t0 - 1s); // a period length below 0 reads as 0
  EXPECT_EQ(byte_order::load_le16(s.data() + 2), 65535);
  EXPECT_EQ(field(s, 4), 0u);
}

// The skipped frames of a period follow the stream's running totals, leave the 40 bytes
// alone and start again with the next period.
TEST(FrameTiming, SkippedFramesFollowTheRunningTotalsAndLeaveTheSummaryAlone) {
  stats_t stats;
  const time_point t0 = std::chrono::steady_clock::now();
  frame_record_t r;
  r.packetised = r.sent = t0;
  stats.record(r);
  stats.count_skips(3, 0);
  stats.count_skips(5, 1);
  EXPECT_EQ(stats.skipped_busy, 5u);
  EXPECT_EQ(stats.dropped_by_encoder, 1u);
  const auto with_skips = stats.take_summary(t0 + 1s);

  stats_t quiet;
  quiet.record(r);
  EXPECT_EQ(quiet.take_summary(t0 + 1s), with_skips);

  EXPECT_EQ(stats.skipped_busy, 0u);
  EXPECT_EQ(stats.dropped_by_encoder, 0u);
  stats.count_skips(9, 1);
  EXPECT_EQ(stats.skipped_busy, 4u);
  EXPECT_EQ(stats.dropped_by_encoder, 0u);
  // Totals that wrapped past 2^32 still count the difference.
  stats.busy_seen = 0xFFFFFFFEu;
  stats.count_skips(1, 1);
  EXPECT_EQ(stats.skipped_busy, 7u);
}

} // namespace frame_timing_test
