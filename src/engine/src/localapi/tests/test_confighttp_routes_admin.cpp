// The administration routes called directly: what each answers and what it leaves in the
// files it owns.
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "core/file_handler.h"
#include "localapi/confighttp_admin.h"
#include "localapi/tests/confighttp_test_support.h"
#include "platform/common.h"
#include "testing/log_capture.h"

#include "child_process.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string read_text(const fs::path& path) {
  return file_handler::read_file(path.string());
}

struct routes_t : ::testing::Test {
  test::api_env_t env;
  fs::path apps = env.home / "apps.json";
  fs::path conf = env.home / "brindlow.conf";

  void SetUp() override {
    config::stream.file_apps = apps.string();
    config::brindlow.config_file = conf.string();
    config::brindlow.credentials_file = (env.home / "state.json").string();
    config::brindlow.log_file = (env.home / "brindlow.log").string();
  }

  http_server::fields_t app_headers(bool json_body = true) const {
    http_server::fields_t h{{"X-Tallowfen-App-Token", env.token}};
    if (json_body) {
      h.emplace_back("Content-Type", "application/json");
    }
    return h;
  }

  // Calls a handler as the desktop app would; match holds the path's groups.
  test::reply_t call(confighttp::route_handler_t handler, std::string method, std::string body = {},
                     std::vector<std::string> match = {}, std::string query = {},
                     std::optional<http_server::fields_t> headers = std::nullopt) {
    test::call_t c;
    auto req =
        test::request(method, "/api", "127.0.0.1", headers ? *headers : app_headers(), query, body);
    req->path_match = {"/api"};
    for (auto& m : match) {
      req->path_match.push_back(m);
    }
    handler(c.response, req);
    return *c.reply;
  }

  void write(const fs::path& path, const std::string& text) { std::ofstream{path} << text; }
  json file_json(const fs::path& path) { return json::parse(read_text(path)); }
};

std::string error_of(const test::reply_t& r) {
  return r.json().value("error", std::string{});
}

} // namespace

