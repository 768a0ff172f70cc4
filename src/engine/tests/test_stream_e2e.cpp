// A player's whole stream against a real engine process: a paired client (stored in the
// engine's state file), the desktop app's presence lease held over its WebSocket (a raw
// client in Python), /launch over HTTPS with curl and the client certificate, the RTSP
// handshake over TCP, pings over UDP and the control connection over the reliable-UDP
// transport (Debian's implementation as the player's side); then /cancel ends the session
// and SIGTERM the engine.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <gtest/gtest.h>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine_host.h"
#include "reference_enet.h"
#include "stream_client.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

constexpr auto start_timeout = 120s;

struct stream_engine_t {
  test::engine_host_t host{TF_ENGINE_PATH};
  int base = host.base_port();

  std::string get(const std::string& target) { return e2e_stream::https_get(host, "127.0.0.1", target); }

  std::string rtsp(const std::string& command, const std::string& target, int cseq,
                   const std::string& body = {}) {
    return e2e_stream::rtsp_request("127.0.0.1", base + 21, command, target, cseq, body);
  }
};

const std::string announce_body = e2e_stream::announce_body(30, 5000);

} // namespace

TEST(stream_e2e, launch_play_and_cancel_against_the_engine) {
  std::string why;
  if (!enet_reference::available(&why)) {
    GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
  }
  stream_engine_t engine;
  engine.host.pair_client("deck");
  ASSERT_TRUE(engine.host.start(start_timeout)) << engine.host.output();
  auto& process = *engine.host.process();
  ASSERT_TRUE(engine.host.hold_lease()) << engine.host.output();

  // The paired player's app list names the app to launch.
  const auto apps = engine.get("/applist");
  const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;
  const auto launch = engine.get("/launch?uniqueid=DECK&rikey=00112233445566778899aabbccddeeff"
                                 "&rikeyid=1&appid=" +
                                 app_id + "&mode=1280x720x30&localAudioPlayMode=0");
  ASSERT_NE(launch.find("<gamesession>1</gamesession>"), std::string::npos)
      << launch << process.output();

  // The handshake, each request on a connection of its own.
  EXPECT_EQ(engine.rtsp("OPTIONS", "", 1), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  const auto describe = engine.rtsp("DESCRIBE", "", 2);
  EXPECT_NE(describe.find("a=x-bl-general.encryptionSupported:5\n"), std::string::npos) << describe;
  const auto audio = engine.rtsp("SETUP", "/streamid=audio", 3);
  const auto video = engine.rtsp("SETUP", "/streamid=video/0/0", 4);
  const auto control = engine.rtsp("SETUP", "/streamid=control/13/0", 5);
  EXPECT_NE(video.find("Transport: server_port=" + std::to_string(engine.base + 9)),
            std::string::npos)
      << video;
  EXPECT_NE(audio.find("Transport: server_port=" + std::to_string(engine.base + 11)),
            std::string::npos)
      << audio;
  const auto ping_payload = e2e_stream::first_match(video, "X-BL-Ping-Payload: ([0-9A-F]{16})\r\n");
  ASSERT_EQ(ping_payload, e2e_stream::first_match(audio, "X-BL-Ping-Payload: ([0-9A-F]{16})\r\n")) << audio;
  ASSERT_EQ(ping_payload.size(), 16u) << video;
  const auto connect_data = e2e_stream::first_match(control, "X-BL-Connect-Data: ([0-9]+)\r\n");
  ASSERT_FALSE(connect_data.empty()) << control;
  EXPECT_EQ(engine.rtsp("ANNOUNCE", "", 6, announce_body), "RTSP/1.0 200 OK\r\nCSeq: 6\r\n\r\n")
      << process.output();
  EXPECT_EQ(engine.rtsp("PLAY", "", 7), "RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n");
  EXPECT_TRUE(process.wait_for_output("New streaming session started [active sessions: 1]", 10s));

  // The control connection, with the connect data from SETUP.
  auto client = enet_reference::host_t::create(false, 1, 0);
  ASSERT_TRUE(client);
  ASSERT_GE(client->connect(static_cast<std::uint16_t>(engine.base + 10), 1,
                            static_cast<std::uint32_t>(std::stoul(connect_data))),
            0);
  enet_reference::event_t event;
  bool connected = false;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !connected && std::chrono::steady_clock::now() < end;) {
    connected =
        client->service(event, 50) > 0 && event.kind == enet_reference::event_kind_e::connect;
  }
  ASSERT_TRUE(connected) << process.output();
  client->flush();
  EXPECT_TRUE(process.wait_for_output("CLIENT CONNECTED", 30s)) << process.output();
  EXPECT_NE(process.output().find("by connect data match [v2]"), std::string::npos);

  // Pings until both media threads have learnt their player; then video flows to it.
  e2e_stream::media_socket_t video_socket{engine.base + 9};
  e2e_stream::media_socket_t audio_socket{engine.base + 11};
  bool started = false;
  for (std::uint32_t sequence = 1; !started && sequence < 120; ++sequence) {
    video_socket.ping(ping_payload, sequence);
    audio_socket.ping(ping_payload, sequence);
    client->service(event, 0);
    started = process.wait_for_output("Start capturing Audio", 500ms) &&
              process.output().find("Start capturing Video") != std::string::npos;
  }
  ASSERT_TRUE(started) << process.output();
  std::string received;
  for (auto end = std::chrono::steady_clock::now() + 60s;
       received.empty() && std::chrono::steady_clock::now() < end;) {
    client->service(event, 0); // keeps the control connection answered
    received = video_socket.receive(200ms);
  }
  // An RTP (version 2) header and some payload.
  ASSERT_GT(received.size(), 16u) << process.output();
  EXPECT_EQ(static_cast<std::uint8_t>(received[0]) & 0xC0, 0x80);

  // /cancel ends the session: the engine logs its end and drops the control connection.
  const auto cancel = engine.get("/cancel");
  EXPECT_NE(cancel.find("<cancel>1</cancel>"), std::string::npos) << cancel;
  EXPECT_TRUE(process.wait_for_output("Session ended", 30s)) << process.output();
  bool disconnected = false;
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !disconnected && std::chrono::steady_clock::now() < end;) {
    disconnected =
        client->service(event, 50) > 0 && event.kind == enet_reference::event_kind_e::disconnect;
  }
  EXPECT_TRUE(disconnected) << process.output();
  EXPECT_TRUE(process.wait_for_output("All broadcasting threads ended", 30s)) << process.output();

  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(60s), 0) << process.output();
  EXPECT_NE(process.output().find("Terminate handler called"), std::string::npos);
  EXPECT_EQ(process.output().find("Initial Ping Timeout"), std::string::npos);
  engine.host.release_lease();
}

