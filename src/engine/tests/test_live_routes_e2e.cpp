// The live-feature routes with curl against the engine as built: what the route table
// matches, the order of the checks (content type, then who asks, then CSRF), the
// capture-exclusion route's token and window rules, and the rewind and clip routes of an
// engine that has recorded nothing.
#include <filesystem>
#include <gtest/gtest.h>

#include "child_process.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

struct live_engine_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::string api = "https://127.0.0.1:" + std::to_string(base + 1);
  test::child_process_t process{TF_ENGINE_PATH,
                                {"port=" + std::to_string(base), "bind_address=127.0.0.1"},
                                {"HOME=" + home.path().string()},
                                home.path() / "engine.out"};
  std::string token;

  live_engine_t() {
    EXPECT_TRUE(process.wait_for_output("Configuration UI available at", 90s)) << process.output();
    token = test::read_text(home.path() / ".config" / "brindlow" / "app_token");
  }
  ~live_engine_t() {
    process.signal(SIGINT);
    process.wait(60s);
  }
  std::string curl(const std::string& args) {
    return test::shell_output("curl -sk -i " + args + " 2>&1");
  }
  std::string app(const std::string& method, const std::string& path,
                  const std::string& body = {}) {
    std::string args = "-X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (!body.empty()) {
      args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    return curl(args + api + path);
  }
};

bool has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

const std::string clip_id = "0123456789abcdef0123456789abcdef";

