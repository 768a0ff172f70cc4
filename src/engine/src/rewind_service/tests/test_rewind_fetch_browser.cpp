// A browser viewer's rewind as headless Chromium plays it: real frames recorded into the
// ring, a viewer whose sink collects the media pieces the worker's ticks deliver, its fetches
// answered, the pieces joined back into the initialisation segment and fragments, and those
// played through Media Source Extensions without an error.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "rewind/rewind_mp4_h264.h"
#include "rewind_service/rewind_service_state.h"
#include "rewind_service/rewind_viewers.h"
#include "rewind_service/rewind_worker.h"
#include "rewind_service/tests/piece_reader.h"
#include "rewind_service/tests/service_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rewind_track::service;

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

class rewind_fetch_browser : public ::testing::Test {
protected:
  void SetUp() override { rewind_test::reset_service(); }
  void TearDown() override { rewind_test::reset_service(); }
};

TEST_F(rewind_fetch_browser, FetchedFragmentsPlayThroughMediaSource) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // Three seconds at 30 fps with a key frame a second: two closed chunks and an open one.
  const auto h264 = rewind_test::h264_frames(90, 30, 320, 240);
  auto& s = service();
  // Recorded just now, so the ticks' trimming to the rewind length keeps it.
  const std::uint64_t t0 = rewind_track::now_us(s) - 4'000'000;
  {
    std::lock_guard lg{s.mutex};
    s.epoch_base_us = t0;
    s.plan.main.kbps = 4'000;
  }
  rewind_test::record(s, 0, h264, t0, rewind_test::frame_us);

  std::mutex joined_mutex;
  rewind_test::payload_joiner_t joiner;
  bool joined_all = true;
  {
    std::lock_guard lg{s.mutex};
    rewind_track::viewer_state_t viewer;
    viewer.info.id = "browser-1";
    viewer.info.owner = true;
    viewer.sink.media = [&](std::span<const std::uint8_t> piece) {
      std::lock_guard lock{joined_mutex};
      joined_all = joiner.add(piece) && joined_all;
      return true;
    };
    viewer.sink.bitrate_kbps = [] { return 50'000; };
    viewer.fetches.push_back({.epoch = s.epoch, .time_us = t0, .count = 8, .rendition = 0});
    s.viewers.emplace(viewer.info.id, std::move(viewer));
  }
  // The worker's ticks, as its loop runs them, until the fetch is answered and delivered.
  for (int tick = 0; tick < 400; ++tick) {
    rewind_track::callbacks_t callbacks;
    bool drained = false;
    {
      std::lock_guard lg{s.mutex};
      rewind_track::tick_locked(s, rewind_track::now_us(s), callbacks);
      const auto& viewer = s.viewers.at("browser-1");
      drained = viewer.fetches.empty() && viewer.outgoing.empty();
    }
    for (auto& callback : callbacks) {
      callback();
    }
    if (drained) {
      break;
    }
    std::this_thread::sleep_for(5ms);
  }

  std::vector<rewind_test::payload_t> payloads;
  {
    std::lock_guard lock{joined_mutex};
    ASSERT_TRUE(joined_all) << "every piece fits the payload it belongs to";
    payloads = joiner.done;
  }
  ASSERT_EQ(payloads.size(), 3u) << "the segment and the two closed chunks";
  ASSERT_EQ(payloads[0].header.kind, 1);
  const auto sps = rewind_mp4::parse_sps(s.ring.chunks[0].front()->sps);
  ASSERT_TRUE(sps.has_value());

  test::temp_dir_t exchange;
  write_file(exchange.path() / "codecs.txt",
             "video/mp4; codecs=\"" + rewind_mp4::avc_codec_string(*sps) + "\"");
  write_file(exchange.path() / "init.mp4", payloads[0].bytes);
  for (std::size_t i = 1; i < payloads.size(); ++i) {
    ASSERT_EQ(payloads[i].header.kind, 2);
    write_file(exchange.path() / ("fragment" + std::to_string(i) + ".mp4"), payloads[i].bytes);
  }
  write_file(exchange.path() / "count.txt", std::to_string(payloads.size() - 1));

  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/src/rewind_service/tests/rewind_mse_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_EXCHANGE=" + exchange.path().string()},
      exchange.path() / "page.out"};
  ASSERT_TRUE(page.wait(120s).has_value()) << page.output();
  const auto out = page.output();
  const auto at = out.find("RESULT ");
  ASSERT_NE(at, std::string::npos) << out;
  const auto result =
      nlohmann::json::parse(out.substr(at + 7, out.find('\n', at) - at - 7), nullptr, false);
  ASSERT_TRUE(result.is_object()) << out;
  std::cout << "page: " << result.dump() << "\n";
  ASSERT_TRUE(result["supported"].get<bool>()) << result.dump();
  EXPECT_EQ(result["errors"], 0) << result.dump();
  EXPECT_EQ(result["ranges"], 1) << "the fragments join up: " << result.dump();
  EXPECT_NEAR(result["first"].get<double>(), 0.0, 0.05) << "time counts from the epoch's base";
  EXPECT_NEAR(result["last"].get<double>(), 2.0, 0.1) << result.dump();
  EXPECT_TRUE(result["moved"].get<bool>()) << "the picture plays: " << result.dump();
  EXPECT_EQ(result["width"], 320) << result.dump();
}

} // namespace
