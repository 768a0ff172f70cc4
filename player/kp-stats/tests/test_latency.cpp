#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kp_stats/latency.h"

using namespace kestrove_player::latency;

namespace {

// capture 1000, host 500, first packet 3000, complete 4000, decoded 6000.
DecodeTiming timing(std::uint64_t base = 0) {
  return {1000 + base, 3000 + base, 4000 + base, 6000 + base, 500};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TempDir {
public:
  TempDir() {
    char name[] = "/tmp/kp_latency_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace

TEST(LatencyTracker, HeaderIs110Bytes) { EXPECT_EQ(std::strlen(log_header), 110u); }

TEST(LatencyTracker, StagesOfOneFrame) {
  LatencyTracker t;
  t.on_decoded(90, timing());
  t.on_rendered(90, 7000, 9000);
  const LatencyWindow w = t.close_window();
  EXPECT_EQ(w.frames, 1u);
  EXPECT_DOUBLE_EQ(w.total_avg_ms, 8.0);
  EXPECT_DOUBLE_EQ(w.total_min_ms, 8.0);
  EXPECT_DOUBLE_EQ(w.total_p95_ms, 8.0); // one frame: k = 0
  EXPECT_DOUBLE_EQ(w.stages[host].avg_ms, 0.5);
  EXPECT_DOUBLE_EQ(w.stages[network].avg_ms, 1.5);
  EXPECT_DOUBLE_EQ(w.stages[receive].avg_ms, 1.0);
  EXPECT_DOUBLE_EQ(w.stages[decode].avg_ms, 2.0);
  EXPECT_DOUBLE_EQ(w.stages[queue].avg_ms, 1.0);
  EXPECT_DOUBLE_EQ(w.stages[render].avg_ms, 2.0);
  EXPECT_EQ(w.displayed_frames, 0u);
  EXPECT_DOUBLE_EQ(w.stages[display].avg_ms, 0.0);
  EXPECT_EQ(t.close_window().frames, 0u); // a new window starts empty
  EXPECT_EQ(t.last_window().frames, 0u);
}

TEST(LatencyTracker, UnmatchedAndImplausibleReportsAreIgnored) {
  LatencyTracker t;
  t.on_rendered(5, 7000, 9000); // before its decode was announced
  t.on_decoded(5, {0, 3000, 4000, 6000, 0}); // capture unknown: not tracked
  t.on_rendered(5, 7000, 9000);
  t.on_decoded(6, timing());
  t.on_rendered(6, 7000, 900); // committed before capture
  t.on_decoded(7, timing());
  t.on_rendered(7, 7000, 1000 + 10'000'001); // more than 10 s
  t.on_decoded(8, timing());
  t.on_rendered(8, 7000, 9000);
  t.on_rendered(8, 7000, 19000); // a second report of a finalised frame
  const LatencyWindow w = t.close_window();
  EXPECT_EQ(w.frames, 1u);
  EXPECT_DOUBLE_EQ(w.total_max_ms, 8.0);
}

TEST(LatencyTracker, WaitsForBothReportsInEitherOrder) {
  LatencyTracker t;
  t.set_reports_display_time(true);
  t.on_decoded(1, timing());
  t.on_rendered(1, 7000, 9000);
  EXPECT_EQ(t.close_window().frames, 0u); // display still to come
  t.on_displayed(1, 12000);
  t.on_decoded(2, timing(100));
  t.on_displayed(2, 12100);
  t.on_rendered(2, 7100, 9100);
  const LatencyWindow w = t.close_window();
  EXPECT_EQ(w.frames, 2u);
  EXPECT_EQ(w.displayed_frames, 2u);
  EXPECT_DOUBLE_EQ(w.stages[display].avg_ms, 3.0);
  EXPECT_DOUBLE_EQ(w.glass_avg_ms, 11.0);
}

TEST(LatencyTracker, ThirtyThirdFrameTakesTheFirstSlot) {
  LatencyTracker t;
  for (std::uint32_t rtp = 0; rtp < 33; ++rtp) t.on_decoded(rtp, timing());
  t.on_rendered(0, 7000, 9000); // overwritten: ignored
  t.on_rendered(1, 7000, 9000);
  t.on_rendered(32, 7000, 9000);
  EXPECT_EQ(t.close_window().frames, 2u);
  t.on_decoded(40, timing());
  t.reset();
  t.on_rendered(40, 7000, 9000); // the ring was cleared
  EXPECT_EQ(t.close_window().frames, 0u);
}

TEST(LatencyTracker, PercentileOverTheFirstSamples) {
  const struct {
    std::uint32_t frames;
    double p95_ms, max_ms, avg_ms;
  } cases[] = {
      // Totals n..1 ms in that order. 1500 frames: p95 from the first 1024 totals (1500..477),
      // k = 972 → 477 + 972; average and maximum over all 1500.
      {1500, 1449.0, 1500.0, 750.5},
      {20, 19.0, 20.0, 10.5}, // k = 18
      {1, 1.0, 1.0, 1.0},     // k = 0
  };
  for (const auto& c : cases) {
    LatencyTracker t;
    for (std::uint32_t i = 0; i < c.frames; ++i) {
      // Reverse order so the selection cannot rely on sorted input.
      const std::uint64_t total_us = (c.frames - i) * 1000ull;
      const std::uint32_t rtp = i;
      t.on_decoded(rtp, {1000, 1000, 1000, 1000, 0});
      t.on_rendered(rtp, 1000, 1000 + total_us);
    }
    const LatencyWindow w = t.close_window();
    EXPECT_EQ(w.frames, c.frames);
    EXPECT_DOUBLE_EQ(w.total_max_ms, c.max_ms) << c.frames;
    EXPECT_DOUBLE_EQ(w.total_avg_ms, c.avg_ms) << c.frames;
    EXPECT_DOUBLE_EQ(w.total_p95_ms, c.p95_ms) << c.frames;
  }
}

TEST(LatencyTracker, LogFileLines) {
  TempDir dir;
  const auto path = dir.path() / "latency.csv";
  {
    std::ofstream stale(path);
    stale << "old contents that must go\n";
  }
  LatencyTracker t;
  t.set_reports_display_time(true);
  ASSERT_FALSE(t.open_log(path.string()));
  t.on_decoded(4000000000u, timing());
  t.on_rendered(4000000000u, 7000, 9000);
  t.on_displayed(4000000000u, 12000);
  t.on_decoded(2, timing());
  t.on_displayed(2, 0); // dropped by the presenter
  t.on_rendered(2, 7000, 9000);
  t.close_window();
  t.flush_log();
  EXPECT_EQ(read_file(path), std::string(log_header) +
                                 "4000000000,1000,500,1500,1000,2000,1000,2000,3000,8000\n"
                                 "2,1000,500,1500,1000,2000,1000,2000,-1,8000\n");

  // A frame whose packets arrive before the host says it finished: negative network time.
  t.on_decoded(3, {1000, 1200, 4000, 6000, 500});
  t.on_rendered(3, 7000, 9000);
  t.on_displayed(3, 8000); // before the commit: no display time
  t.close_log();
  const auto lines = lines_of(read_file(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "3,1000,500,-300,2800,2000,1000,2000,-1,8000");

  t.on_decoded(9, timing());
  t.on_rendered(9, 7000, 9000);
  t.on_displayed(9, 9000);
  t.flush_log();
  EXPECT_EQ(lines_of(read_file(path)).size(), 4u); // closed: nothing more is written
}

TEST(LatencyTracker, RelaunchKeepsWritingTheSameLog) {
  TempDir dir;
  const auto path = dir.path() / "latency.csv";
  LatencyTracker t;
  ASSERT_FALSE(t.open_log(path.string()));
  t.on_decoded(1, timing());
  t.on_rendered(1, 7000, 9000);
  t.flush_log();
  t.reset(); // a new connection
  t.set_reports_display_time(false);
  t.on_decoded(2, timing());
  t.on_rendered(2, 7000, 9000);
  t.flush_log();
  EXPECT_EQ(lines_of(read_file(path)).size(), 3u);
}

TEST(LatencyTracker, UnwritableLogLeavesTrackingOn) {
  TempDir dir;
  LatencyTracker t;
  EXPECT_TRUE(t.open_log((dir.path() / "missing" / "latency.csv").string()));
  EXPECT_TRUE(t.open_log(dir.path().string())); // a directory
  t.on_decoded(1, timing());
  t.on_rendered(1, 7000, 9000);
  t.flush_log();
  EXPECT_EQ(t.close_window().frames, 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
