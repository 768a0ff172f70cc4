// The input handler's configuration from the environment, its construction and its timers.

#include "kp_input/handler.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace kp_input::handler;

TEST(InputHandlerConfig, EnvironmentValues) {
  EXPECT_TRUE(parse_no_gamepad_quit("1"));
  for (const char* v : {"", "0", "11", " 1", "true"}) {
    EXPECT_FALSE(parse_no_gamepad_quit(std::string{v})) << v;
  }
  EXPECT_FALSE(parse_no_gamepad_quit(std::nullopt));

  struct Case {
    const char* text;
    std::optional<std::uint16_t> limit;
  };
  const Case cases[] = {
      {"100", 100},          {" 250\t", 250},     {"+7", 7},
      {"65535", 65535},      {"0", 0},            {"\xE2\x80\x83" "60\xC2\xA0", 60},
      {"65536", std::nullopt}, {"", std::nullopt},  {"+", std::nullopt},
      {"-5", std::nullopt},  {"1 0", std::nullopt}, {"12a", std::nullopt},
      {"++1", std::nullopt}, {"\xFF" "10", std::nullopt}, // not UTF-8: as if unset
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_rate_limit(std::string{c.text}), c.limit) << c.text;
  }

  EXPECT_EQ(parse_ignore_guids(std::string{"a,,B , c,"}),
            (std::vector<std::string>{"a", "B ", " c"}));
  EXPECT_EQ(parse_ignore_guids(std::string{""}), std::vector<std::string>{});
  EXPECT_FALSE(parse_ignore_guids(std::nullopt));
}

TEST(InputHandlerConfig, WithEnvironmentReadsTheThreeVariables) {
  ::setenv("NO_GAMEPAD_QUIT", "1", 1);
  ::setenv("SENSOR_REPORT_RATE_LIMIT_HZ", " 120 ", 1);
  ::setenv("STREAM_IGNORE_DEVICE_GUIDS", "0500aa,0300bb", 1);
  Config base;
  base.ignore_device_guids = {"gone"};
  const Config c = base.with_environment();
  EXPECT_TRUE(c.no_gamepad_quit);
  EXPECT_EQ(c.sensor_report_rate_limit_hz, 120);
  EXPECT_EQ(c.ignore_device_guids, (std::vector<std::string>{"0500aa", "0300bb"}));
  ::unsetenv("NO_GAMEPAD_QUIT");
  ::unsetenv("SENSOR_REPORT_RATE_LIMIT_HZ");
  ::unsetenv("STREAM_IGNORE_DEVICE_GUIDS");
  const Config plain = base.with_environment();
  EXPECT_FALSE(plain.no_gamepad_quit);
  EXPECT_FALSE(plain.sensor_report_rate_limit_hz);
  EXPECT_EQ(plain.ignore_device_guids, std::vector<std::string>{"gone"});
}

TEST(InputHandlerConfig, InitialMaskAndSystemKeys) {
  struct Case {
    bool multi;
    std::uint32_t count;
    std::uint32_t mask;
  };
  for (const Case c : {Case{true, 0, 0}, Case{true, 1, 1}, Case{true, 3, 7}, Case{true, 31, 0x7FFFFFFF},
                       Case{true, 40, 0x7FFFFFFF}, Case{false, 0, 1}, Case{false, 5, 1}}) {
    Config config;
    config.multi_controller = c.multi;
    EXPECT_EQ(InputHandler(config, c.count).active_gamepad_mask(), c.mask) << c.count;
  }
  Config no_combos;
  no_combos.window_combos = false;
  EXPECT_EQ(InputHandler(no_combos, 0).config().capture_system_keys, 2);
}

TEST(InputHandlerTimers, IdsFiringOrderAndRearming) {
  InputHandler h{Config{}, 0};
  const auto a = h.add_timer(100, 50, 0, 7); // repeating, due at 150
  const auto b = h.add_timer(120, 30, 1, 0); // one-shot, due at 150
  const auto c = h.add_timer(0, 10, 2, 0);   // one-shot, due at 10
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(h.earliest_deadline(), 10u);
  EXPECT_FALSE(h.take_due_timer(9));
  EXPECT_EQ(h.take_due_timer(200)->id, c); // earliest deadline first
  auto first = h.take_due_timer(200);      // a tie at 150: the smaller id
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, a);
  EXPECT_EQ(first->payload, 7u);
  EXPECT_EQ(h.take_due_timer(200)->id, b);
  // The repeating timer came back one period later; the one-shots are gone.
  ASSERT_EQ(h.timers().size(), 1u);
  EXPECT_EQ(h.timers()[0].deadline, 200u);
  EXPECT_EQ(h.take_due_timer(200)->id, a);
  h.remove_timer(0);
  EXPECT_EQ(h.timers().size(), 1u);
  h.remove_timer(a);
  EXPECT_TRUE(h.timers().empty());
  EXPECT_FALSE(h.earliest_deadline());
}

} // namespace
