// Who gets through the local API: address classes, the desktop app's token, owner
// tickets, the first-run redirect and Basic credentials; then the CSRF check.
#include <gtest/gtest.h>

#include "localapi/tests/confighttp_test_support.h"
#include "testing/log_capture.h"

namespace {

using test::request;

// Tokens may hold "%", "&" and "=", so a query carries them escaped.
std::string escaped(const std::string& text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct auth_case_t {
  const char* name;
  std::string remote;
  http_server::fields_t headers;
  unsigned status; // 0: passes
};

TEST(confighttp_auth, decides_by_address_token_and_credentials) {
  test::api_env_t env;
  const std::string good = test::basic("admin:s3cret:pass");
  const std::vector<auth_case_t> cases{
      {"public address, even with the token",
       "203.0.113.9",
       {{"X-Tallowfen-App-Token", env.token}},
       403},
      {"lan, no credentials", "192.168.1.20", {}, 401},
      {"lan with the app token", "192.168.1.20", {{"X-Tallowfen-App-Token", env.token}}, 401},
      {"loopback with the app token", "127.0.0.1", {{"X-Tallowfen-App-Token", env.token}}, 0},
      {"mapped loopback with the app token",
       "::ffff:127.0.0.1",
       {{"X-Tallowfen-App-Token", env.token}},
       0},
      {"upper-case token",
       "127.0.0.1",
       {{"X-Tallowfen-App-Token", "A" + env.token.substr(1)}},
       401},
      {"good Basic from lan", "192.168.1.20", {{"Authorization", good}}, 0},
      {"user name in other letter case",
       "127.0.0.1",
       {{"authorization", test::basic("ADMIN:s3cret:pass")}},
       0},
      {"wrong password", "127.0.0.1", {{"Authorization", test::basic("admin:s3cret")}}, 401},
      {"empty password", "127.0.0.1", {{"Authorization", test::basic("admin:")}}, 401},
      {"no colon", "127.0.0.1", {{"Authorization", test::basic("admin")}}, 401},
      {"five characters", "127.0.0.1", {{"Authorization", "Basic"}}, 401},
      {"not Base64", "127.0.0.1", {{"Authorization", "Basic ***"}}, 401},
      {"owner ticket that does not verify",
       "127.0.0.1",
       {{"Authorization", "Bearer tfo1.abc.def"}},
       401},
  };
  for (const auto& c : cases) {
    test::call_t call;
    const bool passed =
        confighttp::authenticate(call.response, request("GET", "/api/config", c.remote, c.headers));
    EXPECT_EQ(passed, c.status == 0) << c.name;
    EXPECT_EQ(call.reply->status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_TRUE(call.reply->body.empty()) << c.name;
      EXPECT_TRUE(call.reply->headers.empty()) << c.name;
    }
    if (c.status == 401) {
      EXPECT_EQ(call.reply->body, R"({"error":"Unauthorized","status":false,"status_code":401})");
      EXPECT_EQ(call.reply->header("WWW-Authenticate"),
                R"(Basic realm="Kestrove", charset="UTF-8")");
      EXPECT_EQ(call.reply->header("X-Frame-Options"), "DENY");
      EXPECT_EQ(call.reply->header("Content-Security-Policy"), "frame-ancestors 'none';");
    }
  }
}

TEST(confighttp_auth, logs_rejected_tokens_and_tickets) {
  test::api_env_t env;
  test::log_capture_t log;
  test::call_t a, b, c;
  confighttp::authenticate(
      a.response, request("GET", "/x", "10.0.0.8", {{"X-Tallowfen-App-Token", env.token}}));
  confighttp::authenticate(
      b.response, request("GET", "/x", "10.0.0.8", {{"Authorization", "Bearer tfo1.x.y"}}));
  confighttp::authenticate(
      c.response, request("GET", "/x", "127.0.0.1", {{"Authorization", "Bearer tfo1.x.y"}}));
  EXPECT_TRUE(log.contains("Web UI: [10.0.0.8] -- app token rejected"));
  EXPECT_TRUE(log.contains("Web UI: [10.0.0.8] -- owner ticket from outside this PC rejected"));
  EXPECT_TRUE(log.contains("Web UI: [127.0.0.1] -- owner ticket rejected: "));
  EXPECT_TRUE(log.contains("Web UI: [10.0.0.8] -- not authorized"));
}

TEST(confighttp_auth, without_a_web_user_redirects_to_welcome) {
  test::api_env_t env;
  test::api_env_t::set_user("", "");
  test::call_t call;
  EXPECT_FALSE(confighttp::authenticate(call.response, request("POST", "/api/apps")));
  EXPECT_EQ(call.reply->status, 307u);
  EXPECT_EQ(call.reply->header("Location"), "/welcome");
  EXPECT_TRUE(call.reply->body.empty());
  // The address class still comes first.
  test::call_t remote;
  confighttp::authenticate(remote.response, request("GET", "/", "8.8.8.8"));
  EXPECT_EQ(remote.reply->status, 403u);
}

TEST(confighttp_auth, password_hash_has_the_stored_form) {
  // SHA-256("abc"), digest bytes written from the last to the first.
  EXPECT_EQ(confighttp::password_hash("ab", "c"),
            "AD1500F261FF10B49C7A1796A36103B02322AE5DDE404141EACF018FBF1678BA");
}

// --- CSRF ------------------------------------------------------------------------------

TEST(confighttp_csrf, origin_and_token_rules) {
  test::api_env_t env;
  struct csrf_case_t {
    const char* name;
    http_server::fields_t headers;
    bool passes;
    const char* error;
  };
  const std::vector<csrf_case_t> cases{
      {"desktop app", {{"X-Tallowfen-App-Token", env.token}}, true, ""},
      {"own page with port", {{"Origin", "https://localhost:47990"}}, true, ""},
      {"own page by referer", {{"Referer", "https://127.0.0.1:47990/pin"}}, true, ""},
      {"foreign origin, allowed referer",
       {{"Origin", "https://evil.example"}, {"Referer", "https://[::1]/x"}},
       true,
       ""},
      {"host that begins like an allowed one",
       {{"Origin", "https://localhost.evil.example"}},
       false,
       "Missing CSRF token"},
      {"port that is not listed",
       {{"Origin", "https://localhost:8443"}},
       false,
       "Missing CSRF token"},
      {"other scheme", {{"Origin", "http://localhost"}}, false, "Missing CSRF token"},
      {"neither origin nor referer", {}, false, "Missing CSRF token"},
      {"foreign origin with a token that was never made",
       {{"Origin", "https://evil.example"}, {"X-CSRF-Token", "nope"}},
       false,
       "Invalid CSRF token"},
  };
  for (const auto& c : cases) {
    test::call_t call;
    auto req = request("POST", "/api/apps", "127.0.0.1", c.headers);
    EXPECT_EQ(confighttp::validate_csrf_token(call.response, req, "client-" + std::string{c.name}),
              c.passes)
        << c.name;
    if (!c.passes) {
      EXPECT_EQ(call.reply->status, 400u) << c.name;
      EXPECT_EQ(call.reply->json()["error"], c.error) << c.name;
    }
  }
}

TEST(confighttp_csrf, tokens_are_per_client_and_replaced) {
  test::api_env_t env;
  test::log_capture_t log;
  const http_server::fields_t foreign{{"Origin", "https://evil.example"}};
  const auto first = confighttp::generate_csrf_token("admin");
  EXPECT_EQ(first.size(), 32u);
  auto with = [&](const std::string& header, const std::string& query) {
    auto headers = foreign;
    if (!header.empty()) {
      headers.emplace_back("X-CSRF-Token", header);
    }
    test::call_t call;
    const bool ok = confighttp::validate_csrf_token(
        call.response, request("POST", "/api/apps", "127.0.0.1", headers, query), "admin");
    return std::make_pair(ok, call.reply->written ? call.reply->json()["error"].get<std::string>()
                                                  : "");
  };
  EXPECT_TRUE(with(first, "").first);
  EXPECT_TRUE(with(first, "").first); // usable again until it expires
  EXPECT_TRUE(with("", "csrf_token=" + escaped(first)).first);
  EXPECT_EQ(with("wrong", "csrf_token=" + escaped(first)),
            std::make_pair(false, std::string{"Invalid CSRF token"}))
      << "the header counts when both are present";
  // A second browser with the same user name takes the slot over.
  const auto second = confighttp::generate_csrf_token("admin");
  EXPECT_EQ(with(first, ""), std::make_pair(false, std::string{"Invalid CSRF token"}));
  EXPECT_TRUE(with(second, "").first);
  EXPECT_TRUE(log.contains("CSRF token validation failed: token mismatch"));
  // The client id is the Basic user name as sent, else the address.
  EXPECT_EQ(confighttp::get_client_id(
                request("GET", "/", "192.168.1.4", {{"Authorization", test::basic("Admin:x")}})),
            "Admin");
  EXPECT_EQ(confighttp::get_client_id(request("GET", "/", "::ffff:192.168.1.4")), "192.168.1.4");
}

TEST(confighttp_csrf, token_route_answers_a_fresh_token) {
  test::api_env_t env;
  test::call_t call;
  confighttp::getCSRFToken(call.response,
                           request("GET", "/api/csrf-token", "127.0.0.1",
                                   {{"Authorization", test::basic("admin:s3cret:pass")}}));
  ASSERT_EQ(call.reply->status, 200u);
  const auto token = call.reply->json()["csrf_token"].get<std::string>();
  EXPECT_EQ(token.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!%&()=-"),
            std::string::npos);
  test::call_t use;
  EXPECT_TRUE(
      confighttp::validate_stored_csrf_token(use.response, request("POST", "/"), "admin", token));
}

TEST(confighttp_csrf, origin_of_keeps_scheme_host_and_port) {
  EXPECT_EQ(confighttp::origin_of("https://localhost:47990/pin?x=1"), "https://localhost:47990");
  EXPECT_EQ(confighttp::origin_of("https://[::1]"), "https://[::1]");
  EXPECT_EQ(confighttp::origin_of("https://localhost@evil.example/"), "");
  EXPECT_EQ(confighttp::origin_of("null"), "");
}

} // namespace
