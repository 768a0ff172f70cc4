// The rules every cloud reply is read by: a member name given twice anywhere is refused while
// parsing, records come from objects by name or from arrays by position, and the kinds of
// values are checked strictly.

#include "link_proto/cloud_reading.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace {

using link_proto::cloud::decode;
using link_proto::cloud::parse_json;
using link_proto::cloud::record_t;
using nlohmann::json;

TEST(CloudParse, RefusesAMemberGivenTwiceAtAnyDepth) {
  const struct {
    std::string text;
    std::optional<std::string> fault; // the start of the error, or none when it parses
  } cases[] = {
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
      {R"({"a":1,"b":{"c":1,"c":2}})", "duplicate field `c`"},
      {R"([{"x":true},{"y":[{"z":null,"z":null}]}])", "duplicate field `z`"},
      {"{\"a\":1,\n \"a\":2}", "duplicate field `a` at line 2 column 4"},
      // The same name in different objects is no repeat; nor are differing letter cases.
      {R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}],"A":0})", std::nullopt},
      {R"({"a":1} x)", "syntax error"},
      {R"({"a":1)", "syntax error"},
      {"", "syntax error"},
      {"\"\xff\"", "syntax error"},
  };
  for (const auto& c : cases) {
    const auto result = parse_json(c.text);
    if (!c.fault) {
      EXPECT_TRUE(result.ok()) << c.text << ": " << result.error().text;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_TRUE(result.error().text.starts_with(*c.fault)) << c.text << ": " << result.error().text;
  }
}

TEST(CloudParse, KeepsNumbersAndDeepValues) {
  const auto parsed = parse_json(R"({"n":-3,"u":18446744073709551615,"f":1.5,"s":"\u00e9","l":[[],{}]})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  const json& v = parsed.get();
  EXPECT_TRUE(v["n"].is_number_integer() && !v["n"].is_number_unsigned());
  EXPECT_EQ(v["u"].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v["f"].is_number_float());
  EXPECT_EQ(v["s"], "\xc3\xa9");
  EXPECT_EQ(v["l"], json::parse("[[],{}]"));

  // Nesting far deeper than any reply neither overflows the stack nor is refused.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  EXPECT_TRUE(parse_json(deep).ok());
}

// A record of three fields for the tests below.
struct sample_t {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::uint64_t> until;
  static sample_t read(const json& value, std::string_view path) {
    const record_t r(value, path, {"name", "port", "until"});
    return {r.get<std::string>("name"), r.get<std::uint16_t>("port"), r.optional<std::uint64_t>("until")};
  }
  bool operator==(const sample_t&) const = default;
};

TEST(CloudRecord, ObjectsByNameArraysByPosition) {
  const struct {
    std::string text;
    std::optional<sample_t> expected;
    std::string fault = {};
  } cases[] = {
      {R"({"name":"a","port":443,"until":9})", sample_t{"a", 443, 9}},
      {R"({"until":null,"port":65535,"name":"b","other":[1,{"x":2}]})", sample_t{"b", 65535, std::nullopt}},
      {R"({"name":"c","port":1})", sample_t{"c", 1, std::nullopt}},
      {R"(["d",80,7])", sample_t{"d", 80, 7}},
      {R"(["e",80])", sample_t{"e", 80, std::nullopt}},
      {R"(["f",80,null])", sample_t{"f", 80, std::nullopt}},
      {R"(["g"])", std::nullopt, "invalid length 1, missing field `port`"},
      {R"([])", std::nullopt, "invalid length 0, missing field `name`"},
      {R"(["h",80,1,2])", std::nullopt, "invalid length 4, expected at most 3 elements"},
      {R"({"port":1})", std::nullopt, "missing field `name`"},
      {R"({"name":"i","port":1,"name":"j"})", std::nullopt, "duplicate field `name`"},
      {R"({"name":"k","port":65536})", std::nullopt, "expected a number up to 65535, found 65536 at port"},
      {R"({"name":"l","port":-1})", std::nullopt, "expected a non-negative whole number, found -1 at port"},
      {R"({"name":"m","port":1.0})", std::nullopt, "expected a non-negative whole number, found 1.0 at port"},
      {R"({"name":"n","port":1e2})", std::nullopt, "expected a non-negative whole number, found 100.0 at port"},
      {R"({"name":"o","port":"1"})", std::nullopt, "expected a non-negative whole number, found a string at port"},
      {R"({"name":null,"port":1})", std::nullopt, "expected a string, found null at name"},
      {R"({"name":"p","port":1,"until":-5})", std::nullopt, "expected a non-negative whole number, found -5 at until"},
      {R"("q")", std::nullopt, "expected an object or an array, found a string"},
      {R"(null)", std::nullopt, "expected an object or an array, found null"},
  };
  for (const auto& c : cases) {
    const auto result = decode<sample_t>(c.text);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().text;
      EXPECT_EQ(result.get(), *c.expected) << c.text;
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error().text.substr(0, c.fault.size()), c.fault) << c.text << ": " << result.error().text;
    }
  }
}

// Lists of records name the element that failed.
TEST(CloudRecord, ListsNameTheFailingElement) {
  const auto result = decode<std::vector<sample_t>>(R"([{"name":"a","port":1},["b",2],{"name":"c","port":true}])");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "expected a non-negative whole number, found true at [2].port");

  const auto good = decode<std::vector<sample_t>>(R"([{"name":"a","port":1},["b",2]])");
  ASSERT_TRUE(good.ok()) << good.error().text;
  EXPECT_EQ(good.get(), (std::vector<sample_t>{{"a", 1, {}}, {"b", 2, {}}}));
  EXPECT_FALSE(decode<std::vector<sample_t>>(R"({"name":"a","port":1})").ok());
}

TEST(CloudRecord, Enumerations) {
  constexpr std::array<std::string_view, 3> kinds{"lan", "tailscale", "public"};
  const auto read = [&](const json& value, std::string_view path) {
    return record_t(value, path, {"kind"}).one_of("kind", kinds);
  };
  const struct {
    std::string text;
    std::optional<std::size_t> index;
  } cases[] = {
      {R"({"kind":"lan"})", 0},
      {R"({"kind":"public"})", 2},
      {R"(["tailscale"])", 1},
      {R"({"kind":"LAN"})", std::nullopt},
      {R"({"kind":"wan"})", std::nullopt},
      {R"({"kind":0})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = decode<std::size_t>(c.text, read);
    EXPECT_EQ(result.ok() ? std::optional{result.get()} : std::nullopt, c.index) << c.text;
  }
  EXPECT_EQ(decode<std::size_t>(R"({"kind":"wan"})", read).error().text, "unknown variant `wan` at kind");
}

} // namespace
