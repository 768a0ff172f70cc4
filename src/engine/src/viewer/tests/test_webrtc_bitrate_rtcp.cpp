// The RTCP readers over compounds made by hand: report blocks for our SSRC only, the framing
// checks that end a reading, key-frame requests, REMB with its "too large" form, and generic
// NACKs with their bitmasks.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "rtcp_builder.h"
#include "viewer/webrtc_bitrate_rtcp.h"

namespace webrtc_bitrate_rtcp_test {

using namespace webrtc_bitrate;
using namespace rtcp_builder;

constexpr std::uint32_t ours = 0xa1b2c3d4;
constexpr std::uint32_t other = 0x01020304;

struct rtcp_case_t {
  const char* name;
  bytes_t bytes;
  std::optional<double> loss;
  std::optional<std::uint32_t> jitter;
  std::optional<std::int64_t> remb;
  bool keyframe;
};

bytes_t truncated(bytes_t b, std::size_t drop) {
  b.resize(b.size() - drop);
  return b;
}

bytes_t with_first_byte(bytes_t b, std::uint8_t first) {
  b[0] = first;
  return b;
}

// An RR whose count says 3 blocks while only one is there.
bytes_t rr_overcounted() {
  bytes_t b = rr(other, {{ours, 64, 70}});
  b[0] = 0x83;
  return b;
}

TEST(WebrtcBitrateRtcp, ReadsCompounds) {
  const rtcp_case_t cases[] = {
      {"an empty datagram", {}, {}, {}, {}, false},
      {"a receiver report for us", rr(other, {{ours, 64, 900}}), 0.25, 900u, {}, false},
      {"a receiver report for another stream", rr(other, {{other, 64, 900}}), {}, {}, {}, false},
      {"a sender report's second block",
       sr(other, {{other, 200, 5}, {ours, 32, 40}}),
       0.125,
       40u,
       {},
       false},
      {"the largest loss and the last jitter",
       join(
           {rr(other, {{ours, 32, 10}}), rr(other, {{ours, 128, 20}}), rr(other, {{ours, 8, 30}})}),
       0.5,
       30u,
       {},
       false},
      {"only the blocks that fit", rr_overcounted(), 0.25, 70u, {}, false},
      {"a picture loss request", feedback(206, 1, ours), {}, {}, {}, true},
      {"a full intra request", feedback(206, 4, ours), {}, {}, {}, true},
      {"the old full intra request", packet(0, 192, bytes_t(4, 0)), {}, {}, {}, true},
      {"other feedback", feedback(206, 2, ours, bytes_t(4, 0)), {}, {}, {}, false},
      // 187500 × 2^4.
      {"an estimate", remb(0x12, 0xdc, 0x6c), {}, {}, 3'000'000, false},
      {"the largest estimate that fits", remb(183, 0xff, 0xff), {}, {}, 0x3ffffLL << 45, false},
      {"an estimate too large", remb(184, 0, 1), {}, {}, -1, false},
      {"not a REMB", remb(0x12, 0xdc, 0x6c, "REMX"), {}, {}, {}, false},
      {"a REMB too short", feedback(206, 15, 0, {'R', 'E', 'M', 'B'}), {}, {}, {}, false},
      {"version 1 ends the reading",
       join({rr(other, {{ours, 64, 900}}), with_first_byte(feedback(206, 1, ours), 0x40)}),
       0.25,
       900u,
       {},
       false},
      {"a length past the data ends the reading",
       join({rr(other, {{ours, 64, 900}}), truncated(feedback(206, 1, ours), 4)}),
       0.25,
       900u,
       {},
       false},
      {"three bytes after a packet are ignored",
       join({feedback(206, 1, ours), bytes_t{0x81, 0xc9, 0x00}}),
       {},
       {},
       {},
       true},
      {"everything in one compound",
       join({rr(other, {{ours, 16, 7}}), remb(0x12, 0xdc, 0x6c), feedback(206, 1, ours)}), 0.0625,
       7u, 3'000'000, true},
  };
  for (const auto& c : cases) {
    const auto got = parse_rtcp(c.bytes, ours);
    EXPECT_EQ(got.loss, c.loss) << c.name;
    EXPECT_EQ(got.jitter, c.jitter) << c.name;
    EXPECT_EQ(got.remb_bps, c.remb) << c.name;
    EXPECT_EQ(got.keyframe_request, c.keyframe) << c.name;
  }
}

TEST(WebrtcBitrateRtcp, ReadsGenericNacks) {
  struct case_t {
    const char* name;
    bytes_t bytes;
    std::vector<std::uint16_t> ids;
  };
  const case_t cases[] = {
      {"one lost packet", nack(ours, {{100, 0}}), {100}},
      {"the bitmask from bit 0", nack(ours, {{100, 0x8001}}), {100, 101, 116}},
      {"two entries, duplicates kept", nack(ours, {{7, 0x0002}, {9, 0}}), {7, 9, 9}},
      {"across the wrap", nack(ours, {{65535, 0x0003}}), {65535, 0, 1}},
      {"for another stream", nack(other, {{100, 0}}), {}},
      {"not a generic NACK", feedback(205, 15, ours, {0, 100, 0, 0}), {}},
      {"after a report", join({rr(other, {{ours, 1, 1}}), nack(ours, {{42, 0}})}), {42}},
      {"after a bad version",
       join({with_first_byte(rr(other, {}), 0x00), nack(ours, {{42, 0}})}),
       {}},
      {"a packet too short", packet(1, 205, {0, 0, 0, 1}), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_nacks(c.bytes, ours), c.ids) << c.name;
  }
}

TEST(WebrtcBitrateRtcp, ReadersNeverReadPastTheData) {
  // Every prefix of a compound holding each kind: none reads out of bounds (the sanitizers
  // watch), and each reads only the packets wholly inside it.
  const bytes_t whole = join({rr(other, {{ours, 64, 9}}), remb(0x12, 0xdc, 0x6c),
                              nack(ours, {{5, 1}}), feedback(206, 1, ours)});
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const bytes_t prefix(whole.begin(), whole.begin() + static_cast<long>(n));
    const auto got = parse_rtcp(prefix, ours);
    EXPECT_EQ(got.keyframe_request, n == whole.size()) << n;
    EXPECT_LE(parse_nacks(prefix, ours).size(), 2u) << n;
  }
}

