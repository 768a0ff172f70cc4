#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gs_http/qtext.h"

namespace qtext = gs_http::qtext;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) {
    out.push_back(static_cast<std::uint8_t>(b));
  }
  return out;
}

} // namespace

TEST(Qtext, Utf8ReplacementRules) {
  struct row_t {
    std::string in;
    std::string tail_off;
    std::string tail_on;
  };
  const row_t rows[] = {
      {"plain", "plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Overlong forms, a surrogate and a value above U+10FFFF: one U+FFFD for the first
      // byte, then one for each continuation byte.
      {"\xE0\x80\x80", repeat(fffd, 3), repeat(fffd, 3)},
      {"\xC0\xAF", repeat(fffd, 2), repeat(fffd, 2)},
      {"\xED\xA0\x80", repeat(fffd, 3), repeat(fffd, 3)},
      {"\xF4\x90\x80\x80", repeat(fffd, 4), repeat(fffd, 4)},
      {"\xF5\x80", repeat(fffd, 2), repeat(fffd, 2)},
      {"\x80x", fffd + "x", fffd + "x"},
      // A missing continuation byte before the end: the first byte alone is replaced.
      {"\xE2\x82x", fffd + fffd + "x", fffd + fffd + "x"},
      {"\xE2x", fffd + "x", fffd + "x"},
      // The input ends inside a sequence: dropped, or one U+FFFD per byte.
      {"a\xE2\x82", "a", "a" + repeat(fffd, 2)},
      {"a\xF0\x9F\x98", "a", "a" + repeat(fffd, 3)},
      {"\xC3", "", fffd},
      // An invalid byte at the very end is no tail: replaced either way.
      {"a\xFF", "a" + fffd, "a" + fffd},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(qtext::utf8(row.in, false), row.tail_off) << testing::PrintToString(row.in);
    EXPECT_EQ(qtext::utf8(row.in, true), row.tail_on) << testing::PrintToString(row.in);
  }
}

TEST(Qtext, BodyTextByByteOrderMark) {
  struct row_t {
    std::vector<std::uint8_t> in;
    std::string text;
  };
  const row_t rows[] = {
      {bytes({0xFF, 0xFE, 'r', 0, 'o', 0, 'o', 0, 't', 0}), "root"},
      {bytes({0xFE, 0xFF, 0, 'r', 0, 'o', 0, 'o', 0, 't'}), "root"},
      {bytes({0xEF, 0xBB, 0xBF, 'r', 'o', 'o', 't'}), "root"},
      {bytes({'r', 'o', 'o', 't'}), "root"},
      {bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'a', 0, 0x01, 0xF6, 0x00}), "a\xF0\x9F\x98\x80"},
      {bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0, 0, 0xF6, 0x01, 0x00}), "a\xF0\x9F\x98\x80"},
      // UTF-16: an odd last byte is ignored; surrogate pairs combine; lone halves become
      // U+FFFD and a unit after a lone high half is decoded by itself.
      {bytes({0xFF, 0xFE, 'a', 0, 'b'}), "a"},
      {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
      {bytes({0xFE, 0xFF, 0xD8, 0x3D, 0, 'x'}), fffd + "x"},
      {bytes({0xFE, 0xFF, 0xDE, 0x00, 0, 'x'}), fffd + "x"},
      {bytes({0xFE, 0xFF, 0, 'x', 0xD8, 0x3D}), "x" + fffd},
      // UTF-32: a partial last unit is ignored, non-scalar values are replaced.
      {bytes({0, 0, 0xFE, 0xFF, 0, 0, 0, 'a', 0, 0}), "a"},
      {bytes({0, 0, 0xFE, 0xFF, 0, 0, 0xD8, 0, 0, 0x11, 0, 0}), fffd + fffd},
      // The four-byte mark wins over the UTF-16 one it starts with.
      {bytes({0xFF, 0xFE, 0, 0}), ""},
      {bytes({0xFF, 0xFE, 0, 0, 'A', 0, 0, 0}), "A"},
      {bytes({0xFF, 0xFE, 'A', 0}), "A"},
      // Plain UTF-8 drops an incomplete tail.
      {bytes({'o', 'k', 0xE2, 0x82}), "ok"},
      {bytes({}), ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(qtext::body_text(row.in), row.text) << testing::PrintToString(row.in);
  }
}

TEST(Qtext, FromUtf8DropsTheMarkAndReplacesTheTail) {
  EXPECT_EQ(qtext::from_utf8(std::string_view{"\xEF\xBB\xBFquit"}), "quit");
  EXPECT_EQ(qtext::from_utf8(std::string_view{"\xEF\xBB"}), fffd + fffd);
  EXPECT_EQ(qtext::from_utf8(std::string_view{"x\xE2\x82"}), "x" + fffd + fffd);
}