TEST_F(routes_t, apps_save_sorts_strips_and_keeps_other_members) {
  write(apps, R"({"env":{"A":"1"},"apps":[{"name":"b"},{"name":"a"}]})");
  auto r = call(confighttp::saveApp, "POST",
                R"({"index":-1,"name":"ab","prep-cmd":[],"detached":[],"cmd":"x","extra":1})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), json({{"status", true}}));
  auto doc = file_json(apps);
  EXPECT_EQ(doc["env"], json({{"A", "1"}}));
  ASSERT_EQ(doc["apps"].size(), 3u);
  EXPECT_EQ(doc["apps"][0]["name"], "a");
  EXPECT_EQ(doc["apps"][1], json({{"cmd", "x"}, {"extra", 1}, {"name", "ab"}}));
  EXPECT_EQ(doc["apps"][2]["name"], "b");
  // Pretty-printed with four spaces, no newline at the end.
  const auto text = read_text(apps);
  EXPECT_NE(text.find("\n    \"apps\": ["), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // Index 1 replaces the second entry of the current order, then sorts.
  r = call(confighttp::saveApp, "POST", R"({"index":1,"name":"0","prep-cmd":[{"do":"d"}]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  doc = file_json(apps);
  EXPECT_EQ(doc["apps"][0], json({{"name", "0"}, {"prep-cmd", {{{"do", "d"}}}}}));
  EXPECT_EQ(doc["apps"][1]["name"], "a");
  EXPECT_EQ(doc["apps"][2]["name"], "b");
}

// An app's name is kept as given, but goes into the log with its control characters escaped:
// a line feed in it cannot start a line of its own.
TEST_F(routes_t, apps_save_logs_the_name_escaped) {
  write(apps, R"({"env":{},"apps":[]})");
  test::log_capture_t log;
  const auto r =
      call(confighttp::saveApp, "POST",
           R"({"index":-1,"name":"Game\n[2027-01-01 00:00:00.000]: Info: forged\u001b[2J"})");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(file_json(apps)["apps"][0]["name"],
            "Game\n[2027-01-01 00:00:00.000]: Info: forged\x1b[2J");
  EXPECT_EQ(log.count_exact(info.severity,
                            "SaveApp: saving \"Game\\n[2027-01-01 00:00:00.000]: Info: "
                            "forged\\x1b[2J\""),
            1)
      << ::testing::PrintToString(log.messages());
  EXPECT_EQ(log.count("forged\x1b"), 0);
}

TEST_F(routes_t, apps_save_refusals_leave_the_file) {
  const std::string before = R"({"env":{},"apps":[{"name":"a"}]})";
  write(apps, before);
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"index":-1,"name":5})", "'name' must be a string"},
      {R"([1])", "'name' must be a string"},
      {R"({"name":"x"})", "type must be number, but is null"},
      {R"({"index":4,"name":"x"})", "'index' 4 out of range, max index is 0"},
      {R"({"name":)", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = call(confighttp::saveApp, "POST", c.body);
    EXPECT_EQ(r.status, 400u) << c.body;
    EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.body << " -> " << r.body;
  }
  EXPECT_EQ(read_text(apps), before);
  // The CSRF check applies to Basic-authenticated browsers without an allowed origin.
  auto r = call(confighttp::saveApp, "POST", R"({"index":-1,"name":"x"})", {}, {},
                http_server::fields_t{{"Authorization", test::basic("admin:s3cret:pass")},
                                      {"Content-Type", "application/json"}});
  EXPECT_EQ(error_of(r), "Missing CSRF token");
  EXPECT_EQ(read_text(apps), before);
}

// JSON nested too deeply for the parser's stack is refused with 400 before it is parsed, so
// neither the engine nor the apps file can be made to blow up by it.
TEST_F(routes_t, deeply_nested_bodies_are_refused) {
  const std::string before = R"({"env":{},"apps":[{"name":"a"}]})";
  write(apps, before);
  auto nested = [](std::size_t depth) {
    return R"({"index":-1,"name":"deep","x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  for (const std::size_t depth : {120000u, 4000u, 32u}) {
    const auto r = call(confighttp::saveApp, "POST", nested(depth));
    EXPECT_EQ(r.status, 400u) << depth;
    EXPECT_EQ(error_of(r), "JSON nesting too deep") << depth;
    EXPECT_EQ(read_text(apps), before) << depth;
  }
  for (auto handler : {confighttp::saveConfig, confighttp::updateClient, confighttp::savePin}) {
    const auto r = call(handler, "POST", "{\"a\":" + std::string(120000, '[') + "}");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(error_of(r), "JSON nesting too deep");
  }

  // Nesting within the limit is kept, and the file stays of the body's order of size.
  const auto r = call(confighttp::saveApp, "POST", nested(30));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_LT(fs::file_size(apps), 16u * 1024);
}

TEST_F(routes_t, apps_list_normalizes_texts_without_rewriting) {
  const std::string text =
      R"({"apps":[{"name":"a","elevated":"true","wait-all":"TRUE","exit-timeout":" 5s",)"
      R"("prep-cmd":[{"do":"x","elevated":"true"}]}],"env":{}})";
  write(apps, text);
  auto r = call(confighttp::getApps, "GET", {}, {}, {}, app_headers(false));
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto app = r.json()["apps"][0];
  EXPECT_EQ(app["elevated"], true);
  EXPECT_EQ(app["wait-all"], false);
  EXPECT_EQ(app["exit-timeout"], 5);
  EXPECT_EQ(app["prep-cmd"][0]["elevated"], true);
  EXPECT_EQ(read_text(apps), text);

  write(apps, R"({"env":{}})");
  r = call(confighttp::getApps, "GET", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.json(), json::parse(R"({"apps":null,"env":{}})"));

  for (const auto& bad :
       {std::string{}, std::string{"[1]"}, std::string{R"({"apps":[{"exit-timeout":"x"}]})"}}) {
    write(apps, bad);
    EXPECT_EQ(call(confighttp::getApps, "GET", {}, {}, {}, app_headers(false)).status, 400u) << bad;
  }
}

TEST_F(routes_t, apps_delete_and_close) {
  write(apps, R"({"env":{"E":"v"},"apps":[{"name":"x"},{"name":"a"},{"name":"m"}]})");
  auto r = call(confighttp::deleteApp, "DELETE", {}, {"0"}, {}, app_headers(false));
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json(), json({{"result", "application 0 deleted"}, {"status", true}}));
  EXPECT_EQ(file_json(apps),
            json::parse(R"({"env":{"E":"v"},"apps":[{"name":"a"},{"name":"m"}]})"));

  r = call(confighttp::deleteApp, "DELETE", {}, {"2"}, {}, app_headers(false));
  EXPECT_EQ(error_of(r), "'index' 2 out of range, max index is 1");
  r = call(confighttp::deleteApp, "DELETE", {}, {"99999999999"}, {}, app_headers(false));
  EXPECT_EQ(r.status, 400u);
  write(apps, R"({"env":{},"apps":[]})");
  r = call(confighttp::deleteApp, "DELETE", {}, {"0"}, {}, app_headers(false));
  EXPECT_EQ(error_of(r), "No applications found");

  r = call(confighttp::closeApp, "POST", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.json(), json({{"status", true}}));
}

TEST_F(routes_t, config_save_writes_lines_and_refuses_injection) {
  auto r = call(confighttp::saveConfig, "POST",
                R"({"port":47989,"min_log_level":"info","locale":"","x":null,"l":["a","b"]})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto id = r.json().at("instance_id").get<std::string>();
  EXPECT_EQ(id, confighttp::runtime_instance_id());
  EXPECT_EQ(read_text(conf), "l = [\"a\",\"b\"]\nmin_log_level = info\nport = 47989\n");

  r = call(confighttp::getConfig, "GET", {}, {}, {}, app_headers(false));
  auto got = r.json();
  EXPECT_EQ(got["port"], "47989");
  EXPECT_EQ(got["platform"], "macos");
  EXPECT_EQ(got["status"], true);
  EXPECT_FALSE(got.contains("locale"));

  // Nothing that would add or change another option reaches the file.
  const std::string before = read_text(conf);
  for (const auto& body : {R"({"brindlow_name":"pc\nport = 1"})", R"({"a\nb":"1"})",
                           R"({"a=b":"1"})", R"({"l":"[open"})", R"(7)", R"({"p":"x\ry"})"}) {
    r = call(confighttp::saveConfig, "POST", body);
    EXPECT_EQ(r.status, 400u) << body;
  }
  EXPECT_EQ(read_text(conf), before);

  r = call(confighttp::saveConfig, "POST", "{}");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(read_text(conf), "");

  // A write that cannot happen is an error, not success.
  config::brindlow.config_file = (env.home / "missing" / "dir" / "brindlow.conf").string();
  r = call(confighttp::saveConfig, "POST", R"({"port":1})");
  EXPECT_EQ(r.status, 500u) << r.body;
  EXPECT_EQ(r.json()["status"], false);

  r = call(confighttp::getLocale, "GET", {}, {}, {}, http_server::fields_t{});
  EXPECT_EQ(r.json()["status"], true);
}

// Only an object of option names is a configuration: an array would be written as options
// named by its indexes, and a lone value or null would empty the file.
TEST_F(routes_t, config_save_refuses_a_body_that_is_not_an_object) {
  write(conf, "# kept\nport = 47989\n");
  test::log_capture_t logs;
  for (const std::string body :
       {R"(["a"])", R"(["a","b"])", "[]", "null", "7", R"("text")", "true"}) {
    auto r = call(confighttp::saveConfig, "POST", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_EQ(error_of(r), "the configuration must be a JSON object of option names") << body;
  }
  EXPECT_EQ(logs.count("SaveConfig: the configuration must be a JSON object"), 7);
  EXPECT_EQ(read_text(conf), "# kept\nport = 47989\n");
}

// A write that cannot happen answers 500 and leaves what was there. No file may grow meanwhile,
// as on a full disk, which stops root as well as anyone else.
TEST_F(routes_t, failed_writes_answer_500_and_keep_the_old_state) {
  const std::string apps_before = R"({"env":{},"apps":[{"name":"a"}]})";
  const auto cover = platf::appdata() / "covers" / "k.png";
  const auto creds_before = config::brindlow.password;
  const struct {
    const char* what;
    std::function<void()> block;
    std::function<test::reply_t()> call;
    std::string error;
    std::function<bool()> unchanged;
  } cases[] = {
      {"apps save", [] {},
       [&] { return call(confighttp::saveApp, "POST", R"({"index":-1,"name":"b"})"); },
       "Couldn't write the apps file: ", [&] { return read_text(apps) == apps_before; }},
      {"apps delete", [] {},
       [&] { return call(confighttp::deleteApp, "DELETE", {}, {"0"}, {}, app_headers(false)); },
       "Couldn't write the apps file: ", [&] { return read_text(apps) == apps_before; }},
      {"cover", [] {},
       [&] { return call(confighttp::uploadCover, "POST", R"({"key":"k","data":"AA=="})"); },
       "Couldn't write the cover: ", [&] { return !fs::exists(cover); }},
      {"credentials",
       [&] { config::brindlow.credentials_file = (env.home / "missing" / "state.json").string(); },
       [&] {
         return call(confighttp::savePassword, "POST",
                     R"({"currentUsername":"admin","currentPassword":"s3cret:pass",)"
                     R"("newUsername":"other","newPassword":"n","confirmNewPassword":"n"})");
       },
       "Couldn't save the new credentials",
       [&] {
         return config::brindlow.username == "admin" && config::brindlow.password == creds_before &&
                !fs::exists(env.home / "missing");
       }},
  };
  for (const auto& c : cases) {
    write(apps, apps_before);
    c.block();
    const auto r = [&] {
      const test::file_size_limit_t full{0};
      return c.call();
    }();
    EXPECT_EQ(r.status, 500u) << c.what << ": " << r.body;
    EXPECT_EQ(r.json()["status"], false) << c.what;
    EXPECT_EQ(r.json()["status_code"], 500) << c.what;
    EXPECT_TRUE(error_of(r).starts_with(c.error)) << c.what << ": " << r.body;
    EXPECT_TRUE(c.unchanged()) << c.what;
  }
}

TEST_F(routes_t, covers_store_serve_and_refuse) {
  confighttp::cover_image_host() = "img.example";
  auto r = call(confighttp::uploadCover, "POST", R"({"key":"a/b","data":"iVBORw=="})");
  ASSERT_EQ(r.status, 200u) << r.body;
  const auto path = r.json()["path"].get<std::string>();
  EXPECT_EQ(path, (platf::appdata() / "covers" / "a%2Fb.png").string());
  EXPECT_EQ(read_text(path), std::string("\x89PNG", 4));

  const struct {
    std::string body;
    std::string error;
  } refused[] = {
      {R"({"data":"AA=="})", "Cover key is required"},
      {R"({"key":"k","url":"https://IMG.example/x.png"})", "Only img.example is allowed"},
      {R"({"key":"k","url":"ftp://img.example/x.png"})", "Only img.example is allowed"},
      {R"({"key":"k","url":"file:///etc/passwd"})", "Only img.example is allowed"},
      {R"({"key":"k","data":"***"})", "Cover data is not valid Base64"},
      {R"({"key":5})", "type must be string"},
  };
  for (const auto& c : refused) {
    r = call(confighttp::uploadCover, "POST", c.body);
    EXPECT_EQ(r.status, 400u) << c.body;
    EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.body << " -> " << r.body;
  }
  r = call(confighttp::uploadCover, "POST", R"({"key":"k","data":"AA=="})", {}, {},
           http_server::fields_t{{"Authorization", test::basic("admin:s3cret:pass")},
                                 {"Content-Type", "application/json"}});
  EXPECT_EQ(error_of(r), "Missing CSRF token");

  write(apps, R"({"env":{},"apps":[{"name":"a"},{"name":"b","image-path":null}]})");
  for (const char* index : {"0", "1"}) {
    r = call(confighttp::getCover, "GET", {}, {index}, {}, app_headers(false));
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.json(), json({{"error", "Cover image not found"}, {"status_code", 404}}));
  }
  r = call(confighttp::getCover, "GET", {}, {"2"}, {}, app_headers(false));
  EXPECT_EQ(error_of(r), "'index' 2 out of range, max index is 1");
}

TEST_F(routes_t, clients_and_pairing_input_checks) {
  auto r = call(confighttp::getClients, "GET", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.json()["status"], true);
  EXPECT_TRUE(r.json()["named_certs"].is_array());

  for (const auto& bits : {"-1", "4294967296", "3.0", "\"3\"", "null"}) {
    r = call(confighttp::updateClient, "POST",
             std::string{R"({"uuid":"u","permissions":)"} + bits + "}");
    EXPECT_EQ(error_of(r), "permissions must be an unsigned 32-bit integer") << bits;
  }
  r = call(confighttp::updateClient, "POST", R"({"uuid":"nobody","enabled":"yes"})");
  EXPECT_EQ(r.status, 400u);
  r = call(confighttp::updateClient, "POST", R"({"uuid":"nobody"})");
  EXPECT_EQ(r.json(), json({{"status", false}}));
  r = call(confighttp::unpair, "POST", R"({"uuid":"nobody"})");
  EXPECT_EQ(r.json(), json({{"status", false}}));
  r = call(confighttp::unpairAll, "POST", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.json(), json({{"status", true}}));

  const std::string id(32, 'a');
  const struct {
    std::string body;
    std::string error;
  } pin_cases[] = {
      {R"({"pairing_id":")" + std::string(31, 'a') + R"(","pin":"1234","name":"n"})",
       "pairing_id must contain exactly 32 hexadecimal characters"},
      {R"({"pairing_id":")" + std::string(31, 'a') + R"(g","pin":"1234","name":"n"})",
       "pairing_id must contain exactly 32 hexadecimal characters"},
      {R"({"pairing_id":")" + id + R"(","pin":"12a4","name":"n"})",
       "PIN must contain exactly 4 numeric digits"},
      {R"({"pairing_id":")" + id + R"(","pin":"12345","name":"n"})",
       "PIN must contain exactly 4 numeric digits"},
      {R"({"pairing_id":")" + id + R"(","pin":"1234","name":""})",
       "Client name must contain between 1 and 128 bytes"},
      {R"({"pairing_id":")" + id + R"(","pin":"1234","name":")" + std::string(129, 'n') + "\"}",
       "Client name must contain between 1 and 128 bytes"},
      {R"({"pairing_id":")" + id + R"(","pin":"1234","name":"n","permissions":1.5})",
       "permissions must be an unsigned 32-bit integer"},
  };
  for (const auto& c : pin_cases) {
    r = call(confighttp::savePin, "POST", c.body);
    EXPECT_EQ(error_of(r), c.error) << c.body;
  }
  // Valid input for a request that does not wait: not paired, no error.
  r = call(confighttp::savePin, "POST",
           R"({"pairing_id":")" + id + R"(","pin":"1234","name":")" + std::string(128, 'n') +
               "\"}");
  EXPECT_EQ(r.json(), json({{"status", false}}));
  r = call(confighttp::cancelPairing, "DELETE", R"({"pairing_id":"abc"})");
  EXPECT_EQ(error_of(r), "pairing_id must contain exactly 32 hexadecimal characters");
  r = call(confighttp::cancelPairing, "DELETE", R"({"pairing_id":")" + id + "\"}");
  EXPECT_EQ(r.json(), json({{"status", false}}));
  r = call(confighttp::getPendingPairings, "GET", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.json(), json::parse(R"({"pairings":[]})"));
}

TEST_F(routes_t, password_first_run_and_change) {
  test::api_env_t::set_user("", "");
  auto headers =
      http_server::fields_t{{"Content-Type", "application/json"}, {"Origin", "https://localhost"}};
  auto r = call(confighttp::savePassword, "POST", R"({"newPassword":"p","confirmNewPassword":"p"})",
                {}, {}, headers);
  EXPECT_EQ(error_of(r), "Invalid Username");
  r = call(confighttp::savePassword, "POST",
           R"({"newUsername":"Owner","newPassword":"pw1","confirmNewPassword":"pw1"})", {}, {},
           headers);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(config::brindlow.username, "Owner");

  // Credentials exist now: Basic, then the current credentials.
  headers.emplace_back("Authorization", test::basic("Owner:pw1"));
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"currentUsername":"owner","currentPassword":"bad","newPassword":"a","confirmNewPassword":"b"})",
       "Invalid Current Credentials"},
      {R"({"currentUsername":"owner","currentPassword":"pw1","newPassword":"","confirmNewPassword":""})",
       "Password Mismatch"},
      {R"({"currentUsername":"owner","currentPassword":"pw1","newPassword":5})",
       "type must be string"},
  };
  for (const auto& c : cases) {
    r = call(confighttp::savePassword, "POST", c.body, {}, {}, headers);
    EXPECT_NE(error_of(r).find(c.error), std::string::npos) << c.body << " -> " << r.body;
  }
  r = call(
      confighttp::savePassword, "POST",
      R"({"currentUsername":"owner","currentPassword":"pw1","newPassword":"pw2","confirmNewPassword":"pw2"})",
      {}, {}, headers);
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(config::brindlow.username, "owner");
  EXPECT_EQ(config::brindlow.password, confighttp::password_hash("pw2", config::brindlow.salt));

  write(config::brindlow.log_file, "line one\n");
  r = call(confighttp::getLogs, "GET", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.body, "line one\n");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
}

