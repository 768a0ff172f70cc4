#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gs_session/tallowfen.h"
#include "kp_app/session.h"
#include "kp_budget/live_budget.h"

using namespace kestrove_player;
using live_budget::LiveBudget;

namespace {

constexpr std::uint64_t t0_ms = 100000;

live_budget::HostFacts display(std::int32_t w, std::int32_t h, std::int32_t fps) {
  live_budget::HostFacts f;
  f.display_width = w;
  f.display_height = h;
  f.display_fps = fps;
  return f;
}

session::StreamPrefs fit_prefs() {
  session::StreamPrefs p;
  p.view = options::View::fit;
  return p;
}

gs_session::tallowfen::Budget host_budget(std::uint32_t max_kbps) {
  gs_session::tallowfen::Budget b;
  b.max_kbps = max_kbps;
  b.limit = 1;
  b.goal = 2;
  return b;
}

struct Healthy {
  std::uint32_t frames = 60;
  std::uint32_t decoded = 60;
  std::uint64_t decode_us_each = 2000;
};

// One statistics window ending at t0 + at_s seconds.
live_budget::WindowOutcome window(LiveBudget& b, std::uint64_t at_s, const gs_session::tallowfen::Budget* host,
                                  Healthy h = {}) {
  const std::uint64_t now_us = (t0_ms + at_s * 1000) * 1000;
  live_budget::StatsWindow w;
  w.window_start_us = now_us - 1'000'000;
  w.frames_received = h.frames;
  w.frames_decoded = h.decoded;
  w.frames_expected = h.frames;
  w.decode_us_total = h.decode_us_each * h.decoded;
  return b.on_stats_window(w, now_us, 2'500'000, 0, 3, host, false);
}

std::unique_ptr<LiveBudget> auto_tuned(live_budget::HostFacts facts, double refresh = 60) {
  live_budget::BudgetOptions o;
  o.auto_tuning = true;
  auto b = std::make_unique<LiveBudget>(o);
  b->seed_facts(facts);
  const live_budget::LaunchPlan plan = b->plan_launch(fit_prefs(), facts.display_width, facts.display_height, refresh);
  b->stream_started(plan.fps, plan.bitrate_kbps, 0x0001, t0_ms);
  return b;
}

} // namespace

TEST(LiveBudgetLaunch, DataSaverCaps) {
  const struct {
    bool data_saver;
    std::uint32_t bitrate;
    std::int32_t height, fps, kbps;
  } cases[] = {
      {true, 0, 1080, 30, 4000},
      {true, 6000, 1080, 30, 4000},
      {true, 2500, 1080, 30, 2500},
      {false, 0, 1440, 60, 35000},
      {false, 6000, 1440, 60, 6000},
  };
  for (const auto& c : cases) {
    LiveBudget b(live_budget::BudgetOptions{});
    b.seed_facts(display(2560, 1440, 60));
    session::StreamPrefs p = fit_prefs();
    p.data_saver = c.data_saver;
    p.requested_bitrate_kbps = c.bitrate;
    const live_budget::LaunchPlan plan = b.plan_launch(p, 2560, 1440, 60);
    EXPECT_EQ(plan.height, c.height) << c.data_saver << " " << c.bitrate;
    EXPECT_EQ(plan.width, c.height == 1080 ? 1920 : 2560) << c.data_saver << " " << c.bitrate;
    EXPECT_EQ(plan.fps, c.fps) << c.data_saver << " " << c.bitrate;
    EXPECT_EQ(plan.bitrate_kbps, c.kbps) << c.data_saver << " " << c.bitrate;
  }
}

