// What a new stream would get and whether a picture plays at a goal and path, and the status
// report the desktop app shows, as a golden document for a fixed planner state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "budget/stream_budget.h"
#include "budget_test_support.h"

namespace budget_readout_test {

using namespace stream_budget;

constexpr std::int64_t unix0 = 1'700'000'000;

memory_t measured(int kbps) {
  memory_t m;
  m.measured_kbps = kbps;
  m.measured_at = unix0;
  m.measured_source = source_e::congestion;
  return m;
}

struct rig_t {
  budget_test::temp_dir_t dir;
  budget_test::steady_t steady;
  std::unique_ptr<host_t> planner;

  rig_t(std::optional<memory_t> memory, settings_t s) {
    if (memory) {
      budget_test::write_text(file(), memory->to_json().dump());
    }
    planner = std::make_unique<host_t>(s, file(), steady.clock());
  }
  std::filesystem::path file() const { return dir.path() / "stream_budget.json"; }
};

settings_t limited(int remote_ceiling = 50000) {
  settings_t s;
  s.remote_limit = true;
  s.remote_ceiling_kbps = remote_ceiling;
  return s;
}

session_facts_t browser(std::string id, int want_kbps) {
  session_facts_t f;
  f.id = std::move(id);
  f.kind = kind_e::browser;
  f.path = path_e::internet;
  f.height = 720;
  f.fps = 30;
  f.want_kbps = want_kbps;
  return f;
}

TEST(StreamBudgetReadout, AllowanceForNew) {
  struct case_t {
    const char* name;
    settings_t settings;
    std::optional<memory_t> memory;
    std::optional<session_facts_t> existing;
    path_e path;
    int kbps;
    kind_e kind;
    int allowance;
  };
  const case_t cases[] = {
      {"LAN", limited(), std::nullopt, std::nullopt, path_e::lan, 20000, kind_e::player, 20000},
      {"LAN above its ceiling", limited(), std::nullopt, std::nullopt, path_e::lan, 200000,
       kind_e::player, 150000},
      {"internet, limit off", settings_t{}, std::nullopt, std::nullopt, path_e::internet, 20000,
       kind_e::player, 20000},
      // (3000 − 22976 × 60 ÷ 1000) ÷ 1.25
      {"nothing known, a player", limited(), std::nullopt, std::nullopt, path_e::internet, 20000,
       kind_e::player, 1297},
      {"nothing known, a browser", limited(), std::nullopt, std::nullopt, path_e::relay, 20000,
       kind_e::browser, 3000},
      // 2000 of 3000 left; the wire is at most three times the bitrate, whole kbps cut down.
      {"sharing with a stream", limited(), std::nullopt, browser("b", 1000), path_e::internet,
       20000, kind_e::player, 666},
      {"a LAN stream takes no share", limited(), std::nullopt,
       [] {
         auto f = browser("b", 1000);
         f.path = path_e::lan;
         return f;
       }(),
       path_e::internet, 20000, kind_e::browser, 3000},
      {"plenty measured, held to the ceiling", limited(), measured(1000000), std::nullopt,
       path_e::tcp, 80000, kind_e::player, 50000},
      {"plenty measured, below the ceiling", limited(), measured(1000000), std::nullopt,
       path_e::internet, 20000, kind_e::player, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{c.memory, c.settings};
    if (c.existing) {
      rig.planner->update(*c.existing, rig.steady.now, unix0);
    }
    EXPECT_EQ(rig.planner->allowance_for_new(c.path, c.kbps, c.kind, 60, unix0), c.allowance);
  }
}

TEST(StreamBudgetReadout, Readout) {
  struct case_t {
    const char* name;
    settings_t settings;
    std::optional<memory_t> memory;
    path_e path;
    int height;
    int fps;
    int codec;
    const char* verdict;
    rung_t target;
    rung_t plays;
    limit_e reason;
  };
  const case_t cases[] = {
      {"2160p60 on the LAN", limited(), std::nullopt, path_e::lan, 2160, 60, 0, "fits",
       {2160, 60, 60000}, {2160, 60, 60000}, limit_e::none},
      {"2160p60 on the internet, limit off", settings_t{}, std::nullopt, path_e::internet, 2160,
       60, 0, "fits", {2160, 60, 60000}, {2160, 60, 60000}, limit_e::none},
      {"2160p60, nothing known", limited(), std::nullopt, path_e::internet, 2160, 60, 0,
       "not_viable", {2160, 60, 60000}, {360, 60, 1297}, limit_e::pc_upload},
      // A budget of 12000 wire kbps leaves 8497 encoded, above the 1080-line floor of 8000.
      {"1080p60 at a lower bitrate", limited(), measured(20000), path_e::internet, 1080, 60, 0,
       "fits", {1080, 60, 20000}, {1080, 60, 8497}, limit_e::none},
      {"1080p60 drops to 720", limited(), measured(12000), path_e::internet, 1080, 60, 0,
       "lowered", {1080, 60, 20000}, {720, 60, 4497}, limit_e::pc_upload},
      {"1080p60 drops to 540", limited(), measured(10000), path_e::internet, 1080, 60, 0,
       "not_viable", {1080, 60, 20000}, {540, 60, 2897}, limit_e::pc_upload},
      {"1080p60 HEVC with 40000 measured", limited(), measured(40000), path_e::internet, 1080,
       60, 1, "fits", {1080, 60, 14000}, {1080, 60, 14000}, limit_e::none},
      {"2160p60 held to a 9000 ceiling", limited(9000), measured(1000000), path_e::internet,
       2160, 60, 0, "lowered", {2160, 60, 60000}, {1080, 60, 9000}, limit_e::ceiling},
      {"2160p60 held to a 3000 ceiling", limited(3000), measured(1000000), path_e::internet,
       2160, 60, 0, "not_viable", {2160, 60, 60000}, {540, 60, 3000}, limit_e::ceiling},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{c.memory, c.settings};
    const auto v =
        rig.planner->readout(goal_e::balanced, c.path, c.height, c.fps, c.codec, kind_e::player,
                             unix0);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.target, c.target);
    EXPECT_EQ(v.plays, c.plays);
    EXPECT_EQ(v.reason, c.reason);
  }
}

TEST(StreamBudgetReadout, VerdictWords) {
  // A 600-line request: dropping to 540 lines is not viable, keeping 600 lines at a lower frame
  // rate is lowered.
  struct case_t {
    const char* name;
    int measured;
    int height;
    int fps;
    goal_e goal;
    const char* verdict;
    int plays_height;
    int plays_fps;
  };
  const case_t cases[] = {
      {"600 lines drop to 540", 9754, 600, 60, goal_e::balanced, "not_viable", 540, 60},
      {"600 lines keep their height", 9000, 600, 60, goal_e::quality, "lowered", 600, 30},
      {"performance keeps the frame rate", 9754, 600, 60, goal_e::performance, "not_viable",
       540, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{measured(c.measured), limited()};
    const auto v =
        rig.planner->readout(c.goal, path_e::internet, c.height, c.fps, 0, kind_e::player, unix0);
    EXPECT_EQ(v.verdict, c.verdict);
    EXPECT_EQ(v.plays.height, c.plays_height);
    EXPECT_EQ(v.plays.fps, c.plays_fps);
  }
}

TEST(StreamBudgetReadout, StatusUpload) {
  memory_t probed;
  probed.lower_kbps = 9000;
  probed.lower_at = unix0 - 5;
  probed.lower_source = source_e::probe;
  auto stale = measured(16667);
  stale.measured_source = source_e::none;
  stale.lower_kbps = 40000;
  stale.lower_at = unix0 - 31 * 86400;
  stale.lower_source = source_e::throughput;
  auto recovering = measured(10000);
  recovering.recover_kbps = 20000;
  struct case_t {
    const char* name;
    std::optional<memory_t> memory;
    const char* upload; // the keys that differ from the settings
  };
  const case_t cases[] = {
      {"nothing known", std::nullopt,
       R"({"at_least_kbps": null, "capacity_kbps": null, "measured_at": null,
           "recover_kbps": null, "reserved_kbps": null, "source": null, "state": "unknown",
           "usable_kbps": 3000, "used_kbps": 0})"},
      {"a probe's bound only", probed,
       R"({"at_least_kbps": 9000, "capacity_kbps": null, "measured_at": 1699999995,
           "recover_kbps": null, "reserved_kbps": null, "source": "probe", "state": "probing",
           "usable_kbps": 4000, "used_kbps": 0})"},
      {"measured with no source, a stale bound", stale,
       R"({"at_least_kbps": null, "capacity_kbps": 16667, "measured_at": 1700000000,
           "recover_kbps": null, "reserved_kbps": 6667, "source": "", "state": "measured",
           "usable_kbps": 10000, "used_kbps": 0})"},
      {"recovering", recovering,
       R"({"at_least_kbps": null, "capacity_kbps": 10000, "measured_at": 1700000000,
           "recover_kbps": 20000, "reserved_kbps": 5000, "source": "congestion",
           "state": "measured", "usable_kbps": 5000, "used_kbps": 0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{c.memory, limited()};
    const auto status = rig.planner->status_json(goal_e::balanced, 1080, 60, 0, unix0);
    auto expected = nlohmann::json::parse(c.upload);
    expected.update(nlohmann::json::parse(
        R"({"lan_ceiling_kbps": 150000, "netcheck_measures_upload": false,
            "remote_ceiling_kbps": 50000, "reserve_kbps": 5000, "share_percent": 60})"));
    EXPECT_EQ(status["upload"], expected) << status["upload"].dump();
    EXPECT_EQ(status["sessions"], nlohmann::json::array());
    EXPECT_EQ(status["goal"], "balanced");
    EXPECT_EQ(status["reference"], nlohmann::json::parse(
                                       R"({"height": 1080, "fps": 60, "codec": "h264"})"));
  }
}

