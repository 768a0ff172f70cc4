// Whole connections against scripted hosts: the stages in order, the control stream's
// tables, envelope and IVs by host version, its receive path (termination codes, callback
// coalescing, the disconnect interceptor) and the engine extension's messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "enet/enet.h"
#include "log_capture.h"
#include "protocol/qb_protocol.h"
#include "stub_host.h"
#include "test_support.h"

namespace {

using namespace std::chrono;
using conn_test::connection_t;
using conn_test::recorder_t;
using stub::bytes_t;
using stub::le32;
using transport_e = stub::rtsp_server_t::transport_e;

class control_stream : public testing::Test {
protected:
  void SetUp() override {
    recorder_t::get().reset();
    test_log::clear();
  }
  void TearDown() override { QbStopConnection(); }

  // A scripted host for a version; the envelope follows the host's generation, the IV scheme
  // the encryption feature it offers.
  std::unique_ptr<stub::scripted_host_t> host(const std::string& version, int encryptionSupported,
                                              const char* address = "127.0.0.1") {
    int quad[4];
    std::sscanf(version.c_str(), "%d.%d.%d.%d", &quad[0], &quad[1], &quad[2], &quad[3]);
    bool newHost = quad[0] > 7 || (quad[0] == 7 && (quad[1] > 1 || (quad[1] == 1 && quad[2] > 430)));
    bool extension = quad[3] < 0;
    bool twelve = extension && (encryptionSupported & 1);
    // Below build 404 generations 5 to 7 speak RTSP over the reliable-UDP transport.
    bool rtspOverEnet = quad[0] >= 5 && quad[0] <= 7 && quad[2] < 404;
    return std::make_unique<stub::scripted_host_t>(
        address, rtspOverEnet ? transport_e::enet : transport_e::tcp, conn_test::key, newHost, twelve,
        stub::engine_describe_body(encryptionSupported, 1));
  }
};

} // namespace