TEST(LiveBudgetLaunch, AutoViewFillsOnlyVeryWideSources) {
  const struct {
    std::int32_t width, height;
    bool fill;
    std::int32_t plan_height; // fit: the screen fitted into the source
  } cases[] = {{5120, 1440, true, 1080}, {3440, 1440, false, 802}, {1920, 1080, false, 1080}};
  for (const auto& c : cases) {
    LiveBudget b(live_budget::BudgetOptions{});
    b.seed_facts(display(c.width, c.height, 60));
    session::StreamPrefs p; // view auto
    const live_budget::LaunchPlan plan = b.plan_launch(p, 1920, 1080, 60);
    EXPECT_EQ(plan.fill, c.fill) << c.width;
    EXPECT_TRUE(plan.view_auto);
    EXPECT_EQ(plan.view_mode, c.fill ? 1 : 0);
    if (c.fill) {
      // A 16:9 window onto the middle of a 32:9 picture.
      EXPECT_FLOAT_EQ(plan.crop_width, 0.5f);
      EXPECT_FLOAT_EQ(plan.crop_x, 0.25f);
      EXPECT_FLOAT_EQ(plan.crop_height, 1.0f);
      EXPECT_EQ(plan.width, 1920);
      EXPECT_EQ(plan.height, c.plan_height);
    } else {
      EXPECT_FLOAT_EQ(plan.crop_width, 1.0f);
      EXPECT_EQ(plan.height, c.plan_height) << c.width;
    }
  }
}

TEST(LiveBudgetLaunch, TierFitsTheSourceAndReportsIt) {
  live_budget::BudgetOptions o;
  o.tier = 720;
  LiveBudget b(o);
  b.seed_facts(display(1920, 1200, 60));
  const live_budget::LaunchPlan plan = b.plan_launch(fit_prefs(), 2560, 1600, 60);
  EXPECT_EQ(plan.width, 1152);
  EXPECT_EQ(plan.height, 720);
  const budget::BudgetReport r = b.report();
  EXPECT_EQ(r.plan.limit, budget::client_cap);
  EXPECT_EQ(r.plays_width, 1152);
  EXPECT_EQ(r.target_width, 1920); // the target is the source
  EXPECT_EQ(r.plan.target_height, 1200);
  const nlohmann::json j = budget::budget_json(r);
  EXPECT_EQ(j["source_aspect"], "16:10");
  EXPECT_EQ(j["view"], "fit");
}

TEST(LiveBudgetRelaunch, DownwardsAfterTenSecondsNeverWithinTwenty) {
  auto b = auto_tuned(display(1920, 1080, 60));
  const auto low = host_budget(3000);
  const live_budget::WindowOutcome first = window(*b, 1, &low);
  EXPECT_TRUE(first.has_event); // the plan moved
  EXPECT_FALSE(first.reconnect);
  EXPECT_EQ(live_budget::budget_event(first)["reconnect"], false);
  EXPECT_EQ(live_budget::budget_event(first)["limit"], "pc_upload");
  for (std::uint64_t s = 2; s < 20; ++s) {
    const auto o = window(*b, s, &low);
    EXPECT_FALSE(o.reconnect) << s;
    EXPECT_FALSE(o.has_event) << s; // nothing changed since
  }
  const live_budget::WindowOutcome due = window(*b, 20, &low);
  EXPECT_TRUE(due.reconnect);
  EXPECT_TRUE(due.has_event);
  EXPECT_EQ(live_budget::budget_event(due)["reconnect"], true);
  EXPECT_TRUE(b->state().pending_reconnect);
  EXPECT_EQ(b->state().debug_text(),
            "BudgetState { cap_kbps: 0, connection_kbps: 0, fps_cap: 0, stream_height: 1080, stream_fps: 60, "
            "pending_reconnect: true, connection_limit_kbps: 0, decoder_max_height: 0, decoder_max_fps: 0 }");
  EXPECT_FALSE(window(*b, 21, &low).reconnect); // pending until the next launch
}

