#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ovk/detail/logger.h"
#include "ovk/gamepad_state.h"
#include "ovk/status.h"

namespace ovk {
namespace {

TEST(OvkStatus, SuccessAndFailure) {
  const OperationStatus none = OperationStatus::failure(ErrorCode::none, "text");
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_EQ(none, OperationStatus::success());
  EXPECT_EQ(OperationStatus{}, OperationStatus::success());

  const OperationStatus silent = OperationStatus::failure(ErrorCode::unsupported, "");
  EXPECT_FALSE(silent.ok());
  EXPECT_EQ(silent.code(), ErrorCode::unsupported);
  EXPECT_EQ(silent.message(), "");

  for (int code = 1; code <= 9; ++code) {
    const OperationStatus s = OperationStatus::failure(static_cast<ErrorCode>(code), "m");
    EXPECT_FALSE(s.ok()) << code;
    EXPECT_EQ(static_cast<int>(s.code()), code);
    EXPECT_EQ(s.message(), "m");
  }
  // Constructed directly, the message is kept whatever the code.
  EXPECT_EQ(OperationStatus(ErrorCode::none, "kept").message(), "kept");
}

TEST(OvkButtonSet, BitsFollowButtonValues) {
  ButtonSet set;
  EXPECT_EQ(set.raw_bits(), 0u);
  set.set(GamepadButton::touchpad_click, true);
  EXPECT_EQ(set.raw_bits(), 65536u);
  EXPECT_TRUE(set.test(GamepadButton::touchpad_click));

  set.set(GamepadButton::a, true);
  set.set(GamepadButton::a, true);
  set.reset(GamepadButton::a);
  EXPECT_FALSE(set.test(GamepadButton::a));
  set.set(GamepadButton::misc, true);
  set.set(GamepadButton::misc, false);
  EXPECT_EQ(set.raw_bits(), 65536u);
  set.clear();
  EXPECT_EQ(set.raw_bits(), 0u);
  // Values beyond 31 wrap onto the mask instead of shifting out of range.
  set.set(static_cast<GamepadButton>(33), true);
  EXPECT_EQ(set.raw_bits(), 2u);
}

TEST(OvkGamepadState, DefaultIsNeutral) {
  const GamepadState s;
  EXPECT_FALSE(s.acceleration.has_value());
  EXPECT_FALSE(s.gyroscope.has_value());
  EXPECT_FALSE(s.battery.has_value());
  EXPECT_EQ(s.buttons.raw_bits(), 0u);
  for (const auto& c : s.touchpad) {
    EXPECT_EQ(c, GamepadTouchContact{});
    EXPECT_FALSE(c.active);
  }
  EXPECT_EQ(s.left_stick, Stick{});
  EXPECT_EQ(s.left_trigger, 0.0f);
}

TEST(OvkLogger, EmptyCallbackNeverFails) {
  detail::Logger logger{LogCallback{}};
  logger.log(LogLevel::error, "nobody listens");
  EXPECT_FALSE(logger.failed());
  EXPECT_FALSE(logger.enabled());
}

TEST(OvkLogger, ThrowingCallbackDisablesLogger) {
  std::vector<std::string> seen;
  int calls = 0;
  detail::Logger logger{[&](LogLevel, const std::string& text) {
    ++calls;
    if (calls == 1) {
      throw std::runtime_error("sink broke");
    }
    seen.push_back(text);
  }};
  EXPECT_TRUE(logger.enabled());
  logger.log(LogLevel::info, "first");
  EXPECT_TRUE(logger.failed());
  EXPECT_FALSE(logger.enabled());
  for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
    logger.log(level, "later");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen.empty());
}

// The failure flag is shared by every thread that logs through one runtime: one thread's
// throwing sink must switch delivery off for all of them, with no torn reads.
TEST(OvkLogger, FailureFlagIsSharedBetweenThreads) {
  std::atomic<int> delivered{0};
  std::atomic<bool> thrown{false};
  detail::Logger logger{[&](LogLevel level, const std::string&) {
    if (level == LogLevel::error && !thrown.exchange(true)) {
      throw std::runtime_error("sink broke");
    }
    delivered.fetch_add(1);
  }};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        logger.log(t == 0 && i == 500 ? LogLevel::error : LogLevel::debug, "line");
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  EXPECT_TRUE(logger.failed());
  const int after_join = delivered.load();
  logger.log(LogLevel::debug, "line");
  EXPECT_EQ(delivered.load(), after_join);
  EXPECT_LT(after_join, 4 * 2000);
}

} // namespace
} // namespace ovk
