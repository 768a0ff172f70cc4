#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "gs_session/cstr.h"

namespace cstr = gs_session::cstr;

// Every case against glibc's own strtol (long is 64 bits here), in all three bases in use.
TEST(Cstr, StrtolAgreesWithGlibc) {
  const char* inputs[] = {"",
                          " ",
                          " -12abc",
                          "0x",
                          "0X",
                          "0x1A",
                          "0X1a",
                          "0xg",
                          "0x 1",
                          "0",
                          "012",
                          "09",
                          "0777",
                          "99999999999999999999",
                          "9223372036854775807",
                          "9223372036854775808",
                          "-9223372036854775808",
                          "-9223372036854775809",
                          "18446744073709551615",
                          "18446744073709551616",
                          "-18446744073709551616",
                          "+",
                          "-",
                          "+-1",
                          "--1",
                          " \t\n\v\f\r42",
                          "abc",
                          "ff",
                          "FFz",
                          "z",
                          "-0x10",
                          "0x-1",
                          "+0x7fffffffffffffff",
                          "0x8000000000000000",
                          "-0x8000000000000000",
                          "-0x8000000000000001",
                          "0xffffffffffffffffff",
                          "1e5",
                          "0000000000000000000000000000001",
                          "48010/",
                          "\xa0" "5"};
  for (const char* input : inputs) {
    for (int base : {0, 10, 16}) {
      char* end = nullptr;
      errno = 0;
      const long expected = std::strtol(input, &end, base);
      const bool range = errno == ERANGE;
      const auto got = cstr::strtol(std::string_view{input}, base);
      const std::string where = std::string{"\""} + input + "\" base " + std::to_string(base);
      EXPECT_EQ(got.value, expected) << where;
      EXPECT_EQ(got.end, static_cast<std::size_t>(end - input)) << where;
      EXPECT_EQ(got.range_error, range) << where;
    }
  }
}

TEST(Cstr, TextEndsAtTheFirstNulOrTheEndOfTheSlice) {
  const std::string with_nul{"12\0" "34", 5};
  EXPECT_EQ(cstr::strtol(std::string_view{with_nul}, 10).value, 12);
  EXPECT_EQ(cstr::strtol(std::string_view{with_nul}, 10).end, 2u);
  // A slice that stops inside a number: nothing past it is read.
  const std::string_view digits{"12345"};
  EXPECT_EQ(cstr::strtol(digits.substr(0, 2), 10).value, 12);
  // "0x" at the very end of the slice leaves the '0'.
  EXPECT_EQ(cstr::strtol(std::string_view{"0x1"}.substr(0, 2), 16).end, 1u);
}

TEST(Cstr, ScanReportsSignOverflowAndDigits) {
  auto s = cstr::scan(std::string_view{" -99999999999999999999x"}, 10);
  EXPECT_TRUE(s.negative);
  EXPECT_TRUE(s.overflow);
  EXPECT_TRUE(s.digits);
  EXPECT_EQ(s.value, UINT64_MAX);
  EXPECT_EQ(s.end, 22u);

  s = cstr::scan(std::string_view{"  +"}, 0);
  EXPECT_FALSE(s.digits);
  EXPECT_EQ(s.end, 0u);
}
