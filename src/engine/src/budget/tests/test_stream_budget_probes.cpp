// The planner's side of upload probes: how far a stream should probe, and what a probe's
// outcome teaches the estimator, driven by a scripted prober and page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "budget/stream_budget.h"
#include "budget_test_support.h"
#include "core/byte_order.h"
#include "testing/log_capture.h"

namespace budget_probes_test {

using namespace stream_budget;
using namespace std::chrono_literals;

constexpr std::int64_t unix0 = 1'700'000'000;
constexpr std::int64_t day = 86400;

session_facts_t viewer(std::string id, int want_kbps, path_e path = path_e::internet) {
  session_facts_t f;
  f.id = std::move(id);
  f.kind = kind_e::browser; // no wire overhead: the wire demand is the bitrate
  f.path = path;
  f.height = 1080;
  f.fps = 60;
  f.want_kbps = want_kbps;
  return f;
}

sample_t sent(int kbps, bool congested = false) {
  sample_t s;
  s.sent_kbps = kbps;
  s.congested = congested;
  return s;
}

struct rig_t {
  budget_test::temp_dir_t dir;
  budget_test::steady_t steady;
  std::int64_t unix = unix0;
  std::unique_ptr<host_t> planner;

  explicit rig_t(std::optional<memory_t> memory = std::nullopt, bool remote_limit = true) {
    if (memory) {
      budget_test::write_text(file(), memory->to_json().dump());
    }
    settings_t s;
    s.remote_limit = remote_limit;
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

memory_t measured(int kbps, std::int64_t at) {
  memory_t m;
  m.measured_kbps = kbps;
  m.measured_at = at;
  m.measured_source = source_e::congestion;
  return m;
}

memory_t bound(int kbps, source_e source) {
  memory_t m;
  m.lower_kbps = kbps;
  m.lower_at = unix0;
  m.lower_source = source;
  return m;
}

TEST(StreamBudgetProbes, ProbeGoal) {
  struct other_t {
    session_facts_t facts;
    int sent;
  };
  struct case_t {
    const char* name;
    std::optional<memory_t> memory;
    bool remote_limit;
    session_facts_t self;
    std::vector<other_t> others;
    const char* asked;
    int goal;
    int others_sent;
  };
  const auto a = viewer("a", 13000);
  const case_t cases[] = {
      // min(round(50000 ÷ 0.6), max(round(13000 ÷ 0.6), 13000 + 5000))
      {"nothing known", std::nullopt, true, a, {}, "a", 21667, 0},
      {"not registered", std::nullopt, true, a, {}, "x", 0, 0},
      {"a LAN stream", std::nullopt, true, viewer("a", 13000, path_e::lan), {}, "a", 0, 0},
      {"remote limit off", std::nullopt, false, a, {}, "a", 0, 0},
      {"measured enough", measured(30000, unix0), true, a, {}, "a", 0, 0},
      {"measured too little", measured(20000, unix0), true, a, {}, "a", 21667, 0},
      {"measured 7 days ago", measured(30000, unix0 - 7 * day), true, a, {}, "a", 0, 0},
      {"measured longer ago", measured(30000, unix0 - 7 * day - 1), true, a, {}, "a", 21667, 0},
      {"a probe's bound", bound(30000, source_e::probe), true, a, {}, "a", 0, 0},
      {"a throughput bound", bound(30000, source_e::throughput), true, a, {}, "a", 21667, 0},
      {"others send",
       std::nullopt,
       true,
       a,
       {{viewer("b", 8000), 6000}, {viewer("c", 8000, path_e::lan), 7000},
        {viewer("d", 8000, path_e::relay), -40}},
       "a",
       25667, // max(round(19000 ÷ 0.6), 24000) − 6000
       6000},
      {"held to the remote ceiling", std::nullopt, true, viewer("a", 50000),
       {{viewer("b", 20000), 20000}}, "a", 63333, 20000},
      {"a small demand", std::nullopt, true, viewer("a", 1000), {}, "a", 6000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{c.memory, c.remote_limit};
    rig.add(c.self);
    for (const auto& o : c.others) {
      rig.add(o.facts);
      rig.sample(o.facts.id, sent(o.sent));
    }
    rig.sample("a", sent(99000)); // a stream's own rate is never counted against it
    EXPECT_EQ(rig.planner->probe_goal_kbps(c.asked, rig.unix), c.goal);
    EXPECT_EQ(rig.planner->others_sent_kbps("a"), c.others_sent);
  }
}

// A page behind an upload of link_kbps: packets of a step sent faster arrive spread out to
// that rate, and their one-way delay grows.
struct page_t {
  int link_kbps;

  std::vector<std::uint8_t> report(const std::vector<std::vector<std::uint8_t>>& packets,
                                   const std::vector<std::uint8_t>& step_end) const {
    const auto rate = static_cast<int>(byte_order::load_le32(packets.front().data() + 12));
    const auto count = byte_order::load_le16(step_end.data() + 4);
    const auto n = static_cast<std::uint32_t>(packets.size());
    const int through = std::min(rate, link_kbps);
    // n packets of 8000 bits spread over 250 ms at the rate they get through.
    const auto span = static_cast<std::uint32_t>(std::llround(250000.0 * (n - 1) / n * rate /
                                                              through));
    const std::int32_t rise = rate > link_kbps ? 40000 : 1000;
    std::vector<std::uint8_t> out(20, 0);
    out[0] = 0x1A;
    out[1] = packets.front()[1];
    out[2] = step_end[2];
    byte_order::store_le16(out.data() + 4, count);
    byte_order::store_le32(out.data() + 8, span);
    byte_order::store_le32(out.data() + 12, n * 1000);
    byte_order::store_le32(out.data() + 16, static_cast<std::uint32_t>(rise));
    return out;
  }
};

// What the viewer server's probe thread does, step by step, against the page.
struct prober_t {
  host_t& planner;
  rig_t& rig;
  std::uint8_t number = 0;

  // Returns the steps' rates that went through clean.
  std::vector<int> run(std::string_view id, int start_kbps, const page_t& page, int rtt_ms) {
    const int goal = planner.probe_goal_kbps(id, rig.unix);
    std::vector<int> clean;
    if (goal <= 0) {
      return clean;
    }
    planner.probe_started(id);
    ++number;
    int last_clean = 0;
    int last_clean_delivered = 0;
    const auto rates = probe::step_rates(start_kbps, goal);
    for (std::size_t i = 0; i < rates.size(); ++i) {
      const int rate = rates[i];
      const int count = probe::packets_in_step(rate);
      const auto step = static_cast<std::uint8_t>(i);
      std::vector<std::vector<std::uint8_t>> packets;
      for (int k = 0; k < count; ++k) {
        packets.push_back(probe::encode_packet(number, step, static_cast<std::uint16_t>(k),
                                               static_cast<std::uint16_t>(count), 0, rate));
      }
      const auto end = probe::encode_step_end(number, step, static_cast<std::uint16_t>(count));
      rig.pass(250ms);
      const auto report = probe::parse_report(page.report(packets, end));
      EXPECT_TRUE(report);
      const auto verdict = probe::evaluate(rate, count, *report);
      if (verdict.congested) {
        probe_congestion_t pc{rate,       verdict.delivered_kbps, last_clean,
                              start_kbps, rtt_ms,                 last_clean_delivered};
        planner.probe_congested(id, pc, rig.steady.now, rig.unix);
        planner.probe_ended(rig.steady.now);
        return clean;
      }
      clean.push_back(rate);
      last_clean = rate;
      last_clean_delivered = verdict.delivered_kbps;
    }
    const int carried = probe::carried_kbps(last_clean, last_clean_delivered, start_kbps);
    planner.probe_clean(planner.others_sent_kbps(id) + carried, rig.unix);
    planner.probe_ended(rig.steady.now);
    return clean;
  }
};

TEST(StreamBudgetProbes, CleanProbeSetsALowerBound) {
  rig_t rig;
  rig.add(viewer("a", 13000));
  rig.sample("a", sent(3000));
  prober_t prober{*rig.planner, rig};
  EXPECT_EQ(prober.run("a", 3000, page_t{100000}, 20),
            (std::vector<int>{3000, 4800, 7680, 12288, 19661, 21667}));
  // The last step's 677 packets carry 21664 kbps: 21664 × 1.093 + 3000 × 21664 ÷ 21667.
  const auto m = rig.planner->memory();
  EXPECT_EQ(m.lower_kbps, 26678);
  EXPECT_EQ(m.lower_source, source_e::probe);
  EXPECT_FALSE(m.measured_kbps);
  EXPECT_FALSE(rig.planner->probe_state().probing);
  EXPECT_EQ(rig.planner->budget_kbps(rig.unix), 16007);
  EXPECT_EQ(rig.planner->plan("a")->allowance_kbps, 13000);
  // What is proven now covers the stream: no second probe.
  EXPECT_EQ(rig.planner->probe_goal_kbps("a", rig.unix), 0);
}

TEST(StreamBudgetProbes, CongestedProbeMeasuresTheOnlyRemoteStream) {
  rig_t rig;
  rig.add(viewer("a", 13000));
  rig.sample("a", sent(3000));
  prober_t prober{*rig.planner, rig};
  test::log_capture_t logs;
  // 12288 kbps gets 9000 through, below 80 % of its rate.
  EXPECT_EQ(prober.run("a", 3000, page_t{9000}, 20), (std::vector<int>{3000, 4800, 7680}));
  logs.stop();
  const auto m = rig.planner->memory();
  // Carried at 12288: 9000 × 1.093 + 3000 × 9000 ÷ 12288 = 12034; at the clean 7680: 11394.
  EXPECT_EQ(m.measured_kbps, 12034);
  EXPECT_EQ(m.measured_source, source_e::congestion);
  EXPECT_EQ(m.lower_kbps, 11394);
  EXPECT_EQ(m.lower_source, source_e::probe);
  EXPECT_EQ(logs.count_exact(2, "Stream budget: the only remote stream's path probe congested "
                                "at 12034 kbps; upload capacity is now 12034 kbps"),
            1);
  EXPECT_EQ(rig.planner->budget_kbps(rig.unix), 7034);
  const auto plan = rig.planner->plan("a");
  EXPECT_EQ(plan->allowance_kbps, 7034);
  EXPECT_EQ(plan->limit, limit_e::pc_upload);

  // The probe's own congestion reports say nothing of the upload, nor do those 2 s after.
  rig.sample("a", sent(7000, true));
  EXPECT_EQ(rig.planner->capacity_kbps(rig.unix), 12034);
}

TEST(StreamBudgetProbes, ProbeCongested) {
  struct case_t {
    const char* name;
    bool remote_limit;
    path_e path;
    std::optional<int> other_sent; // a second remote stream "b"
    bool other_congests_during_probe;
    int round_trip;
    const char* id;
    std::optional<int> measured;
    std::optional<int> lower;
    int logs;
  };
  const case_t cases[] = {
      {"only stream", true, path_e::internet, std::nullopt, false, 20, "a", 12034, 11394, 1},
      {"rate × round trip past 319999", true, path_e::internet, std::nullopt, false, 27, "a",
       std::nullopt, 11394, 0},
      {"rate × round trip at 319999", true, path_e::internet, std::nullopt, false, 26, "a", 12034,
       11394, 1},
      // Others' 4000 kbps add to the clean rate; the upload is not measured from one path.
      {"others send", true, path_e::internet, 4000, false, 20, "a", std::nullopt, 15394, 0},
      {"others congest too", true, path_e::internet, 4000, true, 20, "a", std::nullopt, 15394, 0},
      {"a LAN stream", true, path_e::lan, std::nullopt, false, 20, "a", std::nullopt, 11394, 0},
      {"not registered", true, path_e::internet, std::nullopt, false, 20, "x", std::nullopt,
       std::nullopt, 0},
      {"remote limit off", false, path_e::internet, std::nullopt, false, 20, "a", std::nullopt,
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig_t rig{std::nullopt, c.remote_limit};
    rig.add(viewer("a", 13000, c.path));
    if (c.other_sent) {
      rig.add(viewer("b", 8000));
    }
    rig.pass(6000ms);
    rig.sample("a", sent(3000));
    if (c.other_sent) {
      rig.sample("b", sent(*c.other_sent));
    }
    rig.planner->probe_started("a");
    if (c.other_congests_during_probe) {
      rig.sample("b", sent(*c.other_sent, true));
    }
    EXPECT_EQ(rig.planner->probe_state().others_congested, c.other_congests_during_probe);
    test::log_capture_t logs;
    rig.planner->probe_congested(c.id, {12288, 9000, 7680, 3000, c.round_trip, 7680},
                                 rig.steady.now, rig.unix);
    logs.stop();
    rig.planner->probe_ended(rig.steady.now);
    const auto m = rig.planner->memory();
    EXPECT_EQ(m.measured_kbps, c.measured);
    EXPECT_EQ(m.lower_kbps, c.lower);
    EXPECT_EQ(logs.count("path probe congested"), c.logs);
  }
}

} // namespace budget_probes_test
