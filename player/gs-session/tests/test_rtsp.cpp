// The RTSP handshake against scripted hosts: a python3 server over TCP (plain and in the
// AES-GCM envelope, refusing connects at first, answering 404, too much, nothing, or an
// envelope that does not add up) and an RTSP-over-reliable-UDP server on Debian's libenet.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "eventually.h"
#include "gs_session/rtsp.h"
#include "rtsp_server.h"

using namespace gs_session;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tf::testsupport::eventually;

namespace {

constexpr const char* key_hex = "000102030405060708090a0b0c0d0e0f";

rtsp::RtspSettings settings_for(const char* version, std::uint16_t port,
                                std::optional<std::string> url) {
  rtsp::RtspSettings s;
  s.remote = platform::SocketAddr{*platform::IpAddr::parse("127.0.0.1"), 0};
  s.server.address = "127.0.0.1";
  s.server.app_version = version;
  s.server.rtsp_session_url = std::move(url);
  s.server.server_codec_mode_support = 0x1;
  for (std::size_t i = 0; i < 16; ++i) {
    s.stream.remote_input_key[i] = static_cast<std::uint8_t>(i);
  }
  s.stream.width = 1280;
  s.stream.height = 720;
  s.stream.fps = 60;
  s.stream.bitrate = 20000;
  s.stream.packet_size = 1392;
  s.stream.streaming_remotely = 0;
  s.stream.audio_configuration = 0x302CA;
  s.stream.supported_video_formats = 0x1;
  s.stream.encryption_flags = 0xFFFFFFFF;
  s.stop = std::make_shared<std::atomic<bool>>(false);
  s.version = config::extract_version_quad_from_string(version);
  s.rtsp_port = port;
  return s;
}

std::string url(const char* scheme, std::uint16_t port) {
  return std::string{scheme} + "://127.0.0.1:" + std::to_string(port);
}

struct hook_t {
  int calls = 0;
  std::uint16_t port = 0;
  std::optional<rtsp::PingPayload> ping;
  std::int32_t result = 0;
  rtsp::AudioHook fn() {
    return [this](std::uint16_t p, const std::optional<rtsp::PingPayload>& payload) {
      ++calls;
      port = p;
      ping = payload;
      return result;
    };
  }
};

std::vector<std::string> methods(const std::vector<std::string>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    out.push_back(test::method_of(r) + " " + test::target_of(r));
  }
  return out;
}

void expect_extended_host_exchange(const test::rtsp_server_t& server, const std::string& target) {
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 7u) << server.output();
  EXPECT_EQ(methods(requests),
            (std::vector<std::string>{"OPTIONS " + target, "DESCRIBE " + target,
                                      "SETUP streamid=audio/0/0", "SETUP streamid=video/0/0",
                                      "SETUP streamid=control/13/0",
                                      "ANNOUNCE streamid=control/13/0", "PLAY /"}));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(test::header_of(requests[i], "CSeq"), std::to_string(i + 1));
    EXPECT_EQ(test::header_of(requests[i], "X-GS-ClientVersion"), "14");
    EXPECT_EQ(test::header_of(requests[i], "Host"), "127.0.0.1");
  }
  EXPECT_EQ(test::header_of(requests[1], "Accept"), "application/sdp");
  EXPECT_EQ(test::header_of(requests[2], "Session"), "") << "no session id before the audio reply";
  EXPECT_EQ(test::header_of(requests[2], "Transport"), "unicast;X-GS-ClientPort=50000-50001");
  EXPECT_EQ(test::header_of(requests[3], "Session"), "DEADBEEFCAFE");
  EXPECT_EQ(test::header_of(requests[3], "If-Modified-Since"), "Thu, 01 Jan 1970 00:00:00 GMT");
  const auto body = test::body_of(requests[5]);
  EXPECT_EQ(test::header_of(requests[5], "Content-length"), std::to_string(body.size()));
  EXPECT_EQ(test::header_of(requests[5], "Content-type"), "application/sdp");
  EXPECT_EQ(body.rfind("v=0\r\no=android 0 14 IN IPv4 127.0.0.1\r\n", 0), 0u) << body;
  EXPECT_EQ(test::header_of(requests[6], "Session"), "DEADBEEFCAFE");
}

} // namespace

