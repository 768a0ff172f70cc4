// Who gets through the local API: address classes, the desktop app's token, owner
// tickets, the first-run redirect and Basic credentials; then the CSRF check.
#include <gtest/gtest.h>

#include <thread>

#include "localapi/confighttp_login_limit.h"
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
    // Each case starts with a clean record of failed logins (they lock out after a few).
    confighttp::login_limit().succeeded(c.remote);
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

// A stranger repeating refused requests gets one "not authorized" line per address, however
// it is refused (401 or the first-run redirect); another address still gets its own line.
TEST(confighttp_auth, refusals_log_one_line_per_address) {
  test::api_env_t env;
  const auto n = std::to_string(test::api_env_t::counter());
  const std::string first = "192.168.20." + n, second = "192.168.21." + n;
  test::log_capture_t log;
  for (int i = 0; i < 50; ++i) {
    test::call_t call;
    confighttp::authenticate(call.response, request("GET", "/api/config", first));
    ASSERT_EQ(call.reply->status, 401u);
  }
  test::api_env_t::set_user("", "");
  for (int i = 0; i < 50; ++i) {
    test::call_t call;
    confighttp::authenticate(call.response, request("GET", "/api/config", first));
    ASSERT_EQ(call.reply->status, 307u);
  }
  test::call_t other;
  confighttp::authenticate(other.response, request("GET", "/api/config", second));
  EXPECT_EQ(log.count("Web UI: [" + first + "] -- not authorized"), 1);
  EXPECT_EQ(log.count("Web UI: [" + second + "] -- not authorized"), 1);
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

TEST(confighttp_login_limit, a_few_free_tries_then_growing_lockouts) {
  using namespace std::chrono_literals;
  using clock = confighttp::login_limit_t::clock;
  confighttp::login_limit_t limit;
  auto now = clock::time_point{} + 24h;
  const std::string guesser = "192.168.1.66";

  // Each round: four free failures, the fifth locks, for 2, 4, 8, ... up to 60 seconds.
  for (const auto expected : {2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    for (unsigned i = 1; i < confighttp::login_limit_t::free_failures; ++i) {
      EXPECT_FALSE(limit.locked(guesser, now));
      EXPECT_FALSE(limit.failed(guesser, now));
    }
    EXPECT_EQ(limit.failed(guesser, now), expected);
    EXPECT_EQ(limit.locked(guesser, now), expected);
    EXPECT_EQ(limit.locked(guesser, now + expected - 500ms), 1s);
    EXPECT_FALSE(limit.locked("192.168.1.67", now)) << "other addresses are not affected";
    now += expected;
    EXPECT_FALSE(limit.locked(guesser, now));
  }
  // A correct login clears the address: the next round starts from the shortest lock.
  limit.succeeded(guesser);
  for (unsigned i = 1; i < confighttp::login_limit_t::free_failures; ++i) {
    limit.failed(guesser, now);
  }
  EXPECT_EQ(limit.failed(guesser, now), 2s);
}

// A client guessing passwords gets a few tries, then 429 for every try (even a right one)
// until the lock-out lifts; it costs one log line per lock-out, not one per try.
TEST(confighttp_auth, failed_logins_lock_the_address_out_for_a_while) {
  test::api_env_t env;
  test::log_capture_t log;
  const std::string address = "192.168.7." + std::to_string(10 + test::api_env_t::counter());
  auto try_login = [&](const std::string& password) {
    test::call_t call;
    confighttp::authenticate(call.response, request("GET", "/api/config", address,
                                                    {{"Authorization", test::basic(password)}}));
    return *call.reply;
  };
  for (unsigned i = 0; i < confighttp::login_limit_t::free_failures; ++i) {
    EXPECT_EQ(try_login("admin:guess" + std::to_string(i)).status, 401u);
  }
  for (int i = 0; i < 200; ++i) {
    const auto reply = try_login(i == 100 ? "admin:s3cret:pass" : "admin:guess");
    ASSERT_EQ(reply.status, 429u) << i;
    EXPECT_EQ(
        reply.body,
        R"({"error":"Too many failed logins; try again later","status":false,"status_code":429})");
    EXPECT_TRUE(reply.header("Retry-After"));
  }
  EXPECT_EQ(log.count("too many failed logins; locked out for 2 s"), 1);
  // The refusals before the lock-out come within seconds: one line stands for them.
  EXPECT_EQ(log.count("-- not authorized"), 1);
  // Another address still logs in meanwhile.
  test::call_t other;
  EXPECT_TRUE(confighttp::authenticate(
      other.response, request("GET", "/api/config", "192.168.8.1",
                              {{"Authorization", test::basic("admin:s3cret:pass")}})));

  // Once the lock-out lifts, the right password works again.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{60};
  while (confighttp::login_limit().locked(address, std::chrono::steady_clock::now()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
  }
  test::call_t ok;
  EXPECT_TRUE(confighttp::authenticate(
      ok.response, request("GET", "/api/config", address,
                           {{"Authorization", test::basic("admin:s3cret:pass")}})));
}

// The body gate decides from the head what authentication decides, before any body is read.
TEST(confighttp_auth, body_gate_admits_only_authenticated_heads) {
  test::api_env_t env;
  const struct {
    const char* name;
    std::string path;
    std::string remote;
    http_server::fields_t headers;
    bool first_run;
    unsigned refusal; // 0: admitted
  } cases[] = {
      {"no credentials", "/api/apps", "192.168.1.2", {}, false, 401},
      {"wrong password",
       "/api/apps",
       "192.168.1.3",
       {{"Authorization", test::basic("admin:nope")}},
       false,
       401},
      {"right password",
       "/api/apps",
       "192.168.1.4",
       {{"Authorization", test::basic("admin:s3cret:pass")}},
       false,
       0},
      {"desktop app", "/api/apps", "127.0.0.1", {{"X-Tallowfen-App-Token", env.token}}, false, 0},
      {"public address",
       "/api/apps",
       "203.0.113.5",
       {{"X-Tallowfen-App-Token", env.token}},
       false,
       403},
      {"first run, password route", "/api/password", "192.168.1.5", {}, true, 0},
      {"first run, other route", "/api/apps", "192.168.1.5", {}, true, 307},
      {"first run, public address", "/api/password", "203.0.113.5", {}, true, 403},
  };
  for (const auto& c : cases) {
    test::api_env_t::set_user(c.first_run ? "" : "admin", "s3cret:pass");
    test::call_t call;
    const auto head = request("POST", c.path, c.remote, c.headers);
    EXPECT_EQ(confighttp::admit_body(call.response, *head), c.refusal == 0) << c.name;
    EXPECT_EQ(call.reply->status, c.refusal) << c.name;
  }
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
