// The personal invite link on the engine as built, linked through the suite's link server
// and open to the internet: the link goes through the link server's public address, reads
// repeat it, a rotation replaces it, and the rotated link is the one the engine gives after
// a restart.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <link_server.h>
#include <nlohmann/json.hpp>

#include "linked_host.h"

namespace {

const std::string public_prefix = "https://desk-one.link.example/view#t=";

struct answer_t {
  int status = 0;
  nlohmann::json body;
};

// curl -i's answer split into its status and its JSON body (null when there is none).
answer_t parse(const std::string& out) {
  answer_t answer;
  if (out.starts_with("HTTP/1.1 ") && out.size() >= 12) {
    answer.status = std::stoi(out.substr(9, 3));
  }
  const auto start = out.find("\r\n\r\n");
  if (start != std::string::npos) {
    answer.body = nlohmann::json::parse(out.substr(start + 4), nullptr, false);
  }
  return answer;
}

bool online(const test::engine_host_t& host) {
  return test::contains(host.output(), "Kestrove link: online at https://desk-one.link.example/");
}

} // namespace

TEST(invite_link_routes_e2e, the_link_server_link_survives_a_rotation_and_a_restart) {
  const std::string code = "KMNPQ-RSTVW";
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}}, {"welcome", {{"host", "h-1"}}}});
  ASSERT_TRUE(server.start()) << server.output();

  test::engine_host_t host{TF_ENGINE_PATH};
  ASSERT_EQ(test::link_through(host, TF_ENGINE_PATH, server, code), "") << server.output();
  host.add_option("webrtc_allowed=wan");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] { return online(host); }))
      << host.output() << server.output();

  const auto token = test::read_text(host.appdata() / "app_token");
  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());
  // As the desktop app asks: its token, and the rotation's empty JSON body.
  const auto call = [&](const std::string& method, const std::string& path) {
    std::string args = "curl -sk -i -X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (method == "POST") {
      args += "-H 'Content-Type: application/json' --data-binary '{}' ";
    }
    return parse(test::shell_output(args + api + path + " 2>&1"));
  };

  const auto first = call("GET", "/api/tallowfen/invite-link");
  ASSERT_EQ(first.status, 200) << first.body.dump() << host.output();
  const auto url = first.body.value("url", std::string{});
  EXPECT_TRUE(url.starts_with(public_prefix)) << url;
  EXPECT_GT(url.size(), public_prefix.size()) << url;
  EXPECT_EQ(first.body["invite"]["personal"], true);
  EXPECT_EQ(call("GET", "/api/tallowfen/invite-link").body["url"], url);

  const auto rotated = call("POST", "/api/tallowfen/invite-link/rotate");
  ASSERT_EQ(rotated.status, 200) << rotated.body.dump() << host.output();
  const auto new_url = rotated.body.value("url", std::string{});
  EXPECT_TRUE(new_url.starts_with(public_prefix)) << new_url;
  EXPECT_NE(new_url, url);
  EXPECT_NE(rotated.body["invite"]["id"], first.body["invite"]["id"]);
  // Logged before the answer, but the log may reach its file after the answer reaches curl.
  EXPECT_TRUE(host.process()->wait_for_output("WebRTC invites: personal link rotated", std::chrono::seconds{30}))
      << host.output();

  // The invites file carries the rotated link over a restart.
  ASSERT_EQ(host.stop(), 0) << host.output();
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] { return online(host); }))
      << host.output() << server.output();
  const auto after = call("GET", "/api/tallowfen/invite-link");
  ASSERT_EQ(after.status, 200) << after.body.dump() << host.output();
  EXPECT_EQ(after.body["url"], new_url);
  EXPECT_EQ(after.body["invite"]["id"], rotated.body["invite"]["id"]);
  EXPECT_EQ(host.stop(), 0) << host.output();
}

TEST(invite_link_routes_e2e, with_guests_kept_to_this_pc_there_is_no_link_to_give) {
  test::engine_host_t host{TF_ENGINE_PATH};
  host.add_option("webrtc_allowed=pc");
  ASSERT_TRUE(host.start()) << host.output();
  const auto token = test::read_text(host.appdata() / "app_token");
  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());
  const nlohmann::json refusal = {
      {"status", false},
      {"error", "no_shareable_address"},
      {"message", "No guest link is available for the current access policy. Connect remote "
                  "access for an internet link, or use local device pairing."},
      {"webrtc_allowed", "pc"}};
  for (const auto* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    const auto path = method == std::string{"GET"} ? "/invite-link" : "/invite-link/rotate";
    const auto out = test::shell_output("curl -sk -i -X " + std::string{method} +
                                        " -H 'X-Tallowfen-App-Token: " + token + "' " + api +
                                        "/api/tallowfen" + path + " 2>&1");
    const auto answer = parse(out);
    EXPECT_EQ(answer.status, 409) << out;
    EXPECT_EQ(answer.body, refusal) << out;
    EXPECT_TRUE(test::contains(out, "Cache-Control: no-store")) << out;
  }
  // Nothing was made: the invites file holds no personal link.
  const auto invites = host.home() / "brindlow_webrtc_invites.json";
  EXPECT_FALSE(std::filesystem::exists(invites) &&
               test::contains(test::read_text(invites), "personal_token"))
      << test::read_text(invites);
  EXPECT_EQ(host.stop(), 0) << host.output();
}