TEST(LiveBudgetRelaunch, UpwardsAfterThirtySecondsAndTurnsRestartTheWait) {
  live_budget::HostFacts facts = display(1920, 1080, 60);
  facts.budget = {5000, 0, 0, 0, 0, budget::pc_upload, budget::lan, budget::balanced, true};
  {
    auto b = auto_tuned(facts);
    EXPECT_EQ(b->state().stream_height, 720);
    const auto high = host_budget(50000);
    for (std::uint64_t s = 1; s < 31; ++s) EXPECT_FALSE(window(*b, s, &high).reconnect) << s;
    EXPECT_TRUE(window(*b, 31, &high).reconnect);
  }
  {
    auto b = auto_tuned(facts);
    const auto low = host_budget(3000);
    const auto high = host_budget(50000);
    for (std::uint64_t s = 1; s <= 5; ++s) EXPECT_FALSE(window(*b, s, &low).reconnect) << s;
    for (std::uint64_t s = 6; s < 36; ++s) EXPECT_FALSE(window(*b, s, &high).reconnect) << s;
    EXPECT_TRUE(window(*b, 36, &high).reconnect);
  }
}

TEST(LiveBudgetDecoder, ThreeOverloadedWindows) {
  const struct {
    const char* what;
    std::int32_t height, fps;
    Healthy load;
    std::int32_t max_height, max_fps;
  } cases[] = {
      {"120 fps: the rate drops to 60", 1080, 120, {120, 120, 8000}, 0, 60},
      {"60 fps at 1080: 720 lines", 1080, 60, {60, 60, 14000}, 720, 0},
      {"frames left undecoded count too", 1080, 60, {60, 50, 2000}, 720, 0},
      {"360 lines: nothing lower", 360, 60, {60, 60, 14000}, 0, 0},
      {"a decoder keeping up", 1080, 60, {60, 60, 13000}, 0, 0},
  };
  for (const auto& c : cases) {
    auto b = auto_tuned(display(c.height * 16 / 9, c.height, c.fps), c.fps);
    EXPECT_EQ(b->state().stream_fps, c.fps) << c.what;
    for (std::uint64_t s = 1; s <= 4; ++s) window(*b, s, nullptr, c.load); // the first 5 s do not count
    window(*b, 5, nullptr, c.load);
    window(*b, 6, nullptr, c.load);
    EXPECT_EQ(b->state().decoder_max_fps, 0) << c.what;
    const auto third = window(*b, 7, nullptr, c.load);
    EXPECT_EQ(b->state().decoder_max_height, c.max_height) << c.what;
    EXPECT_EQ(b->state().decoder_max_fps, c.max_fps) << c.what;
    if (c.max_fps != 0) {
      EXPECT_TRUE(third.prefs_changed) << c.what; // the host is asked for 60 fps
      EXPECT_EQ(b->state().fps_cap, 60) << c.what;
      EXPECT_EQ(budget::budget_json(b->report())["limit"], "decoder") << c.what;
    }
  }
}

TEST(LiveBudgetEffective, BitrateAndReport) {
  live_budget::BudgetOptions o;
  o.bitrate_kbps = 15000;
  LiveBudget b(o);
  b.seed_facts(display(1920, 1080, 60));
  const live_budget::LaunchPlan plan = b.plan_launch(fit_prefs(), 1920, 1080, 60);
  EXPECT_EQ(plan.bitrate_kbps, 15000);
  EXPECT_EQ(b.stream_started(60, 12000, 0x0100, t0_ms), 12000); // what the host accepted
  session::StreamPrefs p = fit_prefs();
  p.requested_bitrate_kbps = 8000;
  b.set_prefs(p);
  EXPECT_TRUE(b.replan());
  EXPECT_EQ(b.effective_bitrate_kbps(), 8000);
  EXPECT_FALSE(b.replan());
  const budget::BudgetReport r = b.report();
  EXPECT_EQ(r.plan.codec, budget::hevc);
  EXPECT_EQ(r.effective_fps, 60);
  EXPECT_EQ(r.requested_fps, 0);
}

