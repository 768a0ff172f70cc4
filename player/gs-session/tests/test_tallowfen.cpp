// The engine-extension session as tables: the launch query, clock answers and the offset
// they give, the budget and frame statistics, the coach parsers and the player's stroke, and
// the probe schedule on a fake clock.
#include <gtest/gtest.h>

#include "gs_session/tallowfen.h"

using namespace gs_session::tallowfen;

namespace {

void le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

std::vector<std::uint8_t> pong(std::uint64_t t0, std::uint64_t t1, std::uint64_t t2) {
  std::vector<std::uint8_t> out{1, 0, 0, 0, 0, 0, 0, 0};
  le(out, t0, 8);
  le(out, t1, 8);
  le(out, t2, 8);
  return out;
}

TallowfenSession session(std::uint8_t mode, std::uint32_t host = 0x651,
                         std::uint32_t client = 0x7D9) {
  TallowfenConfig c;
  c.mode = mode;
  c.host_capabilities = host;
  c.client_capabilities = client;
  return TallowfenSession{c};
}

struct sink_t : TallowfenSink {
  std::vector<std::string> calls;
  std::optional<CoachRoster> roster;
  void coach_roster(const CoachRoster& r) override {
    roster = r;
    calls.push_back("roster");
  }
  void coach_pointers(const CoachPointers& p) override {
    calls.push_back("pointers " + std::to_string(p.pointers.size()));
  }
  void coach_ink(const CoachInkRelay& i) override {
    calls.push_back("ink " + std::to_string(i.points.size()));
  }
  void coach_clear(const CoachClear& c) override {
    calls.push_back("clear " + std::to_string(c.value1) + " " + std::to_string(c.byte3));
  }
  void message(std::uint16_t type, std::span<const std::uint8_t> p) override {
    calls.push_back("message " + std::to_string(type) + " " + std::to_string(p.size()));
  }
};

} // namespace

TEST(Tallowfen, LaunchQuery) {
  struct row_t {
    std::uint8_t mode;
    std::uint32_t host, client, view;
    std::uint8_t goal;
    const char* query;
  };
  const row_t rows[] = {
      {0, 0x651, 0x7D9, 0, 2, "&corever=1"},
      {2, 0x651, 0x7D9, 0, 2, "&corever=1&tfview=fit&tfcaps=651&tfgoal=balanced"},
      {1, 0, 0x7D1, 1, 1, "&corever=1&tfview=fill&tfcaps=1&tfgoal=performance"},
      {2, 0x800, 0x7D9, 5, 3, "&corever=1&tfgoal=quality"},
      {2, 0xFFFF, 0x7D9, 7, 0, "&corever=1&tfcaps=7d9"},
  };
  for (const auto& row : rows) {
    TallowfenConfig c;
    c.mode = row.mode;
    c.host_capabilities = row.host;
    c.client_capabilities = row.client;
    c.view = row.view;
    c.goal = row.goal;
    EXPECT_EQ(c.launch_url_query_parameters(), row.query);
  }
}