// Without a web user the password route skips authentication, but not the address policy:
// a client the API refuses must not claim the account of a fresh engine.
TEST_F(routes_t, first_run_password_keeps_the_address_policy) {
  const auto headers =
      http_server::fields_t{{"Content-Type", "application/json"}, {"Origin", "https://localhost"}};
  const std::string body =
      R"({"newUsername":"Owner","newPassword":"pw","confirmNewPassword":"pw"})";
  const struct {
    const char* remote;
    net::net_e allowed;
    bool refused;
  } cases[] = {
      {"203.0.113.7", net::lan, true},      {"::ffff:203.0.113.7", net::lan, true},
      {"2001:db8::5", net::lan, true},      {"192.168.1.20", net::pc, true},
      {"not an address", net::wan, true},   {"192.168.1.20", net::lan, false},
      {"::ffff:127.0.0.1", net::pc, false}, {"203.0.113.7", net::wan, false},
  };
  for (const auto& c : cases) {
    test::api_env_t::set_user("", "");
    http::origin_web_ui_allowed = c.allowed;
    test::call_t made;
    confighttp::savePassword(made.response,
                             test::request("POST", "/api/password", c.remote, headers, {}, body));
    const auto& r = *made.reply;
    if (c.refused) {
      EXPECT_EQ(r.status, 403u) << c.remote;
      EXPECT_EQ(r.body, "") << c.remote;
      EXPECT_EQ(config::brindlow.username, "") << c.remote;
    } else {
      EXPECT_EQ(r.status, 200u) << c.remote << ": " << r.body;
      EXPECT_EQ(config::brindlow.username, "Owner") << c.remote;
    }
  }
}

