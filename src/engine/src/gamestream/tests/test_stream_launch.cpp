// A paired player's stream from a real /launch over HTTPS (curl with its client certificate)
// to the session's end: RTSP over TCP and the control connection over the reliable-UDP
// transport (Debian's implementation as the player's side); ended once by the
// player's disconnect and once by /cancel.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <map>

#include "config/config.h"
#include "core/crypto.h"
#include "reference_enet.h"
#include "core/globals.h"
#include "testing/kept_creds.h"
#include "testing/log_capture.h"
#include "gamestream/nvhttp.h"
#include "gamestream/tests/nvhttp_launch_support.h"
#include "gamestream/tests/nvhttp_test_support.h"
#include "gamestream/process.h"
#include "stream/rtsp.h"
#include "gamestream/tests/stream_launch_support.h"
#include "stream/tests/stream_test_support.h"

namespace {

using namespace stream_test;

// Key generation is slow under the sanitizers: one player certificate for the program.
const crypto::creds_t& player_creds() {
  static const crypto::creds_t creds = test::kept_creds("deck");
  return creds;
}

class StreamLaunch : public launch_fixture_t {
protected:
  void SetUp() override {
    std::string why;
    if (!enet_reference::available(&why)) {
      GTEST_SKIP() << "Debian's reliable-UDP library is not usable: " << why;
    }
    config_fixture_t::SetUp();
    launch_test::reset();
    config::webrtc.hosting_enabled = false;
    config::stream.lan_encryption_mode = 0;
    config::stream.wan_encryption_mode = 0;

    start_host(player_creds());
  }

  void TearDown() override { stop_host(); }

  test::log_capture_t logs_;
  launch_test::lease_holder_t lease_;
};

TEST_F(StreamLaunch, PlayerDisconnectEndsTheSession) {
  auto client = play(logs_);
  ASSERT_TRUE(client);
  client->disconnect(0, 0);
  client->flush();
  EXPECT_TRUE(wait_for([&] { return logs_.contains("CLIENT DISCONNECTED"); }));
  EXPECT_TRUE(wait_for([] { return rtsp_stream::session_count() == 0; }));
  EXPECT_TRUE(wait_for([&] { return logs_.contains("Session ended"); }));
}

TEST_F(StreamLaunch, CancelEndsTheSession) {
  auto client = play(logs_);
  ASSERT_TRUE(client);
  const auto cancel = get("/cancel");
  EXPECT_EQ(cancel.first, CURLE_OK);
  EXPECT_NE(cancel.second.find("<cancel>1</cancel>"), std::string::npos) << cancel.second;
  EXPECT_EQ(rtsp_stream::session_count(), 0);
  EXPECT_TRUE(logs_.contains("Session ended"));
  EXPECT_TRUE(wait_disconnect(*client));
}

} // namespace
