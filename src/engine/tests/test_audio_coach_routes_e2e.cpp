// The audio and coach routes with curl against the engine as built: accepted changes are
// applied at once, refused ones answer with their texts, the clear route takes no content
// type, and what was accepted is read back from the configuration file after a restart.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"

using namespace std::literals;

namespace {

struct api_t {
  test::engine_host_t& host;
  std::string token;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(host.local_api_port()); }
  // The reply's status line and body: "<status> <body>".
  std::string call(const std::string& method, const std::string& path, const std::string& body = {},
                   bool json_type = true) {
    std::string args =
        "-sk -o - -w ' %{http_code}' -X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (json_type) {
      args += "-H 'Content-Type: application/json' ";
    }
    if (!body.empty()) {
      args += "--data-binary '" + body + "' ";
    }
    return test::shell_output("curl " + args + base() + path + " 2>&1");
  }
  // The JSON body of a 200 reply, or a null value (with the reply in the failure).
  nlohmann::json ok(const std::string& method, const std::string& path,
                    const std::string& body = {}, bool json_type = true) {
    const auto out = call(method, path, body, json_type);
    EXPECT_TRUE(out.ends_with(" 200")) << method << " " << path << ": " << out;
    if (!out.ends_with(" 200")) {
      return nullptr;
    }
    return nlohmann::json::parse(out.substr(0, out.size() - 4), nullptr, false);
  }
};

TEST(audio_coach_routes_e2e, accepted_changes_apply_and_survive_a_restart) {
  test::engine_host_t host{TF_ENGINE_PATH};
  ASSERT_TRUE(host.start()) << host.output();
  api_t api{host, test::read_text(host.appdata() / "app_token")};
  ASSERT_EQ(api.token.size(), 64u);

  auto audio = api.ok("GET", "/api/tallowfen/audio");
  EXPECT_EQ(audio["status"], true);
  EXPECT_EQ(audio["source"], "auto");
  EXPECT_TRUE(audio["mic"].is_object()) << audio;

  audio = api.ok("POST", "/api/tallowfen/audio",
                 R"({"source":"exclude","exclude":["chat.exe","voice call.exe"],)"
                 R"("app":"tune box.exe","owner_mic":false,"mic_device":"Desk Speakers"})");
  EXPECT_EQ(audio["source"], "exclude");
  EXPECT_EQ(audio["app"], "tune box.exe");
  EXPECT_EQ(audio["exclude"], nlohmann::json::array({"chat.exe", "voice call.exe"}));
  EXPECT_EQ(audio["mic"]["enabled"], false);
  EXPECT_EQ(audio["mic"]["mic_device"], "Desk Speakers");
  auto out = api.call("POST", "/api/tallowfen/audio", R"({"source":"System"})");
  EXPECT_TRUE(out.ends_with(" 400")) << out;
  EXPECT_NE(out.find("source must be auto, system, app or exclude"), std::string::npos) << out;

  auto coach = api.ok("POST", "/api/tallowfen/coach",
                      R"({"mode":"point","ink_hold_ms":8000,"host_screen":false})");
  EXPECT_EQ(coach["mode"], "point");
  EXPECT_EQ(coach["host_screen"], false);
  EXPECT_EQ(coach["ink_hold_ms"], 8000);
  EXPECT_FALSE(coach.contains("status"));
  out = api.call("POST", "/api/tallowfen/coach", R"({"ink_hold_ms":3000})");
  EXPECT_NE(out.find("ink_hold_ms must be 2000, 4000, 8000 or 0"), std::string::npos) << out;
  // This engine's screen cannot show marks, so drawing never starts.
  coach = api.ok("POST", "/api/tallowfen/coach/draw", R"({"on":true})");
  EXPECT_EQ(coach["drawing"], false);
  out = api.call("POST", "/api/tallowfen/coach/draw", R"({"on":"yes"})");
  EXPECT_NE(out.find(R"(Expected {\"on\": true|false})"), std::string::npos) << out;
  coach = api.ok("POST", "/api/tallowfen/coach/clear", {}, false);
  EXPECT_EQ(coach["mode"], "point");

  ASSERT_TRUE(host.stop().has_value()) << host.output();
  const auto conf = test::read_text(host.appdata() / "brindlow.conf");
  EXPECT_TRUE(test::contains(conf, "audio_source_app = tune box.exe")) << conf;
  EXPECT_TRUE(test::contains(conf, "coach_host_screen = disabled")) << conf;
  ASSERT_TRUE(host.start()) << host.output();
  audio = api.ok("GET", "/api/tallowfen/audio");
  EXPECT_EQ(audio["source"], "exclude");
  EXPECT_EQ(audio["exclude"], nlohmann::json::array({"chat.exe", "voice call.exe"}));
  EXPECT_EQ(audio["app"], "tune box.exe");
  EXPECT_EQ(audio["mic"]["enabled"], false);
  EXPECT_EQ(audio["mic"]["mic_device"], "Desk Speakers");
  coach = api.ok("GET", "/api/tallowfen/coach");
  EXPECT_EQ(coach["mode"], "point");
  EXPECT_EQ(coach["ink_hold_ms"], 8000);
  EXPECT_EQ(coach["host_screen"], false);
}

} // namespace
