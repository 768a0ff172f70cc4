// The latency tracker: entries opened at decode and closed at render or display, the windowed
// statistics with their percentile, the overlay lines and the CSV log read back from disk.

#include "latencytracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A frame captured at `capture` whose stages take 1, 2, 3, 4, 5 and 6 ms.
FrameTimes timesAt(std::uint64_t capture) {
  FrameTimes t;
  t.captureLocalUs = capture;
  t.hostUs = 1000;
  t.firstPacketUs = capture + 1000 + 2000;
  t.queuedUs = t.firstPacketUs + 3000;
  t.decodedUs = t.queuedUs + 4000;
  return t;
}

std::uint64_t renderStart(const FrameTimes& t) { return t.decodedUs + 5000; }
std::uint64_t renderEnd(const FrameTimes& t) { return renderStart(t) + 6000; }

void decodeAndRender(LatencyTracker& tracker, std::uint32_t rtp, std::uint64_t capture) {
  const FrameTimes t = timesAt(capture);
  tracker.onDecoded(rtp, t);
  tracker.onRendered(rtp, renderStart(t), renderEnd(t));
}

class LogFile {
public:
  LogFile() {
    char path[] = "/tmp/tp_latency_log_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
    }
    m_Path = path;
  }
  ~LogFile() { std::remove(m_Path.c_str()); }
  const std::string& path() const { return m_Path; }
  std::vector<std::string> lines() const {
    std::ifstream in(m_Path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      out.push_back(line);
    }
    return out;
  }

private:
  std::string m_Path;
};

TEST(LatencyTracker, StagesAndCsvLinePerRenderedFrame) {
  LatencyTracker tracker;
  LogFile log;
  ASSERT_TRUE(tracker.openLog(log.path()));
  // Written and flushed at once, before any frame.
  ASSERT_EQ(log.lines().size(), 1u);

  decodeAndRender(tracker, 9000, 1'000'000);
  // No capture time: never tracked, no line.
  FrameTimes unknown = timesAt(2'000'000);
  unknown.captureLocalUs = 0;
  tracker.onDecoded(9001, unknown);
  tracker.onRendered(9001, renderStart(unknown), renderEnd(unknown));
  // Rendered twice: the second report is ignored.
  tracker.onRendered(9000, 5'000'000, 5'000'001);
  tracker.flushLog();

  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "rtp_timestamp,capture_local_us,host_us,network_us,receive_us,decode_us,queue_us,render_us,"
                      "display_us,total_us");
  EXPECT_EQ(lines[1], "9000,1000000,1000,2000,3000,4000,5000,6000,-1,21000");

  const LatencyWindow w = tracker.closeWindow();
  EXPECT_EQ(w.samples, 1u);
  EXPECT_DOUBLE_EQ(w.meanMs, 21.0);
  EXPECT_DOUBLE_EQ(w.p95Ms, 21.0);
  EXPECT_DOUBLE_EQ(w.hostMeanMs, 1.0);
  EXPECT_DOUBLE_EQ(w.networkMeanMs, 2.0);
  EXPECT_DOUBLE_EQ(w.receiveMeanMs, 3.0);
  EXPECT_DOUBLE_EQ(w.decodeMeanMs, 4.0);
  EXPECT_DOUBLE_EQ(w.queueMeanMs, 5.0);
  EXPECT_DOUBLE_EQ(w.renderMaxMs, 6.0);
  EXPECT_EQ(w.glassSamples, 0u);
  // Closing cleared the window.
  EXPECT_EQ(tracker.closeWindow().samples, 0u);
  tracker.closeLog();
}

TEST(LatencyTracker, DisplayReportsFromARendererThatGivesThem) {
  LatencyTracker tracker;
  LogFile log;
  ASSERT_TRUE(tracker.openLog(log.path()));
  tracker.setReportsDisplayTime(true);

  // Rendered, then displayed 4 ms after render end: the line waits for the display report.
  const FrameTimes a = timesAt(1'000'000);
  tracker.onDecoded(1, a);
  tracker.onRendered(1, renderStart(a), renderEnd(a));
  tracker.flushLog();
  EXPECT_EQ(log.lines().size(), 1u);
  tracker.onDisplayed(1, renderEnd(a) + 4000);

  // Displayed before its render report (the presented handler ran first).
  const FrameTimes b = timesAt(2'000'000);
  tracker.onDecoded(2, b);
  tracker.onDisplayed(2, renderEnd(b) + 2000);
  tracker.onRendered(2, renderStart(b), renderEnd(b));

  // Displayed at an unknown time: finalised with display -1.
  const FrameTimes c = timesAt(3'000'000);
  tracker.onDecoded(3, c);
  tracker.onRendered(3, renderStart(c), renderEnd(c));
  tracker.onDisplayed(3, 0);

  // Rendered but never displayed: no line, and its slot is reused 32 frames later.
  const FrameTimes d = timesAt(4'000'000);
  tracker.onDecoded(4, d);
  tracker.onRendered(4, renderStart(d), renderEnd(d));
  for (std::uint32_t i = 0; i < LatencyTracker::kRingSize; i++) {
    tracker.onDecoded(100 + i, timesAt(5'000'000 + i));
  }
  tracker.onDisplayed(4, renderEnd(d) + 1000);
  tracker.flushLog();

  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "1,1000000,1000,2000,3000,4000,5000,6000,4000,21000");
  EXPECT_EQ(lines[2], "2,2000000,1000,2000,3000,4000,5000,6000,2000,21000");
  EXPECT_EQ(lines[3], "3,3000000,1000,2000,3000,4000,5000,6000,-1,21000");

  const LatencyWindow w = tracker.closeWindow();
  EXPECT_EQ(w.samples, 3u);
  EXPECT_EQ(w.glassSamples, 2u);
  EXPECT_DOUBLE_EQ(w.glassMeanMs, 24.0);
  EXPECT_DOUBLE_EQ(w.glassMaxMs, 25.0);
  EXPECT_DOUBLE_EQ(w.displayMeanMs, 3.0);
  EXPECT_DOUBLE_EQ(w.displayMaxMs, 4.0);
  tracker.closeLog();
}

