// The viewer page in a browser without peer connections, against the engine as built on an X
// desktop with a sound server of the test's own, enrolled with the suite's link server so that
// a guest can come with a ticket of the fake cloud that grants keyboard and mouse. Headless
// Chromium, its RTCPeerConnection taken away before the page runs, opens two links and joins:
// an invite of the owner's (a watcher) and a cloud ticket (a player). Once each guest is in, the
// page plays over its WebSocket beside it: the configuration comes before the first key frame,
// its VideoDecoder decodes the picture and its AudioDecoder the host's tone, the page's element
// shows the picture, the page's capabilities bring the host's cursor and its ask of the rewind
// an answer that shows in its bar; the player's typed key reaches the X server, the watcher's
// page sends none. With both still playing the host is full: a third guest's socket is refused
// with 4000 plus the status, which its page says in words, and the page does not try again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <fake_cloud.h>
#include <link_server.h>
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <x_event_recorder.h>
#include <x_session.h>

#include "driver_result.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

const std::string watch_token = "wsWATCHwsWATCHwsWATCHwsWATCHwsWATCH4821";
const std::string invite_id = "d4c3b2a1f0e9d8c7";

// A guest of the owner's cloud that the ticket grants keyboard and mouse.
std::string player_ticket(const test::fake_cloud_t& cloud, const std::string& guest_id,
                          const std::string& name) {
  const auto now = test::unix_seconds();
  return cloud.ticket(test::guest_ticket_prefix,
                      json{{"v", 1},
                           {"computer", "h-1"},
                           {"guest", {{"id", guest_id}, {"name", name}}},
                           {"approval", "skip"},
                           {"iat", now - 5},
                           {"exp", now + 600},
                           {"jti", "jti-ws-page"},
                           {"permissions", {{"keyboard", true}, {"mouse", true}}}});
}

} // namespace

