// What GameStream sessions exchange about the budget: the congestion verdict of an interval,
// the budget message 0x5603 byte for byte and the FEC loss report 0x5502.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "budget/stream_budget.h"

namespace budget_messages_test {

using namespace stream_budget;
using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;

TEST(StreamBudgetMessages, GamestreamCongested) {
  struct case_t {
    const char* name;
    bool recovery;
    std::optional<int> rtt;
    std::optional<int> min_rtt;
    std::chrono::milliseconds elapsed;
    double loss;
    bool congested;
  };
  const case_t cases[] = {
      {"round trip past 27 × 3 ÷ 2 + 20", false, 61, 27, 6s, 0.0, true},
      {"round trip at the limit", false, 60, 27, 6s, 0.0, false},
      {"loss of 2 %", false, 20, 20, 6s, 0.02, false},
      {"loss above 2 %", false, 20, 20, 6s, 0.021, true},
      {"no lowest round trip", false, 500, std::nullopt, 6s, 0.0, false},
      {"no round trip", false, std::nullopt, 10, 6s, 0.0, false},
      {"a recovery request", true, std::nullopt, std::nullopt, 6s, 0.0, true},
      {"the first 5 s", true, 500, 10, 4900ms, 0.5, false},
      {"at 5 s", true, std::nullopt, std::nullopt, 5s, 0.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gamestream_congested(c.recovery, c.rtt, c.min_rtt, c.elapsed, c.loss), c.congested);
  }
}

TEST(StreamBudgetMessages, BudgetMessage) {
  struct case_t {
    const char* name;
    path_e path;
    goal_e goal;
    plan_t plan;
    int capacity;
    int reserved;
    bytes_t bytes;
  };
  const auto plan_of = [](bool remote, limit_e limit, int advertised, int height, int fps) {
    plan_t p;
    p.remote = remote;
    p.limit = limit;
    p.advertised_kbps = advertised;
    p.rung = {height, fps, 0};
    return p;
  };
  const case_t cases[] = {
      {"a remote plan",
       path_e::internet,
       goal_e::balanced,
       plan_of(true, limit_e::pc_upload, 1297, 360, 60),
       0,
       0,
       {1, 1, 2, 1, 0x11, 0x05, 0, 0, 0x68, 0x01, 0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"not remote: no advice",
       path_e::lan,
       goal_e::quality,
       plan_of(false, limit_e::none, 20000, 1080, 60),
       16667,
       6667,
       {1, 0, 3, 0, 0, 0, 0, 0, 0x38, 0x04, 0x3C, 0, 0x1B, 0x41, 0, 0, 0x0B, 0x1A, 0, 0}},
      {"held values",
       path_e::tcp,
       goal_e::performance,
       plan_of(true, limit_e::auto_internet, -5, 70000, -1),
       -1,
       INT_MAX,
       {1, 3, 1, 9, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"out of range words",
       static_cast<path_e>(7),
       static_cast<goal_e>(9),
       plan_of(true, static_cast<limit_e>(256), 0, 0, 0),
       0,
       0,
       {1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = encode_budget_message(c.path, c.plan, c.goal, c.capacity, c.reserved);
    EXPECT_EQ(bytes_t(out.begin(), out.end()), c.bytes);
  }
}

TEST(StreamBudgetMessages, FecLostDataPackets) {
  const auto report = [](std::uint16_t data, std::uint16_t received, std::size_t size = 21) {
    bytes_t b(size, 0xAB);
    b[10] = static_cast<std::uint8_t>(data >> 8);
    b[11] = static_cast<std::uint8_t>(data);
    b[14] = static_cast<std::uint8_t>(received >> 8);
    b[15] = static_cast<std::uint8_t>(received);
    return b;
  };
  struct case_t {
    const char* name;
    bytes_t payload;
    std::optional<int> lost;
  };
  const case_t cases[] = {
      {"20 bytes", report(12, 9, 20), std::nullopt},
      {"empty", {}, std::nullopt},
      {"none lost", report(12, 12), 0},
      {"three lost", report(12, 9), 3},
      {"more received than sent", report(5, 9), 0},
      {"big-endian counts", report(0x0102, 0x0001), 0x0101},
      {"largest", report(65535, 0), 65535},
      {"a longer payload", report(12, 9, 64), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame_fec_lost_data_packets(c.payload), c.lost);
  }
}

} // namespace budget_messages_test
