// The connection's front door: bad records, the RTSP port from the session URL, no host on the
// port, an interrupted start, and a failing stage unwinding the ones before it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "connection_fixture.h"
#include "connection_state.h"
#include "log_capture.h"
#include "protocol/qb_protocol.h"
#include "stub_host.h"

namespace {

using namespace std::chrono;
using conn_test::connection_t;
using conn_test::recorder_t;


class connection : public testing::Test {
protected:
  void SetUp() override {
    recorder_t::get().reset();
    test_log::clear();
  }
  void TearDown() override { QbStopConnection(); }
};

} // namespace

TEST_F(connection, bad_records_return_minus_one_with_the_reason) {
  struct case_t {
    const char* what;
    void (*change)(connection_t&);
    const char* log;
  };
  const case_t cases[] = {
      {"packet size", [](connection_t& c) { c.config.packetSize = 15; }, "Invalid packet size specified\n"},
      {"audio magic", [](connection_t& c) { c.config.audioConfiguration = 0x3020B; },
       "Invalid audio configuration specified\n"},
      {"nine channels", [](connection_t& c) { c.config.audioConfiguration = MAKE_AUDIO_CONFIGURATION(9, 0x1FF); },
       "Invalid audio configuration specified\n"},
      {"codec support", [](connection_t& c) { c.info.serverCodecModeSupport = 0; },
       "serverCodecModeSupport field in SERVER_INFORMATION must be set!\n"},
      {"no address", [](connection_t& c) { c.info.address = nullptr; },
       "SERVER_INFORMATION needs an address and an appVersion\n"},
      {"no version", [](connection_t& c) { c.info.appVersion = nullptr; },
       "SERVER_INFORMATION needs an address and an appVersion\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_log::install();
    connection_t conn{"127.0.0.1", "7.1.431.-1", ""};
    c.change(conn);
    EXPECT_EQ(conn.start(), -1);
    EXPECT_TRUE(test_log::contains(c.log)) << test_log::text();
    EXPECT_TRUE(recorder_t::get().events().empty());
  }

  // The video capability checks log to the slot of the previous start.
  test_log::install();
  connection_t conn{"127.0.0.1", "7.1.431.-1", ""};
  VIDEO_CALLBACKS video;
  QbInitializeVideoCallbacks(&video);
  video.capabilities = CAPABILITY_PULL_RENDERER | CAPABILITY_DIRECT_SUBMIT;
  EXPECT_EQ(QbStartConnection(&conn.info, &conn.config, nullptr, &video, nullptr, nullptr, 0, nullptr, 0), -1);
  EXPECT_TRUE(test_log::contains("CAPABILITY_PULL_RENDERER and CAPABILITY_DIRECT_SUBMIT cannot be set together\n"));
  video.capabilities = CAPABILITY_PULL_RENDERER;
  video.submitDecodeUnit = [](PDECODE_UNIT) { return 0; };
  EXPECT_EQ(QbStartConnection(&conn.info, &conn.config, nullptr, &video, nullptr, nullptr, 0, nullptr, 0), -1);
  EXPECT_TRUE(test_log::contains("CAPABILITY_PULL_RENDERER cannot be set with a submitDecodeUnit callback\n"));
}

TEST_F(connection, stage_names) {
  EXPECT_STREQ(QbGetStageName(0), "none");
  EXPECT_STREQ(QbGetStageName(4), "RTSP handshake");
  EXPECT_STREQ(QbGetStageName(11), "input stream establishment");
  EXPECT_STREQ(QbGetStageName(12), "unknown");
  EXPECT_STREQ(QbGetStageName(-1), "unknown");
}

// Runs stages 1 and 2 only (the handshake then fails on a closed port after its retries are cut
// short by an interrupt), to read what the start settled.
TEST_F(connection, rtsp_port_from_the_session_url_and_odd_heights) {
  struct case_t {
    std::string url;
    const char* log;
  };
  for (const auto& c : {case_t{"rtsp://127.0.0.1:48123", "RTSP port: 48123\n"},
                        case_t{"rtspenc://[::1]:5000/", "RTSP port: 5000\n"},
                        case_t{"rtsp://127.0.0.1", "RTSP port: 48010 (RTSP URL parsing failed)\n"},
                        case_t{"rtsp://127.0.0.1:0", "RTSP port: 48010 (RTSP URL parsing failed)\n"},
                        case_t{"rtsp://127.0.0.1:70000", "RTSP port: 48010 (RTSP URL parsing failed)\n"},
                        case_t{"", "RTSP port: 48010 (RTSP URL parsing failed)\n"}}) {
    SCOPED_TRACE(c.url);
    test_log::clear();
    connection_t conn{"127.0.0.1", "7.1.431.-1", c.url};
    conn.config.height = 1081;
    conn.config.packetSize = 1400;
    // Interrupted before it starts: stage 4 gives up at once.
    std::thread interrupter([] {
      std::this_thread::sleep_for(50ms);
      QbInterruptConnection();
    });
    int err = conn.start();
    interrupter.join();
    EXPECT_NE(err, 0);
    EXPECT_TRUE(test_log::contains(c.log)) << test_log::text();
    EXPECT_TRUE(test_log::contains("Encoder height must not be odd. Rounding 1081 to 1080\n"));
    EXPECT_EQ(StreamConfig.height, 1080);
    EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0);
  }
}

