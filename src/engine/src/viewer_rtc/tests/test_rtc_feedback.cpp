// The browser's reports as the supervision reads them, and its keyframe requests, through the
// video track's RTCP reader.
#include <gtest/gtest.h>

#include <vector>

#include "viewer_rtc/rtc_feedback.h"
#include "viewer/tests/rtcp_builder.h"

namespace rtc_feedback_test {

using namespace rtcp_builder;
using viewer_rtc::rtcp_feedback_handler_t;
using viewer_rtc::rtcp_stats_t;

constexpr std::uint32_t video_ssrc = 0x1234abcd;
constexpr std::uint32_t browser = 0x0badcafe;

struct step_t {
  bytes_t rtcp;
  int keyframes;               // requests counted after this compound
  std::optional<double> taken; // what the supervision takes after it, when it reads
  bool read = false;
};

TEST(RtcFeedback, ReportsAndRequestsAsTheSupervisionSeesThem) {
  struct case_t {
    const char* name;
    std::vector<step_t> steps;
    std::optional<std::uint64_t> remb;
  };
  const bytes_t pli = feedback(206, 1, video_ssrc);
  const bytes_t fir = feedback(206, 4, 0, {0x12, 0x34, 0xab, 0xcd, 1, 0, 0, 0});
  const case_t cases[] = {
      {"25 then 77 before a read leave 77/256, then nothing",
       {{rr(browser, {{video_ssrc, 25, 0}}), 0, {}},
        {rr(browser, {{video_ssrc, 77, 0}}), 0, 77 / 256.0, true},
        {bytes_t{}, 0, std::nullopt, true}},
       std::nullopt},
      {"77 then 25 keep 77",
       {{rr(browser, {{video_ssrc, 77, 0}}), 0, {}},
        {sr(browser, {{video_ssrc, 25, 0}}), 0, 77 / 256.0, true}},
       std::nullopt},
      {"a report after the read starts afresh",
       {{rr(browser, {{video_ssrc, 77, 0}}), 0, 77 / 256.0, true},
        {rr(browser, {{video_ssrc, 25, 0}}), 0, 25 / 256.0, true}},
       std::nullopt},
      {"a loss of 0 is a report",
       {{rr(browser, {{video_ssrc, 0, 0}}), 0, 0.0, true}},
       std::nullopt},
      {"another SSRC's reports change nothing",
       {{rr(browser, {{video_ssrc + 1, 200, 0}}), 0, std::nullopt, true},
        {join({nack(video_ssrc + 1, {{3, 0}}), nack(video_ssrc, {{3, 0}})}), 0, std::nullopt,
         true}},
       std::nullopt},
      {"a PLI and a FIR raise the request once each",
       {{pli, 1, {}}, {fir, 2, {}}, {rr(browser, {{video_ssrc, 10, 0}}), 2, {}}},
       std::nullopt},
      {"a compound with a report, a PLI and a REMB",
       {{join({rr(browser, {{video_ssrc, 51, 0}}), pli, remb(0x0b, 0x12, 0x34)}), 1, 51 / 256.0,
         true}},
       // Exponent 2, mantissa 0x31234.
       std::uint64_t{0x31234} << 2},
      {"the last REMB holds; one too large is no estimate",
       {{remb(0x0b, 0x12, 0x34), 0, {}},
        {remb(0x09, 0x00, 0x10), 0, {}},
        {remb(0xff, 0xff, 0xff), 0, {}}},
       std::uint64_t{0x10010} << 2},
      {"junk and a cut compound",
       {{bytes_t{0x00, 0xc9, 0x00, 0x01, 1, 2, 3, 4}, 0, std::nullopt, true},
        {bytes_t(pli.begin(), pli.end() - 1), 0, std::nullopt, true},
        {bytes_t{}, 0, {}}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = std::make_shared<rtcp_stats_t>();
    int keyframes = 0;
    const rtcp_feedback_handler_t handler(video_ssrc, stats, [&] { ++keyframes; });
    int i = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE("compound " + std::to_string(i++));
      handler.incoming(step.rtcp);
      EXPECT_EQ(keyframes, step.keyframes);
      if (step.read) {
        EXPECT_EQ(stats->take_fraction_lost(), step.taken);
      }
    }
    EXPECT_EQ(stats->remb_bps(), c.remb);
  }
}

TEST(RtcFeedback, WorksWithoutAKeyframeCallback) {
  auto stats = std::make_shared<rtcp_stats_t>();
  const rtcp_feedback_handler_t handler(video_ssrc, stats, {});
  handler.incoming(join({rr(browser, {{video_ssrc, 64, 0}}), feedback(206, 1, video_ssrc)}));
  EXPECT_EQ(stats->take_fraction_lost(), 0.25);
}

} // namespace rtc_feedback_test
