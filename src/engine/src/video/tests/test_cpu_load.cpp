#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "video/macos/cpu_load.h"

namespace {

using namespace std::chrono_literals;
using platf::cpu_sample_t;

cpu_sample_t sample(std::initializer_list<cpu_sample_t::ticks_t> processors,
                    std::chrono::nanoseconds own, std::chrono::milliseconds at) {
  cpu_sample_t s;
  s.processors = processors;
  s.own = own;
  s.at = std::chrono::steady_clock::time_point{} + at;
  return s;
}

TEST(cpu_load, free_cores_are_the_idle_shares_plus_this_processes_own_time) {
  struct case_t {
    const char* what;
    cpu_sample_t earlier;
    cpu_sample_t later;
    std::optional<double> free;
  };
  const case_t cases[] = {
      {"two idle, two busy", sample({{0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0ns, 0ms),
       sample({{0, 20}, {0, 20}, {20, 0}, {20, 0}}, 0ns, 200ms), 2.0},
      {"half of one core idle", sample({{100, 100}}, 0ns, 0ms), sample({{110, 110}}, 0ns, 200ms),
       0.5},
      {"this process kept one core busy: it counts as free", sample({{0, 0}, {0, 0}}, 1s, 0ms),
       sample({{20, 0}, {0, 20}}, 1s + 200ms, 200ms), 2.0},
      {"never more than the processors", sample({{0, 0}}, 0ns, 0ms),
       sample({{0, 20}}, 400ms, 200ms), 1.0},
      {"a counter that wrapped", sample({{0xFFFFFFF0u, 0xFFFFFFF0u}}, 0ns, 0ms),
       sample({{0x10u, 0x10u}}, 0ns, 200ms), 0.5},
      {"a processor whose counters did not move is left out", sample({{5, 5}, {0, 0}}, 0ns, 0ms),
       sample({{5, 5}, {0, 20}}, 0ns, 200ms), 1.0},
      {"no tick anywhere", sample({{5, 5}}, 0ns, 0ms), sample({{5, 5}}, 0ns, 200ms), std::nullopt},
      {"processors that differ", sample({{0, 0}}, 0ns, 0ms), sample({{0, 20}, {0, 20}}, 0ns, 200ms),
       std::nullopt},
      {"the later sample taken first", sample({{0, 0}}, 0ns, 200ms), sample({{0, 20}}, 0ns, 0ms),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto free = platf::free_cores_between(c.earlier, c.later);
    ASSERT_EQ(free.has_value(), c.free.has_value());
    if (free) {
      EXPECT_NEAR(*free, *c.free, 1e-9);
    }
  }
}

TEST(cpu_load, encoder_threads_leave_a_core_and_stay_within_bounds) {
  EXPECT_EQ(platf::encoder_threads(6.4, 8), 5);
  EXPECT_EQ(platf::encoder_threads(6.6, 8), 6);
  EXPECT_EQ(platf::encoder_threads(13.0, 8), 8);
  EXPECT_EQ(platf::encoder_threads(0.2, 8), 1);
  EXPECT_EQ(platf::encoder_threads(1.4, 8), 1);
  // Unreadable load: the caller's bound, as before the load was read.
  EXPECT_EQ(platf::encoder_threads(std::nullopt, 4), 4);
  EXPECT_EQ(platf::encoder_threads(3.0, 0), 1);
}

TEST(cpu_load, this_machine_answers_between_none_and_all_of_its_processors) {
  const auto first = platf::sample_cpu();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->processors.empty());
  const auto free = platf::free_cores();
  ASSERT_TRUE(free);
  EXPECT_GE(*free, 0.0);
  EXPECT_LE(*free, static_cast<double>(first->processors.size()));
}

} // namespace