TEST_F(routes_t, permission_request_checks) {
  auto r = call(confighttp::getPermissions, "GET", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.json()["platform"], "macos");
  EXPECT_EQ(r.json()["permissions"][0]["id"], "screen_recording");
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"id":"camera","action":"request"})", "Unknown or unavailable permission"},
      {R"({"id":"input","action":"Settings"})", "'action' must be 'request' or 'settings'"},
      {R"({"id":"input","action":null})", "'action' must be 'request' or 'settings'"},
      {R"({"action":"settings"})", "A permission ID is required"},
      {R"({"id":5})", "A permission ID is required"},
      {"not json", "Invalid permission request"},
  };
  for (const auto& c : cases) {
    r = call(confighttp::requestPermission, "POST", c.body);
    EXPECT_EQ(error_of(r), c.error) << c.body;
  }
}

TEST_F(routes_t, portal_token_reset_is_not_available_and_changes_nothing) {
  // Nothing here keeps a portal grant; a file at that place is left as it is.
  const auto token = platf::get_xdg_restore_token_path();
  fs::create_directories(token.parent_path());
  write(token, "grant");
  auto r = call(confighttp::resetPortalToken, "POST", {}, {}, {}, app_headers(false));
  EXPECT_EQ(r.status, 501u);
  EXPECT_EQ(r.json(), json({{"error", "Resetting the portal token is not available on this host"},
                            {"status", false},
                            {"status_code", 501}}));
  EXPECT_EQ(read_text(token), "grant");
  // The checks still come first.
  r = call(confighttp::resetPortalToken, "POST", {}, {}, {}, http_server::fields_t{});
  EXPECT_EQ(r.status, 401u);
}

