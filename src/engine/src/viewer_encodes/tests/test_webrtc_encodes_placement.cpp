// Tiers and their rates, the placement of a viewer, slow members' moves down and back, the
// picture limits, the hold before a move and the registry keys.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "budget/stream_budget_planner.h"
#include "viewer_encodes/webrtc_encodes_placement.h"

namespace webrtc_encodes_placement_test {

using namespace webrtc_encodes;
using namespace std::chrono_literals;
using guest_input::view_role_e;

TEST(WebrtcEncodesTiers, TierForLowerTierAndName) {
  struct case_t {
    int height;
    int limit;
    int tier;
  };
  const case_t tier_cases[] = {
      {100, 4320, 540},   {-5, 2160, 540},    {0, 0, 540},        {540, 0, 540},
      {541, 4320, 720},   {720, 4320, 720},   {721, 4320, 1080},  {1000, 1079, 720},
      {1080, 1080, 1080}, {1080, 600, 540},   {1081, 4320, 1440}, {1440, 1439, 1080},
      {1441, 2160, 2160}, {2160, 2159, 1440}, {3000, 4320, 2160}, {3000, 1500, 1440},
      {3000, 0, 540},
  };
  for (const auto& c : tier_cases) {
    SCOPED_TRACE(std::to_string(c.height) + " within " + std::to_string(c.limit));
    EXPECT_EQ(tier_for(c.height, c.limit), c.tier);
  }

  const std::pair<int, int> lower_cases[] = {
      {540, 540},   {3000, 2160}, {2161, 2160}, {2160, 1440}, {1441, 1440}, {1440, 1080},
      {1081, 1080}, {1080, 720},  {721, 720},   {720, 540},   {360, 540},   {0, 540},
  };
  for (const auto& [height, lower] : lower_cases) {
    EXPECT_EQ(lower_tier(height), lower) << height;
  }

  EXPECT_EQ(tier_name(720), "720p");
  EXPECT_EQ(tier_name(thumb_height), "360p");
}

TEST(WebrtcEncodesTiers, NominalRatesAndFarBelow) {
  struct case_t {
    int height;
    int ref;
    int floor;
    int nominal;
  };
  const case_t cases[] = {
      {720, 6000, 1000, 2666}, {360, 6000, 1000, 1000},    {1080, 6000, 1000, 6000},
      {1440, 6000, 0, 10666},  {2160, 20000, 1500, 80000}, {540, 3000, 1000, 1000},
      {540, 6000, 1000, 1500}, {0, 6000, 1000, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " at " + std::to_string(c.ref));
    EXPECT_EQ(nominal_kbps(c.height, c.ref, c.floor), c.nominal);
  }

  struct far_t {
    int kbps;
    int height;
    bool far;
  };
  // Nominal 6000 at 1080 lines, 2666 at 720.
  const far_t far_cases[] = {
      {3000, 1080, false}, {2999, 1080, true}, {1000, 720, true},
      {1333, 720, false},  {100, 540, false},  {0, 360, false},
  };
  for (const auto& c : far_cases) {
    EXPECT_EQ(far_below(c.kbps, c.height, 6000, 1000), c.far) << c.kbps << " at " << c.height;
  }
}

TEST(WebrtcEncodesTiers, HoldingBack) {
  struct case_t {
    std::vector<int> rates;
    std::vector<bool> held;
  };
  const case_t cases[] = {
      {{}, {}},
      {{5}, {false}},
      {{8000, 3000}, {false, true}},
      {{8000, 4000}, {false, false}},
      {{4001, 8000, 3999}, {false, false, true}},
      {{0, 0}, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holding_back(c.rates), c.held) << testing::PrintToString(c.rates);
  }
}

TEST(WebrtcEncodesTiers, Leaving) {
  struct case_t {
    const char* what;
    std::vector<member_link_t> links;
    int height;
    std::vector<bool> leaves;
  };
  // Reference 6000 at 1080 lines, floor 1000: nominal 6000 at 1080, 2666 at 720.
  const case_t cases[] = {
      {"empty", {}, 1080, {}},
      {"twice as fast holds the slow one back", {{8000}, {3000}}, 1080, {false, true}},
      {"fast enough for each other and the tier", {{8000}, {4000}}, 1080, {false, false}},
      {"both far below the tier", {{2000}, {2000}}, 1080, {true, true}},
      {"at 540 only the others' rates count", {{1000}, {1000}}, 540, {false, false}},
      {"at 540 the slow one still leaves", {{5000}, {2000}}, 540, {false, true}},
      {"connection-limited behind a faster member",
       {{8000, 3000, true}, {5000}},
       1080,
       {true, false}},
      {"connection-limited, the other's budget within the margin",
       {{4000, 2000, true}, {8000, 2299, false}},
       1080,
       {false, false}},
      {"connection-limited, the other's budget beyond the margin",
       {{4000, 2000, true}, {8000, 2301, false}},
       1080,
       {true, false}},
      {"connection-limited others count at their link",
       {{4000, 2000, true}, {2200, 9000, true}},
       1080,
       {false, false}},
      {"connection-limited alone", {{500, 400, true}}, 1080, {false}},
      {"a budget that is not the connection never leaves",
       {{1000, 1000, false}, {8000}},
       1080,
       {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(leaving(c.links, c.height, 6000, 1000), c.leaves) << c.what;
  }
}

TEST(WebrtcEncodesTiers, StillSlowAndRecovery) {
  struct slow_t {
    member_link_t link;
    int encode_kbps;
    bool slow;
  };
  const slow_t slow_cases[] = {
      {{1000}, 1500, false},
      {{800}, 1500, true},
      {{5000, 900, true}, 1500, true},
      {{800, 5000, false}, 1500, true},
      {{5000, 900, false}, 1500, false},
  };
  for (const auto& c : slow_cases) {
    EXPECT_EQ(still_slow(c.link, c.encode_kbps), c.slow)
        << c.link.kbps << " budget " << c.link.budget_kbps;
  }

  struct cap_t {
    int cap;
    member_link_t link;
    int ref;
    int next;
  };
  // 720 lines at reference 6000 need 2666 × 1.15 ≈ 3066 within twice the link.
  const cap_t cap_cases[] = {
      {0, {100000}, 6000, 0},     {-1, {100}, 6000, 0},       {540, {100, 50, false}, 6000, 0},
      {540, {1500}, 6000, 540},   {540, {1600}, 6000, 720},   {540, {1600, 900, true}, 6000, 720},
      {300, {100000}, 6000, 540}, {1080, {3000}, 6000, 1080}, {1440, {40000}, 20000, 1440},
      {1440, {46001}, 20000, 0},  {2160, {1}, 6000, 0},       {3000, {1}, 6000, 0},
  };
  for (const auto& c : cap_cases) {
    EXPECT_EQ(recovered_tier_cap(c.cap, c.link, c.ref, 1000), c.next)
        << c.cap << " with " << c.link.kbps;
  }
}

TEST(WebrtcEncodesTiers, MemberLinkFromTheBudget) {
  using stream_budget::limit_e;
  struct case_t {
    bool remote;
    int allowance;
    limit_e limit;
    member_link_t link;
  };
  const case_t cases[] = {
      {false, 20000, limit_e::none, {7000, 0, false}},
      {false, 20000, limit_e::connection, {7000, 0, false}},
      {true, 5000, limit_e::connection, {7000, 5000, true}},
      {true, 5000, limit_e::pc_upload, {7000, 5000, false}},
      {true, 0, limit_e::connection, {7000, 0, false}},
  };
  for (const auto& c : cases) {
    stream_budget::plan_t plan;
    plan.remote = c.remote;
    plan.allowance_kbps = c.allowance;
    plan.limit = c.limit;
    const auto link = member_link_of(7000, plan);
    EXPECT_EQ(link.kbps, c.link.kbps);
    EXPECT_EQ(link.budget_kbps, c.link.budget_kbps) << c.remote << " " << c.allowance;
    EXPECT_EQ(link.connection_limited, c.link.connection_limited) << c.remote << " " << c.allowance;
  }
}

TEST(WebrtcEncodesPlacement, Place) {
  struct case_t {
    const char* what;
    viewer_facts_t facts;
    int source_width;
    int source_height;
    int max_height;
    placement_t placement;
  };
  const auto facts = [](auto&& fill) {
    viewer_facts_t f;
    fill(f);
    return f;
  };
  const placement_t own{false, 0, 0, false, false};
  const case_t cases[] = {
      {"a tile gets the thumbnail even with input rights",
       facts([](auto& f) { f.role = view_role_e::tile, f.may_input = f.own_allowed = true; }),
       1920,
       1080,
       2160,
       {true, 360, 0, false, false}},
      {"a slow tile is no slow encode",
       facts([](auto& f) { f.role = view_role_e::tile, f.slow = true, f.codec = 1; }),
       1920,
       1080,
       2160,
       {true, 360, 1, false, false}},
      {"input rights and a free encoder: own whatever the wanted height",
       facts([](auto& f) { f.may_input = f.own_allowed = true, f.wanted_height = 720; }), 1920,
       1080, 2160, own},
      {"zoomed with a free encoder",
       facts([](auto& f) { f.zoomed = f.own_allowed = true, f.codec = 2; }),
       1920,
       1080,
       2160,
       {false, 0, 2, false, false}},
      {"input rights, no encoder, wanted 900",
       facts([](auto& f) { f.may_input = true, f.wanted_height = 900; }),
       1920,
       1080,
       2160,
       {true, 720, 0, false, true}},
      {"input rights, no encoder, a tier wanted",
       facts([](auto& f) { f.may_input = true, f.wanted_height = 1080; }),
       1920,
       1080,
       2160,
       {true, 1080, 0, false, false}},
      {"a tier above the cap wants an own encode",
       facts([](auto& f) { f.wanted_height = 2160; }),
       1920,
       1080,
       1080,
       {true, 1080, 0, false, true}},
      {"a height that is no tier gets an own encode when one is free",
       facts([](auto& f) { f.wanted_height = 900, f.own_allowed = true; }), 1920, 1080, 2160, own},
      {"a tier wanted with a free encoder stays shared",
       facts([](auto& f) { f.wanted_height = 1080, f.own_allowed = true; }),
       1920,
       1080,
       2160,
       {true, 1080, 0, false, false}},
      {"the cap is at least 540",
       facts([](auto& f) { f.wanted_height = 720; }),
       1920,
       1080,
       300,
       {true, 540, 0, false, true}},
      {"the tier cap lowers a wanted tier",
       facts([](auto& f) { f.wanted_height = 1080, f.tier_cap = 720; }),
       1920,
       1080,
       2160,
       {true, 720, 0, false, false}},
      {"a tier cap below 540 gives the slow 540 encode",
       facts([](auto& f) { f.wanted_height = 1080, f.tier_cap = 300, f.slow = true; }),
       1920,
       1080,
       2160,
       {true, 540, 0, true, false}},
      {"slow counts only at 540",
       facts([](auto& f) { f.wanted_height = 1080, f.slow = true; }),
       1920,
       1080,
       2160,
       {true, 1080, 0, false, false}},
      {"no viewport lands on 540",
       facts([](auto&) {}),
       1920,
       1080,
       2160,
       {true, 540, 0, false, false}},
      {"no viewport, slow",
       facts([](auto& f) { f.slow = true; }),
       1920,
       1080,
       2160,
       {true, 540, 0, true, false}},
      {"the source fitted into a 720-line viewport",
       facts([](auto& f) { f.view_width = 1280, f.view_height = 720; }),
       1920,
       1080,
       2160,
       {true, 720, 0, false, false}},
      {"a viewport taller than the source is not scaled up",
       facts([](auto& f) { f.view_width = 1920, f.view_height = 1200; }),
       1920,
       1080,
       2160,
       {true, 1080, 0, false, false}},
      {"a square viewport fits the width: 562 lines",
       facts([](auto& f) { f.view_width = 1000, f.view_height = 1000; }),
       1920,
       1080,
       2160,
       {true, 720, 0, false, false}},
      {"nothing captured: the viewport's height",
       facts([](auto& f) { f.view_width = 3840, f.view_height = 2160; }),
       0,
       0,
       1440,
       {true, 1440, 0, false, false}},
      {"the highest height limits the fitted tier",
       facts([](auto& f) { f.view_width = 1920, f.view_height = 1080, f.codec = 2; }),
       1920,
       1080,
       720,
       {true, 720, 2, false, false}},
      {"the tier cap holds a fitted tier too",
       facts([](auto& f) { f.view_width = 3840, f.view_height = 2160, f.tier_cap = 1080; }),
       3840,
       2160,
       2160,
       {true, 1080, 0, false, false}},
      {"another role value is solo",
       facts([](auto& f) { f.role = static_cast<view_role_e>(9), f.wanted_height = 1440; }),
       1920,
       1080,
       2160,
       {true, 1440, 0, false, false}},
  };
  for (const auto& c : cases) {
    const auto p = place(c.facts, c.source_width, c.source_height, c.max_height);
    EXPECT_EQ(p, c.placement) << c.what << ": got shared " << p.shared << " height " << p.height
                              << " codec " << p.codec << " slow " << p.slow << " limited "
                              << p.encoder_limited;
  }
}

TEST(WebrtcEncodesPlacement, PictureLimits) {
  struct case_t {
    picture_limits_t limits;
    int height;
    int fps;
    int highest_height;
    int highest_fps;
    resolved_picture_t resolved;
  };
  const picture_limits_t plain{1080, 60, 2160, 120, 0, 0};
  const picture_limits_t guest{1080, 60, 2160, 120, 720, 30};
  const case_t cases[] = {
      {plain, 65535, 65535, 1080, 60, {1080, 60, false}},
      {plain, 720, 30, 1080, 60, {720, 30, false}},
      {plain, 4000, 200, 1080, 60, {1080, 60, false}},
      {plain, 0, -5, 1080, 60, {0, 0, false}},
      {guest, 65535, 65535, 720, 30, {720, 30, true}},
      {guest, 480, 24, 720, 30, {480, 24, false}},
      {guest, 1080, 24, 720, 30, {720, 24, true}},
      {guest, 480, 60, 720, 30, {480, 30, true}},
      {guest, 0, 0, 720, 30, {0, 0, false}},
      {{0, 0, 2160, 60, 0, 0}, 65535, 65535, 2160, 60, {2160, 60, false}},
      {{1080, 60, 720, 30, 1440, 90}, 65535, 65535, 720, 30, {720, 30, false}},
      {{2160, 144, 2160, 240, 1440, 0}, 65535, 100, 1440, 144, {1440, 100, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "p" + std::to_string(c.fps) + " guest " +
                 std::to_string(c.limits.guest_height));
    EXPECT_EQ(highest_height(c.limits), c.highest_height);
    EXPECT_EQ(highest_fps(c.limits), c.highest_fps);
    const auto r = resolve_picture(c.height, c.fps, c.limits);
    EXPECT_EQ(r, c.resolved) << r.height << "p" << r.fps << " capped " << r.capped;
  }
}

TEST(WebrtcEncodesPlacement, ThumbAndHoldBeforeMoving) {
  EXPECT_TRUE(is_thumb({true, 360, 0, false, false}));
  EXPECT_FALSE(is_thumb({false, 360, 0, false, false}));
  EXPECT_FALSE(is_thumb({true, 540, 0, false, false}));

  struct case_t {
    bool shared;
    bool source_changed;
    bool role_changed;
    std::chrono::nanoseconds pending;
    bool now;
  };
  const case_t cases[] = {
      {false, false, false, 0ns, true}, {true, true, false, 0ns, true},
      {true, false, true, 0ns, true},   {true, false, false, 999ms, false},
      {true, false, false, 1s, true},   {true, false, false, 1500ms, true},
      {true, false, false, -1s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(move_now(c.shared, c.source_changed, c.role_changed, c.pending, 1s), c.now)
        << c.shared << c.source_changed << c.role_changed << " " << c.pending.count();
  }
  EXPECT_TRUE(move_now(true, false, false, 0ns, 0ns));
}

TEST(WebrtcEncodesPlacement, Keys) {
  struct case_t {
    placement_t placement;
    const char* source;
    const char* key;
  };
  const case_t cases[] = {
      {{true, 1080, 0, false, false}, "guest:display:default", "tier:1080:0:guest:display:default"},
      {{true, 540, 2, true, false}, "owner:display", "tier:540:2:slow:owner:display"},
      {{true, 720, 1, false, true}, "", "tier:720:1"},
      {{true, 540, 0, true, false}, "", "tier:540:0:slow"},
      {{true, 360, 0, false, false},
       "guest:window:7:412:1700000000",
       "tier:360:0:guest:window:7:412:1700000000"},
      {{false, 0, 0, false, false}, "owner:display", "own:viewer-1:owner:display"},
      {{false, 1080, 2, true, true}, "", "own:viewer-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_of(c.placement, "viewer-1", c.source), c.key);
  }
  // The viewer server finds own encodes and the encodes of one tier by their prefixes.
  EXPECT_EQ(key_of({true, 1080, 0, false, false}, "v", "s").rfind("tier:1080:", 0), 0u);
  EXPECT_NE(key_of({true, 1080, 0, false, false}, "v", "s").rfind("own:", 0), 0u);
}

} // namespace webrtc_encodes_placement_test
