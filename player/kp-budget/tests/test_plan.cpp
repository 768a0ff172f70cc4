#include <gtest/gtest.h>

#include "kp_budget/plan.h"

using namespace kestrove_player::budget;

namespace {
constexpr double aspect_32_9 = 3.5555555555555554;
constexpr double aspect_16_9 = 1.7777777777777777;
} // namespace

TEST(BudgetMinPositive, ZeroAndNegativeMeanNoLimit) {
  EXPECT_EQ(min_positive(0, 5), 5);
  EXPECT_EQ(min_positive(-3, -1), 0);
  EXPECT_EQ(min_positive(7, 0), 7);
  EXPECT_EQ(min_positive(7, 5), 5);
  EXPECT_EQ(min_positive(5, 7), 5);
  EXPECT_EQ(min_positive(0, 9000, 0, 4000), 4000);
}

TEST(BudgetBandAt, Table) {
  const struct {
    std::int32_t height, fps, codec;
    double aspect;
    Band band;
  } cases[] = {
      {1080, 60, h264, 0, {8000, 20000}},
      {1080, 60, h264, aspect_16_9, {8000, 20000}},
      {1080, 60, h264, aspect_32_9, {17400, 37500}},
      {1080, 120, h264, 0, {12000, 30000}},
      {1080, 30, h264, 0, {5333, 13333}},
      {900, 60, h264, 0, {5800, 14500}},
      {1440, 60, hevc, 0, {11200, 24500}},
      {2160, 60, av1, 0, {18000, 36000}},
      {180, 60, h264, 0, {250, 750}},        // below 360: the square of the height
      {4320, 60, h264, 0, {120000, 240000}}, // above 2160 likewise
      {0, 60, h264, 0, {0, 0}},              // height 0 counts as 1: far below a kbps
      {1080, 0, h264, 0, {729, 1823}},        // fps 0 counts as 1
      {1080, 60, 7, 0, {4800, 12000}},       // codec indexes above 2 count as AV1
      {1080, 60, -1, 0, {8000, 20000}},      // and below 0 as H.264
  };
  for (const auto& c : cases) {
    EXPECT_EQ(band_at(c.height, c.fps, c.codec, c.aspect), c.band)
        << c.height << "p" << c.fps << " codec " << c.codec << " aspect " << c.aspect;
  }
}