TEST(confighttp_vinput, driver_versions) {
  const struct {
    const char* version;
    bool compatible;
    bool development;
  } cases[] = {
      {"2026.914.1218", true, false},
      {"2026.914.1217.9", false, false},
      {"2026.914.1218.0.1", true, false},
      {"2026.1000", true, false},
      {"2027", true, false},
      {"0.0.1", true, true},
      {"1.2.x", false, false},
      {"1..2", false, false},
      {"", false, false},
      {"4294967296.0", false, false},
      {"0.0", false, false},
      {"+1.0.0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(confighttp::is_driver_version_supported(c.version, "2026.914.1218"), c.compatible)
        << c.version;
    EXPECT_EQ(confighttp::is_driver_version_development(c.version), c.development) << c.version;
  }
  EXPECT_EQ(confighttp::parse_driver_version("007.1"), (std::vector<std::uint32_t>{7, 1}));

  const auto vigem = confighttp::get_vigembus_driver_status();
  EXPECT_EQ(vigem, json({{"development_version", false},
                         {"error", "ViGEmBus is only available on Windows"},
                         {"installed", false},
                         {"minimum_version", "1.17.0.0"},
                         {"supported_versions", ">= 1.17.0.0"},
                         {"version", ""},
                         {"version_compatible", false}}));
}

TEST(confighttp_vinput, broker_bundle_and_back_end) {
  test::api_env_t env;
  confighttp::broker_app_path() = (env.home / "Broker.app").string();
  auto status = confighttp::get_morrowdeck_driver_status();
  // No broker: the back end's gamepad support decides "installed".
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["version"], "");
  EXPECT_EQ(status["version_compatible"], false);
  EXPECT_EQ(status["supported_versions"], ">= 2026.914.1218");
  EXPECT_EQ(status["requires_installed_driver"], false);
  EXPECT_FALSE(status["backend_name"].get<std::string>().empty());

  fs::create_directories(env.home / "Broker.app" / "Contents");
  std::ofstream{env.home / "Broker.app" / "Contents" / "Info.plist"}
      << "<plist><dict><key>CFBundleShortVersionString</key>\n  "
         "<string>2026.914.1300</string></dict></plist>";
  status = confighttp::get_morrowdeck_driver_status();
  EXPECT_EQ(status["version"], "2026.914.1300");
  EXPECT_EQ(status["version_compatible"], true);
}

