// The hosting, share and source routes with curl against the engine as built on an X desktop
// of the test's own: hosting refused until the desktop app holds its lease, a display chosen
// from the sources, and both choices read back from the configuration file after a restart;
// with a window manager, the sources hold other programs' windows and not the engine's, and
// a shared window that closes is reported closed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"
#include "eventually.h"
#include "x_session.h"

using namespace std::literals;
using nlohmann::json;

namespace {

constexpr auto not_open = "Kestrove isn't open on the host PC. Open Kestrove there to share.";

struct reply_t {
  int status = 0;
  json body;
};

class hosting_routes_e2e : public ::testing::Test {
protected:
  explicit hosting_routes_e2e(bool window_manager = false)
      : x_{{.width = 1600, .height = 900, .window_manager = window_manager}} {}

  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << x_.error();
    host_.set_display(x_.display());
    ASSERT_TRUE(host_.start()) << host_.output();
  }

  // One request as the desktop app makes it; the status line's code and the JSON body.
  reply_t app(const std::string& method, const std::string& path,
              const std::string& body = {}) const {
    const auto token = test::read_text(host_.appdata() / "app_token");
    std::string command = "curl -sk --max-time 60 -o - -w '\\n%{http_code}' -X " + method +
                          " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (!body.empty()) {
      command += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    command += "https://127.0.0.1:" + std::to_string(host_.local_api_port()) + path + " 2>&1";
    const auto out = test::shell_output(command);
    const auto cut = out.rfind('\n');
    reply_t reply;
    if (cut == std::string::npos) {
      return reply;
    }
    reply.status = std::atoi(out.c_str() + cut + 1);
    reply.body = json::parse(out.substr(0, cut), nullptr, false);
    return reply;
  }

  std::string saved_config() const { return test::read_text(host_.appdata() / "brindlow.conf"); }

  tf::testsupport::x_session_t x_;
  test::engine_host_t host_{TF_ENGINE_PATH};
};

TEST_F(hosting_routes_e2e, hosting_waits_for_the_app_and_the_choices_outlive_a_restart) {
  auto r = app("POST", "/api/tallowfen/hosting", R"({"enabled":true})");
  ASSERT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.body["error"], not_open);
  EXPECT_EQ(r.body["status"], false);
  EXPECT_EQ(r.body["enabled"], false);
  EXPECT_EQ(r.body["app_present"], false);

  ASSERT_TRUE(host_.hold_lease()) << host_.output();
  r = app("GET", "/api/tallowfen/hosting");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["enabled"], true) << "on by default once the app is there";
  EXPECT_EQ(r.body["app_present"], true);
  EXPECT_EQ(r.body["streaming"], 0);
  r = app("POST", "/api/tallowfen/hosting", R"({"enabled":false})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["enabled"], false);

  r = app("GET", "/api/tallowfen/share/sources");
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.body["displays"].size(), 1u) << r.body;
  EXPECT_EQ(r.body["displays"][0]["width"], 1600);
  EXPECT_EQ(r.body["displays"][0]["height"], 900);
  // Named for people as the X server names the screen's output (it has no EDID), not by the
  // number capture selects it by.
  EXPECT_EQ(r.body["displays"][0]["name"], "screen") << r.body;
  EXPECT_NE(r.body["displays"][0]["name"], r.body["displays"][0]["display_name"]) << r.body;
  EXPECT_TRUE(r.body["windows"].is_array());
  EXPECT_EQ(r.body["displays_selectable"], true);
  const auto display = r.body["displays"][0]["id"].get<std::string>();
  r = app("POST", "/api/tallowfen/share",
          json{{"source", {{"type", "display"}, {"id", display}}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["source"], (json{{"type", "display"}, {"id", display}}));
  r = app("POST", "/api/tallowfen/share", R"({"source":{"type":"display","id":"elsewhere"}})");
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.body["error"], "Unknown display");

  r = app("GET", "/api/tallowfen/virtual-display");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["status"], true);
  EXPECT_TRUE(r.body["mode"].is_string()) << r.body;
  EXPECT_TRUE(r.body["active"].is_null()) << r.body;

  host_.release_lease();
  ASSERT_EQ(host_.stop(), 0) << host_.output();
  const auto saved = saved_config();
  EXPECT_TRUE(test::contains(saved, "hosting_enabled = disabled")) << saved;
  EXPECT_TRUE(test::contains(saved, "share_default_source = display:" + display)) << saved;

  ASSERT_TRUE(host_.start()) << host_.output();
  ASSERT_TRUE(host_.hold_lease()) << host_.output();
  r = app("GET", "/api/tallowfen/hosting");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["enabled"], false) << "the saved choice, not the default";
  EXPECT_EQ(r.body["app_present"], true);
  r = app("GET", "/api/tallowfen/share");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["source"], (json{{"type", "display"}, {"id", display}})) << r.body;
  EXPECT_EQ(r.body["state"], "active");
}

