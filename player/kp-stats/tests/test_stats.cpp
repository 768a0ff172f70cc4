#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kp_stats/stats.h"

using namespace kestrove_player;
using nlohmann::json;

namespace {

stats::StatsSnapshot one_second() {
  stats::StatsSnapshot s;
  s.window_start_us = 5'000'000;
  s.window_end_us = 6'000'000;
  s.video_format = 0x0001;
  s.width = 1920;
  s.height = 1080;
  s.frames_received = 57;
  s.frames_expected = 60;
  s.frames_lost = 3;
  s.frames_decoded = 57;
  s.frames_rendered = 56;
  s.frames_dropped = 1;
  s.reassembly_us_total = 57 * 1500;
  s.decode_us_total = 57 * 2346;
  s.queue_us_total = 56 * 400;
  s.render_us_total = 56 * 1000;
  s.bitrate_mbps = 19.876;
  s.rtt_ms = 3;
  s.rtt_variance_ms = 1;
  return s;
}

// Collects lines; lets a test hold the thread inside the sink.
class Collect final : public status::StatusSink {
public:
  void line(std::string_view bytes) override {
    std::unique_lock lock(mutex);
    lines.emplace_back(bytes);
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return lines.size() >= n; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  bool hold = false;
};

} // namespace

TEST(StatsFields, OneSecondWindow) {
  const json f = stats::stats_fields(one_second());
  const json expected = json::parse(R"({
    "codec": "H264", "width": 1920, "height": 1080, "fps_total": 60.0, "fps_received": 57.0,
    "fps_decoded": 57.0, "fps_rendered": 56.0, "network_drop_pct": 5.0, "jitter_drop_pct": 1.75,
    "rtt_ms": 3, "rtt_variance_ms": 1, "reassembly_ms": 1.5, "decode_ms": 2.35, "queue_ms": 0.4,
    "render_ms": 1.0, "bitrate_mbps": 19.88})");
  EXPECT_EQ(f, expected);
}