TEST(WebrtcBitrateRtcp, ATooLargeEstimateIsNoEstimate) {
  sample_t sample;
  add_feedback(sample, parse_rtcp(remb(184, 0, 1), ours));
  EXPECT_EQ(sample.remb_bps, std::nullopt);
  // One that came before it in the same sample stays.
  add_feedback(sample, parse_rtcp(remb(0x12, 0xdc, 0x6c), ours));
  add_feedback(sample, parse_rtcp(remb(255, 255, 255), ours));
  EXPECT_EQ(sample.remb_bps, 3'000'000u);
  // And so the controller is not capped, nor its estimate taken as 2^64 - 1.
  controller_t ctl(1000, 20000);
  sample_t huge;
  add_feedback(huge, parse_rtcp(remb(184, 0, 1), ours));
  ctl.update(huge);
  EXPECT_EQ(ctl.last_remb_kbps(), std::nullopt);
}

TEST(WebrtcBitrateRtcp, FeedbackGathersTheLargestLoss) {
  sample_t sample;
  add_feedback(sample, parse_rtcp(feedback(206, 1, ours), ours));
  EXPECT_FALSE(sample.loss_reported);
  add_feedback(sample, parse_rtcp(rr(other, {{ours, 0, 1}}), ours));
  EXPECT_TRUE(sample.loss_reported);
  EXPECT_EQ(sample.loss, 0.0);
  add_feedback(sample, parse_rtcp(rr(other, {{ours, 128, 1}}), ours));
  add_feedback(sample, parse_rtcp(rr(other, {{ours, 64, 1}}), ours));
  EXPECT_EQ(sample.loss, 0.5);
}

} // namespace webrtc_bitrate_rtcp_test