TEST(live_routes_e2e, the_table_the_checks_and_an_engine_without_a_recording) {
  live_engine_t engine;
  ASSERT_EQ(engine.token.size(), 64u);

  // Captures are lower-case hexadecimal only; other methods fall to the default resource.
  auto out = engine.app("GET", "/api/tallowfen/clips/" + std::string(32, 'A') + "/mp4");
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
  EXPECT_TRUE(has(out, R"({"error":"Not Found","status_code":404})")) << out;
  out = engine.app("PUT", "/api/tallowfen/clips", "{}");
  EXPECT_TRUE(has(out, "HTTP/1.1 400")) << out;
  EXPECT_TRUE(has(out, R"("error":"Bad Request")")) << out;

  // The content type is refused before anyone is asked who they are, body or not.
  for (const auto* data : {"", "--data-binary '{\"seconds\":30}' "}) {
    out = engine.curl("-X POST -H 'Content-Type: text/plain' " + std::string{data} + engine.api +
                      "/api/tallowfen/clips");
    EXPECT_TRUE(has(out, "HTTP/1.1 400")) << out;
    EXPECT_TRUE(has(out, "Content type mismatch")) << out;
  }
  out = engine.curl("-X POST -H 'Content-Type: application/json; charset=utf-8' "
                    "--data-binary '{}' " +
                    engine.api + "/api/tallowfen/clips");
  EXPECT_TRUE(has(out, "HTTP/1.1 307")) << "no web user yet: off to /welcome\n" << out;

  // A web user (the app sets it here), then its login from a foreign page needs the CSRF token.
  out = engine.app("POST", "/api/password",
                   R"({"newUsername":"owner","newPassword":"pw:1","confirmNewPassword":"pw:1"})");
  ASSERT_TRUE(has(out, "HTTP/1.1 200")) << out;
  const std::string login = "-u 'owner:pw:1' ";
  out = engine.curl(login + engine.api + "/api/tallowfen/clips");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(has(out, R"("clips":[])")) << out;
  out = engine.curl("-u 'owner:wrong' " + engine.api + "/api/tallowfen/rewind");
  EXPECT_TRUE(has(out, "HTTP/1.1 401")) << out;
  EXPECT_TRUE(has(out, "WWW-Authenticate: Basic realm=\"Kestrove\"")) << out;
  const std::string foreign = login + "-H 'Origin: https://elsewhere.example' ";
  out = engine.curl(foreign + "-X DELETE " + engine.api + "/api/tallowfen/clips/" + clip_id);
  EXPECT_TRUE(has(out, "HTTP/1.1 400")) << out;
  EXPECT_TRUE(has(out, "Missing CSRF token")) << out;
  const auto csrf = engine.curl(login + engine.api + "/api/csrf-token");
  const auto at = csrf.find(R"("csrf_token":")");
  ASSERT_NE(at, std::string::npos) << csrf;
  const auto csrf_token = csrf.substr(at + 14, 32);
  out = engine.curl(foreign + "-H 'X-CSRF-Token: " + csrf_token + "' -X DELETE " + engine.api +
                    "/api/tallowfen/clips/" + clip_id);
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
  EXPECT_TRUE(has(out, "No such clip")) << out;

  // The capture-exclusion route is the app's alone, and asks for no login.
  for (const auto& who : {login, std::string{}}) {
    for (const auto* data : {"", "-H 'Content-Type: application/json' --data-binary "
                                 "'{\"windows\":[1]}' "}) {
      out = engine.curl(who + data + engine.api + "/api/tallowfen/capture-exclusion");
      EXPECT_TRUE(has(out, "HTTP/1.1 401")) << out;
      EXPECT_TRUE(has(out, "App token required")) << out;
      EXPECT_FALSE(has(out, "WWW-Authenticate")) << out;
    }
  }
  out = engine.app("GET", "/api/tallowfen/capture-exclusion");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(has(out, R"("status":true)")) << out;
  EXPECT_TRUE(has(out, R"("windows":[)")) << out;
  for (const auto* windows :
       {"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]", "[0]", "[-1]", "[1.5]", "[\"1\"]"}) {
    out = engine.app("POST", "/api/tallowfen/capture-exclusion",
                     std::string{R"({"windows":)"} + windows + "}");
    EXPECT_TRUE(has(out, "HTTP/1.1 400")) << windows << out;
    EXPECT_TRUE(has(out, "windows must list up to 16 window numbers")) << out;
  }
  // Windows that are not the app's leave the list as it was; the reply still says why.
  out = engine.app("POST", "/api/tallowfen/capture-exclusion", R"({"windows":[2,1,2]})");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(has(out, R"("reason":")")) << out;
  out = engine.app("POST", "/api/tallowfen/capture-exclusion", R"({"windows":[]})");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(has(out, R"("windows":[])")) << out;

  // The rewind and clip routes of an engine that has recorded nothing.
  out = engine.app("GET", "/api/tallowfen/rewind");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  out = engine.app("GET", "/api/tallowfen/recording");
  EXPECT_TRUE(has(out, "HTTP/1.1 200")) << out;
  out = engine.app("POST", "/api/tallowfen/recording", R"({"enabled":"yes"})");
  EXPECT_TRUE(has(out, "'enabled' must be a boolean")) << out;
  out = engine.curl("-X POST -H 'X-Tallowfen-App-Token: " + engine.token + "' " + engine.api +
                    "/api/tallowfen/rewind/clear");
  EXPECT_TRUE(has(out, "HTTP/1.1 204")) << out;
  out = engine.app("POST", "/api/tallowfen/clips", R"({"seconds":9})");
  EXPECT_TRUE(has(out, "HTTP/1.1 400")) << out;
  EXPECT_TRUE(has(out, "'seconds' must be 10-60")) << out;
  out = engine.app("POST", "/api/tallowfen/clips", "{}");
  EXPECT_TRUE(has(out, "HTTP/1.1 400")) << out;
  EXPECT_TRUE(has(out, "Nothing recorded yet")) << out;
  out = engine.app("DELETE", "/api/tallowfen/clips/" + clip_id);
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
  EXPECT_TRUE(has(out, "No such clip")) << out;
  out = engine.app("GET", "/api/tallowfen/clips/" + clip_id + "/mp4?preview=1");
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
  out = engine.app("POST", "/api/tallowfen/clips/" + clip_id + "/trim", R"({"start_ms":1.5})");
  EXPECT_TRUE(has(out, "'start_ms' and 'end_ms' must be integers and 'title' a string")) << out;
  out = engine.app("POST", "/api/tallowfen/clips/requests/0123456789abcdef", R"({"allow":true})");
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
  EXPECT_TRUE(has(out, "No such clip request")) << out;
  out = engine.app("GET", "/api/tallowfen/clips/requests/0123456789abcdef/preview");
  EXPECT_TRUE(has(out, "HTTP/1.1 404")) << out;
}

} // namespace