TEST(Tallowfen, ClockAnswersGiveTheOffsetOfTheShortestRoundTrip) {
  auto s = session(2);
  EXPECT_FALSE(s.clock_offset());
  s.handle_control_message(message_type::clock_pong, pong(1000, 5000, 5100), 1300, nullptr);
  ASSERT_TRUE(s.clock_offset());
  EXPECT_EQ(s.clock_offset()->offset_us, 3900);
  EXPECT_EQ(s.clock_offset()->uncertainty_us, 100u);
  // A longer round trip does not win; an equal one does not displace the earlier slot.
  s.handle_control_message(message_type::clock_pong, pong(2000, 9000, 9100), 2500, nullptr);
  s.handle_control_message(message_type::clock_pong, pong(3000, 7000, 7100), 3300, nullptr);
  EXPECT_EQ(s.clock_offset()->offset_us, 3900);
  // Out of order, or a round trip above two seconds: dropped, but counted as answers.
  s.handle_control_message(message_type::clock_pong, pong(5000, 100, 200), 4000, nullptr);
  s.handle_control_message(message_type::clock_pong, pong(0, 10, 20), 2'000'011, nullptr);
  EXPECT_EQ(s.clock_offset()->offset_us, 3900);
  EXPECT_EQ(s.pong_count(), 5u);
  // A negative offset rounds toward zero.
  auto n = session(2);
  n.handle_control_message(message_type::clock_pong, pong(10'001, 0, 0), 10'002, nullptr);
  EXPECT_EQ(n.clock_offset()->offset_us, -10001) << "-20003 / 2";
  // Short, version 0, or without the timing bit: ignored.
  auto t = session(2, 0x650);
  t.handle_control_message(message_type::clock_pong, pong(1000, 5000, 5100), 1300, nullptr);
  auto v0 = pong(1000, 5000, 5100);
  v0[0] = 0;
  s.initialize_session();
  s.handle_control_message(message_type::clock_pong, v0, 1300, nullptr);
  const auto short_pong = pong(1, 2, 3);
  s.handle_control_message(message_type::clock_pong, std::span{short_pong}.first(31), 9, nullptr);
  EXPECT_FALSE(t.clock_offset());
  EXPECT_FALSE(s.clock_offset());
}

TEST(Tallowfen, BudgetAndFrameStatistics) {
  std::vector<std::uint8_t> budget{1, 2, 3, 4};
  le(budget, 25000, 4);
  le(budget, 1080, 2);
  le(budget, 60, 2);
  le(budget, 40000, 4);
  le(budget, 5000, 4);
  auto s = session(2);
  s.handle_control_message(message_type::budget, std::span{budget}.first(19), 7, nullptr);
  EXPECT_FALSE(s.budget());
  s.handle_control_message(message_type::budget, budget, 7, nullptr);
  ASSERT_TRUE(s.budget());
  EXPECT_EQ(s.budget()->received_local_us, 7u);
  EXPECT_EQ(s.budget()->path, 2);
  EXPECT_EQ(s.budget()->limit, 4);
  EXPECT_EQ(s.budget()->max_kbps, 25000u);
  EXPECT_EQ(s.budget()->fps, 60);
  EXPECT_EQ(s.budget()->reserved_kbps, 5000u);
  auto no_budget_bit = session(2, 0x611);
  no_budget_bit.handle_control_message(message_type::budget, budget, 7, nullptr);
  EXPECT_FALSE(no_budget_bit.budget());

  std::vector<std::uint8_t> stats{1, 0};
  le(stats, 300, 2);
  le(stats, 5000, 4);
  for (std::uint32_t i = 1; i <= 8; ++i) {
    le(stats, i * 100, 4);
  }
  s.handle_control_message(message_type::frame_stats, stats, 9, nullptr);
  ASSERT_TRUE(s.host_timing());
  EXPECT_EQ(s.host_timing()->frame_count, 300);
  EXPECT_EQ(s.host_timing()->period_ms, 5000u);
  EXPECT_EQ(s.host_timing()->average_us, (std::array<std::uint32_t, 4>{100, 300, 500, 700}));
  EXPECT_EQ(s.host_timing()->maximum_us, (std::array<std::uint32_t, 4>{200, 400, 600, 800}));
  s.initialize_session();
  EXPECT_FALSE(s.budget());
  EXPECT_FALSE(s.host_timing());
  auto none = session(0);
  none.handle_control_message(message_type::budget, budget, 7, nullptr);
  EXPECT_FALSE(none.budget());
}

TEST(Tallowfen, CoachMessagesAndOthersReachTheSink) {
  std::vector<std::uint8_t> roster{1, 7, 8, 2};
  le(roster, 0x1234, 2);
  le(roster, 0, 2);
  le(roster, 0xAABBCCDD, 4);
  for (const char* name : {"ada", "b\0c"}) {
    roster.insert(roster.end(), {1, 2, 3, 4, 3});
    roster.insert(roster.end(), name, name + 3);
  }
  std::vector<std::uint8_t> pointers{1, 2, 0, 0, 9, 0, 0, 0};
  pointers.resize(8 + 32, 5);
  std::vector<std::uint8_t> ink(24, 0);
  ink[0] = 1;
  ink[9] = 2;
  ink.resize(24 + 8, 3);
  sink_t sink;
  auto s = session(2);
  s.handle_control_message(message_type::coach_roster, roster, 1, &sink);
  s.handle_control_message(message_type::coach_pointers, pointers, 1, &sink);
  s.handle_control_message(message_type::coach_ink_relay, ink, 1, &sink);
  s.handle_control_message(message_type::coach_clear, std::vector<std::uint8_t>{1, 0x34, 0x12, 9},
                           1, &sink);
  s.handle_control_message(0x5642, std::vector<std::uint8_t>{1, 2, 3}, 1, &sink);
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"roster", "pointers 2", "ink 2",
                                                  "clear 4660 9", "message 22082 3"}));
  ASSERT_TRUE(sink.roster);
  EXPECT_EQ(sink.roster->value8, 0xAABBCCDDu);
  ASSERT_EQ(sink.roster->entries.size(), 2u);
  EXPECT_EQ(sink.roster->entries[1].name, (std::vector<std::uint8_t>{'b'})) << "cut at the zero";

  // Rejected whole: 33 entries, a name above 32 bytes, a short entry, pointer counts 0 and 17,
  // 33 ink points; coach messages without the coach bit go nowhere.
  std::vector<std::uint8_t> many{1, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 33; ++i) {
    many.insert(many.end(), {0, 0, 0, 0, 0});
  }
  EXPECT_FALSE(parse_coach_roster(many));
  std::vector<std::uint8_t> long_name{1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33};
  long_name.resize(long_name.size() + 33, 'x');
  EXPECT_FALSE(parse_coach_roster(long_name));
  EXPECT_FALSE(parse_coach_roster(std::span{roster}.first(roster.size() - 1)));
  auto p0 = pointers;
  p0[1] = 0;
  EXPECT_FALSE(parse_coach_pointers(p0));
  auto p17 = pointers;
  p17[1] = 17;
  p17.resize(8 + 16 * 17);
  EXPECT_FALSE(parse_coach_pointers(p17));
  auto i33 = ink;
  i33[9] = 33;
  i33.resize(24 + 4 * 33);
  EXPECT_FALSE(parse_coach_ink_relay(i33));
  sink_t quiet;
  auto no_coach = session(2, 0x451);
  no_coach.handle_control_message(message_type::coach_roster, roster, 1, &quiet);
  auto mode1 = session(1);
  mode1.handle_control_message(message_type::coach_clear, std::vector<std::uint8_t>{1, 0, 0, 0},
                               1, &quiet);
  EXPECT_TRUE(quiet.calls.empty());
}

