// The decoder against Unicode's examples of ill-formed text, and against a reference that
// reads by value (the usual bit arithmetic, then the checks for overlong forms, surrogates and
// the last code point) over every lead byte with the continuation bytes at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <utf8/utf8.h>

namespace {

using utf8::replace_e;

const std::string r = "\xEF\xBF\xBD"; // U+FFFD

TEST(Utf8, IllFormedTextByCase) {
  struct case_t {
    const char* what;
    std::string text;
    bool valid;
    std::string per_subpart; // replaced as browsers decode
    std::string per_byte;    // each byte that begins nothing replaced
  };
  const case_t cases[] = {
      {"empty", "", true, "", ""},
      {"ASCII and NUL", std::string("a\0b", 3), true, std::string("a\0b", 3),
       std::string("a\0b", 3)},
      {"each length", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", true,
       "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80"},
      {"the last code point and the ones around the surrogates",
       "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80", true, "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80",
       "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"},
      {"overlong slash, two bytes", "\xC0\xAF", false, r + r, r + r},
      {"overlong slash, three bytes", "\xE0\x80\xAF", false, r + r + r, r + r + r},
      {"overlong slash, four bytes", "\xF0\x80\x80\xAF", false, r + r + r + r, r + r + r + r},
      {"overlong U+07FF", "\xE0\x9F\xBF", false, r + r + r, r + r + r},
      {"a high surrogate", "\xED\xA0\x80", false, r + r + r, r + r + r},
      {"a low surrogate", "\xED\xBF\xBF", false, r + r + r, r + r + r},
      {"a surrogate pair", "\xED\xA0\xBD\xED\xB2\xA9", false, r + r + r + r + r + r,
       r + r + r + r + r + r},
      {"U+110000", "\xF4\x90\x80\x80", false, r + r + r + r, r + r + r + r},
      {"a lead byte past F4", "\xF5\x80\x80\x80", false, r + r + r + r, r + r + r + r},
      {"FE and FF", "\xFE\xFF", false, r + r, r + r},
      {"a lone continuation byte", "a\x80z", false, "a" + r + "z", "a" + r + "z"},
      {"cut after two of three bytes", "a\xE2\x82", false, "a" + r, "a" + r + r},
      {"cut after three of four bytes", "\xF0\x9F\x98", false, r, r + r + r},
      {"cut, then more text", "\xF0\x9F\x98z\xE2\x82\xAC", false, r + "z\xE2\x82\xAC",
       r + r + r + "z\xE2\x82\xAC"},
      {"broken at the third byte", "\xE2\x82z", false, r + "z", r + r + "z"},
      {"Unicode's example of maximal subparts",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
       "a" + r + r + r + "b" + r + "c" + r + r + "d",
       "a" + r + r + r + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::valid(c.text), c.valid) << c.what;
    EXPECT_EQ(utf8::replace_invalid(c.text), c.per_subpart) << c.what;
    EXPECT_EQ(utf8::replace_invalid(c.text, replace_e::byte), c.per_byte) << c.what;
    // What replacing gives is UTF-8, and valid text is left as it is.
    EXPECT_TRUE(utf8::valid(utf8::replace_invalid(c.text))) << c.what;
  }
}

TEST(Utf8, DecodedCodePointsAndTheirEncoding) {
  struct case_t {
    std::string text;
    char32_t code_point;
  };
  const case_t cases[] = {{"A", 0x41},
                          {"\xC3\xA9", 0xE9},
                          {"\xE2\x82\xAC", 0x20AC},
                          {"\xEF\xBF\xBD", 0xFFFD},
                          {"\xF0\x9F\x98\x80", 0x1F600},
                          {"\xF4\x8F\xBF\xBF", 0x10FFFF}};
  for (const auto& c : cases) {
    const auto d = utf8::decode(c.text + "tail");
    EXPECT_TRUE(d.valid) << c.text;
    EXPECT_EQ(d.code_point, c.code_point) << c.text;
    EXPECT_EQ(d.length, c.text.size()) << c.text;
    std::string encoded;
    utf8::append(encoded, c.code_point);
    EXPECT_EQ(encoded, c.text);
  }
  static_assert(utf8::decode("\xE2\x82\xAC").code_point == 0x20AC);
  static_assert(!utf8::valid("\xC0\x80"));
}

// By value: the bits of an announced length, then its checks.
struct reference_t {
  bool valid;
  char32_t code_point;
};
reference_t by_value(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  const std::size_t n = b0 < 0x80         ? 1
                        : (b0 >> 5) == 6  ? 2
                        : (b0 >> 4) == 14 ? 3
                        : (b0 >> 3) == 30 ? 4
                                          : 0;
  if (n == 0 || s.size() < n) {
    return {false, 0};
  }
  std::uint32_t v = n == 1 ? b0 : b0 & (0xFFu >> (n + 1));
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) {
      return {false, 0};
    }
    v = v << 6 | (b & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    return {false, 0};
  }
  return {true, static_cast<char32_t>(v)};
}

// Whether the bytes begin some well-formed sequence: complete them with the smallest and the
// largest continuation bytes, the ends of every range a well-formed sequence allows.
bool begins_one(std::string_view s) {
  for (const char fill : {'\x80', '\xBF'}) {
    std::string whole(s);
    while (whole.size() < 4) {
      whole += fill;
      if (by_value(whole).valid) {
        return true;
      }
    }
    if (by_value(whole).valid) {
      return true;
    }
  }
  return false;
}

TEST(Utf8, EveryLeadByteWithContinuationBytesAtTheirEdgesReadsAsByValue) {
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                 0xA0, 0xBF, 0xC0, 0xC2, 0xF4, 0xFF};
  for (int lead = 0; lead < 256; ++lead) {
    for (const auto b1 : edges) {
      for (const auto b2 : edges) {
        for (const auto b3 : edges) {
          const char bytes[] = {static_cast<char>(lead), static_cast<char>(b1),
                                static_cast<char>(b2), static_cast<char>(b3)};
          // Every length, so that the cut forms are read too.
          for (std::size_t size = 1; size <= 4; ++size) {
            const std::string_view s{bytes, size};
            const auto d = utf8::decode(s);
            const auto want = by_value(s);
            ASSERT_EQ(d.valid, want.valid)
                << lead << " " << +b1 << " " << +b2 << " " << +b3 << " " << size;
            if (d.valid) {
              ASSERT_EQ(d.code_point, want.code_point);
              std::string encoded;
              utf8::append(encoded, d.code_point);
              ASSERT_EQ(std::string_view{encoded}, s.substr(0, d.length));
            } else {
              std::size_t subpart = 1;
              while (subpart < s.size() && begins_one(s.substr(0, subpart + 1))) {
                ++subpart;
              }
              ASSERT_EQ(d.length, subpart)
                  << lead << " " << +b1 << " " << +b2 << " " << +b3 << " " << size;
              ASSERT_EQ(d.code_point, utf8::replacement);
            }
          }
        }
      }
    }
  }
}

} // namespace
