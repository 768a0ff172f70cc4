// The viewer page in a browser without peer connections, against the engine as built on an X
// desktop with a sound server of the test's own. Headless Chromium, its RTCPeerConnection taken
// away before the page runs, opens an invite link and joins; once the guest is in, the page
// plays over its WebSocket beside it: the configuration comes before the first key frame, its
// VideoDecoder decodes the picture and its AudioDecoder the host's tone, the page's element
// shows the picture, a key typed on the page reaches the X server, and the rewind's answer to
// the page's ask arrives as a host message and shows in its bar.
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
#include <nlohmann/json.hpp>
#include <pulse_session.h>
#include <x_event_recorder.h>
#include <x_session.h>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::literals;

namespace {

const std::string play_token = "kbmPLAYkbmPLAYkbmPLAYkbmPLAYkbmPLAY4821";
const std::string invite_id = "d4c3b2a1f0e9d8c7";

json invite_record(const std::string& id, const std::string& token, const std::string& role) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return json{{"id", id},
              {"label", "Keys and mouse"},
              {"token_sha256", ::test::engine_host_t::token_sha256(token)},
              {"created", now - 60},
              {"expires", now + 3600},
              {"max_viewers", 4},
              {"role", role},
              {"require_approval", false}};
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

  test::engine_host_t host{TF_ENGINE_PATH};
  std::ofstream{host.home() / "brindlow_webrtc_invites.json", std::ios::binary}
      << json{{"version", 1}, {"invites", {invite_record(invite_id, play_token, "keyboard_mouse")}}}
             .dump();
  host.set_display(desktop.display());
  // Without a recording the rewind answers that it is off, which the page's bar says.
  host.add_option("rewind_seconds=0");
  ASSERT_TRUE(host.start()) << host.output();
  ASSERT_TRUE(host.hold_lease()) << host.output();
  ASSERT_TRUE(host.process()->wait_for_output("WebRTC browser viewer available at", 60s))
      << host.output();
  const auto tone = pulse.play_tone(440, 60, 0.5);
  ASSERT_GT(tone, 0);

  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/ws_page_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_VIEWER_URL=https://127.0.0.1:" + std::to_string(host.base_port() + 2),
       "TF_TOKEN=" + play_token, "TF_NAME=Wren"},
      host.home() / "page.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + host.output(); };
  ASSERT_TRUE(page.wait(180s).has_value()) << failed();
  pulse.stop(tone);
  const auto out = page.output();
  const auto at = out.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << failed();
  // Not const: a member the page never reported reads as null and fails its check plainly.
  auto r = json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
  ASSERT_TRUE(r.is_object()) << failed();

  EXPECT_EQ(r["peer_connections"], "undefined") << r.dump();
  EXPECT_EQ(r["invite_state"], "invite") << r.dump();
  EXPECT_EQ(r["state"], "admitted") << r.dump();
  EXPECT_EQ(r["stream"], "open") << failed();
  EXPECT_EQ(r["violations"], json::array()) << r.dump();
  EXPECT_EQ(r["errors"], json::array()) << r.dump();
  // The socket beside the page, offering the viewer's protocol, the invite token and the guest.
  EXPECT_EQ(r["url"], "wss://127.0.0.1:" + std::to_string(host.base_port() + 2) + "/ws");
  ASSERT_TRUE(r["offered"].is_array()) << r.dump();
  ASSERT_EQ(r["offered"].size(), 3u) << r.dump();
  EXPECT_EQ(r["offered"][0], "brindlow-viewer");
  EXPECT_EQ(r["offered"][1], "t." + play_token);
  const auto guest = r["offered"][2].get<std::string>();
  EXPECT_TRUE(guest.starts_with("g.") && guest.size() == 34u) << guest;
  EXPECT_EQ(r["protocol"], "brindlow-viewer") << r.dump();
  EXPECT_TRUE(test::contains(host.output(),
                             "]: admitted with invite " + invite_id + " (WebSocket)"))
      << failed();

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
  // seen and how large, its ask of the rewind, and the key.
  auto& sent = r["sent"];
  EXPECT_EQ(sent.value("22", 0), 1) << sent.dump();
  EXPECT_GE(sent.value("12", 0), 1) << sent.dump();
  EXPECT_GE(sent.value("11", 0), 1) << sent.dump();
  EXPECT_GE(sent.value("25", 0), 1) << sent.dump();
  EXPECT_EQ(sent.value("1", 0), 2) << sent.dump();
  EXPECT_EQ(recorder.take(2, 10s), (std::vector<std::string>{"press a", "release a"}))
      << failed();
  // The rewind's state came back as a host message, and the bar shows it.
  EXPECT_GE(r["received"].value("143", 0), 1) << r.dump();
  EXPECT_EQ(r["rewind"], "Rewind is off on this host.") << r.dump();
  host.release_lease();
  host.stop();
}
