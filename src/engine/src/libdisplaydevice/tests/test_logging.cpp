#include "libdisplaydevice/logging.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace display_device {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

class LoggerTest : public testing::Test {
protected:
  void TearDown() override {
    Logger::get().setCustomCallback(nullptr);
    Logger::get().setLogLevel(Logger::LogLevel::info);
  }
};

TEST_F(LoggerTest, DefaultLevelDropsDebugAndWritesInfo) {
  CaptureStdout();
  DD_LOG(debug) << "No changes were made to macOS display modes as they are equal.";
  DD_LOG(info) << "an info line";
  const auto output = GetCapturedStdout();
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("No changes were made")));
  EXPECT_THAT(output, testing::HasSubstr("INFO:    an info line\n"));
}

TEST_F(LoggerTest, DefaultLineHasTimeStampTagAndMessage) {
  CaptureStdout();
  Logger::get().write(Logger::LogLevel::warning, "something odd");
  const auto output = GetCapturedStdout();
  EXPECT_THAT(
      output,
      testing::MatchesRegex(
          R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] WARNING: something odd
)"));
}

TEST_F(LoggerTest, EveryLevelHasANineCharacterTag) {
  Logger::get().setLogLevel(Logger::LogLevel::verbose);
  const std::pair<Logger::LogLevel, const char*> cases[] = {
      {Logger::LogLevel::verbose, "] VERBOSE: x\n"}, {Logger::LogLevel::debug, "] DEBUG:   x\n"},
      {Logger::LogLevel::info, "] INFO:    x\n"},    {Logger::LogLevel::warning, "] WARNING: x\n"},
      {Logger::LogLevel::error, "] ERROR:   x\n"},   {Logger::LogLevel::fatal, "] FATAL:   x\n"},
  };
  for (const auto& [level, expected] : cases) {
    CaptureStdout();
    Logger::get().write(level, "x");
    EXPECT_THAT(GetCapturedStdout(), testing::EndsWith(expected));
  }
}

TEST_F(LoggerTest, CustomCallbackReplacesOutputAndEmptyCallbackRestoresIt) {
  std::vector<std::pair<Logger::LogLevel, std::string>> seen;
  Logger::get().setCustomCallback([&seen](Logger::LogLevel level, std::string message) {
    seen.emplace_back(level, std::move(message));
  });
  CaptureStdout();
  DD_LOG(error) << "to the callback " << 42;
  EXPECT_EQ(GetCapturedStdout(), "");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, Logger::LogLevel::error);
  EXPECT_EQ(seen[0].second, "to the callback 42");

  Logger::get().setCustomCallback(nullptr);
  CaptureStdout();
  DD_LOG(error) << "back to standard output";
  EXPECT_THAT(GetCapturedStdout(), testing::HasSubstr("ERROR:   back to standard output"));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoggerTest, FatalLevelSuppressesEverythingBelowAndSkipsFormatting) {
  test::log_capture_t capture{Logger::LogLevel::fatal};
  int formatted = 0;
  const auto count = [&formatted]() { return ++formatted; };
  DD_LOG(error) << "suppressed " << count();
  DD_LOG(fatal) << "kept " << count();
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].second, "kept 1");
  EXPECT_FALSE(Logger::get().isLogLevelEnabled(Logger::LogLevel::error));
  EXPECT_TRUE(Logger::get().isLogLevelEnabled(Logger::LogLevel::fatal));
}

TEST_F(LoggerTest, ThrowingCallbackLosesTheLineButNotTheProgram) {
  Logger::get().setCustomCallback(
      [](Logger::LogLevel, std::string) { throw std::runtime_error{"sink broke"}; });
  CaptureStderr();
  DD_LOG(info) << "lost";
  EXPECT_EQ(GetCapturedStderr(),
            "Exception thrown while writing a log message. Error:\nsink broke\n");
}

} // namespace
} // namespace display_device