TEST(Tallowfen, SerializeCoachInk) {
  std::array<std::uint8_t, 156> buffer{};
  CoachInk ink;
  ink.kind = 0;
  ink.value2 = 0x0102;
  ink.value24 = 0x0A0B0C0D;
  ink.points = {{1, 2}, {3, 4}};
  auto r = serialize_coach_ink(buffer, ink);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.size, 36u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 36),
            (std::vector<std::uint8_t>{1, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       2, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 1, 0, 2, 0, 3, 0, 4, 0}));
  struct row_t {
    std::uint8_t kind;
    std::size_t points;
    std::size_t buffer;
    bool ok;
  };
  const row_t rows[] = {{0, 32, 156, true}, {0, 33, 160, false}, {1, 1, 32, true},
                        {1, 2, 156, false}, {2, 0, 28, true},    {2, 1, 156, false},
                        {3, 0, 156, false}, {0, 2, 35, false}};
  for (const auto& row : rows) {
    CoachInk i;
    i.kind = row.kind;
    i.points.resize(row.points);
    std::vector<std::uint8_t> out(row.buffer);
    EXPECT_EQ(serialize_coach_ink(out, i).ok, row.ok) << int(row.kind) << " " << row.points;
  }
}

TEST(Tallowfen, ProbeScheduleOnAFakeClock) {
  struct clock_t : TimingClock {
    std::uint64_t now = 1'000'000;
    std::uint64_t now_us() override { return now; }
    void sleep_ms(std::uint32_t ms) override { now += ms * 1000ull; }
  };
  auto s = session(1);
  clock_t clock;
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> sent_at;
  std::vector<std::uint16_t> numbers;
  s.run_timing(stop, clock, [&](std::span<const std::uint8_t> p) {
    ASSERT_EQ(p.size(), 16u);
    numbers.push_back(static_cast<std::uint16_t>(p[2] | (p[3] << 8)));
    sent_at.push_back(clock.now);
  });
  ASSERT_EQ(sent_at.size(), 20u) << "mode 1 gives up after 20 unanswered probes";
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 19);
  const auto span = sent_at.back() - sent_at.front();
  EXPECT_GE(span, 5'900'000u);
  EXPECT_LT(span, 6'000'000u);
  EXPECT_LT(sent_at[9] - sent_at[0], 1'000'000u) << "nine quick intervals first";
}
