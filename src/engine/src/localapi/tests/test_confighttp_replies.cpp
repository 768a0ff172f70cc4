// Reply shapes, content-type and app-index checks, the page and asset routes, and the
// desktop app's information routes.
#include <fstream>

#include <gtest/gtest.h>

#include "localapi/tests/confighttp_test_support.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;
using test::request;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream{path, std::ios::binary} << text;
}

TEST(confighttp_replies, error_bodies_and_headers) {
  test::call_t bad, missing;
  confighttp::bad_request(bad.response, "Bad Request");
  confighttp::not_found(missing.response, "Not Found");
  EXPECT_EQ(bad.reply->status, 400u);
  EXPECT_EQ(bad.reply->body, R"({"error":"Bad Request","status":false,"status_code":400})");
  EXPECT_EQ(missing.reply->body, R"({"error":"Not Found","status_code":404})");
  for (auto* call : {&bad, &missing}) {
    EXPECT_EQ(call->reply->header("Content-Type"), "application/json");
    EXPECT_EQ(call->reply->header("X-Frame-Options"), "DENY");
    EXPECT_EQ(call->reply->header("Content-Security-Policy"), "frame-ancestors 'none';");
  }
  test::call_t odd;
  confighttp::send_response(odd.response, nlohmann::json{{"z", 1}, {"a", std::string{"\xff"}}});
  EXPECT_EQ(odd.reply->body, "{\"a\":\"\xEF\xBF\xBD\",\"z\":1}");
}

TEST(confighttp_replies, content_type_check) {
  const std::vector<std::tuple<std::optional<std::string>, bool, const char*>> cases{
      {"Application/JSON; charset=utf-8", true, ""},
      {" application/json ", true, ""},
      {"text/plain", false, "Content type mismatch"},
      {std::nullopt, false, "Content type not provided"},
  };
  for (const auto& [type, ok, error] : cases) {
    test::call_t call;
    http_server::fields_t headers;
    if (type) {
      headers.emplace_back("Content-Type", *type);
    }
    EXPECT_EQ(confighttp::check_content_type(
                  call.response, request("POST", "/", "127.0.0.1", headers), "application/json"),
              ok);
    if (!ok) {
      EXPECT_EQ(call.reply->json()["error"], error);
    }
  }
}

TEST(confighttp_replies, app_index_check) {
  test::api_env_t env;
  const auto apps = env.home / "apps.json";
  config::stream.file_apps = apps.string();
  write(apps, R"({"apps":[{"name":"a"},{"name":"b"}]})");
  for (const auto& [index, error] :
       std::vector<std::pair<int, const char*>>{{0, ""},
                                                {1, ""},
                                                {2, "'index' 2 out of range, max index is 1"},
                                                {-1, "'index' -1 out of range, max index is 1"}}) {
    test::call_t call;
    EXPECT_EQ(confighttp::check_app_index(call.response, index), *error == '\0');
    if (*error) {
      EXPECT_EQ(call.reply->json()["error"], error);
    }
  }
  write(apps, R"({"env":{}})");
  test::call_t none;
  EXPECT_FALSE(confighttp::check_app_index(none.response, 0));
  EXPECT_EQ(none.reply->json()["error"], "No applications found");
}

TEST(confighttp_replies, logged_requests_hide_secrets) {
  test::log_capture_t log;
  confighttp::print_req(
      request("GET", "/api/x", "127.0.0.1",
              {{"X-Tallowfen-App-Token", "abc"}, {"Content-Type", "application/json"}},
              "csrf_token=zzz&app=7"));
  EXPECT_TRUE(log.contains("X-Tallowfen-App-Token -- REDACTED"));
  EXPECT_TRUE(log.contains("csrf_token -- REDACTED"));
  EXPECT_TRUE(log.contains("Content-Type -- application/json"));
  EXPECT_TRUE(log.contains("app -- 7"));
  EXPECT_FALSE(log.contains("zzz"));
}