TEST(RtspHandshake, ExtendedHostOverTcp) {
  test::rtsp_server_t server{{}};
  ASSERT_NE(server.port(), 0) << server.output();
  const auto target = url("rtsp", server.port());
  hook_t hook;
  const auto result =
      rtsp::perform_rtsp_handshake(settings_for("7.1.431.-1", server.port(), target), hook.fn());
  ASSERT_TRUE(result) << result.code() << "\n" << server.output();
  EXPECT_EQ(result->negotiated_video_format, 0x1u);
  EXPECT_EQ(result->host_feature_flags, 3u);
  EXPECT_EQ(result->host_encryption_supported, 7u);
  EXPECT_EQ(result->enabled_encryption, 7u);
  EXPECT_EQ(result->packet_size, 1360);
  EXPECT_TRUE(result->audio_encryption);
  EXPECT_TRUE(result->reference_frame_invalidation_offered);
  EXPECT_EQ(result->audio_port, 48011);
  EXPECT_EQ(result->video_port, 48009);
  EXPECT_EQ(result->control_port, 48010);
  EXPECT_EQ(result->connect_data, 305419896u);
  ASSERT_TRUE(result->video_ping_payload);
  EXPECT_EQ(std::string(result->video_ping_payload->begin(), result->video_ping_payload->end()),
            "VIDEOPINGPAYLOAD");
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.port, 48011);
  ASSERT_TRUE(hook.ping);
  EXPECT_EQ(std::string(hook.ping->begin(), hook.ping->end()), "AUDIOPINGPAYLOAD");
  EXPECT_EQ(result->opus.normal.channel_count, 2);
  expect_extended_host_exchange(server, target);
}

// With an rtspenc:// session URL every request and reply travels sealed; the requests carry
// sequence numbers 1 to 7 and the host's own session id text comes back whatever it is.
TEST(RtspHandshake, ExtendedHostInTheEnvelope) {
  test::rtsp_server_t::options_t options;
  options.key_hex = key_hex;
  options.session = "ABDBCADAACDF;timeout = 90";
  test::rtsp_server_t server{options};
  ASSERT_NE(server.port(), 0) << server.output();
  const auto target = url("rtspenc", server.port());
  hook_t hook;
  const auto result =
      rtsp::perform_rtsp_handshake(settings_for("7.1.431.-1", server.port(), target), hook.fn());
  ASSERT_TRUE(result) << result.code() << "\n" << server.output();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 7u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(server.sequence(i), static_cast<std::uint32_t>(i + 1));
  }
  EXPECT_EQ(test::method_of(requests[0]) + " " + test::target_of(requests[0]), "OPTIONS " + target);
  EXPECT_EQ(test::header_of(requests[3], "Session"), "ABDBCADAACDF");
}

TEST(RtspHandshake, RefusedConnectsAreRetriedEveryHalfSecond) {
  test::rtsp_server_t::options_t options;
  options.listen_after_seconds = 1.2;
  test::rtsp_server_t server{options};
  ASSERT_NE(server.port(), 0);
  const auto start = Clock::now();
  hook_t hook;
  const auto result = rtsp::perform_rtsp_handshake(
      settings_for("7.1.431.-1", server.port(), url("rtsp", server.port())), hook.fn());
  ASSERT_TRUE(result) << result.code() << "\n" << server.output();
  EXPECT_GE(Clock::now() - start, 1s);
}