namespace {

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

} // namespace

// The encoders were probed at start; a launch on the same display with the same settings
// answers without encoding test frames again.
TEST(stream_e2e, launches_answer_without_probing_the_encoders_again) {
  stream_engine_t engine;
  engine.host.pair_client("deck");
  ASSERT_TRUE(engine.host.start(start_timeout)) << engine.host.output();
  auto& process = *engine.host.process();
  ASSERT_TRUE(engine.host.hold_lease()) << engine.host.output();
  const auto apps = engine.get("/applist");
  const auto app_id = e2e_stream::first_match(apps, "<ID>([0-9]+)</ID>");
  ASSERT_FALSE(app_id.empty()) << apps;
  const int probes_at_start = occurrences(process.output(), "Trying encoder [");
  ASSERT_GE(probes_at_start, 1) << process.output();
  if (process.output().find("Found H.264 encoder: libx264 [software]") != std::string::npos) {
    GTEST_SKIP() << "the software family is current: it is probed anew on every launch";
  }

  const auto start = std::chrono::steady_clock::now();
  const auto launch = engine.get("/launch?uniqueid=DECK&rikey=00112233445566778899aabbccddeeff"
                                 "&rikeyid=1&appid=" +
                                 app_id + "&mode=1280x720x30&localAudioPlayMode=0");
  const auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  ASSERT_NE(launch.find("<gamesession>1</gamesession>"), std::string::npos)
      << launch << process.output();
  // The reply time, for the record (tests time nothing; the probe count is what is checked).
  RecordProperty("launch_ms", std::to_string(took.count()));
  std::cout << "/launch answered in " << took.count() << " ms\n";
  EXPECT_EQ(occurrences(process.output(), "Trying encoder ["), probes_at_start)
      << "the launch probed again";
  const auto cancel = engine.get("/cancel");
  EXPECT_NE(cancel.find("<cancel>1</cancel>"), std::string::npos) << cancel;

  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(60s), 0) << process.output();
  engine.host.release_lease();
}
