// The upload probe's wire formats and verdicts: rate steps, packets and step ends byte for
// byte, the page's report, and whether a step went through clean.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "budget/stream_budget_probe.h"

namespace budget_probe_test {

using namespace stream_budget::probe;
using bytes_t = std::vector<std::uint8_t>;

TEST(StreamBudgetProbe, StepRates) {
  struct case_t {
    int start;
    int goal;
    std::vector<int> rates;
  };
  const case_t cases[] = {
      {3000, 20000, {3000, 4800, 7680, 12288, 19661, 20000}},
      {500, 800, {800}},
      {1000, 1000, {1000}},
      {1000, 0, {}},
      {1000, -5, {}},
      {1000, 100000, {1000, 1600, 2560, 4096, 6554, 10486, 16777, 100000}},
      {-300, 1500, {1000, 1500}},
      {1000, INT_MAX, {1000, 1600, 2560, 4096, 6554, 10486, 16777, INT_MAX}},
      {INT_MAX, 5000, {5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " to " << c.goal);
    EXPECT_EQ(step_rates(c.start, c.goal), c.rates);
  }
}

TEST(StreamBudgetProbe, PacketsInStep) {
  const std::pair<int, int> cases[] = {{50, 2}, {10000, 312}, {0, 2}, {-100, 2}, {64, 2},
                                       {96, 3}, {INT_MAX, INT_MAX / 32}};
  for (const auto& [rate, packets] : cases) {
    EXPECT_EQ(packets_in_step(rate), packets) << rate;
  }
}

TEST(StreamBudgetProbe, PacketAndStepEndBytes) {
  struct case_t {
    std::uint8_t probe, step;
    std::uint16_t index, count;
    std::uint64_t send_us;
    int rate;
    bytes_t head; // the first 16 bytes; the rest is zero
  };
  const case_t cases[] = {
      {7, 2, 0x0102, 0x0304, 0x1122334455667788ull, 4800,
       {0x8D, 7, 2, 0, 0x02, 0x01, 0x04, 0x03, 0x88, 0x77, 0x66, 0x55, 0xC0, 0x12, 0, 0}},
      {255, 0, 0, 2, 0, -1, {0x8D, 255, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0, 7, 65535, 65535, 0xFFFFFFFFull, INT_MAX,
       {0x8D, 0, 7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const auto packet = encode_packet(c.probe, c.step, c.index, c.count, c.send_us, c.rate);
    ASSERT_EQ(packet.size(), 1000u);
    EXPECT_EQ(bytes_t(packet.begin(), packet.begin() + 16), c.head);
    EXPECT_EQ(bytes_t(packet.begin() + 16, packet.end()), bytes_t(984, 0));
  }
  EXPECT_EQ(encode_step_end(9, 3, 0x0138), (bytes_t{0x8E, 9, 3, 0, 0x38, 0x01}));
  EXPECT_EQ(encode_step_end(255, 255, 65535), (bytes_t{0x8E, 255, 255, 0, 0xFF, 0xFF}));
}

TEST(StreamBudgetProbe, ParseReport) {
  const bytes_t good{0x1A, 4, 6, 0xEE, 0x0A, 0x00, 0xEE, 0xEE, 0x10, 0x6F, 0x03, 0x00,
                     0x28, 0x23, 0x00, 0x00, 0x30, 0xF8, 0xFF, 0xFF};
  auto longer = good;
  longer.push_back(0);
  auto other_type = good;
  other_type[0] = 0x1B;
  struct case_t {
    const char* name;
    bytes_t bytes;
    std::optional<report_t> report;
  };
  const case_t cases[] = {
      {"a report", good, report_t{4, 6, 10, 225040, 9000, -2000}},
      {"19 bytes", bytes_t(good.begin(), good.end() - 1), std::nullopt},
      {"21 bytes", longer, std::nullopt},
      {"another type", other_type, std::nullopt},
      {"empty", {}, std::nullopt},
      {"largest values",
       {0x1A, 255, 255, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0x7F},
       report_t{255, 255, 65535, 0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_report(c.bytes), c.report);
  }
}

TEST(StreamBudgetProbe, Evaluate) {
  struct case_t {
    const char* name;
    int rate;
    int count;
    report_t report;
    int delivered;
    double loss;
    bool congested;
  };
  const case_t cases[] = {
      {"all arrived at the rate", 300, 10, {0, 0, 10, 225000, 9000, 0}, 288, 0.0, false},
      {"delay rose 15 ms", 300, 10, {0, 0, 10, 225000, 9000, 15000}, 288, 0.0, false},
      {"delay rose more than 15 ms", 300, 10, {0, 0, 10, 225000, 9000, 15001}, 288, 0.0, true},
      {"delay fell", 300, 10, {0, 0, 10, 225000, 9000, -90000}, 288, 0.0, false},
      {"below 80 % of the rate", 361, 10, {0, 0, 10, 225000, 9000, 0}, 288, 0.0, true},
      {"9 of 10 arrived", 10, 10, {0, 0, 9, 200000, 9000, 0}, 320, 0.1, true},
      {"19 of 20 arrived", 300, 20, {0, 0, 19, 450000, 19000, 0}, 320, 0.05, false},
      {"more arrived than were sent", 300, 10, {0, 0, 12, 225000, 9000, 0}, 293, 0.0, false},
      {"nothing arrived", 300, 10, {0, 0, 0, 0, 0, 0}, 0, 1.0, true},
      {"one packet has no span", 0, 1, {0, 0, 1, 0, 1000, 0}, 0, 0.0, false},
      {"no span", 300, 10, {0, 0, 10, 0, 9000, 0}, 0, 0.0, true},
      {"no count to lose from", 300, 0, {0, 0, 10, 225000, 9000, 0}, 288, 0.0, false},
      // A page may claim any byte count over a span of 1 us: held at the largest int.
      {"huge rate over 1 us", 1000, 2, {0, 0, 2, 1, 0xFFFFFFFFu, 0}, INT_MAX, 0.0, false},
      {"most packets over 1 us", 1000, 65535, {0, 0, 65535, 1, 0xFFFFFFFFu, 0}, INT_MAX, 0.0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = evaluate(c.rate, c.count, c.report);
    EXPECT_EQ(v.delivered_kbps, c.delivered);
    EXPECT_NEAR(v.loss, c.loss, 1e-9);
    EXPECT_EQ(v.congested, c.congested);
  }
}

TEST(StreamBudgetProbe, CarriedKbps) {
  struct case_t {
    int rate, delivered, start, carried;
  };
  const case_t cases[] = {
      {4800, 4800, 3000, 8246},   // 4800 × 1.093 + 3000
      {4800, 2400, 3000, 4123},   // half delivered: 2623.2 + 1500
      {4800, 9600, 3000, 8246},   // delivered above the rate counts as the rate
      {4800, -50, 3000, 0},       // nothing delivered
      {0, 1000, 2000, 3093},      // no rate: delivered and the start as they are
      {-1, 0, 0, 0},
      {1, INT_MAX, INT_MAX, INT_MAX}, // held within int
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " " << c.delivered << " " << c.start);
    EXPECT_EQ(carried_kbps(c.rate, c.delivered, c.start), c.carried);
  }
}

} // namespace budget_probe_test
