// The encoder sessions the viewers hold, as the rewind store and placement count them: the
// shared encodes running and the GameStream sessions beside them.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "stream/rtsp.h"
#include "stream/rtsp_server.h"
#include "stream/stream.h"
#include "viewer_encodes/webrtc_encodes.h"
#include "viewer_server/tests/viewer_admit_support.h"
#include "viewer_media/viewer_encode_registry.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_record/viewer_record.h"

namespace {

const auto* const host = ::testing::AddGlobalTestEnvironment(new viewer_test::host_environment_t);

std::unique_ptr<webrtc_encodes::encode_t> small_encode(const std::string& key) {
  video::config_t request{};
  request.width = 320;
  request.height = 180;
  request.framerate = 30;
  request.bitrate = 1000;
  request.slices_per_frame = 1;
  request.encoder_csc_mode = 2;
  video::capture_options_t options;
  options.fit = true;
  return std::make_unique<webrtc_encodes::encode_t>(
      key, request, options, std::make_shared<std::atomic<std::uint32_t>>(320U << 16 | 180U));
}

// A player's session as the RTSP server registers it once the player has set it up.
std::shared_ptr<stream::session_t> player_session() {
  rtsp_stream::launch_session_t launch;
  launch.id = 9;
  launch.stream_key = std::vector<std::uint8_t>(16, 0x42);
  launch.stream_iv = std::vector<std::uint8_t>(16, 0x01);
  launch.client_cert = "CERT-DECK";
  launch.client_name = "Deck";
  launch.permissions = 0x4;
  stream::config_t config;
  config.packetsize = 1392;
  config.video.width = 1280;
  config.video.height = 720;
  config.video.framerate = 60;
  config.video.bitrate = 10000;
  return stream::session::alloc(config, launch);
}

TEST(encodes_in_use, TwoSharedEncodesAndOneGameStreamSessionMakeThree) {
  ASSERT_EQ(webrtc_viewer::encodes_in_use(), 0u);
  {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    for (const auto* key : {"tier:540:0", "tier:720:0"}) {
      registry.encodes.emplace(key, small_encode(key));
    }
  }
  EXPECT_EQ(webrtc_viewer::encodes_in_use(), 2u);
  const auto session = player_session();
  ASSERT_TRUE(session);
  rtsp_stream::server.insert(session);
  EXPECT_EQ(webrtc_viewer::encodes_in_use(), 3u);

  rtsp_stream::server.remove(session);
  std::map<std::string, std::unique_ptr<webrtc_encodes::encode_t>, std::less<>> ending;
  {
    auto& registry = webrtc_viewer::encode_registry();
    std::lock_guard lg{registry.mutex};
    ending.swap(registry.encodes);
  }
  ending.clear(); // joins the encodes' threads, outside the registry's lock
  EXPECT_EQ(webrtc_viewer::encodes_in_use(), 0u);
}

} // namespace
