// Members coming and going while the fan-out routes the built-in display's frames: viewer
// threads add themselves, pause, change layer, ask for key frames and leave, while another
// reads the member count and layer statistics. Built with ThreadSanitizer as well (see
// scripts/tsan-shared-encode), where it must stay quiet.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/globals.h"
#include "eventually.h"
#include "platform/common.h"
#include "video/video_encoder.h"
#include "video/video_probe.h"
#include "viewer_encodes/webrtc_encodes.h"

namespace {

using namespace std::chrono_literals;
using tf::testsupport::eventually;

TEST(shared_encode_churn, MembersComeAndGoWhileTheFanOutRoutes) {
  ::unsetenv("DISPLAY");
  if (!mail::man) {
    mail::man = std::make_shared<safe::mail_raw_t>();
  }
  auto platform = platf::init();
  ASSERT_TRUE(platform);
  const auto video_config = config::video;
  config::video.encoder = "videotoolbox";
  video::chosen_encoder = nullptr;
  ASSERT_EQ(video::probe_encoders(), 0);

  video::config_t request{};
  request.width = 320;
  request.height = 180;
  request.framerate = 30;
  request.bitrate = 1000;
  request.slices_per_frame = 1;
  request.encoder_csc_mode = 2;
  request.reserved_flag = 1;
  video::capture_options_t options;
  options.fit = true;
  auto encode = std::make_unique<webrtc_encodes::encode_t>(
      "tier:540:0", request, options,
      std::make_shared<std::atomic<std::uint32_t>>(320U << 16 | 180U));

  constexpr int viewers = 3;
  constexpr int cycles = 12;
  std::atomic<int> served{0};
  std::atomic<int> starved{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int v = 0; v < viewers; ++v) {
    threads.emplace_back([&, v] {
      for (int cycle = 0; cycle < cycles; ++cycle) {
        const std::string id = "viewer-" + std::to_string(v) + "-" + std::to_string(cycle);
        auto mail = std::make_shared<safe::mail_raw_t>();
        auto packets = mail->queue<video::packet_t>(mail::video_packets);
        auto controls = std::make_shared<video::stream_controls_t>();
        auto layer = std::make_shared<std::atomic<int>>(cycle % 4);
        auto asks = mail->event<bool>(mail::idr);
        auto port = mail->event<input::touch_port_t>(mail::touch_port);
        encode->add({id, mail, packets, controls, layer, {}});
        int got = 0;
        const bool fed = eventually(
            [&] {
              while (auto p = packets->pop(0ms)) {
                ++got;
                layer->store((got + v) % 4);
                if (got % 3 == 0) {
                  asks->raise(true);
                }
                controls->paused = got % 5 == 0 ? 1 : 0;
              }
              return got >= 3;
            },
            60s);
        (fed ? served : starved)++;
        controls->paused = 0;
        encode->remove(id);
        port->pop(0ms);
      }
    });
  }
  std::thread watcher{[&] {
    while (!done) {
      const auto count = encode->size();
      const auto stats = encode->layer_stats();
      EXPECT_LE(count, static_cast<std::size_t>(viewers));
      EXPECT_GE(stats.layer_count, 1);
      std::this_thread::sleep_for(1ms);
    }
  }};
  for (auto& t : threads) {
    t.join();
  }
  done = true;
  watcher.join();
  EXPECT_EQ(encode->size(), 0U);
  encode.reset();
  EXPECT_EQ(served.load(), viewers * cycles);
  EXPECT_EQ(starved.load(), 0);
  video::chosen_encoder = nullptr;
  config::video = video_config;
}

} // namespace