TEST(RtspHandshake, FailuresEndTheHandshakeWithTheirCode) {
  struct row_t {
    const char* name;
    std::vector<std::string> rules;
    bool sealed;
    std::int32_t code;
    std::size_t requests;
  };
  const row_t rows[] = {
      // The engine's 404 to a SETUP carries no CSeq; its status still ends the handshake.
      {"404 to the video SETUP", {"SETUP@video=404-nocseq"}, false, 404, 4},
      {"404 to OPTIONS", {"OPTIONS=404"}, false, 404, 1},
      {"a reply above 1 MiB", {"DESCRIBE=huge"}, false, 40, 2},
      {"a length field one too large", {"OPTIONS=badlength"}, true, -1, 1},
      {"closed without a reply", {"DESCRIBE=close"}, false, -1, 2},
  };
  for (const auto& row : rows) {
    test::rtsp_server_t::options_t options;
    options.rules = row.rules;
    if (row.sealed) {
      options.key_hex = key_hex;
    }
    test::rtsp_server_t server{options};
    ASSERT_NE(server.port(), 0);
    hook_t hook;
    const auto result = rtsp::perform_rtsp_handshake(
        settings_for("7.1.431.-1", server.port(),
                     url(row.sealed ? "rtspenc" : "rtsp", server.port())),
        hook.fn());
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.code(), row.code) << row.name << "\n" << server.output();
    EXPECT_EQ(server.requests().size(), row.requests) << row.name;
  }
}

// The reply's 15 s limit on a virtual clock: its first reading sets the deadline, each empty
// 100 ms wait for data reads it again.
TEST(RtspHandshake, AHostThatStaysSilentTimesOutWith60) {
  test::rtsp_server_t::options_t options;
  options.rules = {"OPTIONS=silent"};
  test::rtsp_server_t server{options};
  ASSERT_NE(server.port(), 0);
  auto settings = settings_for("7.1.431.-1", server.port(), url("rtsp", server.port()));
  const auto origin = Clock::now();
  std::atomic<std::int64_t> virtual_ms{0};
  std::atomic<int> readings{0};
  settings.now = [&] {
    ++readings;
    return origin + std::chrono::milliseconds{virtual_ms.load()};
  };
  const auto read_again = [&] {
    const int seen = readings.load();
    return eventually([&] { return readings.load() >= seen + 2; }, 5s);
  };
  hook_t hook;
  auto handshake = std::async(std::launch::async, [&] {
    return rtsp::perform_rtsp_handshake(settings, hook.fn());
  });
  ASSERT_TRUE(eventually([&] { return readings.load() > 0; }, 10s));
  virtual_ms = 14'999;
  ASSERT_TRUE(read_again());
  EXPECT_EQ(handshake.wait_for(0s), std::future_status::timeout) << "before 15 s";
  virtual_ms = 15'000;
  ASSERT_EQ(handshake.wait_for(5s), std::future_status::ready);
  const auto result = handshake.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.code(), 60);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A stop raised while the player waits for a silent host's reply ends the wait at once, not
// after the 15 s receive time-out.
TEST(RtspHandshake, AStopEndsTheWaitForASilentHost) {
  test::rtsp_server_t::options_t options;
  options.rules = {"OPTIONS=silent"};
  test::rtsp_server_t server{options};
  ASSERT_NE(server.port(), 0);
  auto settings = settings_for("7.1.431.-1", server.port(), url("rtsp", server.port()));
  // The stop comes once the host holds the request, so the player is surely in its wait
  // however slowly the scripted host starts on a loaded machine.
  std::atomic<Clock::time_point> stopped_at{Clock::time_point::max()};
  std::thread stopper{[&, stop = settings.stop] {
    eventually([&] { return !server.requests().empty(); }, 20s);
    stopped_at.store(Clock::now());
    stop->store(true);
  }};
  hook_t hook;
  const auto result = rtsp::perform_rtsp_handshake(settings, hook.fn());
  const auto ended_at = Clock::now();
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.code(), -1);
  EXPECT_LT(ended_at - stopped_at.load(), 5s);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RtspHandshake, TheStopFlagAndTheAudioHookEndIt) {
  test::rtsp_server_t server{{}};
  ASSERT_NE(server.port(), 0);
  auto settings = settings_for("7.1.431.-1", server.port(), url("rtsp", server.port()));
  settings.stop->store(true);
  hook_t hook;
  auto result = rtsp::perform_rtsp_handshake(settings, hook.fn());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.code(), -1);
  EXPECT_TRUE(server.requests().empty());

  settings.stop->store(false);
  hook.result = 99;
  result = rtsp::perform_rtsp_handshake(settings, hook.fn());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.code(), 99);
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(server.requests().size(), 3u) << "OPTIONS, DESCRIBE, audio SETUP";
}

