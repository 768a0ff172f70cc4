// The in-stream tools as this build has them: the quality plan's names, parsers, bands, picks,
// plans, trackers, switcher and overlay line; the tools bar's own actions and its hand-offs to
// the host; the coach and host-cursor clients before the host has said anything; and the coach
// view's coalesced redraw event.

#include "coachclient.h"
#include "coachview.h"
#include "cursorclient.h"
#include "overlaymanager.h"
#include "playerlauncher.h"
#include "qualityplan.h"

#include <protocol/qb_protocol.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace QualityPlan;

TEST(QualityPlanNames, NamesAndWireCodes)
{
  Goal goal = Goal::Quality;
  EXPECT_FALSE(parseGoal("Balanced", goal));
  EXPECT_EQ(goal, Goal::Quality);
  EXPECT_TRUE(parseGoal("balanced", goal));
  EXPECT_EQ(goal, Goal::Balanced);
  EXPECT_EQ(goalName(static_cast<Goal>(0)), nullptr);
  EXPECT_FALSE(goalFromWire(0, goal));
  EXPECT_FALSE(goalFromWire(4, goal));
  EXPECT_TRUE(goalFromWire(1, goal));
  EXPECT_EQ(goal, Goal::Performance);

  const std::vector<std::pair<QualityPlan::Path, const char*>> paths = {
      {QualityPlan::Path::Lan, "lan"},
      {QualityPlan::Path::Internet, "internet"},
      {QualityPlan::Path::Relay, "relay"},
      {QualityPlan::Path::Tcp, "tcp"}};
  for (const auto& [code, name] : paths) {
    QualityPlan::Path parsed = QualityPlan::Path::Internet;
    EXPECT_STREQ(pathName(code), name);
    EXPECT_TRUE(parsePath(name, parsed));
    EXPECT_EQ(parsed, code);
    EXPECT_TRUE(pathFromWire(static_cast<int>(code), parsed));
  }
  QualityPlan::Path path = QualityPlan::Path::Relay;
  EXPECT_FALSE(parsePath("LAN", path));
  EXPECT_FALSE(pathFromWire(4, path));
  EXPECT_EQ(path, QualityPlan::Path::Relay);

  const std::vector<std::pair<int, const char*>> limits = {
      {1, "pc_upload"}, {2, "connection"}, {3, "screen"},  {4, "ceiling"},       {5, "client_cap"},
      {6, "network"},   {7, "host"},       {8, "encoder"}, {9, "auto_internet"}, {128, "decoder"}};
  for (const auto& [code, name] : limits) {
    EXPECT_STREQ(limitName(static_cast<Limit>(code)), name);
    Limit limit = Limit::None;
    // The decoder limit is the player's own; the host never sends it.
    EXPECT_EQ(limitFromWire(code, limit), code != 128) << code;
  }
  Limit limit = Limit::Host;
  EXPECT_TRUE(limitFromWire(0, limit));
  EXPECT_EQ(limit, Limit::None);
  EXPECT_EQ(limitName(limit), nullptr);
  limit = Limit::Host;
  EXPECT_FALSE(limitFromWire(10, limit));
  EXPECT_FALSE(limitFromWire(-1, limit));
  EXPECT_EQ(limit, Limit::Host);

  EXPECT_EQ(aspectName(16.0 / 9.0), "16:9");
  EXPECT_EQ(aspectName(3440.0 / 1440.0), "21:9");
  EXPECT_EQ(aspectName(2.0), "2.00:1");
  EXPECT_EQ(aspectName(2.39), "21:9");
  EXPECT_EQ(aspectName(1.9), "1.90:1");
  EXPECT_EQ(aspectName(0.0), "");
  OverlayView view;
  view.view = "Fit";
  view.sourceAspect = 32.0 / 9.0;
  view.screenAspect = 16.0 / 9.0;
  EXPECT_EQ(aspectReason(view), "Fit · 32:9 source on 16:9 screen");
  view.sourceAspect = 16.1 / 9.0;
  EXPECT_EQ(aspectReason(view), "");
}

TEST(QualityPlanBand, RowsCodecsFrameRatesAndWidePictures)
{
  struct Case {
    int lines;
    int fps;
    int codec;
    double aspect;
    int low;
    int high;
  };
  const Case cases[] = {
      {1080, 60, 0, 0.0, 8000, 20000},
      {2160, 60, 1, 0.0, 21000, 42000},
      {2160, 60, 2, 0.0, 18000, 36000},
      {2160, 60, 7, 0.0, 18000, 36000},  // unknown codecs above AV1 cost as AV1
      {720, 60, -3, 0.0, 4000, 10000},   // and below H.264 as H.264
      {1080, 30, 0, 0.0, 5333, 13333},   // half the frame rate: two thirds of the bitrate
      {1080, 120, 0, 0.0, 12000, 30000}, // double the frame rate: one and a half times
      {180, 60, 0, 0.0, 250, 750},       // below the table: by the square of the lines
      {4320, 60, 0, 0.0, 120000, 240000},
      {900, 60, 0, 0.0, 5800, 14500},    // between rows: linear in the square of the lines
      {1080, 60, 0, 16.0 / 9.0, 8000, 20000},
      {1080, 60, 0, 64.0 / 9.0, 30000, 60000}, // four times as wide counts as 2160 lines
      {0, 0, 0, 0.0, 0, 0},
      {-5, -5, 0, -1.0, 0, 0},
  };
  for (const Case& c : cases) {
    const Band b = band(c.lines, c.fps, c.codec, c.aspect);
    EXPECT_EQ(b.low, c.low) << c.lines << "p" << c.fps << " codec " << c.codec << " aspect " << c.aspect;
    EXPECT_EQ(b.high, c.high) << c.lines << "p" << c.fps << " codec " << c.codec << " aspect " << c.aspect;
  }
}

