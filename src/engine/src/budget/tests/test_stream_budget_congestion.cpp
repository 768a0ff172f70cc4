// Congestion and clean periods as the streams' samples show them: the shared upload told
// apart from one viewer's own path, the capacity lowered only at the budget, clean throughput
// as a lower bound, the climb back after 60 clean seconds, and the learned wire overhead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "budget/stream_budget.h"
#include "budget_test_support.h"
#include "testing/log_capture.h"

namespace budget_congestion_test {

using namespace stream_budget;
using namespace std::chrono_literals;

constexpr std::int64_t unix0 = 1'700'000'000;
constexpr int info_level = 2;

session_facts_t viewer(std::string id, std::string name = {}) {
  session_facts_t f;
  f.id = std::move(id);
  f.name = std::move(name);
  f.kind = kind_e::browser;
  f.path = path_e::internet;
  f.height = 1080;
  f.fps = 60;
  return f;
}

sample_t clean(int sent) {
  sample_t s;
  s.sent_kbps = sent;
  s.encoded_kbps = sent;
  return s;
}

sample_t congested(int sent, double loss) {
  sample_t s = clean(sent);
  s.congested = true;
  s.loss = loss;
  s.delivered_kbps = round_kbps(sent * (1 - loss));
  s.has_delivered = true;
  return s;
}

// A planner with the remote limit on, a memory file and a clock the test moves.
struct rig_t {
  budget_test::temp_dir_t dir;
  budget_test::steady_t steady;
  std::int64_t unix = unix0;
  std::unique_ptr<host_t> planner;

  explicit rig_t(std::optional<memory_t> memory = std::nullopt) {
    if (memory) {
      budget_test::write_text(file(), memory->to_json().dump());
    }
    settings_t s;
    s.remote_limit = true;
    planner = std::make_unique<host_t>(s, file(), steady.clock());
  }
  std::filesystem::path file() const { return dir.path() / "stream_budget.json"; }
  void add(const session_facts_t& f) { planner->update(f, steady.now, unix); }
  void sample(std::string_view id, const sample_t& s) {
    planner->sample(id, s, steady.now, unix);
  }
  void pass(std::chrono::milliseconds d) {
    steady.now += d;
    unix += std::chrono::duration_cast<std::chrono::seconds>(d).count();
  }
};

memory_t measured(int kbps) {
  memory_t m;
  m.measured_kbps = kbps;
  m.measured_at = unix0;
  m.measured_source = source_e::throughput;
  return m;
}

// 16667 kbps measured: a budget of 10000.
TEST(StreamBudgetCongestion, CapacityLoweredOnlyWhenAllCongestAtTheBudget) {
  struct case_t {
    const char* name;
    sample_t a;
    sample_t b;
    std::optional<int> capacity;
    const char* log;
  };
  const case_t cases[] = {
      {"both at the budget", congested(4500, 0.1), congested(4500, 0.1), 4050,
       "Stream budget: remote streams congested at the budget (9000 of 10000 kbps, 4050 "
       "sustained; reported by Ash, Birch); upload capacity is now 4050 kbps"},
      {"below the budget", congested(4000, 0.1), congested(4000, 0.1), 16667, nullptr},
      {"one congests while the other streams cleanly", congested(4500, 0.1), clean(4500), 16667,
       nullptr},
      {"delivered without loss", congested(4500, 0), congested(4500, 0), 4500,
       "Stream budget: remote streams congested at the budget (9000 of 10000 kbps, 4500 "
       "sustained; reported by Ash, Birch); upload capacity is now 4500 kbps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{measured(16667)};
    ASSERT_EQ(rig.planner->budget_kbps(rig.unix), 10000);
    rig.add(viewer("a", "Ash"));
    rig.add(viewer("b", "Birch"));
    rig.pass(5000ms);
    test::log_capture_t logs;
    rig.sample("a", c.a);
    rig.sample("b", c.b);
    EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), c.capacity);
    const auto lines = logs.messages(info_level);
    if (c.log) {
      EXPECT_EQ(lines, std::vector<std::string>{c.log});
      const auto m = rig.planner->memory();
      EXPECT_EQ(m.measured_source, source_e::congestion);
      EXPECT_EQ(m.recover_kbps, 16667);
      // Written at once: nothing was written before.
      EXPECT_EQ(read_memory_text(budget_test::read_text(rig.file())).memory, m);
      // A second congestion within 10 s does not lower it again.
      rig.pass(3000ms);
      rig.sample("a", congested(2000, 0.5));
      rig.sample("b", congested(2000, 0.5));
      EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), c.capacity);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// Its own path, not the upload: the slot becomes the stream's connection figure.
TEST(StreamBudgetCongestion, OwnPathAttribution) {
  rig_t rig{measured(20000)};
  rig.add(viewer("a"));
  rig.add(viewer("b"));
  rig.pass(5000ms);
  rig.sample("b", clean(5000));
  rig.sample("a", congested(5000, 0.4));
  EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), 20000);
  const auto a = rig.planner->plan("a");
  ASSERT_TRUE(a);
  // What it delivered (3000) with 15 % room.
  EXPECT_EQ(a->allowance_kbps, 3450);
  EXPECT_EQ(a->limit, limit_e::connection);
  EXPECT_EQ(rig.planner->plan("b")->limit, limit_e::pc_upload);

  // When the other congests too, both slots are undone: it was the shared upload.
  rig.pass(500ms);
  rig.sample("b", congested(5000, 0.4));
  EXPECT_EQ(rig.planner->plan("a")->limit, rig.planner->plan("b")->limit);
  EXPECT_NE(rig.planner->plan("a")->limit, limit_e::connection);

  // A slot says nothing after 60 s.
  rig_t lone{measured(20000)};
  lone.add(viewer("a"));
  lone.add(viewer("b"));
  lone.pass(5000ms);
  lone.sample("b", clean(5000));
  lone.sample("a", congested(5000, 0.4));
  ASSERT_EQ(lone.planner->plan("a")->limit, limit_e::connection);
  lone.pass(60001ms);
  lone.sample("a", clean(3000));
  EXPECT_EQ(lone.planner->plan("a")->limit, limit_e::pc_upload);
}