// --- pages and assets ------------------------------------------------------------------

struct web_env_t : test::api_env_t {
  fs::path root = home / "web";
  web_env_t() {
    write(root / "index.html", "<html>page</html>");
    write(root / "assets" / "app.js", "js();");
    write(root / "assets" / "UP.JS", "js();");
    write(root / "assets" / "noext", "x");
    write(root / "images" / "logo-brindlow-45.png", "\x89PNG");
    confighttp::web_root() = root.string() + "/";
  }
  ~web_env_t() { confighttp::web_root() = "../Resources/assets/web/"; }
};

TEST(confighttp_pages, asset_route) {
  web_env_t env;
  test::log_capture_t log;
  const std::vector<std::tuple<std::string, unsigned, std::string>> cases{
      {"/assets/app.js", 200, "application/javascript"},
      {"/assets/../index.html", 400, ""},
      {"/assets/../../etc/passwd.txt", 400, ""},
      {"/assets/none.js", 404, ""},
      {"/assets/UP.JS", 400, ""},
      {"/assets/noext", 400, ""},
  };
  for (const auto& [path, status, type] : cases) {
    test::call_t call;
    confighttp::getAsset(call.response, request("GET", path, "8.8.8.8"));
    EXPECT_EQ(call.reply->status, status) << path;
    if (status == 200) {
      EXPECT_EQ(call.reply->header("Content-Type"), type);
      EXPECT_EQ(call.reply->body, "js();");
      EXPECT_EQ(call.reply->header("X-Frame-Options"), "DENY");
    }
  }
  EXPECT_TRUE(log.contains("Someone requested a path \""));
  EXPECT_TRUE(log.contains("\" that is outside the assets folder"));
}

// Probing for files outside the assets folder costs one log line per address, not one per
// probe.
TEST(confighttp_pages, asset_probes_log_one_line_per_address) {
  web_env_t env;
  const auto n = std::to_string(test::api_env_t::counter());
  const std::string prober = "192.168.30." + n, other = "192.168.31." + n;
  test::log_capture_t log;
  for (int i = 0; i < 40; ++i) {
    test::call_t call;
    confighttp::getAsset(call.response,
                         request("GET", "/assets/../secret" + std::to_string(i) + ".js", prober));
    ASSERT_EQ(call.reply->status, 400u);
  }
  test::call_t call;
  confighttp::getAsset(call.response, request("GET", "/assets/../index.html", other));
  EXPECT_EQ(log.count("outside the assets folder; from [" + prober + "]"), 1);
  EXPECT_EQ(log.count("outside the assets folder; from [" + other + "]"), 1);
}

TEST(confighttp_pages, page_welcome_logout_and_fallback) {
  web_env_t env;
  auto get = [](auto handler, const std::string& path, http_server::fields_t headers = {},
                std::string remote = "127.0.0.1") {
    test::call_t call;
    handler(call.response, request("GET", path, remote, headers));
    return *call.reply;
  };
  const auto creds = http_server::fields_t{{"Authorization", test::basic("admin:s3cret:pass")}};
  EXPECT_EQ(get(confighttp::getFallbackPage, "/pin").status, 401u);
  auto page = get(confighttp::getFallbackPage, "/pin", creds);
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, "<html>page</html>");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  for (const char* path : {"/api", "/api/nothing", "/assets", "/images/other.png"}) {
    auto r = get(confighttp::getFallbackPage, path, creds);
    EXPECT_EQ(r.status, 404u) << path;
    EXPECT_EQ(r.body, R"({"error":"Not Found","status_code":404})");
  }
  EXPECT_EQ(get(confighttp::getFallbackPage, "/apix", creds).status, 200u);
  EXPECT_EQ(get(confighttp::getFallbackPage, "/", {}, "8.8.8.8").status, 403u);
  // Welcome only while no user exists; logout always; both public.
  auto welcome = [](auto res, auto req) { confighttp::getPage(res, req, false, true); };
  auto logout = [](auto res, auto req) { confighttp::getPage(res, req, false, false); };
  auto moved = get(welcome, "/welcome", {}, "8.8.8.8");
  EXPECT_EQ(moved.status, 307u);
  EXPECT_EQ(moved.header("Location"), "/");
  EXPECT_EQ(get(logout, "/logout", {}, "8.8.8.8").status, 200u);
  test::api_env_t::set_user("", "");
  EXPECT_EQ(get(welcome, "/welcome", {}, "8.8.8.8").status, 200u);
  auto logo = get(confighttp::getBrindlowLogoImage, "/images/logo-brindlow-45.png", {}, "8.8.8.8");
  EXPECT_EQ(logo.header("Content-Type"), "image/png");
  EXPECT_EQ(logo.body, "\x89PNG");
}