// Windows are listed from the window manager's client list, as on a user's desktop.
class share_windows_e2e : public hosting_routes_e2e {
protected:
  share_windows_e2e() : hosting_routes_e2e(true) {}
};

// The windows of other programs are the shareable ones; a window that says it is the
// engine's own is left out, and a shared window that closes is reported so.
TEST_F(share_windows_e2e, the_sources_are_other_programs_windows_and_a_closed_share_says_so) {
  ASSERT_TRUE(host_.hold_lease()) << host_.output();
  const auto notes = x_.create_window(
      {.x = 40, .y = 40, .width = 300, .height = 200, .rgb = 0x336699, .title = "Recipe notes"});
  const auto chart = x_.create_window(
      {.x = 400, .y = 80, .width = 320, .height = 240, .rgb = 0x996633, .title = "Tide chart"});
  const auto own = x_.create_window(
      {.x = 800, .y = 300, .width = 200, .height = 150, .rgb = 0x339966, .title = "Engine panel"});
  ASSERT_TRUE(notes && chart && own);
  const auto marked = x_.run({"xprop", "-id", std::to_string(own), "-f", "_NET_WM_PID", "32c",
                              "-set", "_NET_WM_PID", std::to_string(host_.process()->pid())});
  ASSERT_EQ(marked.status, 0);

  reply_t r;
  std::map<std::string, std::string> listed; // title → id
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] {
        r = app("GET", "/api/tallowfen/share/sources");
        listed.clear();
        for (const auto& window : r.body.value("windows", json::array())) {
          listed[window.value("title", "")] = window.value("id", "");
        }
        return listed.contains("Recipe notes") && listed.contains("Tide chart");
      },
      60s))
      << r.body;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["displays"].size(), 1u) << r.body;
  EXPECT_FALSE(listed.contains("Engine panel")) << r.body;
  EXPECT_EQ(listed["Tide chart"], std::to_string(chart)) << r.body;
  ASSERT_EQ(r.body["windows_supported"], true) << r.body;

  r = app("POST", "/api/tallowfen/share",
          json{{"source", {{"type", "window"}, {"id", listed["Tide chart"]}}}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body["source"]["title"], "Tide chart") << r.body;
  EXPECT_EQ(r.body["state"], "active") << r.body;
  r = app("POST", "/api/tallowfen/share",
          json{{"source", {{"type", "window"}, {"id", std::to_string(own)}}}}.dump());
  EXPECT_EQ(r.status, 400) << r.body;
  EXPECT_EQ(r.body["error"], "That window is not available for sharing") << r.body;

  x_.destroy_window(chart);
  ASSERT_TRUE(tf::testsupport::eventually(
      [&] {
        r = app("GET", "/api/tallowfen/share");
        return r.body.value("state", "") == "closed";
      },
      60s))
      << r.body;
  EXPECT_EQ(r.body["available"], false);
  EXPECT_EQ(r.body["reason"], "The shared app window was closed.");
  EXPECT_EQ(r.body["source"]["id"], std::to_string(chart)) << r.body;
  host_.release_lease();
}

} // namespace
