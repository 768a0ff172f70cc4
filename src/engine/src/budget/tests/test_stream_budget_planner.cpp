// The planner: the max-min fair split, and what each kind of stream is planned on each path
// with and without the remote limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "budget/stream_budget.h"
#include "budget_test_support.h"
#include "config/config.h"

namespace budget_planner_test {

using namespace stream_budget;
using namespace std::chrono_literals;

constexpr std::int64_t unix0 = 1'700'000'000;

TEST(StreamBudgetPlanner, Split) {
  struct case_t {
    int budget;
    std::vector<int> demands;
    std::vector<int> shares;
  };
  const case_t cases[] = {
      {10000, {9000, 2000, 5000}, {4000, 2000, 4000}},
      {-5, {100}, {0}},
      {10, {4, 4, 4}, {3, 3, 4}},
      {10000, {}, {}},
      {10000, {1000, 2000}, {1000, 2000}},
      {9, {-3, 100, 100}, {0, 4, 5}},
      {2147483647, {2147483647, 1}, {2147483646, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    EXPECT_EQ(split(c.budget, c.demands), c.shares);
  }
}

session_facts_t player(std::string id, path_e path) {
  session_facts_t f;
  f.id = std::move(id);
  f.kind = kind_e::player;
  f.path = path;
  f.height = 1080;
  f.fps = 60;
  f.overhead_factor = 1.25;
  return f;
}

struct expect_t {
  bool remote;
  int allowance;
  int advertised;
  int encoder_cap;
  rung_t target;
  rung_t rung;
  limit_e limit;
};

TEST(StreamBudgetPlanner, PlansOfOneSession) {
  struct case_t {
    const char* name;
    bool remote_limit;
    int lan_ceiling;
    std::optional<int> lower_bound; // a fresh probe bound in memory
    session_facts_t facts;
    expect_t plan;
  };
  auto remote_player = player("p", path_e::internet);
  remote_player.want_kbps = 20000;
  auto quality_player = remote_player;
  quality_player.goal = goal_e::quality;
  quality_player.display_height = 1080;
  quality_player.display_fps = 60;
  auto browser = player("b", path_e::internet);
  browser.kind = kind_e::browser;
  browser.height = 2160;
  browser.overhead_factor = 1.0;
  browser.auto_cap_kbps = 20000;
  auto guest = player("g", path_e::lan);
  guest.host_height_cap = 720;
  auto small_screen = browser;
  small_screen.path = path_e::lan;
  small_screen.height = 1080;
  small_screen.auto_cap_kbps = 0;
  small_screen.viewer_height_cap = 720;
  auto asked_small = small_screen;
  asked_small.height_requested = true;
  auto capped = player("c", path_e::lan);
  capped.client_cap_kbps = 5000;
  auto connection = player("n", path_e::lan);
  connection.connection_kbps = 15000;
  auto asked_less = player("w", path_e::lan);
  asked_less.want_kbps = 6000;
  auto other_maker = player("f", path_e::internet);
  other_maker.kind = kind_e::farrowick;

  const case_t cases[] = {
      {"a LAN player", false, 150000, std::nullopt, player("l", path_e::lan),
       {false, 20000, 20000, 0, {1080, 60, 20000}, {1080, 60, 20000}, limit_e::none}},
      {"the remote limit off leaves the internet alone", false, 150000, std::nullopt,
       remote_player,
       {false, 20000, 20000, 0, {1080, 60, 20000}, {1080, 60, 20000}, limit_e::none}},
      // Nothing known: 3000 wire kbps leave 1297 encoded at 60 fps.
      {"a remote player with nothing known", true, 150000, std::nullopt, remote_player,
       {true, 1297, 1297, 1297, {1080, 60, 20000}, {360, 60, 1297}, limit_e::pc_upload}},
      // 6000 wire kbps: 720 at 30 fps; advised just below 720 at 60's floor so that the
      // player lands there too.
      {"a remote player on a known bound", true, 150000, 11000, quality_player,
       {true, 4248, 3999, 3697, {1080, 60, 20000}, {720, 30, 4248}, limit_e::pc_upload}},
      {"a browser on the internet", false, 150000, std::nullopt, browser,
       {false, 20000, 20000, 20000, {2160, 60, 60000}, {2160, 60, 20000},
        limit_e::auto_internet}},
      {"a guest held by the host", false, 150000, std::nullopt, guest,
       {false, 10000, 10000, 10000, {1080, 60, 20000}, {720, 60, 10000}, limit_e::host}},
      {"a viewer's own screen", false, 150000, std::nullopt, small_screen,
       {false, 10000, 10000, 10000, {720, 60, 10000}, {720, 60, 10000}, limit_e::screen}},
      {"a picture the viewer asked for", false, 150000, std::nullopt, asked_small,
       {false, 10000, 10000, 10000, {720, 60, 10000}, {720, 60, 10000}, limit_e::none}},
      {"a client's cap", false, 150000, std::nullopt, capped,
       {false, 5000, 5000, 0, {1080, 60, 20000}, {1080, 60, 5000}, limit_e::client_cap}},
      {"the ceiling", false, 8000, std::nullopt, player("l", path_e::lan),
       {false, 8000, 8000, 0, {1080, 60, 20000}, {1080, 60, 8000}, limit_e::ceiling}},
      {"a player's connection", true, 150000, std::nullopt, connection,
       {false, 15000, 15000, 15000, {1080, 60, 20000}, {1080, 60, 15000}, limit_e::connection}},
      // What it asked for covers a smaller rung only: the cascade runs again at the floor.
      {"asked for less than the picture needs", true, 150000, std::nullopt, asked_less,
       {false, 6000, 6000, 0, {1080, 60, 6000}, {720, 60, 6000}, limit_e::pc_upload}},
      {"another maker's client keeps its picture", true, 150000, std::nullopt, other_maker,
       {true, 1297, 1297, 1297, {1080, 60, 20000}, {1080, 60, 1297}, limit_e::pc_upload}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    budget_test::temp_dir_t dir;
    const auto path = dir.path() / "stream_budget.json";
    if (c.lower_bound) {
      memory_t m;
      m.lower_kbps = *c.lower_bound;
      m.lower_at = unix0;
      m.lower_source = source_e::probe;
      budget_test::write_text(path, m.to_json().dump());
    }
    settings_t s;
    s.remote_limit = c.remote_limit;
    s.lan_ceiling_kbps = c.lan_ceiling;
    budget_test::steady_t steady;
    host_t planner{s, path, steady.clock()};
    planner.update(c.facts, steady.now, unix0);
    const auto p = planner.plan(c.facts.id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->remote, c.plan.remote);
    EXPECT_EQ(p->allowance_kbps, c.plan.allowance);
    EXPECT_EQ(p->advertised_kbps, c.plan.advertised);
    EXPECT_EQ(p->encoder_cap_kbps, c.plan.encoder_cap);
    EXPECT_EQ(p->target, c.plan.target);
    EXPECT_EQ(p->rung, c.plan.rung);
    EXPECT_TRUE(p->fits);
    EXPECT_EQ(to_string(p->limit), to_string(c.plan.limit));
  }
}

TEST(StreamBudgetPlanner, RemoteStreamsShareTheBudget) {
  budget_test::temp_dir_t dir;
  const auto path = dir.path() / "stream_budget.json";
  memory_t m;
  m.measured_kbps = 20000; // a budget of 12000
  m.measured_at = unix0;
  budget_test::write_text(path, m.to_json().dump());
  settings_t s;
  s.remote_limit = true;
  budget_test::steady_t steady;
  host_t planner{s, path, steady.clock()};
  EXPECT_EQ(planner.budget_kbps(unix0), 12000);
  EXPECT_EQ(planner.capacity_kbps(unix0), 20000);
  EXPECT_EQ(planner.reserved_kbps(unix0), 8000);

  planner.update(player("a", path_e::internet), steady.now, unix0);
  const auto alone = planner.plan("a");
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->remote);
  // 12000 wire kbps at 60 fps are 8497 encoded: 1080 lines fit.
  EXPECT_EQ(alone->allowance_kbps, 8497);
  EXPECT_EQ(alone->rung, (rung_t{1080, 60, 8497}));

  // A second remote stream halves it; a LAN stream beside them takes no share.
  planner.update(player("b", path_e::relay), steady.now, unix0);
  planner.update(player("c", path_e::lan), steady.now, unix0);
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    const auto p = planner.plan(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->allowance_kbps, 3697);
    EXPECT_EQ(p->rung, (rung_t{540, 60, 3697}));
    EXPECT_EQ(p->limit, limit_e::pc_upload);
  }
  const auto lan = planner.plan("c");
  ASSERT_TRUE(lan);
  EXPECT_FALSE(lan->remote);
  EXPECT_EQ(lan->allowance_kbps, 20000);
  EXPECT_EQ(lan->limit, limit_e::none);

  // Leaving gives the share back; ids that are not registered change nothing.
  planner.remove("b", unix0);
  planner.remove("nobody", unix0);
  planner.set_current("nobody", {720, 60, 1});
  planner.sample("nobody", {}, steady.now, unix0);
  EXPECT_FALSE(planner.plan("b"));
  EXPECT_FALSE(planner.plan("nobody"));
  EXPECT_EQ(planner.plan("a")->allowance_kbps, 8497);

  // Without the remote limit nothing is held to the budget.
  s.remote_limit = false;
  planner.set_settings(s, unix0);
  EXPECT_FALSE(planner.limits(path_e::internet));
  EXPECT_EQ(planner.plan("a")->allowance_kbps, 20000);
  EXPECT_FALSE(planner.plan("a")->remote);
}

TEST(StreamBudgetPlanner, ConfiguredSettingsAndGoal) {
  const auto saved = config::stream;
  config::stream.stream_remote_limit = true;
  config::stream.stream_lan_ceiling_kbps = 0; // out of range: the default
  config::stream.stream_remote_ceiling_kbps = 20000;
  config::stream.stream_upload_share_percent = 95;
  config::stream.stream_upload_reserve_kbps = 0;
  const auto s = config_settings();
  EXPECT_TRUE(s.remote_limit);
  EXPECT_EQ(s.lan_ceiling_kbps, 150000);
  EXPECT_EQ(s.remote_ceiling_kbps, 20000);
  EXPECT_EQ(s.share_percent, 60);
  EXPECT_EQ(s.reserve_kbps, 0);
  struct case_t {
    const char* word;
    goal_e goal;
  };
  const case_t cases[] = {{"performance", goal_e::performance},
                          {"quality", goal_e::quality},
                          {"balanced", goal_e::balanced},
                          {"Quality", goal_e::balanced},
                          {"", goal_e::balanced}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    config::stream.stream_goal = c.word;
    EXPECT_EQ(config_goal(), c.goal);
  }
  config::stream = saved;
}

} // namespace budget_planner_test