// 20000 kbps measured, a probe's 21000 bound: a capacity of 21000 and a budget of 12600.
constexpr const char* status_golden = R"(
{
 "goal": "performance",
 "goals": {
  "balanced": {
   "internet": {
    "plays": {"fps": 60, "height": 720, "kbps": 4177},
    "reason": "pc_upload",
    "target": {"fps": 60, "height": 1440},
    "verdict": "lowered"
   },
   "lan": {
    "plays": {"fps": 60, "height": 1440, "kbps": 24500},
    "reason": null,
    "target": {"fps": 60, "height": 1440},
    "verdict": "fits"
   }
  },
  "performance": {
   "internet": {
    "plays": {"fps": 60, "height": 720, "kbps": 4177},
    "reason": "pc_upload",
    "target": {"fps": 60, "height": 1440},
    "verdict": "lowered"
   },
   "lan": {
    "plays": {"fps": 60, "height": 1440, "kbps": 24500},
    "reason": null,
    "target": {"fps": 60, "height": 1440},
    "verdict": "fits"
   }
  },
  "quality": {
   "internet": {
    "plays": {"fps": 30, "height": 1080, "kbps": 4728},
    "reason": "pc_upload",
    "target": {"fps": 60, "height": 1440},
    "verdict": "lowered"
   },
   "lan": {
    "plays": {"fps": 60, "height": 1440, "kbps": 24500},
    "reason": null,
    "target": {"fps": 60, "height": 1440},
    "verdict": "fits"
   }
  }
 },
 "reference": {
  "codec": "hevc",
  "fps": 60,
  "height": 1440
 },
 "sessions": [
  {
   "allowance_kbps": 52500,
   "current": {"fps": 120, "height": 1440, "kbps": 28000},
   "goal": "quality",
   "id": "p1",
   "kind": "player",
   "limit": null,
   "name": "Lark",
   "overhead": 1.05,
   "path": "lan",
   "plan": {"fps": 120, "height": 1440, "kbps": 52500},
   "remote": false,
   "target": {"fps": 120, "height": 1440, "kbps": 52500},
   "tier": null
  },
  {
   "allowance_kbps": 6000,
   "current": null,
   "goal": "balanced",
   "id": "v1",
   "kind": "browser",
   "limit": null,
   "name": "Wren",
   "overhead": 1.0,
   "path": "internet",
   "plan": {"fps": 30, "height": 720, "kbps": 6000},
   "remote": true,
   "target": {"fps": 30, "height": 720, "kbps": 6000},
   "tier": "tier:720p30"
  }
 ],
 "targets": [
  {
   "fps": 60,
   "height": 1080,
   "internet": {
    "plays": {"fps": 60, "height": 720, "kbps": 4177},
    "reason": "pc_upload",
    "target": {"fps": 60, "height": 1080},
    "verdict": "lowered"
   },
   "lan": {
    "plays": {"fps": 60, "height": 1080, "kbps": 14000},
    "reason": null,
    "target": {"fps": 60, "height": 1080},
    "verdict": "fits"
   }
  },
  {
   "fps": 60,
   "height": 1440,
   "internet": {
    "plays": {"fps": 60, "height": 720, "kbps": 4177},
    "reason": "pc_upload",
    "target": {"fps": 60, "height": 1440},
    "verdict": "lowered"
   },
   "lan": {
    "plays": {"fps": 60, "height": 1440, "kbps": 24500},
    "reason": null,
    "target": {"fps": 60, "height": 1440},
    "verdict": "fits"
   }
  },
  {
   "fps": 120,
   "height": 1440,
   "internet": {
    "plays": {"fps": 120, "height": 540, "kbps": 3074},
    "reason": "pc_upload",
    "target": {"fps": 120, "height": 1440},
    "verdict": "not_viable"
   },
   "lan": {
    "plays": {"fps": 120, "height": 1440, "kbps": 36750},
    "reason": null,
    "target": {"fps": 120, "height": 1440},
    "verdict": "fits"
   }
  },
  {
   "fps": 60,
   "height": 2160,
   "internet": {
    "plays": {"fps": 60, "height": 720, "kbps": 4177},
    "reason": "pc_upload",
    "target": {"fps": 60, "height": 2160},
    "verdict": "lowered"
   },
   "lan": {
    "plays": {"fps": 60, "height": 2160, "kbps": 42000},
    "reason": null,
    "target": {"fps": 60, "height": 2160},
    "verdict": "fits"
   }
  }
 ],
 "upload": {
  "at_least_kbps": 21000,
  "capacity_kbps": 21000,
  "lan_ceiling_kbps": 150000,
  "measured_at": 1700000000,
  "netcheck_measures_upload": false,
  "recover_kbps": 30000,
  "remote_ceiling_kbps": 50000,
  "reserve_kbps": 5000,
  "reserved_kbps": 8400,
  "share_percent": 60,
  "source": "congestion",
  "state": "measured",
  "usable_kbps": 12600,
  "used_kbps": 5000
 }
}
)";

