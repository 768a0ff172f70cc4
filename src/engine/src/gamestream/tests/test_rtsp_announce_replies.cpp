// ANNOUNCE's refusals over a real RTSP connection: no desktop app lease, too little
// encryption where it is mandatory, and a session that cannot start because a stream port
// is taken. Each refusal must leave nothing registered.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "config/config.h"
#include "core/globals.h"
#include "testing/log_capture.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "stream/rtsp.h"
#include "stream/rtsp_server.h"
#include "stream/tests/stream_test_support.h"

namespace {

using namespace stream_test;

class AnnounceReplies : public ::testing::Test {
protected:
  void SetUp() override {
    mail::man = std::make_shared<safe::mail_raw_t>();
    task_pool.start(1);
    base_ = free_base_port();
    ASSERT_NE(base_, 0);
    config::brindlow.port = base_;
    config::brindlow.bind_address = "127.0.0.1";
    config::brindlow.address_family = "ipv4";
    config::stream.ping_timeout = 8000ms;
    rtsp_thread_ = std::thread([] { rtsp_stream::start(); });
    ASSERT_TRUE(wait_for([] { return rtsp_stream::server.local_port() != 0; }));
  }

  void TearDown() override {
    rtsp_stream::terminate_all_sessions();
    launch_test::clear_pending();
    mail::man->event<bool>(mail::shutdown)->raise(true);
    if (rtsp_thread_.joinable()) {
      rtsp_thread_.join();
    }
    lease_.release();
    task_pool.stop();
    task_pool.join();
    config::stream.lan_encryption_mode = 0;
  }

  std::shared_ptr<rtsp_stream::launch_session_t> make_launch(std::uint32_t id) {
    auto launch = std::make_shared<rtsp_stream::launch_session_t>();
    launch->id = id;
    launch->unique_id = "player-" + std::to_string(id);
    launch->client_name = "Test Player";
    launch->client_cert = "CERT-A";
    launch->stream_key.assign(16, 0x42);
    launch->stream_iv.assign(16, 0x01);
    launch->ping_payload = "0123456789ABCDEF";
    launch->connect_data = 0x1234ABCD;
    launch->permissions = 0x1;
    return launch;
  }

  // The log so far, for failure messages.
  std::string dump() const {
    std::string out;
    for (const auto& m : logs_.messages()) {
      out += m.substr(0, 200) + "\n";
    }
    return out;
  }

  test::log_capture_t logs_;
  launch_test::lease_holder_t lease_;
  std::uint16_t base_ = 0;
  std::thread rtsp_thread_;
};

TEST_F(AnnounceReplies, RefusalsLeaveNothingRegistered) {
  // Both video and audio encrypted, as a mandatory mode wants.
  const std::string encrypted = announce_body + "a=x-bl-general.encryptionEnabled:2\r\n"
                                                  "a=x-nv-general.featureFlags:167\r\n";
  // Video only: audio stays in the clear.
  const std::string video_only = announce_body + "a=x-bl-general.encryptionEnabled:2\r\n";
  struct case_t {
    const char* what;
    bool lease;
    int encryption_mode;
    bool video_port_taken;
    const std::string& body;
    const char* reply;
    const char* log;
    int sessions;
  };
  const case_t cases[] = {
      {"no lease", false, 0, false, announce_body, "503 Service Unavailable",
       "Refusing stream: Kestrove isn't open on the host PC. Open Kestrove there to share.", 0},
      {"mandatory, nothing encrypted", true, 2, false, announce_body, "403 Forbidden",
       "Rejecting client that cannot comply with mandatory encryption requirement", 0},
      {"mandatory, audio in the clear", true, 2, false, video_only, "403 Forbidden",
       "Rejecting client that cannot comply with mandatory encryption requirement", 0},
      // The encryption check comes before the lease's.
      {"mandatory and no lease", false, 2, false, announce_body, "403 Forbidden",
       "Rejecting client that cannot comply with mandatory encryption requirement", 0},
      {"video port taken", true, 0, true, announce_body, "500 Internal Server Error",
       "Failed to start a streaming session", 0},
      // The same host serves once nothing is in the way, also under a mandatory mode.
      {"mandatory, all encrypted", true, 2, false, encrypted, "200 OK",
       "New streaming session started [active sessions: 1]", 1},
  };

  const std::uint16_t port = static_cast<std::uint16_t>(base_ + 21);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port);
  std::uint32_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.clear();
    lease_.take();
    ASSERT_TRUE(rtsp_stream::launch_session_raise(make_launch(++id)));
    if (!c.lease) {
      lease_.release();
    }
    config::stream.lan_encryption_mode = c.encryption_mode;
    std::optional<asio::io_context> io;
    std::optional<udp::socket> blocker;
    if (c.video_port_taken) {
      io.emplace();
      blocker.emplace(*io, udp::endpoint(asio::ip::make_address("127.0.0.1"), base_ + 9));
    }

    EXPECT_EQ(rtsp_request(port, request("ANNOUNCE", url, 4, c.body)),
              std::string("RTSP/1.0 ") + c.reply + "\r\nCSeq: 4\r\n\r\n")
        << dump();
    EXPECT_TRUE(logs_.contains(c.log));
    EXPECT_EQ(rtsp_stream::session_count(), c.sessions);
    if (c.sessions == 0) {
      EXPECT_FALSE(logs_.contains("Expecting incoming session connections"));
    }

    // Both synchronous: a drop posted to the I/O thread could take the next case's launch.
    rtsp_stream::terminate_sessions();
    EXPECT_EQ(rtsp_stream::session_count(), 0);
    launch_test::clear_pending();
  }
}

} // namespace