TEST_F(routes_t, browse_lists_sorts_and_filters) {
  const auto dir = env.home / "browse";
  fs::create_directories(dir / "z");
  for (const char* name : {"b", "A", "a"}) {
    write(dir / name, "x");
  }
  fs::permissions(dir / "b", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_directory_symlink(dir / "z", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");

  auto names = [](const json& reply) {
    std::vector<std::string> out;
    for (const auto& e : reply["entries"]) {
      out.push_back(e["name"].get<std::string>() + ":" + e["type"].get<std::string>());
    }
    return out;
  };
  auto browse = [&](const std::string& query) {
    return call(confighttp::browseDirectory, "GET", {}, {}, query, app_headers(false));
  };
  auto r = browse("path=" + (dir / "A").string());
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.json()["path"], dir.string());
  EXPECT_EQ(r.json()["parent"], dir.parent_path().string());
  auto listed = names(r.json());
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0], "link:directory");
  EXPECT_EQ(listed[1], "z:directory");
  EXPECT_EQ(listed[4], "b:file");
  EXPECT_EQ(names(browse("type=directory&path=" + dir.string()).json()),
            (std::vector<std::string>{"link:directory", "z:directory"}));
  EXPECT_EQ(names(browse("type=executable&path=" + dir.string()).json()),
            (std::vector<std::string>{"link:directory", "z:directory", "b:file"}));
  EXPECT_EQ(browse("path=" + (dir / "missing").string()).json()["path"], dir.string());
  r = browse("path=" + (dir / "missing" / "deeper").string());
  EXPECT_EQ(error_of(r), "Path is not a directory");
  EXPECT_EQ(browse("").json()["path"], "/");
}
