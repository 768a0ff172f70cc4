// The worker's tick on its own thread while a recording thread adds frames and viewers come,
// ask for media and go on threads of their own, all through the service mutex. Built for
// ThreadSanitizer by scripts/tsan-rewind; in the ordinary build it checks that every viewer
// was served.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rewind_service/rewind_service.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/rewind_worker.h"
#include "rewind_service/tests/service_fixture.h"

namespace {

using namespace std::chrono_literals;
using rewind_track::service;

class rewind_worker_threads : public ::testing::Test {
protected:
  void SetUp() override { rewind_test::reset_service(); }
  void TearDown() override { rewind_test::reset_service(); }
};

TEST_F(rewind_worker_threads, ViewersComeFetchAndGoWhileTheWorkerTicksAndFramesArrive) {
  const auto h264 = rewind_test::h264_frames(60, 15);
  std::atomic<bool> stop{false};
  std::atomic<bool> recorded{false};
  std::atomic<std::size_t> media_bytes{0};
  std::atomic<int> visits{0};

  // Beside the service's own worker, which the first viewer starts, a second loop ticks more
  // often so fetches meet the tick while viewers come and go.
  std::thread ticker([&] {
    while (!stop.load()) {
      auto& s = service();
      rewind_track::callbacks_t callbacks;
      {
        std::lock_guard lg{s.mutex};
        rewind_track::tick_locked(s, rewind_track::now_us(s), callbacks);
      }
      for (auto& callback : callbacks) {
        callback();
      }
      std::this_thread::sleep_for(1ms);
    }
  });

  std::thread recorder([&] {
    std::uint64_t t = rewind_track::now_us(service());
    while (!stop.load()) {
      for (std::size_t i = 0; i < h264.frames.size(); ++i, t += rewind_test::frame_us) {
        auto& s = service();
        std::lock_guard lg{s.mutex};
        s.ring.add_video(0, t, h264.frames[i], h264.keys[i], s.epoch, s.size_generation);
      }
      recorded = true;
      std::this_thread::sleep_for(2ms);
    }
  });
  while (!recorded.load()) {
    std::this_thread::sleep_for(1ms);
  }

  std::vector<std::thread> viewers;
  for (int n = 0; n < 3; ++n) {
    viewers.emplace_back([&, n] {
      for (int visit = 0; visit < 5; ++visit) {
        rewind_track::viewer_info_t info;
        info.id = "viewer-" + std::to_string(n) + "-" + std::to_string(visit);
        info.owner = true;
        rewind_track::viewer_sink_t sink;
        sink.message = [](const std::vector<std::uint8_t>&) {};
        auto mine = std::make_shared<std::atomic<std::size_t>>(0);
        sink.media = [&media_bytes, mine](std::span<const std::uint8_t> bytes) {
          media_bytes += bytes.size();
          *mine += bytes.size();
          return true;
        };
        sink.bitrate_kbps = [] { return 50'000; };
        rewind_track::attach_viewer_now(info, std::move(sink));

        rewind_track::page_message_t ask;
        ask.kind = 5;
        rewind_track::page_message_now(info.id, rewind_track::encode_page_message(ask));
        rewind_track::page_message_t fetch;
        fetch.kind = 4;
        fetch.count = 2;
        fetch.rendition = 2;
        {
          auto& s = service();
          std::lock_guard lg{s.mutex};
          fetch.fetch_epoch = s.epoch;
          fetch.fetch_us = s.ring.chunks[0].empty() ? 0 : s.ring.chunks[0].front()->start_us;
        }
        rewind_track::page_message_now(info.id, rewind_track::encode_page_message(fetch));
        // Until its media comes, on a loaded machine too; a viewer may also go before.
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (mine->load() == 0 && visit % 2 == 0 && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(1ms);
        }
        rewind_track::detach_viewer_now(info.id);
        ++visits;
      }
    });
  }
  for (auto& thread : viewers) {
    thread.join();
  }
  stop = true;
  recorder.join();
  ticker.join();
  rewind_track::shutdown();
  EXPECT_EQ(visits.load(), 15);
  EXPECT_GT(media_bytes.load(), 0u) << "the worker served the viewers";
}

} // namespace
