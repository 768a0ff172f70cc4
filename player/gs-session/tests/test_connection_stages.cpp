// The connection's checks and stages: what is refused before any stage, the log and listener
// calls of a full start against a scripted host, the unwinding after a failing stage, the
// stop flag in stage 4, the resolution retry, and the packet size by path.
#include <gtest/gtest.h>

#include <chrono>

#include "connection_fakes.h"
#include "control_host.h"
#include "gs_session/connection.h"
#include "rtsp_server.h"

using namespace gs_session;
using namespace gs_session::connection;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct start_t {
  std::shared_ptr<test::stage_listener_t> listener = std::make_shared<test::stage_listener_t>();
  std::shared_ptr<test::media_record_t> media = std::make_shared<test::media_record_t>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(true);
  ConnectionStartRequest request;

  start_t(std::uint16_t port, const char* version = "7.1.431.-1") {
    request.server.address = "127.0.0.1";
    request.server.app_version = version;
    request.server.rtsp_session_url = "rtsp://127.0.0.1:" + std::to_string(port);
    request.server.server_codec_mode_support = 0x1;
    request.tallowfen.mode = 2;
    request.tallowfen.host_capabilities = 0x651;
    request.tallowfen.client_capabilities = 0x7D9;
    auto& s = request.stream;
    s.width = 1280;
    s.height = 720;
    s.fps = 60;
    s.bitrate = 20000;
    s.packet_size = 1400;
    s.streaming_remotely = 0;
    s.audio_configuration = 0x302CA;
    s.supported_video_formats = 0x1;
    s.encryption_flags = 0xFFFFFFFF;
    request.video_capabilities = 0x2;
  }

  StartResult run() {
    request.listener = listener;
    request.media = std::make_unique<test::fake_media_t>(media);
    request.stop = stop;
    return Connection::start(std::move(request));
  }
};

// The log without the receive thread's line of a stop: whether it sees the connection
// interrupted before its own stop flag is a race, and either is right.
std::string without_interrupted_receive(std::string log) {
  const std::string line = "Control stream connection failed: -1\n";
  if (const auto at = log.find(line); at != std::string::npos) {
    log.erase(at, line.size());
  }
  return log;
}

std::string stages_log(std::initializer_list<const char*> texts) {
  std::string out;
  for (const auto* t : texts) {
    out += t;
    out += "done\n";
  }
  return out;
}

} // namespace

TEST(ConnectionStart, ChecksBeforeAnyStage) {
  struct row_t {
    const char* name;
    std::function<void(ConnectionStartRequest&)> change;
    const char* log;
  };
  const row_t rows[] = {
      {"pull renderer and direct submit", [](auto& r) { r.video_capabilities = 0x21; },
       "CAPABILITY_PULL_RENDERER and CAPABILITY_DIRECT_SUBMIT cannot be set together\n"},
      {"no codec support", [](auto& r) { r.server.server_codec_mode_support = 0; },
       "serverCodecModeSupport field in SERVER_INFORMATION must be set!\n"},
      {"nine channels", [](auto& r) { r.stream.audio_configuration = 0x09CA; },
       "RTSP port: 5000\nInvalid audio configuration specified\n"},
      {"no magic", [](auto& r) { r.stream.audio_configuration = 0x302CB; },
       "RTSP port: 5000\nInvalid audio configuration specified\n"},
      {"packet size 15", [](auto& r) { r.stream.packet_size = 15; },
       "RTSP port: 5000\nInvalid packet size specified\n"},
      {"no URL and packet size 0",
       [](auto& r) {
         r.server.rtsp_session_url.reset();
         r.stream.packet_size = 0;
       },
       "RTSP port: 48010 (RTSP URL parsing failed)\nInvalid packet size specified\n"},
  };
  for (const auto& row : rows) {
    start_t start{5000};
    row.change(start.request);
    auto result = start.run();
    ASSERT_FALSE(result) << row.name;
    EXPECT_EQ(result.error().stage, 0u);
    EXPECT_EQ(result.error().code, -1);
    EXPECT_EQ(start.listener->log(), row.log) << row.name;
    EXPECT_TRUE(start.listener->calls().empty()) << row.name;
    EXPECT_TRUE(start.media->snapshot().empty()) << row.name;
    EXPECT_FALSE(start.stop->load()) << "the caller's flag is cleared first";
  }
}