TEST(viewer_ws_page_e2e, chromium_without_peer_connections_plays_over_the_socket_and_types) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  tf::testsupport::x_session_t desktop{{.width = 1280, .height = 720, .window_manager = false}};
  ASSERT_TRUE(desktop.ok()) << desktop.error();
  tf::testsupport::x_event_recorder_t recorder{desktop.display(), 1280, 720};
  ASSERT_TRUE(recorder.ok());
  tf::testsupport::pulse_session_t pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.use_as_default();
  ASSERT_GT(pulse.keep_sink_awake(), 0);

  test::fake_cloud_t cloud;
  test::link_server_t link;
  const std::string code = "KMNPQ-RSTVW";
  link.set_script({{"enrollment_codes", {code}},
                   {"welcome", {{"host", "h-1"}, {"cloud_key", cloud.public_key()}}}});
  ASSERT_TRUE(link.start()) << link.output();
  test::engine_host_t host{TF_ENGINE_PATH};
  const auto link_client = fs::path{TF_ENGINE_PATH}.parent_path() / "tallowfen-link-client";
  const auto key_file = host.home() / "link" / "host.key";
  const auto ca = link.ca_file().string();
  const auto enrolled = test::shell_output(
      "printf '%s\\n' '" + code + "' | SSL_CERT_FILE='" + ca + "' '" + link_client.string() +
      "' enroll --server '" + link.server_url() + "' --key-file '" + key_file.string() + "'");
  ASSERT_TRUE(fs::exists(key_file)) << enrolled << link.output();
  host.write_invites({{.id = invite_id, .label = "Friends", .token = watch_token}});
  host.add_environment("SSL_CERT_FILE=" + ca);
  host.add_option("link_server_url=" + link.server_url());
  host.add_option("link_host_key=" + key_file.string());
  host.set_display(desktop.display());
  // Without a recording the rewind answers that it is off, which the page's bar says.
  host.add_option("rewind_seconds=0");
  host.add_option("webrtc_max_viewers=2");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "Kestrove link: online at") &&
           test::contains(host.output(), "WebRTC browser viewer available at");
  })) << host.output()
      << link.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  const auto tone = pulse.play_tone(440, 60, 0.5);
  ASSERT_GT(tone, 0);

  const auto base = "https://127.0.0.1:" + std::to_string(host.base_port() + 2);
  const json guests =
      json::array({{{"name", "Wren"}, {"token", watch_token}, {"hold", true}},
                   {{"name", "Pia"},
                    {"token", player_ticket(cloud, "4455667788990011aabbccddeeff0011", "Pia")},
                    {"hold", true}},
                   {{"name", "Kit"}, {"token", watch_token}}});
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/ws_page_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_VIEWER_URL=" + base, "TF_GUESTS=" + guests.dump()},
      host.home() / "page.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + host.output(); };
  ASSERT_TRUE(page.wait(180s).has_value()) << failed();
  pulse.stop(tone);
  const auto out = page.output();
  // Not const: a member the page never reported reads as null and fails its check plainly.
  auto result = test::driver_result(out);
  ASSERT_TRUE(result.is_object()) << failed();

  for (const auto* name : {"Wren", "Pia"}) {
    SCOPED_TRACE(name);
    auto& r = result[name];
    EXPECT_EQ(r["peer_connections"], "undefined") << r.dump();
    EXPECT_EQ(r["invite_state"], "invite") << r.dump();
    EXPECT_EQ(r["state"], "admitted") << r.dump();
    EXPECT_EQ(r["stream"], "open") << failed();
    EXPECT_EQ(r["violations"], json::array()) << r.dump();
    EXPECT_EQ(r["errors"], json::array()) << r.dump();
    // The socket beside the page, offering the viewer's protocol, the guest's token and id.
    EXPECT_EQ(r["url"], "wss://127.0.0.1:" + std::to_string(host.base_port() + 2) + "/ws");
    ASSERT_TRUE(r["offered"].is_array()) << r.dump();
    ASSERT_EQ(r["offered"].size(), 3u) << r.dump();
    EXPECT_EQ(r["offered"][0], "brindlow-viewer");
    EXPECT_TRUE(r["offered"][1].get<std::string>().starts_with("t.")) << r.dump();
    const auto guest = r["offered"][2].get<std::string>();
    EXPECT_TRUE(guest.starts_with("g.") && guest.size() == 34u) << guest;
    EXPECT_EQ(r["protocol"], "brindlow-viewer") << r.dump();

    // A configuration first, then the key frame it opens, and the picture and sound decoded.
    EXPECT_GE(r["first_config"], 0) << r.dump();
    EXPECT_GT(r["first_key"], r["first_config"]) << r.dump();
    EXPECT_GE(r["decoded"], 60) << r.dump();
    EXPECT_GT(r["audio_decoded"], 0) << r.dump();
    // The page's own element shows it, at the desktop's shape.
    ASSERT_EQ(r["picture"].size(), 3u) << r.dump();
    const int width = r["picture"][0].get<int>();
    const int height = r["picture"][1].get<int>();
    EXPECT_GT(width, 0) << r.dump();
    EXPECT_NEAR(width * 9, height * 16, 16 * 2) << r.dump();
    EXPECT_EQ(r["picture"][2], true) << r.dump();

    // The page's messages went on the socket as on its channels: what it can do, that it is
    // seen and how large, and its ask of the rewind. The host answered: its cursor for a page
    // that draws it, and the rewind's state, which the bar shows.
    auto& sent = r["sent"];
    EXPECT_EQ(sent.value("22", 0), 1) << sent.dump();
    EXPECT_GE(sent.value("12", 0), 1) << sent.dump();
    EXPECT_GE(sent.value("11", 0), 1) << sent.dump();
    EXPECT_GE(sent.value("25", 0), 1) << sent.dump();
    auto& got = r["received"];
    EXPECT_GE(got.value("139", 0), 1) << got.dump();
    EXPECT_GE(got.value("140", 0), 1) << got.dump();
    EXPECT_GE(got.value("143", 0), 1) << got.dump();
    EXPECT_EQ(r["rewind"], "Rewind is off on this host.") << r.dump();
  }
  // Both came in as WebSocket viewers, the watcher through the owner's invite.
  const auto log = host.output();
  EXPECT_TRUE(test::contains(log, "]: admitted with invite " + invite_id + " (WebSocket)"))
      << failed();
  EXPECT_TRUE(test::contains(log, "Pia joined with a Kestrove Cloud ticket")) << failed();

  // The watcher's page keeps its keys; the player's key reaches the X server.
  EXPECT_EQ(result["Wren"]["permissions"]["keyboard"], false);
  EXPECT_EQ(result["Wren"]["sent"].value("1", 0), 0) << result["Wren"].dump();
  EXPECT_EQ(result["Pia"]["permissions"]["keyboard"], true) << result["Pia"].dump();
  EXPECT_EQ(result["Pia"]["sent"].value("1", 0), 2) << result["Pia"].dump();
  EXPECT_EQ(recorder.take(2, 10s), (std::vector<std::string>{"press a", "release a"})) << failed();

  // The third guest is in, but its socket was refused after the handshake.
  auto& kit = result["Kit"];
  EXPECT_EQ(kit["state"], "admitted") << kit.dump();
  EXPECT_EQ(kit["stream"], "closed") << kit.dump();
  const std::string full = "The host already has the maximum number of viewers.";
  EXPECT_EQ(kit["close"], (json{{"code", 4503}, {"reason", full}})) << kit.dump();
  EXPECT_EQ(kit["note"], full) << kit.dump();
  EXPECT_EQ(kit["sockets"], 1) << kit.dump();
  EXPECT_EQ(kit["state_after"], "admitted") << kit.dump();
  EXPECT_EQ(kit["decoded"], 0) << kit.dump();
  host.release_lease();
  host.stop();
}
