// Guest ids and display names, and that every cleaned name can be written as JSON.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "guest/guest_names.h"

namespace {

using namespace guest_session;

TEST(guest_names, guest_ids) {
  struct case_t {
    std::string text;
    bool valid;
  } const cases[] = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789ABCDEF", false},
      {"0123456789abcdef0123456789abcdeF", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {"", false},
      {std::string(31, 'a') + '\0', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_guest_id(c.text), c.valid) << c.text;
  }
}

TEST(guest_names, names_are_cleaned) {
  const std::string two_byte = "\xC3\xA9"; // é
  std::string forty;
  for (int i = 0; i < 20; ++i) {
    forty += two_byte;
  }
  // One ASCII letter first, so the character at bytes 31 and 32 straddles the limit.
  const std::string straddling = "a" + forty;
  struct case_t {
    const char* name;
    std::string input;
    std::optional<std::string> result;
  } const cases[] = {
      {"three spaces", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"only controls", "\t\n\x7F\x01", std::nullopt},
      {"controls dropped and spaces trimmed", "\tabcd \n", "abcd"},
      {"inner controls dropped",
       "ab\x1B"
       "cd\x7F",
       "abcd"},
      {"inner spaces stay", " Ann  Lee ", "Ann  Lee"},
      {"tabs are not spaces to trim, they are dropped", "\t Ann\t ", "Ann"},
      {"two-byte characters cut at 32 bytes", forty, forty.substr(0, 32)},
      {"cut before the character across byte 32", straddling, straddling.substr(0, 31)},
      {"spaces left by the cut are trimmed", std::string(31, 'x') + "  yz", std::string(31, 'x')},
      {"exactly 32 bytes stay", std::string(32, 'q'), std::string(32, 'q')},
      {"a lone continuation byte is replaced", "a\x80z", "a\xEF\xBF\xBDz"},
      {"a truncated sequence is replaced", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"an overlong form is replaced", "\xC0\xAFx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"a surrogate is replaced", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF is replaced", "\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"four-byte characters stay", "\xF0\x9F\x8E\xAE play", "\xF0\x9F\x8E\xAE play"},
      // A name of controls only, the last one reversing what follows it in a list.
      {"controls and a right-to-left override leave nothing", std::string{"\0\a\xE2\x80\xAE", 5},
       std::nullopt},
      {"every embedding, override and isolate is dropped",
       "A\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "B\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "C",
       "ABC"},
      {"marks beside them stay (U+200F, U+2065, U+206A)",
       "a\xE2\x80\x8F"
       "b\xE2\x81\xA5"
       "c\xE2\x81\xAA",
       "a\xE2\x80\x8F"
       "b\xE2\x81\xA5"
       "c\xE2\x81\xAA"},
      {"spaces around a dropped isolate are trimmed", " \xE2\x81\xA8 Ann \xE2\x81\xA9 ", "Ann"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_name(c.input), c.result) << c.name;
  }
}

TEST(guest_names, every_cleaned_name_is_writable_json) {
  // Names of assorted bytes, invalid sequences among them: the JSON writer must never throw.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 0xFF);
  };
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    for (int i = 0; i < 1 + round % 48; ++i) {
      input.push_back(next());
    }
    const auto name = sanitize_name(input);
    if (!name) {
      continue;
    }
    EXPECT_LE(name->size(), 32u);
    EXPECT_NO_THROW(nlohmann::json(*name).dump()) << round;
  }
  EXPECT_EQ(replace_invalid_utf8("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(replace_invalid_utf8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