TEST(LiveBudgetLaunch, RequestSizes) {
  const struct {
    const char* what;
    std::int32_t option_width, option_height;
    bool native;
    live_budget::HostFacts facts;
    std::int32_t screen_width, screen_height;
    std::int32_t width, height, fps, kbps;
  } cases[] = {
      {"an explicit size is kept", 1280, 720, false, display(1920, 1080, 60), 2560, 1440, 1280, 720, 60, 10000},
      {"an unknown source plans the screen, made even", 0, 0, false, display(0, 1080, 0), 1921, 1081, 1920, 1080, 60, 20000},
      {"a 1x1 window plans 2x2", 0, 0, false, display(0, 0, 0), 1, 1, 2, 2, 60, 0},
      {"native quality asks for the source", 1280, 720, true, display(2560, 1440, 120), 1920, 1080, 2560, 1440, 120, 52500},
  };
  for (const auto& c : cases) {
    live_budget::BudgetOptions o;
    o.width = c.option_width;
    o.height = c.option_height;
    LiveBudget b(o);
    b.seed_facts(c.facts);
    session::StreamPrefs p = fit_prefs();
    if (c.native) {
      p.native_quality = true;
      p.max_height = 4294967295u;
      p.requested_fps = 4294967295u;
    }
    const live_budget::LaunchPlan plan = b.plan_launch(p, c.screen_width, c.screen_height, 59.94);
    EXPECT_EQ(plan.width, c.width) << c.what;
    EXPECT_EQ(plan.height, c.height) << c.what;
    EXPECT_EQ(plan.fps, c.fps) << c.what;
    EXPECT_EQ(plan.bitrate_kbps, c.kbps) << c.what;
  }
}

TEST(LiveBudgetEffective, PreferencesMessageLimitsAndRatesInForce) {
  const struct {
    const char* what;
    bool data_saver;
    std::uint32_t fps, kbps;
    std::int32_t max_fps, fps_in_force, max_kbps; // max_kbps -1: the launch's cap
  } cases[] = {
      {"data saver alone", true, 0, 0, 30, 30, 4000},
      {"data saver lowers a higher preference", true, 50, 9000, 30, 30, 4000},
      {"data saver keeps a lower one", true, 24, 2500, 24, 24, 2500},
      {"no preference: the launch's rates", false, 0, 0, 0, 60, -1},
      {"the source's own rate is no limit", false, 4294967295u, 0, 0, 60, -1},
      {"a preference above the stream's rate", false, 90, 0, 90, 60, -1},
      {"a preference below", false, 30, 5000, 30, 30, 5000},
  };
  for (const auto& c : cases) {
    LiveBudget b(live_budget::BudgetOptions{});
    b.seed_facts(display(1920, 1080, 60));
    const live_budget::LaunchPlan plan = b.plan_launch(fit_prefs(), 1920, 1080, 60);
    b.stream_started(60, plan.bitrate_kbps, 0x0001, t0_ms);
    session::StreamPrefs p = fit_prefs();
    p.data_saver = c.data_saver;
    p.requested_fps = c.fps;
    p.requested_bitrate_kbps = c.kbps;
    b.set_prefs(p);
    b.replan();
    const live_budget::PrefsLimits l = b.prefs_limits();
    const std::int32_t cap = b.state().cap_kbps;
    ASSERT_GT(cap, 0) << c.what;
    EXPECT_EQ(l.data_saver, c.data_saver) << c.what;
    EXPECT_EQ(l.max_fps, c.max_fps) << c.what;
    EXPECT_EQ(l.fps, c.fps_in_force) << c.what;
    EXPECT_EQ(l.max_kbps, c.max_kbps < 0 ? cap : std::min(c.max_kbps, cap)) << c.what;
    EXPECT_EQ(l.kbps, b.effective_bitrate_kbps()) << c.what;
    EXPECT_EQ(l.kbps, std::min(l.max_kbps, plan.bitrate_kbps)) << c.what;
    EXPECT_EQ(l.connection_kbps, 0) << c.what;
  }
}