// Checks that only log: they are followed here by a stage 3 that fails at once.
TEST(ConnectionStart, ChecksThatCorrectOrWarn) {
  struct row_t {
    const char* version;
    std::int32_t width, height;
    std::uint32_t formats;
    std::uint32_t video_caps;
    const char* expected; // nullptr: none of the messages
  };
  const row_t rows[] = {
      {"7.1.431.-1", 1920, 1081, 0x1, 0, "Encoder height must not be odd. Rounding 1081 to 1080\n"},
      {"7.1.431.-1", 5000, 3000, 0x1, 0,
       "WARNING: Streaming at resolutions above 4K using H.264 will likely fail! Trying anyway!\n"},
      {"7.1.431.-1", 5000, 3000, 0x101, 0, nullptr},
      {"7.1.431.-1", 9000, 100, 0x101, 0,
       "WARNING: Streaming at resolutions above 8K will likely fail! Trying anyway!\n"},
      {"7.1.431.0", 3840, 2160, 0x1, 0x2,
       "Disabling reference frame invalidation for 4K streaming with GFE\n"},
      {"7.1.431.-1", 3840, 2160, 0x1, 0x2, nullptr},
  };
  for (const auto& row : rows) {
    start_t start{5000, row.version};
    start.request.stream.width = row.width;
    start.request.stream.height = row.height;
    start.request.stream.supported_video_formats = row.formats;
    start.request.video_capabilities = row.video_caps;
    start.media->initialize_audio_result = 7;
    auto result = start.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, 3u);
    EXPECT_EQ(result.error().code, 7);
    const auto log = start.listener->log();
    const auto checks = log.substr(0, log.find("Initializing platform..."));
    EXPECT_EQ(checks, std::string{"RTSP port: 5000\n"} + (row.expected ? row.expected : ""))
        << row.width << "x" << row.height;
  }
}