TEST(StreamBudgetReadout, StatusGolden) {
  auto m = measured(20000);
  m.recover_kbps = 30000;
  m.lower_kbps = 21000;
  m.lower_at = unix0 - 60;
  m.lower_source = source_e::probe;
  rig_t rig{m, limited()};
  auto wren = browser("v1", 6000);
  wren.name = "Wren";
  wren.tier = "tier:720p30";
  rig.planner->update(wren, rig.steady.now, unix0);
  session_facts_t lark;
  lark.id = "p1";
  lark.name = "Lark";
  lark.kind = kind_e::player;
  lark.path = path_e::lan;
  lark.goal = goal_e::quality;
  lark.height = 1440;
  lark.fps = 120;
  rig.planner->update(lark, rig.steady.now, unix0);
  sample_t s;
  s.sent_kbps = 5000;
  rig.planner->sample("v1", s, rig.steady.now, unix0);
  s.sent_kbps = 30000;
  rig.planner->sample("p1", s, rig.steady.now, unix0);
  rig.planner->set_current("p1", {1440, 120, 28000});

  const auto status = rig.planner->status_json(goal_e::performance, 1440, 60, 1, unix0);
  EXPECT_EQ(status, nlohmann::json::parse(status_golden)) << status.dump(2);
  // Written as the JSON library keeps objects: sorted by key.
  EXPECT_EQ(status.dump(), nlohmann::json::parse(status_golden).dump());
}

} // namespace budget_readout_test
