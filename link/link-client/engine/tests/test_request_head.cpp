#include "answer_head.h"
#include "body_framing.h"
#include "request_head.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/fields.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace link_client::engine {
namespace {

using link_proto::mux::header_list_t;

std::vector<std::pair<std::string, std::string>> fields_of(const engine_request_t& request)
{
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : request.head) {
    out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

TEST(request_head, methods_and_targets)
{
  struct case_t {
    std::string method;
    std::string path;
    std::optional<head_error_e> error;
  };
  const std::vector<case_t> cases = {
      {"GET", "/", std::nullopt},
      {"get", "/view?t=abc", std::nullopt},
      {"PROPFIND", "/dav/", std::nullopt},
      {"OPTIONS", "*", std::nullopt},
      {"GET", "https://host.example:8443/x?y", std::nullopt},
      {"CONNECT", "host.example:443", std::nullopt},
      {"", "/", head_error_e::bad_method},
      {"GE T", "/", head_error_e::bad_method},
      {"GET\r\nX", "/", head_error_e::bad_method},
      {"GET", "", head_error_e::bad_target},
      {"GET", "/a b", head_error_e::bad_target},
      {"GET", "/a\r\nX-Smuggled: 1", head_error_e::bad_target},
      {"GET", "/a#frag", head_error_e::bad_target},
      {"GET", "view", head_error_e::bad_target},
      {"GET", "://nothing", head_error_e::bad_target},
  };
  for (const auto& c : cases) {
    const auto built = build_engine_request(false, c.method, c.path, {});
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<head_error_e>(built)) << c.method << " " << c.path;
      EXPECT_EQ(std::get<head_error_e>(built), *c.error) << c.method << " " << c.path;
    } else {
      ASSERT_TRUE(std::holds_alternative<engine_request_t>(built)) << c.method << " " << c.path;
      const auto& head = std::get<engine_request_t>(built).head;
      EXPECT_EQ(std::string(head.method_string()), c.method);
      EXPECT_EQ(std::string(head.target()), c.path);
      EXPECT_EQ(head.version(), 11);
    }
  }
}

TEST(request_head, invalid_headers_are_dropped_and_repeats_kept_together)
{
  const header_list_t headers = {{"Host", "engine"},        {"Bad Name", "x"},    {"X-Multi", "1"},
                                 {"X-Line", "a\nb"},        {"Accept", "*/*"},    {"X-Multi", "2"},
                                 {"X-Tab", "a\tb"},         {"X-Del", "a\x7f"},   {"X-High", "caf\xc3\xa9"},
                                 {"", "empty name"}};
  const auto built = build_engine_request(false, "GET", "/", headers);
  ASSERT_TRUE(std::holds_alternative<engine_request_t>(built));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "engine"}, {"X-Multi", "1"}, {"X-Multi", "2"}, {"Accept", "*/*"}, {"X-Tab", "a\tb"},
      {"X-High", "caf\xc3\xa9"}};
  EXPECT_EQ(fields_of(std::get<engine_request_t>(built)), expected);
}

TEST(request_head, the_engines_secret_is_added_and_the_link_servers_own_is_dropped)
{
  const header_list_t headers = {{"Host", "engine"},
                                 {"X-Tallowfen-Client-IP", "198.51.100.7"},
                                 {"x-tallowfen-link-secret", "from the link server"},
                                 {"X-Tallowfen-Link-Secret", "another"}};
  const auto with_secret = build_engine_request(false, "GET", "/view", headers, "0123abcd");
  ASSERT_TRUE(std::holds_alternative<engine_request_t>(with_secret));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Host", "engine"}, {"X-Tallowfen-Client-IP", "198.51.100.7"}, {"X-Tallowfen-Link-Secret", "0123abcd"}};
  EXPECT_EQ(fields_of(std::get<engine_request_t>(with_secret)), expected);

  // Without a secret of its own the link client still passes none on.
  const auto without = build_engine_request(false, "GET", "/view", headers);
  ASSERT_TRUE(std::holds_alternative<engine_request_t>(without));
  const std::vector<std::pair<std::string, std::string>> plain = {{"Host", "engine"},
                                                                  {"X-Tallowfen-Client-IP", "198.51.100.7"}};
  EXPECT_EQ(fields_of(std::get<engine_request_t>(without)), plain);
}

