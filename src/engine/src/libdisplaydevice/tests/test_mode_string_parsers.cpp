#include "libdisplaydevice/mode_string_parsers.h"

#include "libdisplaydevice/tests/display_fixtures.h"

#include <gtest/gtest.h>

namespace display_device {
namespace {

using Level = Logger::LogLevel;

TEST(ResolutionParser, ParsesTrimsAndRejects) {
  struct case_t {
    std::string input;
    bool ok;
    std::optional<Resolution> expected;
    std::string log;
  };
  const case_t cases[] = {
      {"1920x1080", true, Resolution{1920, 1080}, ""},
      {"  2560x1440\t", true, Resolution{2560, 1440}, ""},
      {"0x0", true, Resolution{0, 0}, ""},
      {"", true, std::nullopt, ""},
      {"   ", true, std::nullopt, ""},
      {"2560X1440", false, Resolution{1, 1},
       "Failed to parse resolution string 2560X1440. It must match a \"1920x1080\" pattern!"},
      {"1920x", false, Resolution{1, 1}, "It must match"},
      {"-1x5", false, Resolution{1, 1}, "It must match"},
      {"4294967296x1", false, Resolution{1, 1},
       "Failed to parse resolution string 4294967296x1 (number out of range)."},
      {"99999999999999999999999x1", false, Resolution{1, 1}, "(number out of range)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    test::log_capture_t capture;
    std::optional<Resolution> out = Resolution{1, 1};
    EXPECT_EQ(parse_resolution_string(c.input, out), c.ok);
    EXPECT_EQ(out, c.expected);
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.contains(Level::error, c.log));
    } else {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST(RefreshRateParser, ParsesExactFractions) {
  struct case_t {
    std::string input;
    bool allow_decimal;
    bool ok;
    std::optional<Rational> expected;
  };
  const case_t cases[] = {
      {"60", false, true, Rational{60, 1}},
      {"59.94", true, true, Rational{5994, 100}},
      {" 59.940 ", true, true, Rational{5994, 100}},
      {"120.000", true, true, Rational{120, 1}},
      {"007.50", true, true, Rational{75, 10}},
      {"0.5", true, true, Rational{5, 10}},
      {"000", false, true, Rational{0, 1}},
      {"", true, true, std::nullopt},
      {"59.94", false, false, std::nullopt},
      {"59,94", true, false, std::nullopt},
      {"4294967296", false, false, std::nullopt},
      {"429496729.6", true, false, std::nullopt},
      // Ten significant decimals would need a denominator beyond 32 bits.
      {"0.0000000001", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    test::log_capture_t capture;
    std::optional<DoubleOrRational> out = Rational{7, 7};
    EXPECT_EQ(parse_refresh_rate_string(c.input, out, c.allow_decimal), c.ok);
    if (c.ok) {
      if (c.expected) {
        ASSERT_TRUE(out && std::holds_alternative<Rational>(*out));
        EXPECT_EQ(std::get<Rational>(*out), *c.expected);
      } else {
        EXPECT_FALSE(out);
      }
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ(std::get<Rational>(*out), (Rational{7, 7})) << "a failed parse leaves the value";
      EXPECT_FALSE(capture.lines().empty());
    }
  }
}

TEST(RefreshRateParser, PatternMessageNamesTheAllowedForms) {
  test::log_capture_t capture;
  std::optional<DoubleOrRational> out;
  EXPECT_FALSE(parse_refresh_rate_string("59,94", out, true));
  EXPECT_TRUE(capture.contains(
      Level::error,
      "Failed to parse refresh rate string 59,94. Must have a pattern of \"123\" or \"123.456\"!"));
  EXPECT_FALSE(parse_refresh_rate_string("59.94", out, false));
  EXPECT_TRUE(capture.contains(
      Level::error, "Failed to parse refresh rate string 59.94. Must have a pattern of \"123\"!"));
  EXPECT_FALSE(parse_refresh_rate_string("4294967296", out, false));
  EXPECT_TRUE(capture.contains(
      Level::error, "Failed to parse refresh rate string 4294967296 (number out of range)."));
}

} // namespace
} // namespace display_device
