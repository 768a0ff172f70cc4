// The browser invite routes with curl against the engine as built: a funnel status query
// that waits keeps no other request waiting, a funnel link and a host link are made, links stay
// view only, and the invites and their changes are still there after a restart; with the
// link online, a new link goes under the link's public address unless the body names a host.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"
#include "eventually.h"
#include "link_server.h"
#include "linked_host.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* invite_funnel_host = "fenbox.funnel.example";

// An engine under a private home with a tailnet tool of the test's own on its path: once
// asked it leaves a mark, waits until the test lets it go, and answers the funnel status,
// serving the viewer port on public port 443.
struct invite_engine_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::string api = "https://127.0.0.1:" + std::to_string(base + 1);
  std::optional<test::child_process_t> process;
  std::string token;
  fs::path tool_asked = home.path() / "tool-asked";
  fs::path tool_go = home.path() / "tool-go";

  invite_engine_t() {
    const auto bin = home.path() / "bin";
    fs::create_directories(bin);
    const auto tool = bin / "tailscale";
    {
      std::ofstream out{tool};
      out << "#!/bin/sh\n: > '" << tool_asked.string() << "'\nwhile [ ! -e '" << tool_go.string()
          << "' ]; do sleep 0.02; done\n"
          << "printf '%s' '{\"AllowFunnel\":{\"" << invite_funnel_host << ":443\":true},\"Web\":{\""
          << invite_funnel_host
          << ":443\":{\"Handlers\":{\"/\":{\"Proxy\":\"http://127.0.0.1:" << base + 2
          << "\"}}}}}'\n";
    }
    ::chmod(tool.c_str(), 0755);
    start();
  }
  ~invite_engine_t() { stop(); }

  void start() {
    const char* path = std::getenv("PATH");
    process.emplace(TF_ENGINE_PATH,
                    std::vector<std::string>{"port=" + std::to_string(base),
                                             "bind_address=127.0.0.1", "webrtc_allowed=wan"},
                    std::vector<std::string>{"HOME=" + home.path().string(),
                                             "PATH=" + (home.path() / "bin").string() + ":" +
                                                 (path ? path : "/usr/bin:/bin")},
                    home.path() / "engine.out");
    EXPECT_TRUE(process->wait_for_output("Configuration UI available at", 90s))
        << process->output();
    token = test::read_text(home.path() / ".config" / "brindlow" / "app_token");
  }
  void stop() {
    if (process) {
      process->signal(SIGINT);
      process->wait(60s);
      process.reset();
    }
  }

  std::string curl(const std::string& args) {
    return test::shell_output("curl -sk -i " + args + " 2>&1");
  }
  std::string app_args(const std::string& method, const std::string& body) const {
    std::string args = "-X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (!body.empty()) {
      args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    return args;
  }
  std::string app(const std::string& method, const std::string& path,
                  const std::string& body = {}) {
    return curl(app_args(method, body) + api + path);
  }
};

// The JSON body of a curl -i answer.
nlohmann::json invite_reply_body(const std::string& out) {
  const auto at = out.find("\r\n\r\n");
  return nlohmann::json::parse(at == std::string::npos ? "" : out.substr(at + 4), nullptr, false);
}

