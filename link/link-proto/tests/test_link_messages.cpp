// The handshake messages: the client's hello as written byte for byte, the server's hello and
// verdict as read, and reading errors that carry the reader's text and position.
#include "link_proto/messages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace link_proto;

constexpr std::string_view key_text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr std::string_view signature_text =
    "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl9gYWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1-fw";

client_hello_t hello_of(hello_kind_e kind, std::uint32_t version, std::string code, std::string client)
{
  client_hello_t hello;
  hello.kind = kind;
  hello.version = version;
  hello.code = std::move(code);
  std::iota(hello.public_key.begin(), hello.public_key.end(), std::uint8_t{0});
  std::iota(hello.signature.begin(), hello.signature.end(), std::uint8_t{64});
  hello.client = std::move(client);
  return hello;
}

struct hello_case_t {
  const char* name;
  client_hello_t hello;
  std::string expected;
};

TEST(link_messages, client_hello_is_written_compact_in_table_order)
{
  const std::string keys = std::string(",\"public_key\":\"") + std::string(key_text) + "\",\"signature\":\"" +
                           std::string(signature_text) + "\"";
  const std::vector<hello_case_t> cases = {
      {"auth", hello_of(hello_kind_e::auth, 1, "", "tallowfen-link-client/0.2.8 (macos)"),
       "{\"type\":\"auth\",\"version\":1" + keys + ",\"client\":\"tallowfen-link-client/0.2.8 (macos)\"}"},
      // An auth hello never carries a code, whatever the value holds.
      {"auth ignores a code", hello_of(hello_kind_e::auth, 1, "K7Q2-9XZD", "c"),
       "{\"type\":\"auth\",\"version\":1" + keys + ",\"client\":\"c\"}"},
      {"enroll", hello_of(hello_kind_e::enroll, 1, "K7Q2-9XZD", "c"),
       "{\"type\":\"enroll\",\"version\":1,\"code\":\"K7Q2-9XZD\"" + keys + ",\"client\":\"c\"}"},
      {"enroll with an empty code", hello_of(hello_kind_e::enroll, 1, "", "c"),
       "{\"type\":\"enroll\",\"version\":1,\"code\":\"\"" + keys + ",\"client\":\"c\"}"},
      {"largest version", hello_of(hello_kind_e::auth, 4294967295u, "", "c"),
       "{\"type\":\"auth\",\"version\":4294967295" + keys + ",\"client\":\"c\"}"},
      {"version zero", hello_of(hello_kind_e::auth, 0, "", "c"),
       "{\"type\":\"auth\",\"version\":0" + keys + ",\"client\":\"c\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_client_hello(c.hello), c.expected) << c.name;
  }
}

TEST(link_messages, hellos_have_five_or_six_members_with_code_third)
{
  const auto auth = nlohmann::ordered_json::parse(write_client_hello(hello_of(hello_kind_e::auth, 1, "x", "c")));
  const auto enroll = nlohmann::ordered_json::parse(write_client_hello(hello_of(hello_kind_e::enroll, 1, "x", "c")));
  std::vector<std::string> auth_names, enroll_names;
  for (const auto& [name, value] : auth.items()) {
    auth_names.push_back(name);
  }
  for (const auto& [name, value] : enroll.items()) {
    enroll_names.push_back(name);
  }
  EXPECT_EQ(auth_names, (std::vector<std::string>{"type", "version", "public_key", "signature", "client"}));
  EXPECT_EQ(enroll_names, (std::vector<std::string>{"type", "version", "code", "public_key", "signature", "client"}));
  EXPECT_EQ(auth["public_key"].get<std::string>().size(), 43u);
  EXPECT_EQ(auth["signature"].get<std::string>().size(), 86u);
}

TEST(link_messages, texts_are_escaped_by_the_protocol_rules)
{
  struct escape_case_t {
    std::string raw;
    std::string written;
  };
  const std::vector<escape_case_t> cases = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\x00\x01\x0b\x1f", 4), "\\u0000\\u0001\\u000b\\u001f"},
      {"a/b\x7f", "a/b\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
  };
  for (const auto& c : cases) {
    const std::string text = write_client_hello(hello_of(hello_kind_e::enroll, 1, c.raw, c.raw));
    EXPECT_NE(text.find(",\"code\":\"" + c.written + "\","), std::string::npos) << text;
    EXPECT_NE(text.find(",\"client\":\"" + c.written + "\"}"), std::string::npos) << text;
    // What is written reads back as the same text.
    EXPECT_EQ(nlohmann::json::parse(text)["client"].get<std::string>(), c.raw);
  }
}

struct challenge_case_t {
  const char* text;
  std::optional<challenge_t> read; // nothing: unreadable, with `error`
  std::string error = {};
};

TEST(link_messages, server_hello_reading)
{
  const std::vector<challenge_case_t> cases = {
      {R"({"type":"challenge","version":1,"nonce":"n"})", challenge_t{1, std::nullopt, "n"}},
      {R"({"type":"challenge","version":3,"min_version":1,"nonce":"n"})", challenge_t{3, 1, "n"}},
      {R"({"type":"challenge","version":3,"min_version":null,"nonce":"n"})", challenge_t{3, std::nullopt, "n"}},
      {R"({"type":"challenge","version":4294967295,"nonce":"n"})", challenge_t{4294967295u, std::nullopt, "n"}},
      {" {\n \"nonce\" : \"n\" ,\t\"version\":0 , \"type\" : \"challenge\" }\r\n ", challenge_t{0, std::nullopt, "n"}},
      // Unknown members are skipped, however often and however nested.
      {R"({"x":{"a":[1,{"b":null}]},"type":"challenge","x":2,"version":1,"nonce":"n","x":"y"})",
       challenge_t{1, std::nullopt, "n"}},
      {R"({"type":"challenge","version":1,"min_version":2.0,"nonce":"n"})", std::nullopt,
       R"(member "min_version": expected an integer from 0 to 4294967295, found 2.0 at line 1 column 49)"},
      {R"({"type":"challenge","version":-1,"nonce":"n"})", std::nullopt,
       R"(member "version": expected an integer from 0 to 4294967295, found -1 at line 1 column 32)"},
      {R"({"type":"challenge","version":4294967296,"nonce":"n"})", std::nullopt,
       R"(member "version": expected an integer from 0 to 4294967295, found 4294967296 at line 1 column 40)"},
      {R"({"type":"challenge","version":1e0,"nonce":"n"})", std::nullopt,
       R"(member "version": expected an integer from 0 to 4294967295, found 1e0 at line 1 column 33)"},
      {R"({"type":"challenge","version":-0,"nonce":"n"})", std::nullopt,
       R"(member "version": expected an integer from 0 to 4294967295, found 0 at line 1 column 32)"},
      {R"({"type":"challenge","version":"1","nonce":"n"})", std::nullopt,
       R"(member "version": expected an integer from 0 to 4294967295, found a string at line 1 column 33)"},
      {R"({"type":"challenge","version":1})", std::nullopt, R"(missing member "nonce" at line 1 column 32)"},
      {R"({"type":"challenge","version":1,"nonce":null})", std::nullopt,
       R"(member "nonce": expected a string, found null at line 1 column 44)"},
      {R"({"version":1,"nonce":"n"})", std::nullopt, R"(missing member "type" at line 1 column 25)"},
      {R"({"type":"welcome","version":1,"nonce":"n"})", std::nullopt,
       R"(member "type": unknown value "welcome", expected "challenge" at line 1 column 17)"},
      {R"({"type":"challenge","version":1,"version":1,"nonce":"n"})", std::nullopt,
       R"(duplicate member "version" at line 1 column 41)"},
      {R"({"type":"challenge","version":1,"nonce":"n","type":"challenge"})", std::nullopt,
       R"(duplicate member "type" at line 1 column 50)"},
      {R"({"type":"challenge","version":1,"nonce":"n"} {})", std::nullopt,
       "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 46"},
      {R"({"type":"challenge","x":[1,},"version":1,"nonce":"n"})", std::nullopt,
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 28"},
      {R"(["challenge",1,"n"])", std::nullopt, "expected a JSON object, found an array at line 1 column 19"},
      {"", std::nullopt,
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column "
       "1"},
  };
  for (const auto& c : cases) {
    const auto result = read_server_hello(c.text);
    if (c.read) {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().text;
      EXPECT_EQ(std::get<challenge_t>(result.get()), *c.read) << c.text;
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error().text, c.error) << c.text;
    }
  }
}

struct verdict_case_t {
  const char* text;
  std::optional<server_verdict_t> read;
  std::string error = {};
};

TEST(link_messages, server_verdict_reading)
{
  const std::vector<verdict_case_t> cases = {
      {R"({"type":"welcome","host":"h-1","label":"Den","public_url":"https://h-1.example.test","cloud_key":"k"})",
       welcome_t{"h-1", "Den", "https://h-1.example.test", "k"}},
      {R"({"type":"welcome","host":"h","label":"l","public_url":"u"})", welcome_t{"h", "l", "u", ""}},
      {R"({"host":"h","label":"l","public_url":"u","extra":{"label":1},"type":"welcome"})",
       welcome_t{"h", "l", "u", ""}},
      // Members of the other variant are unknown here, so they are skipped, repeats included.
      {R"({"type":"welcome","host":"h","label":"l","public_url":"u","reason":7,"reason":7})",
       welcome_t{"h", "l", "u", ""}},
      {R"({"type":"rejected","reason":"rate_limited","message":"slow down"})",
       rejected_t{reject_reason_e::rate_limited, "slow down"}},
      {R"({"message":"two\nlines","type":"rejected","host":null,"host":1,"reason":"malformed"})",
       rejected_t{reject_reason_e::malformed, "two\nlines"}},
      {R"({"type":"welcome","host":"h","label":"l","public_url":"u","cloud_key":null})", std::nullopt,
       R"(member "cloud_key": expected a string, found null at line 1 column 74)"},
      {R"({"type":"welcome","host":"h","public_url":"u"})", std::nullopt,
       R"(missing member "label" at line 1 column 46)"},
      {R"({"type":"welcome","host":"h","label":"l","label":"l","public_url":"u"})", std::nullopt,
       R"(duplicate member "label" at line 1 column 48)"},
      {R"({"host":"h","host":"h","label":"l","public_url":"u","type":"welcome"})", std::nullopt,
       R"(duplicate member "host" at line 1 column 18)"},
      {R"({"type":"challenge","host":"h","label":"l","public_url":"u"})", std::nullopt,
       R"(member "type": unknown value "challenge", expected one of "welcome", "rejected" at line 1 column 19)"},
      {R"({"type":"challenge","version":1,"nonce":"n"})", std::nullopt,
       R"(member "type": unknown value "challenge", expected one of "welcome", "rejected" at line 1 column 19)"},
      {R"({"type":"rejected","reason":"too_busy","message":"m"})", std::nullopt,
       R"(member "reason": unknown value "too_busy", expected one of "unknown_key", "invalid_code", "bad_signature", "unsupported_version", "rate_limited", "malformed" at line 1 column 38)"},
      {R"({"type":"rejected","reason":"rate_limited"})", std::nullopt,
       R"(missing member "message" at line 1 column 43)"},
      {R"({"type":"welcome","host":"h","label":"l","public_url":"u"}{"type":"welcome","host":"h","label":"l","public_url":"u"})",
       std::nullopt, "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 59"},
      {R"({"type":"WELCOME","host":"h","label":"l","public_url":"u"})", std::nullopt,
       R"(member "type": unknown value "WELCOME", expected one of "welcome", "rejected" at line 1 column 17)"},
      {R"({"type":1})", std::nullopt, R"(member "type": expected a string, found 1 at line 1 column 9)"},
      {R"({"type":"rejected","reason":"malformed","message":"m","type":"welcome"})", std::nullopt,
       R"(duplicate member "type" at line 1 column 60)"},
  };
  for (const auto& c : cases) {
    const auto result = read_server_verdict(c.text);
    if (c.read) {
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().text;
      EXPECT_EQ(result.get(), *c.read) << c.text;
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error().text, c.error) << c.text;
    }
  }
}

