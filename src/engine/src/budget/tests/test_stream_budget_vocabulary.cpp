// The budget's words: names and wire bytes (also of values outside the enumerations, which
// arrive from players and files), goals, and the path classification.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "budget/stream_budget.h"

namespace budget_vocabulary_test {

using namespace stream_budget;

TEST(StreamBudgetVocabulary, NamesAndWireBytes) {
  struct case_t {
    int value;
    const char* path;
    int path_wire;
    const char* goal;
    int goal_wire;
    const char* limit;
    int limit_wire;
    const char* state;
    const char* source;
    const char* kind;
  };
  const case_t cases[] = {
      {0, "lan", 0, "performance", 1, "none", 0, "unknown", "", "browser"},
      {1, "internet", 1, "balanced", 2, "pc_upload", 1, "probing", "probe", "player"},
      {2, "relay", 2, "quality", 3, "connection", 2, "measured", "throughput", "farrowick"},
      {3, "tcp", 3, "balanced", 2, "screen", 3, "unknown", "congestion", "browser"},
      {4, "internet", 1, "balanced", 2, "ceiling", 4, "unknown", "", "browser"},
      {5, "internet", 1, "balanced", 2, "client_cap", 5, "unknown", "", "browser"},
      {6, "internet", 1, "balanced", 2, "network", 6, "unknown", "", "browser"},
      {7, "internet", 1, "balanced", 2, "host", 7, "unknown", "", "browser"},
      {8, "internet", 1, "balanced", 2, "encoder", 8, "unknown", "", "browser"},
      {9, "internet", 1, "balanced", 2, "auto_internet", 9, "unknown", "", "browser"},
      {10, "internet", 1, "balanced", 2, "none", 10, "unknown", "", "browser"},
      {-1, "internet", 1, "balanced", 2, "none", 0xFF, "unknown", "", "browser"},
      {0x1234, "internet", 1, "balanced", 2, "none", 0x34, "unknown", "", "browser"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(to_string(static_cast<path_e>(c.value)), c.path);
    EXPECT_EQ(to_wire(static_cast<path_e>(c.value)), c.path_wire);
    EXPECT_EQ(to_string(static_cast<goal_e>(c.value)), c.goal);
    EXPECT_EQ(to_wire(static_cast<goal_e>(c.value)), c.goal_wire);
    EXPECT_EQ(to_string(static_cast<limit_e>(c.value)), c.limit);
    EXPECT_EQ(to_wire(static_cast<limit_e>(c.value)), c.limit_wire);
    EXPECT_EQ(to_string(static_cast<state_e>(c.value)), c.state);
    EXPECT_EQ(to_string(static_cast<source_e>(c.value)), c.source);
    EXPECT_EQ(to_string(static_cast<kind_e>(c.value)), c.kind);
  }
}

TEST(StreamBudgetVocabulary, GoalsFromWordsAndBytes) {
  struct word_t {
    const char* word;
    std::optional<goal_e> goal;
  };
  const word_t words[] = {{"performance", goal_e::performance},
                          {"balanced", goal_e::balanced},
                          {"quality", goal_e::quality},
                          {"Balanced", std::nullopt},
                          {"balanced ", std::nullopt},
                          {"", std::nullopt}};
  for (const auto& w : words) {
    SCOPED_TRACE(w.word);
    EXPECT_EQ(parse_goal(w.word), w.goal);
    if (w.goal) {
      // Launch's tfgoal and the configured goal travel as these bytes.
      EXPECT_EQ(goal_from_wire(to_wire(*w.goal)), w.goal);
    }
  }
  struct byte_t {
    int wire;
    std::optional<goal_e> goal;
  };
  const byte_t bytes[] = {{0, std::nullopt},
                          {1, goal_e::performance},
                          {2, goal_e::balanced},
                          {3, goal_e::quality},
                          {4, std::nullopt},
                          {255, std::nullopt}};
  for (const auto& b : bytes) {
    SCOPED_TRACE(b.wire);
    EXPECT_EQ(goal_from_wire(static_cast<std::uint8_t>(b.wire)), b.goal);
  }
}

TEST(StreamBudgetVocabulary, StepDownGoal) {
  struct case_t {
    goal_e goal;
    bool height;
    bool fps;
    goal_e result;
  };
  const case_t cases[] = {{goal_e::balanced, false, false, goal_e::balanced},
                          {goal_e::performance, true, true, goal_e::performance},
                          {goal_e::performance, true, false, goal_e::quality},
                          {goal_e::quality, false, true, goal_e::performance},
                          {goal_e::balanced, true, false, goal_e::quality}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{to_string(c.goal)} + " " + std::to_string(c.height) +
                 std::to_string(c.fps));
    EXPECT_EQ(step_down_goal(c.goal, c.height, c.fps), c.result);
  }
}

TEST(StreamBudgetVocabulary, PathHelpers) {
  EXPECT_FALSE(is_remote(path_e::lan));
  EXPECT_EQ(auto_max_kbps(path_e::lan), 0);
  for (auto p : {path_e::internet, path_e::relay, path_e::tcp}) {
    EXPECT_TRUE(is_remote(p));
    EXPECT_EQ(auto_max_kbps(p), 20000);
  }
  settings_t s;
  EXPECT_FALSE(s.limits(path_e::internet));
  EXPECT_EQ(s.ceiling(path_e::internet), 150000);
  s.remote_limit = true;
  EXPECT_FALSE(s.limits(path_e::lan));
  EXPECT_TRUE(s.limits(path_e::relay));
  EXPECT_EQ(s.ceiling(path_e::relay), 50000);
  EXPECT_EQ(s.ceiling(path_e::lan), 150000);
}

TEST(StreamBudgetVocabulary, Classify) {
  struct case_t {
    bool relayed;
    bool tcp;
    const char* address;
    std::optional<int> min_rtt;
    path_e path;
  };
  const case_t cases[] = {
      {false, false, "100.101.102.103", 5, path_e::lan},
      {false, false, "100.101.102.103", 8, path_e::lan},
      {false, false, "100.101.102.103", 9, path_e::internet},
      {false, false, "100.101.102.103", std::nullopt, path_e::internet},
      {false, false, "::ffff:100.101.102.103", 3, path_e::lan},
      {false, false, "fd7a:115c:a1e0::12", std::nullopt, path_e::internet},
      {false, false, "fd7a:115c:a1e0::12", 2, path_e::lan},
      {true, true, "192.168.1.20", std::nullopt, path_e::relay},
      {false, true, "192.168.1.20", std::nullopt, path_e::tcp},
      {true, false, "192.168.1.20", std::nullopt, path_e::relay},
      {false, false, "not an address", std::nullopt, path_e::internet},
      {false, false, "", std::nullopt, path_e::internet},
      {false, false, "::ffff:192.168.1.20", std::nullopt, path_e::lan},
      {false, false, "fe80::1", std::nullopt, path_e::lan},
      {false, false, "febf::1", std::nullopt, path_e::lan},
      {false, false, "fec0::1", std::nullopt, path_e::internet},
      {false, false, "8.8.8.8", std::nullopt, path_e::internet},
      {false, false, "127.0.0.1", std::nullopt, path_e::lan},
      {false, false, "10.1.2.3", 50, path_e::lan},
      {false, false, "100.128.0.1", std::nullopt, path_e::internet},
      {false, false, "2001:db8::1", std::nullopt, path_e::internet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string{c.address} + " rtt " + std::to_string(c.min_rtt.value_or(-1)));
    EXPECT_EQ(classify(c.relayed, c.tcp, c.address, c.min_rtt), c.path);
    if (!c.min_rtt) {
      EXPECT_EQ(route(c.relayed, c.tcp, c.address), c.path);
    }
  }
}

} // namespace budget_vocabulary_test
