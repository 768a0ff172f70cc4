#include "core/json_depth.h"

#include <string>

#include <gtest/gtest.h>

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(json_depth, counts_arrays_and_objects_but_not_brackets_in_strings) {
  const struct {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"", 1, true},
      {"42", 0, true},
      {nested(32), 32, true},
      {nested(33), 32, false},
      {R"({"a":{"b":[1,{"c":[]}]}})", 5, true},
      {R"({"a":{"b":[1,{"c":[]}]}})", 4, false},
      {R"(["[[[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[["])", 1, true},                  // an escaped quote does not end the string
      {R"(["\\", [[]]])", 2, false},               // an escaped backslash does
      {std::string(120000, '[') + "1", 32, false}, // unclosed text is judged as far as it goes
      {"]]]]" + nested(2), 2, true},               // stray closers do not make room
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::json_depth_within(c.text, c.limit), c.within) << c.text.substr(0, 40);
  }
}

} // namespace