TEST(link_messages, reject_reasons_convert_both_ways)
{
  const std::vector<std::pair<reject_reason_e, std::string_view>> table = {
      {reject_reason_e::unknown_key, "unknown_key"},     {reject_reason_e::invalid_code, "invalid_code"},
      {reject_reason_e::bad_signature, "bad_signature"}, {reject_reason_e::unsupported_version, "unsupported_version"},
      {reject_reason_e::rate_limited, "rate_limited"},   {reject_reason_e::malformed, "malformed"},
  };
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto [reason, code] = table[i];
    EXPECT_EQ(static_cast<std::size_t>(reason), i);
    EXPECT_EQ(reject_reason_code(reason), code);
    EXPECT_EQ(reject_reason_from_code(code), reason);
    const auto read = read_server_verdict(R"({"type":"rejected","message":"m","reason":")" + std::string(code) + "\"}");
    ASSERT_TRUE(read.ok()) << code;
    EXPECT_EQ(std::get<rejected_t>(read.get()).reason, reason);
  }
  for (const std::string_view other : {"", "Unknown_Key", "unknown_key ", "timeout"}) {
    EXPECT_EQ(reject_reason_from_code(other), std::nullopt) << other;
  }
}

// Positions are counted as the JSON reader counts them: the same line and column it gives in
// its own exceptions, also past line ends.
TEST(link_messages, error_positions_match_the_json_readers_own)
{
  const std::vector<std::string> broken = {
      "{\"type\":\"challenge\",\n\"version\":1,\n  \"nonce\":\"n\"\n  x}",
      "{\n\n\"type\":\"challenge\"\n,\n\"version\":tru}",
      "{\"type\":\"chal\nlenge\"}",
      "\n\n\n",
      "{\"type\":\"challenge\"}\n\n[]",
      "{\"a\":\"\xff\"}",
      "{\"a\":1e999}",
  };
  for (const auto& text : broken) {
    std::string expected;
    try {
      const auto parsed = nlohmann::json::parse(text);
      (void)parsed;
      FAIL() << "parsed: " << text;
    } catch (const nlohmann::json::parse_error& fault) {
      // "[json.exception.parse_error.101] parse error at line 4, column 3: <description>"
      const std::string what = fault.what();
      const auto at = what.find(" at line ");
      const auto comma = what.find(", column ", at);
      const auto colon = what.find(": ", comma);
      expected = what.substr(colon + 2) + " at line " + what.substr(at + 9, comma - at - 9) + " column " +
                 what.substr(comma + 9, colon - comma - 9);
    } catch (const nlohmann::json::exception& fault) {
      // A number out of range carries no position.
      expected = std::string(fault.what()).substr(std::string(fault.what()).find("] ") + 2);
    }
    const auto read = read_server_hello(text);
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().text.substr(0, expected.size()), expected) << text;
  }
  // Faults found by the message reader itself are placed where the reader stood.
  const auto multi_line = read_server_hello("{\n  \"type\": \"challenge\",\n  \"version\": -1,\n  \"nonce\": \"n\"\n}");
  ASSERT_FALSE(multi_line.ok());
  EXPECT_EQ(multi_line.error().text,
            R"(member "version": expected an integer from 0 to 4294967295, found -1 at line 3 column 15)");
}

TEST(link_messages, deep_nesting_in_a_skipped_member_is_read_without_crashing)
{
  const std::size_t depth = 200000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const auto read = read_server_hello(R"({"type":"challenge","x":)" + deep + R"(,"version":1,"nonce":"n"})");
  ASSERT_TRUE(read.ok()) << read.error().text;
  const auto unclosed = read_server_verdict(R"({"type":"welcome","x":)" + std::string(depth, '{'));
  EXPECT_FALSE(unclosed.ok());
}

} // namespace