TEST(QualityPlanPick, TheGoalDecidesBetweenLinesAndFrames)
{
  struct Case {
    Goal goal;
    int height;
    int fps;
    int budget;
    int wantH;
    int wantF;
    int wantKbps;
    bool ok;
  };
  const Case cases[] = {
      {Goal::Balanced, 1080, 60, 7000, 720, 60, 7000, true},
      {Goal::Quality, 1080, 60, 7000, 1080, 30, 7000, true},
      {Goal::Performance, 1080, 60, 7000, 720, 60, 7000, true},
      {Goal::Balanced, 1080, 60, 50000, 1080, 60, 20000, true}, // never above the band's top
      // Balanced keeps 60 down to 360 lines, then lets the rate go.
      {Goal::Balanced, 1080, 60, 1500, 360, 60, 1500, true},
      {Goal::Balanced, 1080, 60, 800, 360, 30, 800, true},
      // Performance keeps 120 as long as anything fits.
      {Goal::Performance, 1080, 120, 3000, 360, 120, 3000, true},
      // Quality takes the last rate within 85 % of its band's low end.
      {Goal::Quality, 360, 60, 570, 360, 30, 570, true},
      {Goal::Quality, 360, 60, 560, 360, 30, 560, false},
      // Nothing fits: the smallest candidate at whatever the budget is.
      {Goal::Balanced, 1080, 60, 100, 360, 30, 100, false},
      {Goal::Balanced, 1080, 60, -5, 360, 30, 0, false},
      {Goal::Balanced, 0, 0, 0, 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    Want want;
    want.height = c.height;
    want.fps = c.fps;
    want.goal = c.goal;
    const Pick p = pick(want, c.budget);
    const std::string label = std::string(goalName(c.goal)) + " " + std::to_string(c.height) + "p" +
                              std::to_string(c.fps) + " at " + std::to_string(c.budget);
    EXPECT_EQ(p.height, c.wantH) << label;
    EXPECT_EQ(p.fps, c.wantF) << label;
    EXPECT_EQ(p.kbps, c.wantKbps) << label;
    EXPECT_EQ(p.ok, c.ok) << label;
  }
}

TEST(QualityPlanPlan, BudgetsCapsAndTheirLimits)
{
  // A 1440p60 host on a 1080p60 screen.
  Inputs base;
  base.sourceHeight = 1440;
  base.sourceFps = 60;
  base.screenHeight = 1080;
  base.screenFps = 60;
  base.aspect = 16.0 / 9.0;

  Plan p = plan(base);
  EXPECT_EQ(p.full.height, 1440);
  EXPECT_EQ(p.full.fps, 60);
  EXPECT_EQ(p.full.kbps, 35000);
  EXPECT_EQ(p.want.height, 1080);
  EXPECT_EQ(p.target.height, 1080);
  EXPECT_EQ(p.target.fps, 60);
  EXPECT_EQ(p.target.kbps, 20000);
  EXPECT_EQ(p.budgetKbps, 0);
  EXPECT_EQ(p.capKbps, 20000);
  EXPECT_EQ(p.limit, Limit::Screen);
  EXPECT_TRUE(p.viable);

  // A remote host without adaptation or a cap ends at the automatic internet ceiling.
  Inputs remote;
  remote.remote = true;
  remote.requestedHeight = 2160;
  remote.requestedFps = 60;
  p = plan(remote);
  EXPECT_EQ(p.target.kbps, 20000);
  EXPECT_EQ(p.budgetKbps, k_AutoInternetKbps);
  EXPECT_EQ(p.capKbps, 20000);
  EXPECT_EQ(p.limit, Limit::AutoInternet);

  struct Case {
    const char* what;
    void (*change)(Inputs&);
    int height;
    int fps;
    int kbps;
    int budget;
    Limit limit;
    bool viable;
  };
  const Case cases[] = {
      {"remote with the user's cap", [](Inputs& in) { in.remote = true, in.capped = true, in.kbpsCap = 30000; },
       1080, 60, 20000, 30000, Limit::Screen, true},
      {"remote with a low cap of the user's",
       [](Inputs& in) { in.remote = true, in.capped = true, in.kbpsCap = 9000; }, 1080, 60, 9000, 9000,
       Limit::ClientCap, true},
      {"remote adapting", [](Inputs& in) { in.remote = true, in.adaptive = true; }, 1080, 60, 20000, 0,
       Limit::Screen, true},
      {"the host's ceiling without adapting is ignored",
       [](Inputs& in) { in.host.present = true, in.host.maxKbps = 5000, in.host.limit = Limit::PcUpload; }, 1080,
       60, 20000, 0, Limit::Screen, true},
      {"the host's guest maximum counts even without adapting",
       [](Inputs& in) { in.host.present = true, in.host.maxKbps = 5000, in.host.limit = Limit::Host; }, 1080, 60,
       5000, 5000, Limit::Host, true},
      {"adapting to the PC's upload",
       [](Inputs& in) {
         in.adaptive = true, in.host.present = true, in.host.maxKbps = 7000, in.host.limit = Limit::PcUpload;
       },
       720, 60, 7000, 7000, Limit::PcUpload, true},
      {"an unnamed host limit below 50000 kbps is the PC's upload",
       [](Inputs& in) {
         in.adaptive = true, in.host.present = true, in.host.maxKbps = 15000, in.host.limit = Limit::None;
         in.requestedHeight = 2160;
       },
       1080, 60, 15000, 15000, Limit::PcUpload, true},
      {"an unnamed host limit from 50000 kbps is the path's ceiling",
       [](Inputs& in) {
         in.adaptive = true, in.host.present = true, in.host.maxKbps = 50000, in.host.limit = Limit::None;
         in.requestedHeight = 2160;
       },
       2160, 60, 50000, 50000, Limit::Ceiling, true},
      {"the host names the client's cap: the player's own rules",
       [](Inputs& in) {
         in.adaptive = true, in.host.present = true, in.host.maxKbps = 7000, in.host.limit = Limit::ClientCap;
       },
       720, 60, 7000, 7000, Limit::ClientCap, true},
      {"the connection below the host",
       [](Inputs& in) {
         in.adaptive = true, in.connectionKbps = 4000, in.host.present = true, in.host.maxKbps = 9000,
         in.host.limit = Limit::PcUpload;
       },
       720, 60, 4000, 4000, Limit::Connection, true},
      {"the connection counts only when adapting", [](Inputs& in) { in.connectionKbps = 4000; }, 1080, 60, 20000, 0,
       Limit::Screen, true},
      {"below the lowest band", [](Inputs& in) { in.adaptive = true, in.kbpsCap = 300; }, 360, 30, 300, 300,
       Limit::ClientCap, false},
      {"the decoder", [](Inputs& in) { in.decoderHeight = 720; }, 720, 60, 10000, 0, Limit::Decoder, true},
      {"the data saver's caps",
       [](Inputs& in) { in.heightCap = 720, in.fpsCap = 30, in.kbpsCap = 4000, in.capped = true; }, 720, 30, 4000,
       4000, Limit::ClientCap, true},
      {"asked for less than the source", [](Inputs& in) { in.requestedFps = 30; }, 1080, 30, 13333, 0,
       Limit::ClientCap, true},
      {"a screen as large as the source", [](Inputs& in) { in.screenHeight = 1440; }, 1440, 60, 35000, 0,
       Limit::None, true},
  };
  for (const Case& c : cases) {
    Inputs in = base;
    c.change(in);
    p = plan(in);
    EXPECT_EQ(p.target.height, c.height) << c.what;
    EXPECT_EQ(p.target.fps, c.fps) << c.what;
    EXPECT_EQ(p.target.kbps, c.kbps) << c.what;
    EXPECT_EQ(p.budgetKbps, c.budget) << c.what;
    EXPECT_EQ(p.limit, c.limit) << c.what << ": " << (limitName(p.limit) ? limitName(p.limit) : "none");
    EXPECT_EQ(p.viable, c.viable) << c.what;
  }
}

TEST(QualityPlanConnection, WarmUpTwoLossyWindowsFloorsAndTheLift)
{
  using Window = ConnectionTracker::Window;
  const Window clean{9000.0, 60, 0};
  const Window lossy{6000.0, 60, 3}; // 5 % lost
  const Window edge{5000.0, 100, 2}; // exactly 2 %: still clean
  const Window few{6000.0, 4, 4};

  ConnectionTracker t;
  // The first 5000 ms and windows of fewer than 5 frames are ignored.
  EXPECT_FALSE(t.add(lossy, 10000, 1000));
  EXPECT_FALSE(t.add(lossy, 10000, 5999));
  EXPECT_FALSE(t.add(few, 10000, 7000));
  EXPECT_FALSE(t.add(few, 10000, 8000));
  EXPECT_EQ(t.capKbps(), 0);

  // One lossy window is a burst; two in a row cap at the mean less 15 % when no clean window
  // of the last ten seconds carried as much.
  EXPECT_FALSE(t.add(lossy, 10000, 9000));
  EXPECT_FALSE(t.add(edge, 10000, 10000));
  EXPECT_FALSE(t.add(lossy, 10000, 11000));
  EXPECT_TRUE(t.add(lossy, 10000, 12000));
  EXPECT_EQ(t.capKbps(), 5100);
  EXPECT_EQ(t.ceilingKbps(), 10000);

  // Within 3000 ms of the loss nothing climbs; then +25 % at most every 2000 ms up to the
  // ceiling, and 4000 ms at the ceiling lift the cap.
  EXPECT_FALSE(t.add(clean, 10000, 14000));
  EXPECT_TRUE(t.add(clean, 10000, 15000));
  EXPECT_EQ(t.capKbps(), 6375);
  EXPECT_FALSE(t.add(clean, 10000, 16000));
  EXPECT_TRUE(t.add(clean, 10000, 17000));
  EXPECT_EQ(t.capKbps(), 7969);
  EXPECT_TRUE(t.add(clean, 10000, 19000));
  EXPECT_EQ(t.capKbps(), 9961);
  EXPECT_TRUE(t.add(clean, 10000, 21000));
  EXPECT_EQ(t.capKbps(), 10000);
  EXPECT_FALSE(t.add(clean, 10000, 24999));
  EXPECT_TRUE(t.add(clean, 10000, 25000));
  EXPECT_EQ(t.capKbps(), 0);
  EXPECT_EQ(t.ceilingKbps(), 0);
  EXPECT_DOUBLE_EQ(t.cleanRecentKbps(25000), 9000.0);
  EXPECT_DOUBLE_EQ(t.cleanRecentKbps(35001), 0.0);

  struct Case {
    const char* what;
    double lossyKbps;
    int currentKbps;
    int cap;
  };
  // After the warm-up: two lossy windows at the given rate while asking for the current one.
  const Case cases[] = {
      {"never below half the asked rate", 2000.0, 10000, 5000},
      {"never below 1000 kbps", 300.0, 1500, 1000},
      {"never above the asked rate", 9000.0, 6000, 6000},
      {"nothing asked: the mean less 15 %", 3000.0, 0, 2550},
  };
  for (const Case& c : cases) {
    ConnectionTracker one;
    one.add(clean, c.currentKbps, 0);
    one.add(Window{c.lossyKbps, 60, 10}, c.currentKbps, 6000);
    EXPECT_TRUE(one.add(Window{c.lossyKbps, 60, 10}, c.currentKbps, 7000)) << c.what;
    EXPECT_EQ(one.capKbps(), c.cap) << c.what;
  }

  // A second back-off within 4000 ms waits; one soon after takes a tenth off the ceiling too.
  ConnectionTracker again;
  again.add(clean, 10000, 0);
  again.add(lossy, 10000, 6000);
  again.add(lossy, 10000, 7000);
  ASSERT_EQ(again.capKbps(), 5100);
  again.add(Window{4000.0, 60, 10}, 10000, 8000);
  EXPECT_FALSE(again.add(Window{4000.0, 60, 10}, 10000, 9000));
  EXPECT_EQ(again.capKbps(), 5100);
  EXPECT_TRUE(again.add(Window{4000.0, 60, 10}, 10000, 11000));
  EXPECT_EQ(again.capKbps(), 3400);
  EXPECT_EQ(again.ceilingKbps(), 4590);

  again.reset();
  EXPECT_EQ(again.capKbps(), 0);
  EXPECT_FALSE(again.add(lossy, 10000, 20000)); // a fresh warm-up
}

TEST(QualityPlanDecoder, ThreeSlowWindowsLowerTheFrameRateThenTheLines)
{
  using Window = DecoderTracker::Window;
  const Window slow{20.0, 60, 60};
  const Window dropping{1.0, 60, 50};
  const Window fine{5.0, 60, 60};
  DecoderTracker t;
  t.restart(1000);
  EXPECT_FALSE(t.add(slow, 1080, 120, 5999)); // warm-up
  EXPECT_FALSE(t.add(Window{20.0, 9, 9}, 1080, 120, 7000));
  EXPECT_FALSE(t.add(slow, 0, 120, 7000));
  EXPECT_FALSE(t.add(slow, 1080, 120, 7000));
  EXPECT_FALSE(t.add(dropping, 1080, 120, 8000));
  EXPECT_FALSE(t.add(fine, 1080, 120, 9000)); // a healthy window starts the count again
  EXPECT_FALSE(t.add(slow, 1080, 120, 10000));
  EXPECT_FALSE(t.add(slow, 1080, 120, 11000));
  EXPECT_TRUE(t.add(slow, 1080, 120, 12000));
  EXPECT_EQ(t.fpsCap(), 60);
  EXPECT_EQ(t.heightCap(), 0);

  // At 60 or less the lines step down; restarting keeps the caps.
  t.restart(20000);
  EXPECT_FALSE(t.add(slow, 1000, 60, 24000));
  for (std::uint64_t at : {25000, 26000}) {
    EXPECT_FALSE(t.add(slow, 1000, 60, at));
  }
  EXPECT_TRUE(t.add(slow, 1000, 60, 27000));
  EXPECT_EQ(t.heightCap(), 720);
  EXPECT_EQ(t.fpsCap(), 60);
  for (std::uint64_t at : {28000, 29000, 30000}) {
    EXPECT_FALSE(t.add(slow, 360, 30, at)); // nothing below 360
  }
  EXPECT_EQ(t.heightCap(), 720);
}

TEST(QualityPlanSwitcher, HoldsAfterAResetAndPerDirection)
{
  struct Step {
    std::uint64_t at;
    int newHeight;
    int newFps;
    bool switches;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // From 1080p60, reset at 1000.
  const Case cases[] = {
      {"down after 10000 ms, and never within 20000 ms of the reset",
       {{1000, 720, 60, false}, {11000, 720, 60, false}, {20999, 720, 60, false}, {21000, 720, 60, true}}},
      {"down held from later", {{15000, 720, 60, false}, {24999, 720, 60, false}, {25000, 720, 60, true}}},
      {"up needs 30000 ms", {{2000, 1440, 60, false}, {31999, 1440, 60, false}, {32000, 1440, 60, true}}},
      {"a higher rate at the same lines is up", {{2000, 1080, 120, false}, {32000, 1080, 120, true}}},
      {"a lower rate alone is no direction", {{2000, 1080, 30, false}, {60000, 1080, 30, false}}},
      {"a turn starts the hold again",
       {{2000, 720, 60, false}, {9000, 1440, 60, false}, {30000, 720, 60, false}, {40000, 720, 60, true}}},
      {"standing still forgets the direction",
       {{2000, 720, 60, false}, {9000, 1080, 60, false}, {25000, 720, 60, false}, {35000, 720, 60, true}}},
  };
  for (const Case& c : cases) {
    Switcher s;
    s.reset(1000);
    for (const Step& step : c.steps) {
      EXPECT_EQ(s.update(1080, 60, step.newHeight, step.newFps, step.at), step.switches) << c.what << " at " << step.at;
    }
  }
}

TEST(QualityPlanOverlay, ThePlanLine)
{
  Plan p;
  p.full = Picture{1440, 60, 35000};
  p.target = Picture{1080, 60, 7000};
  p.budgetKbps = 7000;
  p.limit = Limit::PcUpload;
  HostBudget host;
  host.present = true;
  host.path = QualityPlan::Path::Relay;
  OverlayView view;
  view.fullWidth = 2560;
  view.nowWidth = 1920;
  view.view = "Fit";
  view.goalFromHost = true;
  EXPECT_EQ(overlayLine(p, Goal::Quality, host, 1080, 59.6, 6.84, view),
            "Budget (quality from host, relay): target 2560x1440@60 35.0 Mbps, now 1920x1080@60 6.8 Mbps, "
            "limited by PC upload (cap 7.0 Mbps)\n");

  struct Case {
    const char* what;
    void (*change)(Plan&, HostBudget&, OverlayView&);
    int nowHeight;
    const char* line;
  };
  const Case cases[] = {
      {"no host budget, no widths, nothing running",
       [](Plan& pl, HostBudget& h, OverlayView& v) {
         h.present = false, v.fullWidth = 0, v.goalFromHost = false, pl.limit = Limit::AutoInternet;
       },
       0, "Budget (balanced, no host budget): target 1440p60 35.0 Mbps, limited by internet Auto (cap 7.0 Mbps)\n"},
      {"the screen with its reason",
       [](Plan& pl, HostBudget&, OverlayView& v) {
         pl.limit = Limit::Screen, v.sourceAspect = 32.0 / 9.0, v.screenAspect = 16.0 / 9.0;
       },
       0,
       "Budget (balanced from host, relay): target 2560x1440@60 35.0 Mbps, limited by screen "
       "(Fit · 32:9 source on 16:9 screen)\n"},
      {"the screen without one", [](Plan& pl, HostBudget&, OverlayView&) { pl.limit = Limit::Screen; }, 0,
       "Budget (balanced from host, relay): target 2560x1440@60 35.0 Mbps, limited by screen\n"},
      {"the decoder has no cap", [](Plan& pl, HostBudget&, OverlayView&) { pl.limit = Limit::Decoder; }, 0,
       "Budget (balanced from host, relay): target 2560x1440@60 35.0 Mbps, limited by decoder\n"},
      {"no budget, below the lowest band",
       [](Plan& pl, HostBudget&, OverlayView&) { pl.limit = Limit::Host, pl.budgetKbps = 0, pl.viable = false; },
       0, "Budget (balanced from host, relay): target 2560x1440@60 35.0 Mbps, limited by host's guest max, below "
          "the lowest band\n"},
      {"nothing limits", [](Plan& pl, HostBudget&, OverlayView& v) { pl.limit = Limit::None, v.nowWidth = 0; },
       720, "Budget (balanced from host, relay): target 2560x1440@60 35.0 Mbps, now 720p60 6.8 Mbps\n"},
  };
  for (const Case& c : cases) {
    Plan pl = p;
    HostBudget h = host;
    OverlayView v = view;
    c.change(pl, h, v);
    EXPECT_EQ(overlayLine(pl, Goal::Balanced, h, c.nowHeight, 59.6, 6.84, v), c.line) << c.what;
  }
  // Words for every limit.
  const std::vector<std::pair<Limit, const char*>> words = {
      {Limit::Connection, "connection"}, {Limit::Ceiling, "path ceiling"},   {Limit::ClientCap, "own cap"},
      {Limit::Network, "network busy"},  {Limit::Encoder, "no free encoder"},
  };
  for (const auto& [limit, text] : words) {
    Plan pl = p;
    pl.limit = limit;
    EXPECT_NE(overlayLine(pl, Goal::Balanced, host, 0, 0, 0, view).find(std::string("limited by ") + text + " (cap"),
              std::string::npos)
        << text;
  }
}

TEST(QualityPlanView, AutoFillAndLanAddresses)
{
  EXPECT_TRUE(autoFill(32.0 / 9.0, 16.0 / 9.0));
  EXPECT_FALSE(autoFill(21.0 / 9.0, 16.0 / 9.0));
  EXPECT_FALSE(autoFill(0.0, 1.0));
  EXPECT_FALSE(autoFill(2.0, 0.0));

  const std::vector<std::pair<const char*, bool>> addresses = {
      {"127.0.0.1", true},          {"10.1.2.3", true},
      {"172.16.0.9", true},         {"172.31.255.1", true},
      {"172.32.0.1", false},        {"192.168.1.20", true},
      {"169.254.3.4", true},        {"203.0.113.4", false},
      {"100.64.0.1", false},        {"010.0.0.1", false}, // not dotted IPv4, and no name of ours
      {"10.0.0.256", false},        {"10.0.0", false},
      {"::1", true},                {"fe80::1", true},
      {"fe80::1%eth0", false},      {"[::1]", false}, // zones and brackets are only names
      {"fd00::1", true},            {"fd12::5", true},
      {"fd7a:115c:a1e0::1", false}, {"::ffff:192.168.0.1", true},
      {"::ffff:8.8.8.8", false},    {"2001:db8::1", false},
      {"Mac.local", true},          {"Mac.LOCAL", false},
      {"localhost", true},          {"LOCALHOST", true},
      {"den.local.x", false},       {"example.com", false},
      {"", false},
  };
  for (const auto& [address, lan] : addresses) {
    EXPECT_EQ(lanAddress(address), lan) << address;
  }
}

TEST(CoachAndCursor, BeforeTheHostSpeaksNothingIsAvailableOrDrawn)
{
  Coach::Client* coach = Coach::Client::instance();
  coach->start(true, Coach::Sender(), 0);
  coach->setTool(Coach::Tool::Draw, 0);
  EXPECT_EQ(coach->tool(), Coach::Tool::Off);
  EXPECT_FALSE(coach->ownsMouse());
  EXPECT_FALSE(coach->mouseDown(1, 1, Coach::RectF{0, 0, 100, 100}, 1920, 1080, 0, 0));
  EXPECT_FALSE(coach->status().available);
  coach->stop();
  EXPECT_EQ(Coach::toolFromName("draw"), Coach::Tool::Draw);
  EXPECT_FALSE(Coach::toolFromName("Draw").has_value());
  EXPECT_STREQ(Coach::toolName(Coach::Tool::Point), "point");

  CursorClient::Client* cursor = CursorClient::Client::instance();
  cursor->start(true, nullptr);
  const uint8_t message[8] = {1};
  EXPECT_FALSE(cursor->receive(0x5640, message, sizeof(message), 0));
  EXPECT_FALSE(cursor->presentation().hasImage);
  EXPECT_EQ(cursor->warp(0, 10, 1920, 1080, 960, 540).kind, 0);
  cursor->stop();

  CursorClient::Shape shape;
  shape.width = 32;
  shape.height = 16;
  shape.hotX = 31;
  shape.hotY = 8;
  shape.rgba.assign(32 * 16 * 4, 0x7F);
  CursorClient::ScaledShape scaled = CursorClient::scaledShape(shape, 0.0, 2.0, 2.0);
  EXPECT_EQ(scaled.width, 128);
  EXPECT_EQ(scaled.height, 64);
  EXPECT_EQ(scaled.hotX, 124);
  EXPECT_EQ(scaled.rgba.size(), 128u * 64 * 4);
  scaled = CursorClient::scaledShape(shape, 1.0, 20.0, 1.0);
  EXPECT_EQ(scaled.width, 256);
  EXPECT_EQ(scaled.height, 128);
  EXPECT_LE(scaled.hotX, 255);
  scaled = CursorClient::scaledShape(shape, 1.0, 0.001, 1.0);
  EXPECT_EQ(scaled.width, 1);
  EXPECT_EQ(scaled.height, 1);
}

TEST(CoachViewEvents, RedrawRequestsAreCoalescedIntoOneUserEvent107)
{
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  {
    CoachView view(nullptr, 1920, 1080, nullptr);
    for (int i = 0; i < 10; i++) {
      CoachView::requestUpdate();
    }
    SDL_Event events[16];
    SDL_PumpEvents();
    ASSERT_EQ(SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    EXPECT_EQ(events[0].user.code, 107);
    // After the redraw a new request posts again.
    view.update();
    CoachView::requestUpdate();
    EXPECT_EQ(SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
  }

  // No frame time, or no clock: nothing is known of the frame on screen.
  CoachView::noteDecodedFrame(0);
  EXPECT_EQ(CoachView::shownFrameHostUs(), 0u);
  CoachView::noteDecodedFrame(123456);
  EXPECT_EQ(CoachView::shownFrameHostUs(), 0u);
  SDL_Quit();
}

namespace {

TF_COACH_POINTERS onePointer(std::uint8_t person, std::uint8_t flags, std::uint16_t seq)
{
  TF_COACH_POINTERS p{};
  p.count = 1;
  p.entries[0].value1 = person;
  p.entries[0].value2 = flags;
  p.entries[0].value3 = seq;
  p.entries[0].value4 = 1000;
  p.entries[0].value5 = 1000;
  return p;
}

} // namespace

TEST(CoachViewEvents, TheRedrawTimerFollowsWhatMovesAndKeepsTheEarlierDueTime)
{
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_TIMER), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  Coach::Client* coach = Coach::Client::instance();
  {
    // Nothing to draw and nothing moving: no timer, no overlay.
    CoachView view(nullptr, 1920, 1080, nullptr);
    coach->start(true, Coach::Sender(), QbGetMillis());
    view.update();
    EXPECT_EQ(view.timerDueMs(), 0u);
    EXPECT_FALSE(view.fallbackShown());

    // A pointer the host hid a moment ago fades: redraws every 16 ms.
    TF_COACH_ROSTER roster{};
    roster.value1 = 0x03;
    roster.value2 = 5;
    roster.value3 = 40;
    roster.entryCount = 2;
    const std::pair<std::uint8_t, const char*> people[] = {{5, "Me"}, {7, "Friend"}};
    for (int i = 0; i < 2; i++) {
      TF_COACH_ROSTER_ENTRY& e = roster.entries[i];
      e.values[0] = people[i].first;
      e.values[1] = static_cast<std::uint8_t>(i + 1);
      e.values[2] = 0x07;
      e.values[3] = static_cast<std::uint8_t>(i + 2);
      std::strncpy(e.name, people[i].second, TF_COACH_MAX_NAME);
      e.nameLength = static_cast<std::uint8_t>(std::strlen(e.name));
    }
    // The client's times count from its clock's first reading, and 0 means "never".
    while (QbGetMillis() < 50) {
      SDL_Delay(5);
    }
    const std::uint64_t start = QbGetMillis();
    coach->receiveRoster(roster, start);
    coach->setTool(Coach::Tool::Point, start);
    coach->receivePointers(onePointer(7, 1, 1), start);
    coach->receivePointers(onePointer(7, 0, 2), start);
    const std::uint64_t before = QbGetMillis();
    view.update();
    const std::uint64_t after = QbGetMillis();
    EXPECT_GE(view.timerDueMs(), before + 16);
    EXPECT_LE(view.timerDueMs(), after + 16);

    // The earlier due time stands; a sooner one replaces it; none leaves it armed.
    const std::uint64_t armed = view.timerDueMs();
    view.schedule(armed + 500, after);
    EXPECT_EQ(view.timerDueMs(), armed);
    view.schedule(after + 1, after);
    EXPECT_EQ(view.timerDueMs(), after + 1);
    view.schedule(0, after);
    EXPECT_EQ(view.timerDueMs(), after + 1);

    // It fires once, as one redraw event.
    SDL_Event event;
    bool redraw = false;
    for (int i = 0; i < 200 && !redraw; i++) {
      redraw = SDL_WaitEventTimeout(&event, 50) == 1 && event.type == SDL_USEREVENT && event.user.code == 107;
    }
    EXPECT_TRUE(redraw);
    coach->stop();
  }
  SDL_Quit();
}

namespace {

struct OverlayCounter : Overlay::IOverlayRenderer {
  int updates = 0;
  void notifyOverlayUpdated(Overlay::OverlayType type) override { updates += type == Overlay::OverlayCoach ? 1 : 0; }
};

} // namespace

// The fallback painter in a window of SDL's own off-screen video (no window system to ask, so
// the fallback it is): straight-alpha ARGB pictures of the window's size for the coach
// overlay, taken down once when the scene empties.
TEST(CoachViewEvents, TheFallbackFeedsTheCoachOverlayAndTakesItDownOnce)
{
  ASSERT_EQ(SDL_VideoInit("offscreen"), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("coach", 0, 0, 320, 200, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    Overlay::OverlayManager overlays;
    OverlayCounter counter;
    overlays.setOverlayRenderer(&counter);
    CoachView view(window, 1280, 720, &overlays);
    const Coach::RectF video = view.videoRegion();
    EXPECT_EQ((std::vector<double>{video.x, video.y, video.w, video.h}), (std::vector<double>{0, 10, 320, 180}));

    Coach::Scene scene;
    scene.rings.push_back(Coach::Scene::Ring{{100, 100}, 20, 4, 0x3366CC, 0.5});
    view.showFallback(scene, 1.0, 1.0);
    EXPECT_TRUE(view.fallbackShown());
    EXPECT_TRUE(overlays.isOverlayEnabled(Overlay::OverlayCoach));
    SDL_Surface* picture = overlays.getUpdatedOverlaySurface(Overlay::OverlayCoach);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format->format, SDL_PIXELFORMAT_ARGB8888);
    EXPECT_EQ(picture->w, 320);
    EXPECT_EQ(picture->h, 200);
    // On the ring at half alpha the colour comes back straight, not premultiplied.
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(picture->pixels) + 100 * picture->pitch);
    const std::uint32_t onRing = row[120];
    EXPECT_NEAR(static_cast<int>(onRing >> 24), 128, 2) << std::hex << onRing;
    EXPECT_NEAR(static_cast<int>((onRing >> 16) & 0xFF), 0x33, 2) << std::hex << onRing;
    EXPECT_NEAR(static_cast<int>(onRing & 0xFF), 0xCC, 2) << std::hex << onRing;
    EXPECT_EQ(row[100], 0u) << "the middle stays clear";
    SDL_FreeSurface(picture);
    EXPECT_EQ(counter.updates, 1);

    view.showFallback(Coach::Scene{}, 1.0, 1.0);
    EXPECT_FALSE(view.fallbackShown());
    EXPECT_FALSE(overlays.isOverlayEnabled(Overlay::OverlayCoach));
    EXPECT_EQ(counter.updates, 2);
    view.showFallback(Coach::Scene{}, 1.0, 1.0);
    EXPECT_EQ(counter.updates, 2) << "an empty scene takes the overlay down once";
    overlays.setOverlayRenderer(nullptr);
  }
  SDL_DestroyWindow(window);
  SDL_VideoQuit();
}

// The fallback's fonts: one per rounded pixel size of at least 6, with symbol texts (arrows,
// the command and option signs, shapes) in a slot of their own.
TEST(CoachViewEvents, FallbackFontsBySizeWeightAndSymbols)
{
  CoachView view(nullptr, 1920, 1080, nullptr);
  TTF_Font* six = view.fontFor("Tools", 6.4, false);
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(view.fontFor("Esc", 2.0, false), six);
  EXPECT_EQ(view.fontFor("Esc", -3.0, false), six);
  EXPECT_NE(view.fontFor("Esc", 6.6, false), six);
  EXPECT_NE(view.fontFor("Esc", 6.4, true), six);

  TTF_Font* command = view.fontFor("\u2318K", 12.0, false);
  ASSERT_NE(command, nullptr);
  EXPECT_NE(command, view.fontFor("K", 12.0, false));
  for (const char* symbol : {"\u2325", "\u21e7", "\u23ce", "\u25b6"}) {
    EXPECT_EQ(view.fontFor(symbol, 12.0, false), command) << symbol;
  }
  // Neighbours of those blocks are plain text.
  for (const char* plain : {"\u2014", "\u00b7", "\u2122"}) {
    EXPECT_EQ(view.fontFor(plain, 12.0, false), view.fontFor("K", 12.0, false)) << plain;
  }
  EXPECT_EQ(TTF_GetFontStyle(view.fontFor("\u2318", 12.0, true)), TTF_STYLE_BOLD);

  const CoachRaster::TextMask mask = view.renderText("\u2318 Stats", 12.0, false);
  EXPECT_GT(mask.width, 0);
  EXPECT_GT(mask.height, 0);
  EXPECT_EQ(mask.coverage.size(), static_cast<size_t>(mask.width) * mask.height);
  EXPECT_TRUE(std::any_of(mask.coverage.begin(), mask.coverage.end(), [](std::uint8_t c) { return c == 255; }));
  EXPECT_EQ(view.renderText("", 12.0, false).width, 0);
}

TEST(LauncherProbe, TheEnginesExtraElements)
{
  auto read = [](const QString& elements) {
    PlayerLauncher::ProbeResult result;
    PlayerLauncher::readHostExtensions(QStringLiteral("<root status_code=\"200\">") + elements + "</root>", result);
    return result;
  };
  PlayerLauncher::ProbeResult r = read(QStringLiteral("<TallowfenCaps>7c9</TallowfenCaps>"));
  EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsKnown);
  EXPECT_EQ(r.tfCapsBits, 0x7C9u);
  r = read(QStringLiteral("<TallowfenCaps></TallowfenCaps>"));
  EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsUnknown);
  r = read(QString());
  EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsNone);
  for (const char* bad : {"123456789", "7g9", "0x40", " 40"}) {
    r = read(QStringLiteral("<TallowfenCaps>%1</TallowfenCaps>").arg(QLatin1String(bad)));
    EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsUnknown) << bad;
    EXPECT_EQ(r.tfCapsBits, 0u) << bad;
  }
  r = read(QStringLiteral("<TallowfenCaps>FFFFFFFF</TallowfenCaps>"));
  EXPECT_EQ(r.tfCapsBits, 0xFFFFFFFFu);

  const QString budget = QStringLiteral("<TallowfenBudgetPath>relay</TallowfenBudgetPath>"
                                        "<TallowfenBudgetMaxKbps>9000</TallowfenBudgetMaxKbps>"
                                        "<TallowfenBudgetUploadKbps>-4</TallowfenBudgetUploadKbps>"
                                        "<TallowfenBudgetReservedKbps>99999999999</TallowfenBudgetReservedKbps>");
  r = read(QStringLiteral("<TallowfenCaps>1</TallowfenCaps>") + budget);
  EXPECT_FALSE(r.hostBudget.present); // budget elements without the budget capability
  r = read(QStringLiteral("<TallowfenCaps>40</TallowfenCaps>") + budget);
  EXPECT_TRUE(r.hostBudget.present);
  EXPECT_EQ(r.hostBudget.path, QualityPlan::Path::Relay);
  EXPECT_EQ(r.hostBudget.maxKbps, 9000);
  EXPECT_EQ(r.hostBudget.uploadKbps, 0);
  EXPECT_EQ(r.hostBudget.reservedKbps, 0);
  r = read(QStringLiteral("<TallowfenCaps>40</TallowfenCaps><TallowfenBudgetPath>moon</TallowfenBudgetPath>"));
  EXPECT_FALSE(r.hostBudget.present);

  r = read(QStringLiteral("<TallowfenGoal>quality</TallowfenGoal>"));
  EXPECT_TRUE(r.hostBudget.goalKnown);
  EXPECT_EQ(r.hostBudget.goal, Goal::Quality);
  r = read(QStringLiteral("<TallowfenGoal>Quality</TallowfenGoal>"));
  EXPECT_FALSE(r.hostBudget.goalKnown);
  EXPECT_EQ(r.hostBudget.goal, Goal::Balanced);

  r = read(QStringLiteral("<TallowfenDisplayWidth>2560</TallowfenDisplayWidth><TallowfenDisplayHeight>0"
                          "</TallowfenDisplayHeight><TallowfenDisplayFps>120</TallowfenDisplayFps>"));
  EXPECT_FALSE(r.hostDisplaySize.isValid());
  EXPECT_EQ(r.hostDisplayFps, 120);
  r = read(QStringLiteral("<TallowfenDisplayWidth>2560</TallowfenDisplayWidth><TallowfenDisplayHeight>1440"
                          "</TallowfenDisplayHeight>"));
  EXPECT_EQ(r.hostDisplaySize, QSize(2560, 1440));
}