// What a stream delivered at its congestion becomes its connection figure when another remote
// stream carries on cleanly (its own path), else its network figure; a connection the player
// reported counts unless the network figure is below it.
TEST(StreamBudgetCongestion, PathFiguresInTheLimit) {
  struct case_t {
    const char* name;
    bool other_streams_cleanly;
    int connection_kbps;
    int allowance;
    limit_e limit;
  };
  const case_t cases[] = {
      {"alone", false, 0, 3450, limit_e::network},
      {"alone on a wider connection", false, 5000, 3450, limit_e::network},
      {"alone on a narrower connection", false, 3000, 3000, limit_e::connection},
      {"beside a clean stream", true, 0, 3450, limit_e::connection},
      {"beside a clean stream on a wider connection", true, 5000, 3450, limit_e::connection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{measured(20000)};
    auto a = viewer("a");
    a.connection_kbps = c.connection_kbps;
    rig.add(a);
    if (c.other_streams_cleanly) {
      rig.add(viewer("b"));
    }
    rig.pass(5000ms);
    if (c.other_streams_cleanly) {
      rig.sample("b", clean(2000));
    }
    // 5000 sent is below the budget of 12000: the upload itself is not lowered.
    rig.sample("a", congested(5000, 0.4));
    EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), 20000);
    const auto p = rig.planner->plan("a");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->allowance_kbps, c.allowance);
    EXPECT_EQ(to_string(p->limit), to_string(c.limit));
  }
}

// A lone stream's congestion, at the budget, when reported at an offset after it joined.
TEST(StreamBudgetCongestion, NewStreamsGetAGracePeriod) {
  struct case_t {
    std::chrono::milliseconds after;
    std::optional<int> capacity;
  };
  const case_t cases[] = {{0ms, 16667}, {4999ms, 16667}, {5000ms, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after.count());
    rig_t rig{measured(16667)};
    rig.add(viewer("a"));
    rig.pass(c.after);
    rig.sample("a", congested(9000, 0));
    EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), c.capacity);
  }
}

TEST(StreamBudgetCongestion, ProbesIgnoreCongestion) {
  rig_t rig{measured(16667)};
  rig.add(viewer("a"));
  rig.add(viewer("b"));
  rig.pass(5000ms);
  rig.planner->probe_started("a");
  rig.sample("a", congested(9000, 0.2));
  EXPECT_FALSE(rig.planner->probe_state().others_congested);
  rig.sample("b", congested(100, 0.2));
  EXPECT_TRUE(rig.planner->probe_state().others_congested);
  EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), 16667);

  // Still ignored 2 s after the probe; counted after that.
  rig.planner->probe_ended(rig.steady.now);
  rig.pass(2000ms);
  rig.sample("a", congested(4500, 0.1));
  rig.sample("b", congested(4500, 0.1));
  EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), 16667);
  rig.pass(1ms);
  rig.sample("a", congested(4500, 0.1));
  rig.sample("b", congested(4500, 0.1));
  // The lower median of the delivered totals of the last 5 s, those seen while probing too:
  // 4130, 7200, 7280, 8100, 8100, 8100.
  EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), 7280);
  // A new probe starts with a clean slate.
  rig.planner->probe_started("b");
  EXPECT_FALSE(rig.planner->probe_state().others_congested);
  EXPECT_EQ(rig.planner->probe_state().owner, "b");
}