TEST_F(control_stream, engine_host_stages_envelope_pings_and_teardown) {
  auto h = host("7.1.431.-1", 5);
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, 0x651);
  QbSetTallowfenCapabilities(0x7D9);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();

  // Stages 1 to 11 in order, each started then completed, then the start report.
  std::vector<std::string> expected;
  for (int stage = 1; stage <= 11; ++stage) {
    expected.push_back("starting " + std::to_string(stage));
    expected.push_back("complete " + std::to_string(stage));
  }
  expected.push_back("started");
  EXPECT_EQ(recorder_t::get().events(), expected);
  EXPECT_TRUE(test_log::contains("Initializing platform...done\n"));

  // Start A and B of the newest table inside the 12-byte-IV envelope, then 100 ms pings.
  auto startA = h->control.wait_for(0x0302, 2000);
  ASSERT_TRUE(startA);
  EXPECT_EQ(startA->payload, (bytes_t{0, 0}));
  auto startB = h->control.wait_for(0x0307, 2000);
  ASSERT_TRUE(startB);
  EXPECT_EQ(startB->payload, (bytes_t{0}));
  auto ping = h->control.wait_for(0x0200, 2000, 4);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->payload, (bytes_t{4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(ping->reliable);
  EXPECT_EQ(h->control.bad_envelopes(), 0);

  // The clock probes of the timing thread.
  auto probe = h->control.wait_for(TF_MSG_CLOCK_PING, 2000);
  ASSERT_TRUE(probe);
  ASSERT_EQ(probe->payload.size(), 16u);
  EXPECT_EQ(probe->payload[0], 1);

  // Media pings: the negotiated payload and a counter from 1.
  for (int i = 0; i < 100 && (h->video.count() == 0 || h->audio.count() == 0); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(h->video.first(), h->ping_payload + std::string("\0\0\0\1", 4));
  EXPECT_EQ(h->audio.first(), h->ping_payload + std::string("\0\0\0\1", 4));

  test_log::clear();
  QbStopConnection();
  const char* order[] = {"Stopping input stream...", "Stopping audio stream...",
                         "Stopping video stream...", "Stopping control stream...",
                         "Cleaning up input stream...", "Cleaning up video stream...",
                         "Cleaning up control stream...", "Cleaning up audio stream...",
                         "Cleaning up platform..."};
  std::string log = test_log::text();
  size_t at = 0;
  for (const char* step : order) {
    size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << "\n" << log;
    if (found != std::string::npos) {
      at = log.find("done\n", found);
    }
  }
  for (int i = 0; i < 100 && !h->control.disconnected(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(h->control.disconnected());
  EXPECT_TRUE(test_log::contains("ENet peer acknowledged disconnection\n"));
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0);
}

TEST_F(control_stream, sixteen_byte_ivs_without_the_control_encryption_feature) {
  auto h = host("7.1.431.-1", 4); // the host offers audio encryption only
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  EXPECT_EQ(EncryptionFeaturesEnabled & 1, 0u);
  ASSERT_TRUE(h->control.wait_for(0x0302, 2000));
  ASSERT_TRUE(h->control.wait_for(0x0200, 2000, 2));
  EXPECT_EQ(h->control.bad_envelopes(), 0);
  // And the host's messages open the same way.
  h->control.send(0x010E, {1});
  EXPECT_TRUE(recorder_t::get().wait_for("hdr 1", 2000ms)) << test_log::text();
}

TEST_F(control_stream, older_hosts_use_their_tables_in_the_clear) {
  struct case_t {
    const char* version;
    uint16_t startA;
    uint16_t keepAlive;
    size_t keepAliveLength;
    bool keepAliveReliable;
  };
  for (auto v : {case_t{"7.1.420.0", 0x0305, 0x0200, 8, true},
                 case_t{"7.1.404.0", 0x0305, 0x0201, 32, false},
                 case_t{"5.0.0.0", 0x0305, 0x0201, 32, false}}) {
    SCOPED_TRACE(v.version);
    recorder_t::get().reset();
    auto h = host(v.version, 0);
    connection_t c{"127.0.0.1", v.version, h->session_url(false)};
    ASSERT_EQ(c.start(), 0) << test_log::text();
    auto startA = h->control.wait_for(v.startA, 2000);
    ASSERT_TRUE(startA);
    EXPECT_EQ(startA->channel, 0);
    auto keepAlive = h->control.wait_for(v.keepAlive, 2000, 3);
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(keepAlive->payload.size(), v.keepAliveLength);
    if (v.keepAlive == 0x0201) {
      // u32 0, u32 50, u32 1000, u64 last frame, u32 0, u32 0, u32 0x14
      EXPECT_EQ(bytes_t(keepAlive->payload.begin() + 4, keepAlive->payload.begin() + 8), le32(50));
      EXPECT_EQ(bytes_t(keepAlive->payload.end() - 4, keepAlive->payload.end()), le32(0x14));
    }
    // Non-extension hosts get every message reliably on channel 0.
    EXPECT_TRUE(keepAlive->reliable);

    // An IDR request: by invalidating the last frames on these hosts.
    QbRequestIdrFrame();
    auto idr = h->control.wait_for(0x0301, 2000);
    ASSERT_TRUE(idr);
    EXPECT_EQ(idr->payload, bytes_t(24, 0));
    EXPECT_TRUE(test_log::wait_for("IDR frame request sent\n", 2000));
    QbStopConnection();
  }
}

TEST_F(control_stream, idr_request_of_the_newest_table_is_start_a_on_channel_1) {
  auto h = host("7.1.431.-1", 5);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  ASSERT_TRUE(h->control.wait_for(0x0302, 2000));
  QbRequestIdrFrame();
  auto idr = h->control.wait_for(0x0302, 2000, 2);
  ASSERT_TRUE(idr);
  EXPECT_EQ(idr->payload, (bytes_t{0, 0}));
  EXPECT_EQ(idr->channel, 1);
}

TEST_F(control_stream, termination_codes) {
  struct case_t {
    const char* version;
    uint16_t type;
    bytes_t payload;
    int code;
    const char* log;
  };
  const case_t cases[] = {
      {"7.1.431.-1", 0x0109, {0x80, 0x03, 0x00, 0x23}, -102, "0x80030023"},
      {"7.1.431.-1", 0x0109, {0x80, 0x0E, 0x93, 0x02}, -103, "0x800e9302"},
      {"7.1.431.-1", 0x0109, {0x80, 0x0E, 0x94, 0x03}, -104, "0x800e9403"},
      {"7.1.431.-1", 0x0109, {0x00, 0x00, 0x01, 0x23}, 0x123, "0x00000123"},
      {"7.1.420.0", 0x0100, {0x00, 0x01}, -102, "0x0100"},
      {"7.1.420.0", 0x0100, {0x07, 0x00}, 7, "0x0007"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.log);
    recorder_t::get().reset();
    test_log::clear();
    auto h = host(t.version, 5);
    connection_t c{"127.0.0.1", t.version, h->session_url(false)};
    ASSERT_EQ(c.start(), 0) << test_log::text();
    ASSERT_TRUE(h->control.wait_connected(2000));
    h->control.send(t.type, t.payload);
    ASSERT_TRUE(recorder_t::get().wait_for("terminated", 5000ms)) << test_log::text();
    EXPECT_TRUE(test_log::contains(std::string("Server notified termination reason: ") + t.log));
    // A later failure (the host gone) is not reported again.
    h->control.vanish();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 1);
    EXPECT_EQ(recorder_t::get().events().back(), "terminated " + std::to_string(t.code));
    QbStopConnection();
  }
}

TEST_F(control_stream, level_callbacks_coalesce_per_controller) {
  auto h = host("7.1.431.-1", 5);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  ASSERT_TRUE(h->control.wait_connected(2000));
  auto rumble = [](uint16_t controller, uint16_t low, uint16_t high) {
    return bytes_t{0, 0, 0, 0, static_cast<uint8_t>(controller), 0, static_cast<uint8_t>(low), 0,
                   static_cast<uint8_t>(high), 0};
  };

  // A motion request holds the callback thread while rumbles queue up behind it.
  recorder_t::get().hold_motion = true;
  h->control.send(0x5501, {0, 0, 100, 0, 1});
  ASSERT_TRUE(recorder_t::get().wait_for("motion 0 1 100", 2000ms));
  h->control.send(0x010B, rumble(0, 1, 1));
  h->control.send(0x010B, rumble(0, 2, 2));
  h->control.send(0x010B, rumble(0, 3, 3));
  h->control.send(0x5502, {2, 0, 10, 20, 30}); // LED, a marker that all three are queued
  std::this_thread::sleep_for(300ms);
  recorder_t::get().hold_motion = false;
  ASSERT_TRUE(recorder_t::get().wait_for("led 2 10 20 30", 2000ms));
  EXPECT_EQ(recorder_t::get().count_prefix("rumble"), 1);
  EXPECT_EQ(recorder_t::get().count_prefix("rumble 0 3 3"), 1);

  // Interleaved controllers are not merged.
  recorder_t::get().hold_motion = true;
  h->control.send(0x5501, {1, 0, 50, 0, 2});
  ASSERT_TRUE(recorder_t::get().wait_for("motion 1 2 50", 2000ms));
  h->control.send(0x010B, rumble(0, 4, 4));
  h->control.send(0x010B, rumble(1, 5, 5));
  h->control.send(0x010B, rumble(0, 6, 6));
  h->control.send(0x010B, rumble(1, 7, 7));
  h->control.send(0x5502, {3, 0, 1, 2, 3});
  std::this_thread::sleep_for(300ms);
  recorder_t::get().hold_motion = false;
  ASSERT_TRUE(recorder_t::get().wait_for("led 3 1 2 3", 2000ms));
  EXPECT_EQ(recorder_t::get().count_prefix("rumble"), 5);
}

// The host's own reliable disconnect is swallowed once; the stream then ends with -1, once.
TEST_F(control_stream, host_disconnect_is_reported_once_after_the_pending_wait) {
  auto h = host("7.1.431.-1", 5);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  ASSERT_TRUE(h->control.wait_connected(2000));
  ASSERT_TRUE(h->control.wait_for(0x0200, 2000));
  h->control.disconnect();
  ASSERT_TRUE(recorder_t::get().wait_for("terminated", 5000ms)) << test_log::text();
  EXPECT_TRUE(test_log::contains("ENet disconnect event pending\n"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder_t::get().events().back(), "terminated -1");
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 1);
}

// A 12-byte disconnect naming the control peer but sent from another address is not taken
// as the host's: the transport drops it and the quiet stream stays up.
TEST_F(control_stream, forged_disconnect_from_another_address_is_not_swallowed) {
  auto h = host("7.1.431.-1", 5);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  ASSERT_TRUE(h->control.wait_connected(2000));
  ASSERT_TRUE(h->control.wait_for(0x0200, 2000));
  auto view = h->control.peer_view();
  ASSERT_TRUE(view);

  // Header: peer id with the session bits and the sent-time flag, the sent time, then a
  // reliable disconnect command (command 4 with the acknowledge flag, channel 0xFF).
  uint16_t peerField = static_cast<uint16_t>(view->player_incoming_peer_id |
                                             (view->player_incoming_session_id << 12) | 0x8000);
  bytes_t forged = {static_cast<uint8_t>(peerField >> 8), static_cast<uint8_t>(peerField), 0x12,
                    0x34, 0x84, 0xFF, 0x00, 0x05, 0, 0, 0, 0};
  ASSERT_EQ(forged.size(), 12u);
  enet_test::raw_socket_t forger{"127.0.0.2"};
  for (int i = 0; i < 3; ++i) {
    forger.send_to(view->player_port, forged, view->player_address.c_str());
  }
  int pingsBefore = h->control.count(0x0200);
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(test_log::contains("ENet disconnect event pending")) << test_log::text();
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0);
  EXPECT_GT(h->control.count(0x0200), pingsBefore + 5);
}

TEST_F(control_stream, extension_messages_both_ways) {
  auto h = host("7.1.431.-1", 5);
  QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, 0x651);
  QbSetTallowfenCapabilities(0x7D9);
  QbSetTallowfenGoal(TF_GOAL_QUALITY);
  static std::vector<uint16_t> handled;
  handled.clear();
  QbSetTallowfenMessageHandler([](uint16_t type, const uint8_t*, uint16_t) { handled.push_back(type); });
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  ASSERT_TRUE(h->control.wait_connected(2000));

  EXPECT_EQ(QbSendTallowfenView(1, 0.25f, 0.25f, 0.5f, 0.5f), 0);
  EXPECT_EQ(QbSendTallowfenVisibility(false), 0);
  EXPECT_EQ(QbSendTallowfenPrefs(false, 30, 8000, 6000), 0);
  EXPECT_EQ(QbSendTallowfenMessage(0x5620, "ab", 2, true), 0);
  EXPECT_EQ(QbSendCoachMode(1), 0);
  auto view = h->control.wait_for(TF_MSG_VIEW, 2000);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->payload.size(), 20u);
  EXPECT_EQ(view->payload[1], 1);
  auto visibility = h->control.wait_for(TF_MSG_VISIBILITY, 2000);
  ASSERT_TRUE(visibility);
  EXPECT_EQ(visibility->payload, (bytes_t{1, 0}));
  auto prefs = h->control.wait_for(TF_MSG_PREFS, 2000);
  ASSERT_TRUE(prefs);
  EXPECT_EQ(prefs->payload.size(), 13u);
  EXPECT_EQ(prefs->payload[8], TF_GOAL_QUALITY);
  auto unreliable = h->control.wait_for(0x5620, 2000);
  ASSERT_TRUE(unreliable);
  EXPECT_FALSE(unreliable->reliable);
  EXPECT_TRUE(h->control.wait_for(TF_MSG_COACH_MODE, 2000));

  // From the host: a budget, and a type the library leaves to the player's handler.
  bytes_t budget(20, 0);
  budget[0] = 1;
  budget[2] = 3;
  h->control.send(TF_MSG_BUDGET, budget);
  h->control.send(0x5642, {1, 2, 3});
  TF_BUDGET record{};
  for (int i = 0; i < 100 && !QbGetTallowfenBudget(&record); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(QbGetTallowfenBudget(&record));
  EXPECT_EQ(record.goal, 3);
  for (int i = 0; i < 100 && handled.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(handled, (std::vector<uint16_t>{0x5642}));

  // Clock replies to the probes make the offset known.
  auto probe = h->control.wait_for(TF_MSG_CLOCK_PING, 2000);
  ASSERT_TRUE(probe);
  bytes_t pong(32, 0);
  pong[0] = 1;
  std::copy(probe->payload.begin() + 2, probe->payload.begin() + 4, pong.begin() + 2);
  std::copy(probe->payload.begin() + 8, probe->payload.end(), pong.begin() + 8);
  uint64_t local = 0;
  std::memcpy(&local, probe->payload.data() + 8, 8);
  uint64_t hostTime = local + 5000000;
  std::memcpy(pong.data() + 16, &hostTime, 8);
  std::memcpy(pong.data() + 24, &hostTime, 8);
  h->control.send(TF_MSG_CLOCK_PONG, pong);
  int64_t offset = 0;
  int32_t uncertainty = 0;
  for (int i = 0; i < 100 && !QbGetTallowfenClockOffset(&offset, &uncertainty); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(QbGetTallowfenClockOffset(&offset, &uncertainty));
  EXPECT_NEAR(static_cast<double>(offset), 5000000.0, 1000000.0);
  EXPECT_LT(uncertainty, 1000000);

  // A stop clears the settings.
  QbStopConnection();
  EXPECT_EQ(QbGetTallowfenCapabilities().effective, 0u);
  EXPECT_EQ(QbSendTallowfenView(0, 0, 0, 1, 1), -1);
}

// The host's frame-timing summary over the encrypted control stream reaches the record the
// player's statistics read, field for field; without the timing capability it is dropped.
TEST_F(control_stream, host_frame_timing_summary_reaches_the_statistics_record) {
  for (const uint32_t hostCaps : {0x641u, 0x640u}) {
    SCOPED_TRACE(hostCaps);
    auto h = host("7.1.431.-1", 5);
    QbSetTallowfenHost(TF_HOST_ENGINE_WITH_CAPS, hostCaps);
    QbSetTallowfenCapabilities(0x7C1);
    connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
    ASSERT_EQ(c.start(), 0) << test_log::text();
    ASSERT_TRUE(h->control.wait_connected(2000));

    bytes_t summary(40, 0);
    summary[0] = 1;
    summary[2] = 60; // frames
    summary[4] = 0xE8;
    summary[5] = 0x03; // 1000 ms
    for (size_t i = 0; i < 8; ++i) {
      const uint32_t us = 1000 * static_cast<uint32_t>(i + 1);
      std::memcpy(summary.data() + 8 + 4 * i, &us, 4);
    }
    h->control.send(TF_MSG_HOST_TIMING, summary);
    // A budget sent after it shows the summary had its turn.
    bytes_t budget(20, 0);
    budget[0] = 1;
    h->control.send(TF_MSG_BUDGET, budget);
    TF_BUDGET record{};
    for (int i = 0; i < 100 && !QbGetTallowfenBudget(&record); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(QbGetTallowfenBudget(&record));

    TF_HOST_TIMING timing{};
    if ((hostCaps & TF_CAP_CLOCK) == 0) {
      EXPECT_FALSE(QbGetTallowfenHostTiming(&timing));
    } else {
      ASSERT_TRUE(QbGetTallowfenHostTiming(&timing));
      EXPECT_EQ(timing.frames, 60);
      EXPECT_EQ(timing.periodMs, 1000u);
      EXPECT_EQ(timing.captureToEncode.averageUs, 1000u);
      EXPECT_EQ(timing.captureToEncode.maximumUs, 2000u);
      EXPECT_EQ(timing.encode.averageUs, 3000u);
      EXPECT_EQ(timing.packetize.maximumUs, 6000u);
      EXPECT_EQ(timing.send.averageUs, 7000u);
      EXPECT_EQ(timing.send.maximumUs, 8000u);
      EXPECT_NE(timing.receivedUs, 0u);
    }
    QbStopConnection();
  }
}

TEST_F(control_stream, engine_with_no_capability_list_gets_twenty_unanswered_probes) {
  auto h = host("7.1.431.-1", 5);
  QbSetTallowfenHost(TF_HOST_ENGINE, 0);
  QbSetTallowfenCapabilities(0x7D9);
  connection_t c{"127.0.0.1", "7.1.431.-1", h->session_url(false)};
  ASSERT_EQ(c.start(), 0) << test_log::text();
  // Nine at 100 ms, then every 500 ms: the twentieth after about 5.4 s.
  ASSERT_TRUE(h->control.wait_for(TF_MSG_CLOCK_PING, 10000, 20));
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(h->control.count(TF_MSG_CLOCK_PING), 20);
}

// Generations 3 and 4: the control stream is a TCP connection to port 47995, each request
// answered by the host.
TEST_F(control_stream, tcp_control_of_generations_3_and_4) {
  struct case_t {
    const char* version;
    const char* address;
    std::vector<uint16_t> requests;
    bytes_t startB;
    uint16_t loss;
  };
  const case_t cases[] = {
      {"3.0.0.0", "127.0.43.3", {0x1407, 0x1410, 0x1404}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0}, 0x140C},
      {"4.0.0.0", "127.0.43.4", {0x0606, 0x0609, 0x0604}, {0}, 0x060A},
  };
  for (const auto& v : cases) {
    SCOPED_TRACE(v.version);
    recorder_t::get().reset();
    stub::tcp_control_host_t tcp{v.address, v.requests};
    ASSERT_TRUE(tcp.listening()) << "port 47995 on " << v.address;
    // The first-frame port (generation 3) and the input port of these generations.
    stub::tcp_listener_t firstFrame{v.address, 47996};
    stub::tcp_listener_t inputPort{v.address, 35043};
    ASSERT_TRUE(firstFrame.listening() && inputPort.listening());
    stub::rtsp_server_t rtsp{v.address, transport_e::tcp, conn_test::key,
                             [](const stub::rtsp_request_t& r) {
                               stub::rtsp_reply_t reply;
                               if (r.command == "DESCRIBE") {
                                 reply.body = "a=fmtp:97 surround-params=21101\n";
                               } else if (r.command == "SETUP") {
                                 reply.headers.emplace_back("Session", "S1;timeout = 90");
                               }
                               return reply;
                             }};
    connection_t c{v.address, v.version,
                   std::string("rtsp://") + v.address + ":" + std::to_string(rtsp.port())};
    ASSERT_EQ(c.start(), 0) << test_log::text();
    auto startA = tcp.wait_for(v.requests[0], 2000);
    ASSERT_TRUE(startA);
    EXPECT_EQ(startA->payload, (bytes_t{0, 0}));
    auto startB = tcp.wait_for(v.requests[1], 2000);
    ASSERT_TRUE(startB);
    EXPECT_EQ(startB->payload, v.startB);
    auto loss = tcp.wait_for(v.loss, 2000, 3);
    ASSERT_TRUE(loss);
    EXPECT_EQ(loss->payload.size(), 32u);

    // The IDR request of these generations is start A again, answered like the others.
    QbRequestIdrFrame();
    EXPECT_TRUE(tcp.wait_for(v.requests[0], 2000, 2));
    EXPECT_TRUE(recorder_t::get().wait_for("started", 10ms));
    // Input travels sealed on the input port. (The start's two small mouse moves cancel out
    // when the sender runs late, so a key is sent that nothing merges away.)
    EXPECT_EQ(QbSendKeyboardEvent(0x41, KEY_ACTION_DOWN, 0), 0);
    for (int i = 0; i < 1000 && inputPort.received() == 0; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(inputPort.connections(), 1);
    EXPECT_GT(inputPort.received(), 0u);
    EXPECT_EQ(firstFrame.connections(), std::string(v.version) == "3.0.0.0" ? 1 : 0);
    QbStopConnection();
  }
}