// No host on the RTSP port: stage 4 retries the refused connect 21 times, about 10 s, then the
// completed stages are undone in order.
TEST_F(connection, no_host_fails_stage_4_after_21_attempts) {
  uint16_t port = test::refused_port();
  connection_t conn{"127.0.0.1", "7.1.431.-1", "rtsp://127.0.0.1:" + std::to_string(port)};
  auto start = steady_clock::now();
  int err = conn.start();
  auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
  EXPECT_EQ(err, ECONNREFUSED);
  EXPECT_GE(elapsed, 9500);
  std::string log = test_log::text();
  size_t attempts = 0;
  for (size_t at = log.find("connect() failed: 111"); at != std::string::npos;
       at = log.find("connect() failed: 111", at + 1)) {
    ++attempts;
  }
  EXPECT_EQ(attempts, 21u);
  EXPECT_TRUE(test_log::contains("RTSP OPTIONS request failed: 111\n"));
  EXPECT_TRUE(test_log::contains("Starting RTSP handshake...")) << log;

  std::vector<std::string> expected = {"starting 1", "complete 1", "starting 2", "complete 2",
                                       "starting 3", "complete 3", "starting 4", "failed 4 111"};
  EXPECT_EQ(recorder_t::get().events(), expected);
  size_t audio = log.find("Cleaning up audio stream...done\n");
  size_t platform = log.find("Cleaning up platform...done\n");
  EXPECT_NE(audio, std::string::npos);
  EXPECT_NE(platform, std::string::npos);
  EXPECT_LT(audio, platform);
  EXPECT_EQ(QbGetPortFlagsFromStage(STAGE_RTSP_HANDSHAKE), 0xC04u);
}

TEST_F(connection, interrupted_start_reports_no_termination) {
  uint16_t port = test::refused_port();
  connection_t conn{"127.0.0.1", "7.1.431.-1", "rtsp://127.0.0.1:" + std::to_string(port)};
  std::thread interrupter([] {
    std::this_thread::sleep_for(1200ms);
    QbInterruptConnection();
  });
  auto start = steady_clock::now();
  int err = conn.start();
  interrupter.join();
  EXPECT_NE(err, 0);
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 5000);
  QbStopConnection();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0);
  EXPECT_EQ(recorder_t::get().count_prefix("failed 4"), 1);
}

// The control port answers nothing: stage 8 gives up (its 10 s wait, or the transport's own
// connect time-out first) and stages 7 to 1 unwind in the teardown's order.
TEST_F(connection, stage_8_failure_unwinds_stages_7_to_1) {
  stub::scripted_host_t host{"127.0.0.1", stub::rtsp_server_t::transport_e::tcp, conn_test::key,
                             true, true, stub::engine_describe_body(5, 1)};
  stub::udp_sink_t silent{"127.0.0.1"};
  host.rtsp.set_handler([&](const stub::rtsp_request_t& r) {
    stub::rtsp_reply_t reply;
    if (r.command == "DESCRIBE") {
      reply.body = host.describe;
    } else if (r.command == "SETUP") {
      reply.headers.emplace_back("Session", "ABDBCADAACDF;timeout = 90");
      reply.headers.emplace_back("Transport", "server_port=" + std::to_string(silent.port()));
    }
    return reply;
  });
  connection_t conn{"127.0.0.1", "7.1.431.-1", host.session_url(false)};
  int err = conn.start();
  EXPECT_TRUE(err == ETIMEDOUT || err == -1) << err;
  std::string log = test_log::text();
  EXPECT_NE(log.find("Failed to establish ENet connection on UDP port " +
                     std::to_string(silent.port()) + ": "),
            std::string::npos)
      << log;
  auto events = recorder_t::get().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "failed 8 " + std::to_string(err));
  const char* order[] = {"Cleaning up input stream...", "Cleaning up video stream...",
                         "Cleaning up control stream...", "Cleaning up audio stream...",
                         "Cleaning up platform..."};
  size_t at = log.find("failed: " + std::to_string(err) + "\n");
  ASSERT_NE(at, std::string::npos);
  for (const char* step : order) {
    size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step;
    at = found == std::string::npos ? at : found;
  }
  EXPECT_EQ(log.find("Stopping control stream..."), std::string::npos);
  EXPECT_EQ(QbGetPortFlagsFromStage(STAGE_CONTROL_STREAM_START), 0x200u);
}

TEST_F(connection, null_tables_run_with_no_ops) {
  stub::scripted_host_t host{"127.0.0.1", stub::rtsp_server_t::transport_e::tcp, conn_test::key,
                             true, true, stub::engine_describe_body(5, 1)};
  connection_t conn{"127.0.0.1", "7.1.431.-1", host.session_url(false)};
  EXPECT_EQ(QbStartConnection(&conn.info, &conn.config, nullptr, nullptr, nullptr, nullptr, 0,
                              nullptr, 0),
            0);
  EXPECT_TRUE(host.control.wait_for(0x0302, 2000));
  // A termination with no listener goes nowhere, quietly.
  host.control.send(0x0109, {0x80, 0x03, 0x00, 0x23});
  std::this_thread::sleep_for(300ms);
  QbStopConnection();
}