TEST(BudgetPick, Table) {
  const struct {
    const char* what;
    PickRequest request;
    std::int32_t cap;
    PickResult result;
  } cases[] = {
      {"everything fits: the request", {0, 1080, 60, h264, balanced}, 50000, {1080, 60, 20000, true}},
      {"the cap trims the kbps", {0, 1080, 60, h264, balanced}, 12000, {1080, 60, 12000, true}},
      {"a smaller height under a tight cap", {0, 1080, 60, h264, balanced}, 5000, {720, 60, 5000, true}},
      {"nothing fits: the last of both lists", {0, 1080, 60, h264, balanced}, 100, {360, 30, 100, false}},
      {"a negative cap reports 0 kbps", {0, 1080, 60, h264, balanced}, -5, {360, 30, 0, false}},
      {"a non-standard request height leads its list", {0, 1000, 60, h264, balanced}, 100000, {1000, 60, 17432, true}},
      {"a request below 360 has only itself", {0, 300, 30, h264, balanced}, 100, {300, 30, 100, false}},
      // Performance only takes 120 fps in the first pass: 720p120 (6000) fits 7000.
      {"performance keeps the rate", {0, 1080, 120, h264, performance}, 7000, {720, 120, 7000, true}},
      // Balanced accepts 120 and 60: 1080p60 needs 8000 > 7000, 720p120 6000 and 720p60 4000 fit;
      // 2ln720+ln120 beats 2ln720+ln60.
      {"balanced prefers the rate at one height", {0, 1080, 120, h264, balanced}, 7000, {720, 120, 7000, true}},
      // Balanced skips 360p120 (below 540, above 60, not requested) and takes 360p60.
      {"balanced skips low heights at high rates", {0, 1080, 120, h264, balanced}, 1100, {360, 60, 1100, true}},
      // Quality: 30 fps passes with 15% headroom (1080p30 low 5333 × 0.85 = 4533 ≤ 4600).
      {"quality's last rate has headroom", {0, 1080, 120, h264, quality}, 4600, {1080, 30, 4600, true}},
      // 360p120 needs 1500: the first pass finds nothing at 120 fps, the second (down to
      // 30 fps) takes 360p60 for its heavier rate weight.
      {"performance falls back below its rate", {0, 1080, 120, h264, performance}, 1400, {360, 60, 1400, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.request, c.cap), c.result) << c.what;
}

TEST(BudgetPick, EqualScoresTakeTheHigherRate) {
  // 1080p30 and 540p120 score alike under weight 1 (1080² × 30 = 540² × 120); 1080p30 is met
  // first, 540p120 wins on its rate. 5400 kbps keeps out everything scoring higher.
  EXPECT_EQ(pick({0, 1080, 120, h264, 0}, 5400), (PickResult{540, 120, 5400, true}));
}

namespace {

PlanInput lan_1080p60() {
  PlanInput in;
  in.source = {1080, 60};
  in.screen = {1080, 60};
  return in;
}

} // namespace

TEST(BudgetPlan, Table) {
  struct Case {
    const char* what;
    PlanInput input;
    Plan expected;
  };
  std::vector<Case> cases;
  {
    PlanInput in = lan_1080p60();
    cases.push_back({"LAN, nothing limits", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 0, 20000, 1080, 60, 20000, true, none}});
  }
  {
    PlanInput in = lan_1080p60();
    in.source = {1440, 60};
    cases.push_back({"a smaller screen", in, {0, 1080, 60, 0, balanced, 1440, 60, 35000, 0, 20000, 1080, 60, 20000, true, screen}});
  }
  {
    PlanInput in;
    cases.push_back({"no source, no screen", in, {0, 0, 0, 0, balanced, 0, 0, 0, 0, 0, 0, 0, 0, true, none}});
  }
  {
    PlanInput in = lan_1080p60();
    in.source = {};
    cases.push_back({"no source: the screen", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 0, 20000, 1080, 60, 20000, true, none}});
  }
  {
    PlanInput in = lan_1080p60();
    in.source = {1440, 60};
    in.remote = true;
    cases.push_back({"remote, no cap: auto ceiling", in, {0, 1080, 60, 0, balanced, 1440, 60, 35000, 20000, 20000, 1080, 60, 20000, true, screen}});
  }
  {
    PlanInput in;
    in.source = {2160, 60};
    in.screen = {2160, 60};
    in.remote = true;
    cases.push_back({"remote above 20000: auto_internet", in, {0, 2160, 60, 0, balanced, 2160, 60, 60000, 20000, 20000, 2160, 60, 20000, true, auto_internet}});
  }
  {
    PlanInput in = lan_1080p60();
    in.bitrate_cap = 12000;
    in.has_bitrate_cap = true;
    cases.push_back({"the player's cap", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 12000, 12000, 1080, 60, 12000, true, client_cap}});
  }
  {
    PlanInput in = lan_1080p60();
    in.height_limit = 720;
    cases.push_back({"the decoder's height", in, {0, 720, 60, 0, balanced, 1080, 60, 20000, 0, 10000, 720, 60, 10000, true, decoder}});
  }
  {
    PlanInput in = lan_1080p60();
    in.height_cap = 720;
    cases.push_back({"the player's height cap", in, {0, 720, 60, 0, balanced, 1080, 60, 20000, 0, 10000, 720, 60, 10000, true, client_cap}});
  }
  {
    PlanInput in = lan_1080p60();
    in.auto_tuning = true;
    in.connection_kbps = 6000;
    cases.push_back({"auto-tuning under a measured connection", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 6000, 20000, 720, 60, 6000, true, connection}});
  }
  {
    PlanInput in = lan_1080p60();
    in.auto_tuning = true;
    in.host = {9000, 0, 0, 9000, 500, pc_upload, lan, balanced, true};
    cases.push_back({"the host's upload", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 9000, 20000, 1080, 60, 9000, true, pc_upload}});
  }
  {
    PlanInput in = lan_1080p60();
    in.auto_tuning = true;
    in.host = {9000, 0, 0, 0, 0, none, lan, balanced, true};
    cases.push_back({"the host's max without a code", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 9000, 20000, 1080, 60, 9000, true, pc_upload}});
  }
  {
    PlanInput in = lan_1080p60();
    in.host = {9000, 0, 0, 0, 0, Limit::host, lan, balanced, true};
    cases.push_back({"the host limits without auto-tuning", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 9000, 20000, 1080, 60, 9000, true, Limit::host}});
  }
  {
    PlanInput in = lan_1080p60();
    in.host = {9000, 0, 0, 0, 0, pc_upload, lan, balanced, true};
    cases.push_back({"a host budget is ignored without auto-tuning", in, {0, 1080, 60, 0, balanced, 1080, 60, 20000, 0, 20000, 1080, 60, 20000, true, none}});
  }
  {
    PlanInput in = lan_1080p60();
    in.auto_tuning = true;
    in.host = {60000, 0, 0, 0, 0, 12, lan, balanced, true};
    in.bitrate_cap = 70000;
    in.has_bitrate_cap = true;
    in.source = {2160, 60};
    in.screen = {2160, 60};
    cases.push_back({"a large host maximum is its ceiling", in, {0, 2160, 60, 0, balanced, 2160, 60, 60000, 60000, 60000, 2160, 60, 60000, true, none}});
  }
  for (const auto& c : cases) {
    const Plan got = plan(c.input);
    EXPECT_EQ(got, c.expected) << c.what << ": got top " << got.top_height << "p" << got.top_fps << " target "
                               << got.target_height << "p" << got.target_fps << "@" << got.target_kbps << " ceiling "
                               << got.ceiling_kbps << " launch " << got.launch_kbps << " plays " << got.plays_height
                               << "p" << got.plays_fps << "@" << got.plays_kbps << " viable " << got.viable
                               << " limit " << int(got.limit);
  }
}