TEST(request_head, a_field_too_long_for_the_http_client_fails)
{
  for (const auto& headers : {header_list_t{{"X-Long", std::string(65534, 'l')}},
                              header_list_t{{std::string(65534, 'n'), "v"}}}) {
    const auto built = build_engine_request(false, "GET", "/", headers);
    ASSERT_TRUE(std::holds_alternative<head_error_e>(built));
    EXPECT_EQ(std::get<head_error_e>(built), head_error_e::field_too_long);
  }
  const auto longest = build_engine_request(false, "GET", "/", {{"X-Long", std::string(65533, 'l')}});
  EXPECT_TRUE(std::holds_alternative<engine_request_t>(longest));
}

TEST(request_head, body_framing_rules)
{
  struct case_t {
    std::string name;
    bool upgrade;
    std::string method;
    header_list_t headers;
    std::optional<body_kind_e> body; // std::nullopt: a malformed head
    std::uint64_t length;
    // The framing headers the engine gets.
    std::optional<std::string> content_length;
    std::optional<std::string> transfer_encoding;
  };
  const std::vector<case_t> cases = {
      {"get without length", false, "GET", {}, body_kind_e::none, 0, std::nullopt, std::nullopt},
      {"post without length", false, "POST", {}, body_kind_e::chunked, 0, std::nullopt, "chunked"},
      {"put without length", false, "PUT", {}, body_kind_e::chunked, 0, std::nullopt, "chunked"},
      {"patch without length", false, "PATCH", {}, body_kind_e::chunked, 0, std::nullopt, "chunked"},
      {"lower-case post is no body method", false, "post", {}, body_kind_e::none, 0, std::nullopt, std::nullopt},
      {"length zero", false, "POST", {{"Content-Length", "0"}}, body_kind_e::none, 0, "0", std::nullopt},
      {"get with length five", false, "GET", {{"content-length", "5"}}, body_kind_e::length, 5, "5", std::nullopt},
      {"upgrade with length ten", true, "GET", {{"Content-Length", "10"}}, body_kind_e::none, 0, std::nullopt,
       std::nullopt},
      {"guest chunking replaced", false, "POST", {{"Transfer-Encoding", "gzip, chunked"}}, body_kind_e::chunked, 0,
       std::nullopt, "chunked"},
      {"transfer coding on a get dropped", false, "GET", {{"Transfer-Encoding", "chunked"}}, body_kind_e::none, 0,
       std::nullopt, std::nullopt},
      {"both framing headers", false, "POST", {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
       std::nullopt, 0, std::nullopt, std::nullopt},
      {"repeated length", false, "POST", {{"Content-Length", "5"}, {"content-length", "5"}}, std::nullopt, 0,
       std::nullopt, std::nullopt},
      {"length list", false, "POST", {{"Content-Length", "5, 5"}}, std::nullopt, 0, std::nullopt, std::nullopt},
      {"signed length", false, "POST", {{"Content-Length", "+5"}}, std::nullopt, 0, std::nullopt, std::nullopt},
      {"empty length", false, "POST", {{"Content-Length", ""}}, std::nullopt, 0, std::nullopt, std::nullopt},
      {"length with space", false, "POST", {{"Content-Length", " 5"}}, std::nullopt, 0, std::nullopt, std::nullopt},
      {"length past 64 bits", false, "POST", {{"Content-Length", "18446744073709551616"}}, std::nullopt, 0,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto built = build_engine_request(c.upgrade, c.method, "/up", c.headers);
    if (!c.body) {
      ASSERT_TRUE(std::holds_alternative<head_error_e>(built)) << c.name;
      EXPECT_EQ(std::get<head_error_e>(built), head_error_e::bad_framing) << c.name;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<engine_request_t>(built)) << c.name;
    const auto& request = std::get<engine_request_t>(built);
    EXPECT_EQ(request.body, *c.body) << c.name;
    EXPECT_EQ(request.length, c.length) << c.name;
    std::optional<std::string> length;
    std::optional<std::string> coding;
    std::size_t framing_fields = 0;
    for (const auto& [name, value] : fields_of(request)) {
      if (boost::beast::iequals(name, "content-length")) {
        length = value;
        ++framing_fields;
      } else if (boost::beast::iequals(name, "transfer-encoding")) {
        coding = value;
        ++framing_fields;
      }
    }
    EXPECT_EQ(length, c.content_length) << c.name;
    EXPECT_EQ(coding, c.transfer_encoding) << c.name;
    EXPECT_LE(framing_fields, 1u) << c.name;
  }
}

TEST(request_head, log_path_stops_before_the_query)
{
  EXPECT_EQ(log_path("/view?t=abc"), "/view");
  EXPECT_EQ(log_path("/view"), "/view");
  EXPECT_EQ(log_path("/a?b?c"), "/a");
  EXPECT_EQ(log_path("?x"), "");
}

std::string as_text(const std::optional<std::vector<std::uint8_t>>& bytes)
{
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<broken>");
}

std::span<const std::uint8_t> span_of(const std::string& text)
{
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(body_framing, a_declared_length_takes_exactly_that_many_bytes)
{
  body_framer_t exact(body_kind_e::length, 5);
  EXPECT_EQ(as_text(exact.chunk(span_of("abc"))), "abc");
  EXPECT_EQ(as_text(exact.chunk(span_of("de"))), "de");
  EXPECT_EQ(as_text(exact.end()), "");

  body_framer_t long_body(body_kind_e::length, 5);
  EXPECT_EQ(as_text(long_body.chunk(span_of("abc"))), "abc");
  EXPECT_FALSE(long_body.chunk(span_of("def")).has_value());

  body_framer_t short_body(body_kind_e::length, 5);
  EXPECT_EQ(as_text(short_body.chunk(span_of("abcd"))), "abcd");
  EXPECT_FALSE(short_body.end().has_value());
}

TEST(body_framing, a_chunked_body_is_chunked_here)
{
  body_framer_t framer(body_kind_e::chunked, 0);
  EXPECT_EQ(as_text(framer.chunk(span_of(std::string(26, 'z')))), "1a\r\n" + std::string(26, 'z') + "\r\n");
  EXPECT_EQ(as_text(framer.chunk(span_of(""))), "");
  EXPECT_EQ(as_text(framer.end()), "0\r\n\r\n");
}

TEST(answer_head, hop_by_hop_headers)
{
  struct case_t {
    std::string name;
    unsigned status;
    std::vector<std::pair<std::string, std::string>> answer;
    header_list_t expected;
  };
  const std::vector<case_t> cases = {
      {"connection tokens drop what they name",
       200,
       {{"Content-Type", "text/plain"},
        {"Connection", "close, X-Trace"},
        {"X-Trace", "1"},
        {"Keep-Alive", "timeout=5"},
        {"Transfer-Encoding", "chunked"},
        {"Set-Cookie", "a=1"},
        {"Set-Cookie", "b=2"}},
       {{"content-type", "text/plain"}, {"set-cookie", "a=1"}, {"set-cookie", "b=2"}}},
      {"always dropped",
       200,
       {{"TE", "trailers"},
        {"Trailer", "X-Sum"},
        {"Proxy-Connection", "keep-alive"},
        {"Proxy-Authenticate", "Basic"},
        {"Proxy-Authorization", "Basic eA=="},
        {"Upgrade", "websocket"},
        {"X-Kept", "yes"}},
       {{"x-kept", "yes"}}},
      {"tokens trimmed and lower-cased, in several headers",
       200,
       {{"Connection", " X-One ,x-TWO"}, {"Connection", "x-three"}, {"X-One", "1"}, {"X-Two", "2"},
        {"X-Three", "3"}, {"X-Four", "4"}},
       {{"x-four", "4"}}},
      {"a switch keeps connection and upgrade",
       101,
       {{"Upgrade", "websocket"}, {"Connection", "Upgrade, upgrade"}, {"Sec-WebSocket-Accept", "abc="}},
       {{"upgrade", "websocket"}, {"connection", "Upgrade, upgrade"}, {"sec-websocket-accept", "abc="}}},
  };
  for (const auto& c : cases) {
    boost::beast::http::fields fields;
    for (const auto& [name, value] : c.answer) {
      fields.insert(name, value);
    }
    EXPECT_EQ(answer_headers(static_cast<std::uint16_t>(c.status), fields), c.expected) << c.name;
  }
}

} // namespace
} // namespace link_client::engine