TEST(invite_routes_e2e, links_are_made_kept_view_only_and_survive_a_restart) {
  invite_engine_t engine;
  ASSERT_EQ(engine.token.size(), 64u);

  // The list waits for the tailnet tool; another request meanwhile is answered, and only
  // then is the tool let go (the engine gives it three seconds, far more than one request).
  const auto listed = engine.home.path() / "list.out";
  test::shell_output("(curl -sk " + engine.app_args("GET", {}) + engine.api +
                     "/api/webrtc/invites > '" + listed.string() + ".part' 2>&1; mv '" +
                     listed.string() + ".part' '" + listed.string() +
                     "') </dev/null >/dev/null 2>&1 &");
  ASSERT_TRUE(tf::testsupport::eventually([&] { return fs::exists(engine.tool_asked); }, 60s))
      << engine.process->output();
  auto out = engine.app("GET", "/api/tallowfen/clips");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  EXPECT_FALSE(fs::exists(listed)) << "the list answered before the tool did";
  std::ofstream{engine.tool_go} << "";
  ASSERT_TRUE(tf::testsupport::eventually([&] { return fs::exists(listed); }, 60s));
  auto list = nlohmann::json::parse(test::read_text(listed), nullptr, false);
  ASSERT_TRUE(list.is_object()) << test::read_text(listed);
  EXPECT_EQ(list["funnel"], (nlohmann::json{{"host", invite_funnel_host}, {"port", 443}})) << list;
  EXPECT_EQ(list["invites"], nlohmann::json::array());
  EXPECT_EQ(list["webrtc_allowed"], "wan");
  EXPECT_EQ(list["viewer_port"], engine.base + 2);
  EXPECT_EQ(list["cloud_invites_available"], false);

  out = engine.app("POST", "/api/webrtc/invites", R"({"funnel":true,"label":"Den"})");
  ASSERT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  const auto funnel_invite = invite_reply_body(out);
  EXPECT_TRUE(funnel_invite["url"].get<std::string>().starts_with(
      "https://" + std::string{invite_funnel_host} + "/view#t="))
      << out;
  const auto funnel_id = funnel_invite["invite"]["id"].get<std::string>();

  out = engine.app("POST", "/api/webrtc/invites",
                   R"({"host":"192.168.1.20","permissions":{"point_draw":true},"ttl_minutes":90})");
  ASSERT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  const auto host_invite = invite_reply_body(out);
  EXPECT_TRUE(host_invite["url"].get<std::string>().starts_with(
      "https://192.168.1.20:" + std::to_string(engine.base + 2) + "/view#t="))
      << out;
  const auto host_id = host_invite["invite"]["id"].get<std::string>();
  out = engine.app("POST", "/api/webrtc/invites/" + host_id, R"({"require_approval":false})");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;

  out = engine.app("POST", "/api/webrtc/invites/" + host_id, R"({"role":"controller"})");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 409")) << out;
  EXPECT_TRUE(test::contains(out, R"("code":"links_view_only")")) << out;
  // A body of another type is refused before anyone is asked who sent it.
  out = engine.curl("-X POST -H 'Content-Type: text/plain' --data-binary '{}' " + engine.api +
                    "/api/webrtc/invites");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 400")) << out;
  EXPECT_TRUE(test::contains(out, "Content type mismatch")) << out;
  out = engine.app("DELETE", "/api/webrtc/invites/" + std::string(16, 'A'));
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 400")) << "upper case names no invite route\n" << out;
  out = engine.app("POST", "/api/webrtc/invites/" + std::string(16, 'c'),
                   R"({"require_approval":true})");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 404")) << out;
  EXPECT_EQ(invite_reply_body(out),
            (nlohmann::json{{"status_code", 404}, {"error", "Unknown invite"}}))
      << out;

  engine.stop();
  engine.start();
  out = engine.app("GET", "/api/webrtc/invites");
  ASSERT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  list = invite_reply_body(out);
  ASSERT_EQ(list["invites"].size(), 2u) << out;
  EXPECT_EQ(list["invites"][0]["id"], funnel_id);
  EXPECT_EQ(list["invites"][0]["label"], "Den");
  EXPECT_EQ(list["invites"][1]["id"], host_id);
  EXPECT_EQ(list["invites"][1]["require_approval"], false);
  EXPECT_EQ(list["invites"][1]["permissions"]["point_draw"], true);
  EXPECT_EQ(list["invites"][1]["role"], "watch");
  EXPECT_EQ(list["invites"][1]["expires"].get<long long>() -
                list["invites"][1]["created"].get<long long>(),
            90 * 60);

  out = engine.app("DELETE", "/api/webrtc/invites/" + funnel_id);
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  EXPECT_EQ(invite_reply_body(out), nlohmann::json::parse(R"({"status":true})"));
  out = engine.app("DELETE", "/api/webrtc/invites/" + funnel_id);
  EXPECT_EQ(invite_reply_body(out), nlohmann::json::parse(R"({"status":false})")) << out;
  // The engine's log reaches its file after the reply may have: wait for the line.
  EXPECT_TRUE(engine.process->wait_for_output("WebRTC invites: revoked invite " + funnel_id, 10s))
      << engine.process->output();
}

TEST(invite_routes_e2e, with_the_link_online_links_go_under_its_public_address) {
  const std::string code = "FENLN-KDRVW";
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}}, {"welcome", {{"host", "h-1"}}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::engine_host_t host{TF_ENGINE_PATH};
  ASSERT_EQ(test::link_through(host, TF_ENGINE_PATH, server, code), "") << server.output();
  host.add_option("webrtc_allowed=wan");
  ASSERT_TRUE(host.start()) << host.output();
  const std::string origin = "https://desk-one.link.example/";
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "Kestrove link: online at " + origin);
  })) << host.output()
      << server.output();

  const auto token = test::read_text(host.appdata() / "app_token");
  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());
  const auto app = [&](const std::string& method, const std::string& body) {
    std::string args = "-X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (!body.empty()) {
      args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    return test::shell_output("curl -sk -i " + args + api + "/api/webrtc/invites 2>&1");
  };
  auto out = app("GET", {});
  ASSERT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  const auto list = invite_reply_body(out);
  EXPECT_EQ(list["cloud_invites_available"], true) << out;
  EXPECT_EQ(list["invite_link_available"], true) << out;

  out = app("POST", "{}");
  ASSERT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(invite_reply_body(out)["url"].get<std::string>().starts_with(origin + "view#t="))
      << out;
  out = app("POST", R"({"host":"fen.example"})");
  ASSERT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(invite_reply_body(out)["url"].get<std::string>().starts_with("https://fen.example:"))
      << out;
}

} // namespace