TEST(LatencyTracker, OutOfRangeTotalsAreDroppedSilently) {
  LatencyTracker tracker;
  LogFile log;
  ASSERT_TRUE(tracker.openLog(log.path()));
  struct {
    std::int64_t renderEndAfterCapture;
    bool kept;
  } cases[] = {{0, false}, {-5, false}, {1, true}, {10'000'000, true}, {10'000'001, false}};
  std::uint32_t rtp = 0;
  std::uint32_t kept = 0;
  for (const auto& c : cases) {
    FrameTimes t;
    t.captureLocalUs = 20'000'000;
    t.firstPacketUs = t.queuedUs = t.decodedUs = t.captureLocalUs;
    tracker.onDecoded(++rtp, t);
    tracker.onRendered(rtp, t.captureLocalUs, t.captureLocalUs + c.renderEndAfterCapture);
    kept += c.kept ? 1 : 0;
  }
  tracker.flushLog();
  EXPECT_EQ(tracker.closeWindow().samples, kept);
  EXPECT_EQ(log.lines().size(), 1u + kept);
  tracker.closeLog();
}

TEST(LatencyTracker, PercentileUsesTheFirst1024SamplesOnly) {
  LatencyTracker tracker;
  // 1024 frames of 1..1024 ms, then 976 frames of 5 s: mean, minimum and maximum see all, the
  // percentile only the first 1024.
  std::uint32_t rtp = 0;
  for (int i = 1; i <= 2000; i++) {
    FrameTimes t;
    t.captureLocalUs = 1'000'000;
    t.firstPacketUs = t.queuedUs = t.decodedUs = t.captureLocalUs;
    tracker.onDecoded(++rtp, t);
    const std::uint64_t total = i <= 1024 ? static_cast<std::uint64_t>(i) * 1000 : 5'000'000;
    tracker.onRendered(rtp, t.captureLocalUs, t.captureLocalUs + total);
  }
  const LatencyWindow w = tracker.closeWindow();
  EXPECT_EQ(w.samples, 2000u);
  EXPECT_DOUBLE_EQ(w.minMs, 1.0);
  EXPECT_DOUBLE_EQ(w.maxMs, 5000.0);
  // ceil(95 * 1024 / 100) - 1 = 972, the 973rd smallest.
  EXPECT_DOUBLE_EQ(w.p95Ms, 973.0);
  EXPECT_NEAR(w.meanMs, (1024.0 * 1025 / 2 + 976.0 * 5000) / 2000, 1e-9);
}

TEST(LatencyTracker, OverlayLines) {
  LatencyWindow w;
  EXPECT_EQ(LatencyTracker::overlayText(w, true, 0), "");
  w.samples = 3;
  w.meanMs = 21.04;
  w.p95Ms = 30;
  w.maxMs = 31.26;
  w.hostMeanMs = 1;
  w.networkMeanMs = 2;
  w.receiveMeanMs = 3;
  w.decodeMeanMs = 4;
  w.queueMeanMs = 5;
  w.renderMeanMs = 6;
  EXPECT_EQ(LatencyTracker::overlayText(w, false, 1500),
            "Capture to present: 21.0 ms (p95 30.0, max 31.3) (clock not synced)\n"
            "  host 1.0 + network 2.0 + receive 3.0 + decode 4.0 + queue 5.0 + render 6.0\n");
  w.glassSamples = 1;
  w.glassMeanMs = 25;
  w.glassMaxMs = 26;
  w.displayMeanMs = 4;
  EXPECT_EQ(LatencyTracker::overlayText(w, true, 1500),
            "Capture to present: 21.0 ms (p95 30.0, max 31.3)\n"
            "  host 1.0 + network 2.0 + receive 3.0 + decode 4.0 + queue 5.0 + render 6.0\n"
            "Capture to glass: 25.0 ms (max 26.0, display 4.0)\n"
            "Host clock sync: +/-1.50 ms\n");
}

TEST(LatencyTracker, ResetKeepsTheLogOpenAndForgetsFrames) {
  LatencyTracker tracker;
  LogFile log;
  ASSERT_TRUE(tracker.openLog(log.path()));
  tracker.setReportsDisplayTime(true);
  const FrameTimes t = timesAt(1'000'000);
  tracker.onDecoded(7, t);
  tracker.reset();
  // The frame opened before the reset is gone; display reports are no longer awaited.
  tracker.onRendered(7, renderStart(t), renderEnd(t));
  decodeAndRender(tracker, 8, 2'000'000);
  tracker.flushLog();
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("8,", 0), 0u);
  tracker.closeLog();
  EXPECT_FALSE(tracker.openLog("/nonexistent-folder/latency.csv"));
}

} // namespace
