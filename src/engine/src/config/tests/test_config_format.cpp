// The configuration text format: option lines, lists, comments, rewriting one option, and
// the conversion of values to ints, bools and lists.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/tests/test_config_support.h"

namespace {

std::optional<std::pair<std::string, std::string>> one_option(std::string_view text) {
  return config::parse_option(text.data(), text.data() + text.size()).option;
}

struct option_case_t {
  const char* text;
  std::optional<std::pair<std::string, std::string>> expected;
};

TEST(ConfigFormat, OneOptionLine) {
  using opt = std::pair<std::string, std::string>;
  const option_case_t cases[] = {
      {"port = 47990", opt{"port", "47990"}},
      {"port=47990", opt{"port", "47990"}},
      {"   port = 47990", opt{"port", "47990"}},
      {"\tport\t=\t47990", opt{"port", "47990"}},
      {"\r\n\n  port   =47990\n", opt{"port", "47990"}},
      // Blanks around the value and before a trailing comment are layout, not value.
      {"port = 47990 # base", opt{"port", "47990"}},
      {"port = 47990\t\t", opt{"port", "47990"}},
      {"port = 47990   \r\nnext = 1", opt{"port", "47990"}},
      {"my name = x", opt{"my name", "x"}},
      {"a = b = c", opt{"a", "b = c"}},
      {"name = [1, 2]", opt{"name", "[1, 2]"}},
      {"name = [a, [b, c]] tail", opt{"name", "[a, [b, c]]"}},
      // No option: no "=", nothing after it, nothing but a comment, or no name.
      {"port", std::nullopt},
      {"port =", std::nullopt},
      {"port =    ", std::nullopt},
      {"key = # comment", std::nullopt},
      {"# port = 47990", std::nullopt},
      {"= 47990", std::nullopt},
      {"", std::nullopt},
      {"  \n\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(one_option(c.text), c.expected) << c.text;
  }
}

TEST(ConfigFormat, ListValuesSpanLinesAndLoseComments) {
  auto vars = config::parse_config("audio_exclude_apps = [a.exe,\n  b.exe]  # trailing comment\n"
                                   "other = [x, # first\n y # second\n]\n"
                                   "after = 1\n");
  ASSERT_EQ(vars.size(), 3u);
  EXPECT_EQ(vars["audio_exclude_apps"], "[a.exe,\n  b.exe]");
  EXPECT_EQ(vars["after"], "1");

  std::vector<std::string> apps;
  config::list_string_f(vars, "audio_exclude_apps", apps);
  EXPECT_EQ(apps, (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_FALSE(vars.contains(std::string_view{"audio_exclude_apps"}));

  // The comments inside the list leave no blanks or line ends behind an item.
  std::vector<std::string> other;
  config::list_string_f(vars, "other", other);
  EXPECT_EQ(other, (std::vector<std::string>{"x", "y"}));
}

TEST(ConfigFormat, UnclosedListRunsToTheEndAndBracketAtTheEndIsDropped) {
  auto vars = config::parse_config("a = 1\nlist = [x,\ny = 2\n");
  EXPECT_EQ(vars["a"], "1");
  EXPECT_EQ(vars["list"], "[x,\ny = 2");
  EXPECT_FALSE(vars.contains(std::string_view{"y"}));

  config_test::log_capture_t log;
  auto dropped = config::parse_config("a = 1\nlist = [");
  EXPECT_EQ(dropped.size(), 1u);
  EXPECT_EQ(log.count(warning.severity, "config: Missing ']' in config option: list"), 1);
}

TEST(ConfigFormat, FirstOccurrenceInTheFileWinsAndCrlfWorks) {
  // A lone CR ends its line without taking the next line's first character.
  auto vars = config::parse_config("port = 1\r\nport = 2\r\nqp = 3\rfps = 4");
  EXPECT_EQ(vars["port"], "1");
  EXPECT_EQ(vars["qp"], "3");
  EXPECT_EQ(vars["fps"], "4");
  EXPECT_TRUE(config::parse_config("").empty());
}

TEST(ConfigFormat, CommentsAreRemovedLineEndsStay) {
  std::string text = "a # one\nb\r\n# two\nc";
  EXPECT_EQ(config::to_string(text.data(), text.data() + text.size()), "a \nb\r\n\nc");
}

struct rewrite_case_t {
  const char* text;
  const char* name;
  const char* value;
  const char* expected;
};

TEST(ConfigFormat, SetConfigOptionRewritesOneOption) {
  const rewrite_case_t cases[] = {
      {"", "port", "1", "port = 1\n"},
      {"qp = 2\n", "port", "1", "qp = 2\nport = 1\n"},
      // A last line without a line end gets one before the new option.
      {"qp = 2", "port", "1", "qp = 2\nport = 1\n"},
      // The first line of the name is replaced, later ones are dropped.
      {"port = 5\nqp = 2\n  port=6\n", "port", "1", "port = 1\nqp = 2\n"},
      // A CRLF line keeps its CR; a line without a line end stays without one.
      {"port = 5\r\nqp = 2\r\n", "port", "1", "port = 1\r\nqp = 2\r\n"},
      {"qp = 2\nport = 5", "port", "1", "qp = 2\nport = 1"},
      // Comments, blank lines and names that only start with the name stay.
      {"# port = 5\n\nport_x = 3\nport\n", "port", "1",
       "# port = 5\n\nport_x = 3\nport\nport = 1\n"},
      {"\tport \t= 5 # old\n", "port", "47990", "port = 47990\n"},
      // An empty value is written as is; reading it back leaves the default.
      {"share_default_source = abc\n", "share_default_source", "", "share_default_source = \n"},
      // A closed list may be written.
      {"", "apps", "[a, [b]]", "apps = [a, [b]]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config::set_config_option(c.text, c.name, c.value), std::string{c.expected})
        << c.text << " / " << c.name;
  }
}

TEST(ConfigFormat, SetConfigOptionRefusesWhatWouldChangeOtherOptions) {
  const std::pair<const char*, const char*> refused[] = {
      {"share_default_source", "x\nport = 1"},
      {"share_default_source", "x\rport = 1"},
      {"share_default_source", "[unclosed"},
      {"share_default_source", " [a, [b]"},
      {"port\nqp", "1"},
      {"port = 2 #", "1"},
      {"", "1"},
      {" port", "1"},
  };
  for (const auto& [name, value] : refused) {
    EXPECT_EQ(config::set_config_option("qp = 2\n", name, value), std::nullopt) << name;
  }
  // Text that only looks like a list is fine when it closes.
  EXPECT_TRUE(config::set_config_option("", "x", "a [b"));
}

// What the engine writes is what it reads back, a "#" included: a password or a name holding
// one kept only the text before it once the file was read again.
TEST(ConfigFormat, WrittenValuesReadBackWhole) {
  const char* const values[] = {
      "pa#ss",  "#lead",    "tail#",   "##",          "a # b",  "[a#1, b]",
      "back\\#slash", "x\\",  "a\\b",  "\\\\#", "plain",
  };
  for (const char* value : values) {
    auto text = config::set_config_option("qp = 2 # keep\n", "name", value);
    ASSERT_TRUE(text) << value;
    auto vars = config::parse_config(*text);
    EXPECT_EQ(vars["name"], value) << *text;
    EXPECT_EQ(vars["qp"], "2") << *text;
    // Rewritten once more, a later read still gives it whole.
    auto again = config::set_config_option(*text, "qp", "3");
    ASSERT_TRUE(again);
    EXPECT_EQ(config::parse_config(*again)["name"], value) << *again;
  }
  // A file written by hand keeps its comments, and a backslash that escapes nothing stays.
  EXPECT_EQ(one_option("name = a\\b # note"), (std::pair<std::string, std::string>{"name", "a\\b"}));
  EXPECT_EQ(one_option("name = a\\#b # note"), (std::pair<std::string, std::string>{"name", "a#b"}));
}

TEST(ConfigFormat, IntegerText) {
  const std::pair<const char*, int> cases[] = {
      {"0x1F", 31},
      {"0xff", 255},
      {"\"42\"", 42},
      {"-5", -5},
      {"47990", 47990},
      {"", 0},
      {"-", 0},
      // The text is not checked: a blank after the digits counts as -16 in the last place.
      {"47990 ", 479884},
      // Arithmetic wraps at 32 bits.
      {"4294967297", 1},
      {"0x123456789", 0x23456789},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(config::parse_config_integer(text), expected) << text;
  }
}

TEST(ConfigFormat, BoolWords) {
  for (const char* yes : {"Enabled", "TRUE", "1", "10", "x1", "on", "yes", "enable"}) {
    EXPECT_TRUE(config::to_bool(yes)) << yes;
  }
  for (const char* no : {"0", "off", "no", "false", "", "disabled", "t r u e"}) {
    EXPECT_FALSE(config::to_bool(no)) << no;
  }
}

TEST(ConfigFormat, ListReaders) {
  struct list_case_t {
    const char* value;
    std::vector<std::string> expected;
  };
  const list_case_t lists[] = {
      {"[a, b ,c]", {"a", "b", "c"}},
      {"a,b", {"a", "b"}},
      {"[]", {}},
      {"[ \n ]", {}},
      {"[a, [b, c], d]", {"a", "[b, c]", "d"}},
      {"[a] ignored", {"a"}},
      {"[a,,b]", {"a", "", "b"}},
      {"[a,]", {"a"}},
  };
  for (const auto& c : lists) {
    config::option_map_t vars{{"list", c.value}};
    std::vector<std::string> out{"old"};
    config::list_string_f(vars, "list", out);
    EXPECT_EQ(out, c.expected) << c.value;
  }

  // The comma list of the origins: no brackets, every piece trimmed, empty pieces skipped.
  config::option_map_t vars{{"origins", " https://a ,, [https://b] ,"}};
  std::vector<std::string> origins{"old"};
  config::string_list_f(vars, "origins", origins);
  EXPECT_EQ(origins, (std::vector<std::string>{"https://a", "[https://b]"}));

  // An int list replaces its target only when it holds items.
  config::option_map_t ints{{"a", "[0x10, 16, \"3\"]"}, {"b", "[]"}};
  std::vector<int> a{9}, b{9};
  config::list_int_f(ints, "a", a);
  config::list_int_f(ints, "b", b);
  EXPECT_EQ(a, (std::vector<int>{16, 16, 3}));
  EXPECT_EQ(b, (std::vector<int>{9}));
}

TEST(ConfigFormat, ReadersTakeTheirEntryAndLeaveAbsentOnes) {
  config::option_map_t vars{{"s", "text "}, {"n", "12"}, {"d", "59.94fps"}, {"bad", "abc"}};
  std::string s = "old", missing = "kept";
  int n = 0;
  double d = 1, bad = 2;
  config::string_f(vars, "s", s);
  config::string_f(vars, "absent", missing);
  config::int_f(vars, "n", n);
  config::double_f(vars, "d", d);
  config::double_f(vars, "bad", bad);
  EXPECT_EQ(s, "text ");
  EXPECT_EQ(missing, "kept");
  EXPECT_EQ(n, 12);
  EXPECT_DOUBLE_EQ(d, 59.94);
  EXPECT_DOUBLE_EQ(bad, 2);
  EXPECT_TRUE(vars.empty());
}

} // namespace