TEST(StatsFields, WindowsAndCodecs) {
  const struct {
    const char* what;
    std::uint64_t start, end;
    std::uint32_t format, decoded, received;
    const char* codec;
    double fps_received, decode_ms, jitter_pct;
  } cases[] = {
      {"half a second doubles the rates", 0, 500'000, 0x0100, 57, 30, "HEVC", 60.0, 2.35, 1.75},
      {"an end not after the start counts one second", 7, 7, 0x1000, 57, 30, "AV1", 30.0, 2.35, 1.75},
      {"no decoded frame: no division by zero", 0, 1'000'000, 0, 0, 30, "unknown", 30.0, 0.0, 0.0},
      {"an empty window", 2, 1'000'002, 0x0001, 0, 0, "H264", 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    stats::StatsSnapshot s = one_second();
    s.window_start_us = c.start;
    s.window_end_us = c.end;
    s.video_format = c.format;
    s.frames_decoded = c.decoded;
    s.frames_received = c.received;
    if (c.received == 0) s.frames_expected = s.frames_lost = 0;
    const json f = stats::stats_fields(s);
    EXPECT_EQ(f["codec"], c.codec) << c.what;
    EXPECT_EQ(f["fps_received"], c.fps_received) << c.what;
    EXPECT_EQ(f["decode_ms"], c.decode_ms) << c.what;
    EXPECT_EQ(f["jitter_drop_pct"], c.jitter_pct) << c.what;
    if (c.received == 0) {
      EXPECT_EQ(f["network_drop_pct"], 0.0) << c.what;
    }
  }
}

TEST(StatsFields, OptionalGroups) {
  stats::StatsSnapshot s = one_second();
  s.bitrate_mbps = std::numeric_limits<double>::quiet_NaN();
  json f = stats::stats_fields(s);
  EXPECT_TRUE(f["bitrate_mbps"].is_null());
  for (const char* key : {"host_latency_ms", "latency", "host_stages_ms", "budget"}) EXPECT_FALSE(f.contains(key)) << key;

  s.host_latency_sum = 3 * 57;
  s.host_latency_count = 3;
  s.host_latency_min = 12;
  s.host_latency_max = 25;
  s.latency.frames = 50;
  s.latency.total_avg_ms = 10.004;
  s.latency.total_min_ms = 8;
  s.latency.total_max_ms = 14.125;
  s.latency.total_p95_ms = 13.5;
  s.latency.stages[latency::network] = {1.234, 2.5};
  s.host_timing = gs_session::tallowfen::HostTiming{};
  s.host_timing->frame_count = 0; // a summary of no frames says nothing
  f = stats::stats_fields(s);
  EXPECT_EQ(f["host_latency_ms"], json::parse(R"({"min": 1.2, "max": 2.5, "avg": 5.7})"));
  EXPECT_EQ(f["latency"]["frames"], 50);
  EXPECT_EQ(f["latency"]["capture_to_present_ms"], json::parse(R"({"avg": 10.0, "min": 8.0, "max": 14.13, "p95": 13.5})"));
  EXPECT_EQ(f["latency"]["stages_ms"]["network"], json::parse(R"({"avg": 1.23, "max": 2.5})"));
  EXPECT_FALSE(f["latency"]["stages_ms"].contains("display"));
  EXPECT_TRUE(f["latency"]["clock_uncertainty_ms"].is_null());
  EXPECT_FALSE(f["latency"].contains("capture_to_glass_ms"));
  EXPECT_FALSE(f.contains("host_stages_ms"));

  s.clock_offset = gs_session::tallowfen::ClockOffset{123, 1500};
  s.latency.displayed_frames = 4;
  s.latency.glass_avg_ms = 20.555;
  s.latency.glass_max_ms = 30;
  s.latency.stages[latency::display] = {4.0, 9.0};
  s.host_timing->frame_count = 60;
  s.host_timing->average_us = {4000, 3000, 200, 150};
  s.host_timing->maximum_us = {8000, 6005, 400, 300};
  s.budget = budget::BudgetReport{};
  f = stats::stats_fields(s);
  EXPECT_EQ(f["latency"]["clock_uncertainty_ms"], 1.5);
  EXPECT_EQ(f["latency"]["capture_to_glass_ms"], json::parse(R"({"avg": 20.56, "max": 30.0, "display_avg": 4.0})"));
  EXPECT_EQ(f["host_stages_ms"], json::parse(R"({"capture_to_encode": {"avg": 4.0, "max": 8.0},
    "encode": {"avg": 3.0, "max": 6.01}, "packetize": {"avg": 0.2, "max": 0.4}, "send": {"avg": 0.15, "max": 0.3}})"));
  EXPECT_EQ(f["budget"], budget::budget_json(*s.budget));
}

TEST(StatsThread, WritesTheStatsLine) {
  auto sink = std::make_shared<Collect>();
  auto thread = stats::StatsThread::start(sink);
  thread.publish(one_second());
  sink->wait_for(1);
  thread.shutdown();
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0].back(), '\n');
  const json line = json::parse(sink->lines[0]);
  EXPECT_EQ(line["event"], "stats");
  EXPECT_EQ(line["network_drop_pct"], 5);
}

TEST(StatsThread, OnlyTheNewestWaitingSnapshotIsWritten) {
  auto sink = std::make_shared<Collect>();
  sink->hold = true;
  auto thread = stats::StatsThread::start(sink);
  stats::StatsSnapshot s = one_second();
  thread.publish(s);
  sink->wait_for(1); // the thread is inside the sink with the first snapshot
  s.width = 2;
  thread.publish(s);
  s.width = 3;
  thread.publish(s); // replaces the one not yet taken
  sink->release();
  sink->wait_for(2);
  thread.shutdown();
  ASSERT_EQ(sink->lines.size(), 2u);
  EXPECT_EQ(json::parse(sink->lines[1])["width"], 3);
}

TEST(StatsThread, ShutdownDropsAWaitingSnapshot) {
  auto sink = std::make_shared<Collect>();
  sink->hold = true;
  auto thread = stats::StatsThread::start(sink);
  thread.publish(one_second());
  sink->wait_for(1);
  thread.publish(one_second()); // waits in the mailbox
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sink->release();
  });
  thread.shutdown(); // sets stop before the thread comes back for the waiting one
  releaser.join();
  EXPECT_EQ(sink->lines.size(), 1u);
  thread.publish(one_second()); // after shutdown: never rendered
  EXPECT_EQ(sink->lines.size(), 1u);
}

TEST(StatsWindowLines, PostsOnlyValidJson) {
  std::vector<json> posted;
  stats::WindowLines lines([&](json&& value) { posted.push_back(std::move(value)); });
  lines.line("{\"event\":\"stats\",\"fps_total\":60}\n");
  lines.line("{\"event\":\"stats\"} trailing");
  lines.line("not json\n");
  lines.line("");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["fps_total"], 60);
}