TEST(ConnectionStart, AllStagesAgainstAScriptedHostThenStop) {
  test::control_host_t control{gs_session::crypto::Key{}};
  ASSERT_NE(control.port(), 0);
  test::rtsp_server_t::options_t options;
  options.control_port = control.port();
  test::rtsp_server_t server{options};
  ASSERT_NE(server.port(), 0);
  start_t start{server.port()};
  auto result = start.run();
  ASSERT_TRUE(result) << result.error().text() << "\n" << start.listener->log() << server.output();
  auto& connection = result.connection();

  const std::string port_line = "RTSP port: " + std::to_string(server.port()) + "\n";
  EXPECT_EQ(start.listener->log(),
            port_line + stages_log({"Initializing platform...", "Resolving host name...",
                                    "Initializing audio stream...", "Starting RTSP handshake...",
                                    "Initializing control stream...",
                                    "Initializing video stream...", "Initializing input stream...",
                                    "Starting control stream...", "Starting video stream...",
                                    "Starting audio stream...", "Starting input stream..."}));
  std::vector<std::string> expected_calls;
  for (int stage = 1; stage <= 11; ++stage) {
    expected_calls.push_back("starting " + std::to_string(stage));
    expected_calls.push_back("complete " + std::to_string(stage));
  }
  expected_calls.push_back("started");
  EXPECT_EQ(start.listener->calls(), expected_calls);
  EXPECT_EQ(start.media->snapshot(),
            (std::vector<std::string>{"initialize_audio", "audio_port_negotiated 48011",
                                      "initialize_video", "start_video", "start_audio"}));
  EXPECT_TRUE(start.media->control_record_given);
  EXPECT_EQ(connection->stage_count(), 11u);
  EXPECT_TRUE(connection->input_stream()->started());

  ASSERT_TRUE(connection->parameters());
  const auto& p = *connection->parameters();
  EXPECT_EQ(p.stream.packet_size, 1360) << "1400 to 1392, less 32 with video encryption";
  EXPECT_EQ(p.enabled_encryption, 7u);
  EXPECT_EQ(p.negotiated_video_format, 0x1u);
  EXPECT_EQ(p.video_port, 48009);
  EXPECT_EQ(p.audio_port, 48011);
  EXPECT_EQ(p.control_port, control.port());
  EXPECT_EQ(control.connect_data(), 305419896u);
  // Start A and B of the encrypted table, each in the envelope.
  ASSERT_TRUE(control.wait_for([](const auto& packets) { return packets.size() >= 2; }));
  EXPECT_EQ(control.packets().at(0).type, 0x0302);
  EXPECT_EQ(control.packets().at(1).type, 0x0307);
  EXPECT_EQ(p.rtsp_port, server.port());
  EXPECT_EQ(p.connect_data, 305419896u);
  EXPECT_TRUE(p.reference_frame_invalidation) << "offered, and H.264 invalidation capable";
  EXPECT_TRUE(p.extension_timing) << "0x7D9 & 0x651 has bit 0";
  EXPECT_TRUE(p.audio_encryption);
  EXPECT_EQ(p.remote, *platform::IpAddr::parse("127.0.0.1"));
  ASSERT_TRUE(p.audio_ping_payload);
  EXPECT_EQ(std::string(p.audio_ping_payload->begin(), p.audio_ping_payload->end()),
            "AUDIOPINGPAYLOAD");
  ASSERT_TRUE(start.media->audio_setup);
  EXPECT_EQ(start.media->audio_setup->remote, p.remote);
  EXPECT_EQ(start.media->audio_setup->local, p.local);

  start.listener->clear_log();
  connection->stop_internal();
  EXPECT_EQ(without_interrupted_receive(start.listener->log()),
            stages_log({"Stopping input stream...", "Stopping audio stream...",
                        "Stopping video stream...", "Stopping control stream...",
                        "Cleaning up input stream...", "Cleaning up video stream...",
                        "Cleaning up control stream...", "Cleaning up audio stream...",
                        "Cleaning up platform..."}));
  EXPECT_EQ(connection->stage_count(), 0u);
  EXPECT_TRUE(start.stop->load()) << "the stop raises the caller's flag";
  const auto calls = start.media->snapshot();
  EXPECT_EQ(
      std::vector<std::string>(calls.begin() + 5, calls.end()),
      (std::vector<std::string>{"stop_audio", "stop_video", "destroy_video", "destroy_audio"}));
  start.listener->clear_log();
  connection->stop_internal();
  EXPECT_EQ(start.listener->log(), "") << "a second stop does nothing";
  Connection::stop(std::move(connection));
}

TEST(ConnectionStart, AFailingStageUnwindsTheOthersInReverse) {
  test::control_host_t control{gs_session::crypto::Key{}};
  ASSERT_NE(control.port(), 0);
  test::rtsp_server_t::options_t options;
  options.control_port = control.port();
  test::rtsp_server_t server{options};
  ASSERT_NE(server.port(), 0);
  start_t start{server.port()};
  start.media->start_video_result = 5;
  auto result = start.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, 9u);
  EXPECT_EQ(result.error().code, 5);
  EXPECT_EQ(result.error().text(), "video stream establishment failed: 5");
  const auto log = without_interrupted_receive(start.listener->log());
  const auto tail = log.substr(log.find("Starting video stream..."));
  EXPECT_EQ(tail, "Starting video stream...Video stream start failed: 5\nfailed: 5\n" +
                      stages_log({"Stopping control stream...", "Cleaning up input stream...",
                                  "Cleaning up video stream...", "Cleaning up control stream...",
                                  "Cleaning up audio stream...", "Cleaning up platform..."}));
  const auto calls = start.listener->calls();
  EXPECT_EQ(calls.back(), "failed 9 5");
  EXPECT_EQ(start.media->snapshot().back(), "destroy_audio");
  EXPECT_TRUE(control.wait_for([&](const auto&) { return control.saw_disconnect(); }))
      << "the control peer left gracefully";
}