TEST(StreamBudgetCongestion, CleanThroughputAndRecovery) {
  auto m = measured(16667);
  m.measured_source = source_e::congestion;
  m.measured_kbps = 10000;
  m.recover_kbps = 20000;
  rig_t rig{m};
  rig.add(viewer("a"));
  rig.pass(5000ms);
  test::log_capture_t logs;
  struct step_t {
    int at_s;
    std::optional<int> lower;
    int capacity;
  };
  // Windows of 10 s with a measurement; the climb starts after 60 clean seconds.
  const step_t steps[] = {{9, std::nullopt, 10000}, {10, 6000, 10000}, {59, 6000, 10000},
                          {60, 6000, 12500},        {70, 6000, 15625}, {80, 6000, 19531},
                          {90, 6000, 20000},        {100, 6000, 20000}};
  const auto start = rig.steady.now;
  std::size_t next = 0;
  for (int half = 0; half <= 200; ++half) {
    rig.steady.now = start + half * 500ms;
    rig.unix = unix0 + 5 + half / 2;
    rig.sample("a", clean(6000));
    if (next < std::size(steps) && half == steps[next].at_s * 2) {
      SCOPED_TRACE(steps[next].at_s);
      EXPECT_EQ(rig.planner->memory().lower_kbps, steps[next].lower);
      EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), steps[next].capacity);
      ++next;
    }
  }
  EXPECT_EQ(next, std::size(steps));
  const auto memory = rig.planner->memory();
  EXPECT_EQ(memory.lower_source, source_e::throughput);
  EXPECT_EQ(memory.measured_source, source_e::congestion);
  EXPECT_EQ(memory.recover_kbps, std::nullopt);
  EXPECT_EQ(logs.messages(info_level),
            (std::vector<std::string>{
                "Stream budget: clean for 60 s; probing the upload back up to 12500 kbps",
                "Stream budget: clean for 70 s; probing the upload back up to 15625 kbps",
                "Stream budget: clean for 80 s; probing the upload back up to 19531 kbps",
                "Stream budget: clean for 90 s; probing the upload back up to 20000 kbps"}));
  // At most once per 30 s: the file is behind the memory until a later or forced save.
  rig.planner->flush();
  EXPECT_EQ(read_memory_text(budget_test::read_text(rig.file())).memory, memory);
}

TEST(StreamBudgetCongestion, CleanWindowWithoutAMeasurementIsFiveSeconds) {
  rig_t rig;
  rig.add(viewer("a"));
  const auto start = rig.steady.now;
  for (int half = 0; half <= 10; ++half) {
    rig.steady.now = start + half * 500ms;
    rig.sample("a", clean(half < 10 ? 2000 : 2500));
    if (half == 9) {
      EXPECT_EQ(rig.planner->memory().lower_kbps, std::nullopt);
    }
  }
  // The average of the window's observations, truncated.
  EXPECT_EQ(rig.planner->memory().lower_kbps, 2045);
  EXPECT_EQ(rig.planner->memory().lower_source, source_e::throughput);
  EXPECT_EQ(rig.planner->memory().measured_kbps, std::nullopt);

  // Forgetting drops it, the clean window with it.
  rig.planner->forget(rig.unix);
  EXPECT_EQ(rig.planner->memory(), memory_t{});
  EXPECT_EQ(read_memory_text(budget_test::read_text(rig.file())).memory, memory_t{});
}

// What a player's stream puts on the wire per frame, learned from its samples, as its plan
// shows it: alone on a budget of 3000 wire kbps, its encoded allowance at 60 fps.
TEST(StreamBudgetCongestion, LearnsTheWireOverheadPerFrame) {
  rig_t rig;
  auto p = viewer("p");
  p.kind = kind_e::player;
  p.overhead_factor = 1.25;
  rig.add(p);
  struct step_t {
    int sent;
    int encoded;
    int allowance;
  };
  const step_t steps[] = {
      {13000, 99, 1297},    // too little encoded to learn from: the default 22976 bits
      {13000, 10000, 2000}, // 500 x 1000 / 60 = 8333.3 bits a frame
      {13060, 10000, 1990}, // 9333.3 seen: moves a fifth of the way, to 8533.3
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.encoded);
    sample_t x;
    x.sent_kbps = s.sent;
    x.encoded_kbps = s.encoded;
    rig.sample("p", x);
    EXPECT_EQ(rig.planner->plan("p")->allowance_kbps, s.allowance);
  }
  // A new stream of the same kind starts from what was learned.
  rig.planner->remove("p", rig.unix);
  auto q = p;
  q.id = "q";
  rig.add(q);
  EXPECT_EQ(rig.planner->plan("q")->allowance_kbps, 1990);
}

} // namespace budget_congestion_test