// Hosts below major 5: plain stream ids, a Transport of a single space, no control SETUP, and
// one PLAY per stream.
TEST(RtspHandshake, OlderHostsSetUpAudioAndVideoOnly) {
  test::rtsp_server_t server{{}};
  ASSERT_NE(server.port(), 0);
  hook_t hook;
  const auto result = rtsp::perform_rtsp_handshake(
      settings_for("4.0.0", server.port(), url("rtsp", server.port())), hook.fn());
  ASSERT_TRUE(result) << result.code();
  EXPECT_EQ(result->control_port, 0);
  EXPECT_EQ(result->connect_data, 0u);
  EXPECT_EQ(result->enabled_encryption, 0u);
  const auto requests = server.requests();
  const auto target = url("rtsp", server.port());
  EXPECT_EQ(
      methods(requests),
      (std::vector<std::string>{"OPTIONS " + target, "DESCRIBE " + target, "SETUP streamid=audio",
                                "SETUP streamid=video", "ANNOUNCE streamid=video",
                                "PLAY streamid=video", "PLAY streamid=audio"}));
  EXPECT_NE(requests[2].find("\r\nTransport:  \r\n"), std::string::npos) << requests[2];
  EXPECT_EQ(test::header_of(requests[0], "X-GS-ClientVersion"), "11");
}

// A 7.1.400 host: the exchange runs over one reliable-UDP peer (1 channel, connect data 0),
// with the rtspru scheme, no Host header, the older control stream id, ANNOUNCE on the video
// stream, a PLAY per stream, and the DESCRIBE payload as a second packet.
TEST(RtspHandshake, OverReliableUdpForA7_1_400Host) {
  test::enet_rtsp_server_t server;
  ASSERT_NE(server.port(), 0) << "Debian's libenet is not usable";
  hook_t hook;
  const auto result = rtsp::perform_rtsp_handshake(
      settings_for("7.1.400.0", server.port(), std::nullopt), hook.fn());
  ASSERT_TRUE(result) << result.code();
  EXPECT_EQ(result->connect_data, 16u);
  EXPECT_EQ(result->control_port, 48010);
  EXPECT_EQ(result->enabled_encryption, 0u);
  EXPECT_FALSE(result->audio_encryption);
  EXPECT_EQ(hook.calls, 1);

  const auto requests = server.requests();
  const auto target = url("rtspru", server.port());
  EXPECT_EQ(methods(requests),
            (std::vector<std::string>{"OPTIONS " + target, "DESCRIBE " + target,
                                      "SETUP streamid=audio/0/0", "SETUP streamid=video/0/0",
                                      "SETUP streamid=control/1/0", "ANNOUNCE streamid=video",
                                      "PLAY streamid=video", "PLAY streamid=audio"}));
  for (const auto& r : requests) {
    EXPECT_EQ(test::header_of(r, "Host"), "");
  }
  const auto body = test::body_of(requests[5]);
  EXPECT_EQ(body.rfind("v=0\r\n", 0), 0u);
  EXPECT_NE(body.find("a=x-nv-general.useReliableUdp:1 \r\n"), std::string::npos);
  ASSERT_EQ(server.connects().size(), 1u);
  EXPECT_EQ(server.connects()[0].second, 0u);
  for (int i = 0; i < 100 && !server.saw_disconnect(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(server.saw_disconnect()) << "the peer is disconnected once the exchange is done";
}