// The stop flag is read by the handshake before each request: raised once stage 4 starts, it
// fails that stage with -1 before anything is sent.
TEST(ConnectionStart, TheStopFlagFailsTheHandshake) {
  test::rtsp_server_t server{{}};
  ASSERT_NE(server.port(), 0);
  start_t start{server.port()};
  start.listener->on_stage_starting = [stop = start.stop](int stage) {
    if (stage == 4) {
      stop->store(true);
    }
  };
  auto result = start.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, 4u);
  EXPECT_EQ(result.error().code, -1);
  EXPECT_EQ(result.error().text(), "RTSP handshake failed: -1");
  EXPECT_TRUE(server.requests().empty());
  const auto log = start.listener->log();
  EXPECT_NE(log.find("Starting RTSP handshake...failed: -1\nCleaning up audio stream...done\n"
                     "Cleaning up platform...done\n"),
            std::string::npos)
      << log;
}

// With a port from the session URL a failed resolution is tried once more, a second later.
TEST(ConnectionStart, AHostThatDoesNotResolveFailsNameResolution) {
  start_t start{50000};
  start.request.server.address = "no-such-host.invalid";
  const auto begin = Clock::now();
  auto result = start.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, 2u);
  EXPECT_GE(Clock::now() - begin, 1s);
  EXPECT_EQ(start.listener->calls().back(), "failed 2 " + std::to_string(result.error().code));
  EXPECT_NE(start.listener->log().find("Resolving host name...failed: "), std::string::npos);
  EXPECT_TRUE(start.listener->log().ends_with("Cleaning up platform...done\n"));
}

TEST(ConnectionStart, StartErrorText) {
  EXPECT_EQ((StartError{4, 60}).text(), "RTSP handshake failed: 60");
  EXPECT_EQ((StartError{0, -1}).text(), "none failed: -1");
  EXPECT_EQ((StartError{11, 3}).text(), "input stream establishment failed: 3");
  EXPECT_EQ((StartError{12, 3}).text(), "unknown failed: 3");
}

TEST(ConnectionStart, PacketSizeByPath) {
  struct row_t {
    const char* address;
    std::int32_t remotely;
    bool nat64;
    std::int32_t mode;
    std::int32_t size;
    const char* log;
  };
  const row_t rows[] = {
      {"192.168.1.5", 2, false, 0, 1392, ""},
      {"203.0.113.5", 2, false, 1, 1024,
       "Packet size capped at 1024 bytes for remote IPv4 streaming\n"},
      {"2001:db8::1", 2, false, 1, 1184,
       "Packet size capped at 1184 bytes for remote IPv6 streaming\n"},
      {"64:ff9b::808:808", 2, true, 1, 1024,
       "Packet size capped at 1024 bytes for remote IPv4 streaming\n"},
      {"fe80::1", 2, false, 0, 1392, ""},
      {"203.0.113.5", 0, false, 0, 1392, ""}, // the player's own choice stands
      {"203.0.113.5", 1, false, 1, 1392, ""},
  };
  for (const auto& row : rows) {
    const auto choice =
        packet_size_by_path(*platform::IpAddr::parse(row.address), row.remotely, 1392, row.nat64);
    EXPECT_EQ(choice.streaming_remotely, row.mode) << row.address;
    EXPECT_EQ(choice.packet_size, row.size) << row.address;
    EXPECT_EQ(choice.log, row.log) << row.address;
  }
  // A smaller configured size is replaced too.
  EXPECT_EQ(
      packet_size_by_path(*platform::IpAddr::parse("2001:db8::1"), 2, 1024, false).packet_size,
      1184);
}