TEST(confighttp_pages, child_path_test) {
  EXPECT_TRUE(confighttp::isChildPath("/a/b/c", "/a/b"));
  EXPECT_TRUE(confighttp::isChildPath("/a/b", "/a/b"));
  EXPECT_FALSE(confighttp::isChildPath("/a/bc", "/a/b"));
  EXPECT_FALSE(confighttp::isChildPath("/a/b/../c", "/a/b"));
}

// --- desktop app information -----------------------------------------------------------

TEST(confighttp_app_info, token_only_and_every_key_in_order) {
  test::api_env_t env;
  config::nvhttp.cert = (env.home / "missing.pem").string();
  auto info = [&](const std::string& remote, http_server::fields_t headers) {
    test::call_t call;
    confighttp::getAppInfo(call.response, request("GET", "/api/app/info", remote, headers));
    return *call.reply;
  };
  const http_server::fields_t app{{"X-Tallowfen-App-Token", env.token}};
  auto ok = info("127.0.0.1", app);
  ASSERT_EQ(ok.status, 200u) << ok.body;
  const std::vector<std::string> top{"admin_port", "api_version", "cert_sha256", "encoder",
                                     "features",   "instance_id", "pc_name",     "product",
                                     "version",    "viewer_port"};
  auto body = ok.json();
  std::vector<std::string> body_keys;
  for (auto& [key, value] : body.items()) {
    body_keys.push_back(key);
  }
  EXPECT_EQ(body_keys, top);
  EXPECT_EQ(body["product"], "Tallowfen");
  EXPECT_EQ(body["api_version"], 1);
  EXPECT_EQ(body["cert_sha256"], "");
  EXPECT_EQ(body["features"].front(), "app_lease");
  EXPECT_EQ(body["features"].back(), "capture_exclusion");
  EXPECT_EQ(body["instance_id"], info("127.0.0.1", app).json()["instance_id"]);
  EXPECT_EQ(ok.body.find(' '), std::string::npos);

  auto lan = info("192.168.0.9", app);
  EXPECT_EQ(lan.status, 401u);
  EXPECT_EQ(lan.body, R"({"error":"App token required","status":false,"status_code":401})");
  auto basic = info("127.0.0.1", {{"Authorization", test::basic("admin:s3cret:pass")}});
  EXPECT_EQ(basic.status, 401u);
  EXPECT_FALSE(basic.header("WWW-Authenticate"));
  EXPECT_EQ(info("8.8.4.4", app).status, 403u);
}

TEST(confighttp_app_info, plain_get_of_the_lease_path) {
  test::call_t call;
  confighttp::getAppLease(call.response, request("GET", "/api/app/lease"));
  EXPECT_EQ(call.reply->status, 426u);
  EXPECT_EQ(
      call.reply->body,
      R"({"error":"The app lease is a WebSocket for the Kestrove app on this PC.","status":false,"status_code":426})");
  EXPECT_EQ(call.reply->header("Upgrade"), "websocket");
  EXPECT_EQ(call.reply->header("Cache-Control"), "no-store");
}

} // namespace
