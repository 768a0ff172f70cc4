// The funnel endpoint over canned status JSON of the tailnet tool.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "net/webrtc_transport_funnel.h"

namespace {

using namespace webrtc_transport;
using nlohmann::json;

constexpr std::uint16_t viewer_port = 47991;

// A status as the tool writes it, cut to the fields that matter and a few that do not.
json status_with(const json& allow, const json& web) {
  json status = {{"TCP", {{"443", {{"HTTPS", true}}}}}, {"AllowFunnel", allow}};
  if (!web.is_null()) {
    status["Web"] = web;
  }
  return status;
}

json site(const json& handlers) {
  return {{"Handlers", handlers}};
}

json proxy_to(const std::string& url) {
  return {{"Proxy", url}};
}

TEST(webrtc_transport_funnel, endpoints_from_status) {
  const std::string host = "fen-desk.crane-lake.example";
  const std::string key = host + ":443";
  struct case_t {
    const char* name;
    json status;
    std::optional<std::string> host;
    std::uint16_t port = 0;
  };
  const std::vector<case_t> cases{
      {"root forwarded to the viewer port",
       status_with({{key, true}},
                   {{key, site({{"/", proxy_to("https+insecure://localhost:47991")}})}}),
       host, 443},
      {"loopback address and a path after the port",
       status_with({{host + ":8443", true}},
                   {{host + ":8443", site({{"/", proxy_to("http://127.0.0.1:47991/")}})}}),
       host, 8443},
      {"another local port",
       status_with({{key, true}}, {{key, site({{"/", proxy_to("http://127.0.0.1:8080")}})}}),
       std::nullopt},
      {"a port that only starts like the viewer port",
       status_with({{key, true}}, {{key, site({{"/", proxy_to("http://127.0.0.1:479910")}})}}),
       std::nullopt},
      {"only a sub-path forwarded",
       status_with({{key, true}}, {{key, site({{"/app", proxy_to("http://127.0.0.1:47991")}})}}),
       std::nullopt},
      {"forwarded to another machine",
       status_with({{key, true}}, {{key, site({{"/", proxy_to("http://10.0.0.8:47991")}})}}),
       std::nullopt},
      {"handler without a proxy",
       status_with({{key, true}}, {{key, site({{"/", {{"Path", "/srv"}}}})}}), std::nullopt},
      {"funnel switched off",
       status_with({{key, false}}, {{key, site({{"/", proxy_to("http://127.0.0.1:47991")}})}}),
       std::nullopt},
      {"funnel flag not a boolean",
       status_with({{key, "true"}}, {{key, site({{"/", proxy_to("http://127.0.0.1:47991")}})}}),
       std::nullopt},
      {"no web section", status_with({{key, true}}, nullptr), std::nullopt},
      {"web section for another address",
       status_with({{key, true}},
                   {{host + ":8443", site({{"/", proxy_to("http://127.0.0.1:47991")}})}}),
       std::nullopt},
      {"handlers not an object", status_with({{key, true}}, {{key, {{"Handlers", json::array()}}}}),
       std::nullopt},
      {"no allowed funnel",
       {{"Web", {{key, site({{"/", proxy_to("http://127.0.0.1:47991")}})}}}},
       std::nullopt},
      {"allowed funnel not an object", {{"AllowFunnel", json::array({key})}}, std::nullopt},
      {"status not an object", json::array(), std::nullopt},
      {"status null", json{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = funnel_endpoint(c.status, viewer_port);
    ASSERT_EQ(got.has_value(), c.host.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->host, *c.host) << c.name;
      EXPECT_EQ(got->port, c.port) << c.name;
    }
  }
}

TEST(webrtc_transport_funnel, bad_public_ports_are_skipped_and_key_order_decides) {
  const auto root = site({{"/", proxy_to("http://localhost:47991")}});
  // Keys are visited in order: "a…" first, but its port is not a number.
  const json status = {
      {"AllowFunnel",
       {{"a-host.example:44x", true},
        {"b-host.example:65536", true},
        {"c-host.example:", true},
        {"d-host.example", true},
        {"e-host.example:10000", true},
        {"f-host.example:443", true}}},
      {"Web",
       {{"a-host.example:44x", root},
        {"b-host.example:65536", root},
        {"c-host.example:", root},
        {"d-host.example", root},
        {"e-host.example:10000", root},
        {"f-host.example:443", root}}},
  };
  const auto got = funnel_endpoint(status, viewer_port);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->host, "e-host.example");
  EXPECT_EQ(got->port, 10000);

  // An IPv6-looking key keeps everything before its last ':' as the host.
  const json v6 = {{"AllowFunnel", {{"[fd7a::1]:443", true}}}, {"Web", {{"[fd7a::1]:443", root}}}};
  const auto bracketed = funnel_endpoint(v6, viewer_port);
  ASSERT_TRUE(bracketed);
  EXPECT_EQ(bracketed->host, "[fd7a::1]");
  EXPECT_EQ(bracketed->port, 443);
}

} // namespace
