// The "stats" line and the budget report: the report's one JSON form, its process-wide slot,
// every member and omission rule of the statistics line, and the one-slot mailbox between the
// decoder thread and the statistics thread (this target also builds under ThreadSanitizer).

#include "playerbudget.h"
#include "playerstats.h"
#include "support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using PlayerStatus::BudgetReport;
using PlayerStatus::StatsSnapshot;
using QualityPlan::Limit;

std::string compact(const QJsonObject& object)
{
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string member(const QJsonObject& object, const char* name)
{
  const QJsonValue value = object.value(QLatin1String(name));
  if (value.isObject()) {
    return compact(value.toObject());
  }
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

BudgetReport fullReport()
{
  BudgetReport r;
  r.goal = QualityPlan::Goal::Quality;
  r.host.present = true;
  r.host.path = QualityPlan::Path::Relay;
  r.host.limit = Limit::Encoder;
  r.host.maxKbps = 18000;
  r.host.maxFps = 45;
  r.host.uploadKbps = 50000;
  r.host.reservedKbps = 0;
  r.plan.full = QualityPlan::Picture{1440, 60, 40000};
  r.plan.budgetKbps = 18000;
  r.plan.target = QualityPlan::Picture{1080, 60, 18000};
  r.plan.viable = false;
  r.plan.limit = Limit::Screen;
  r.connectionKbps = 25000;
  r.targetWidth = 2560;
  r.playsWidth = 1440;
  r.viewFacts.view = "Fit";
  r.viewFacts.sourceAspect = 32.0 / 9.0;
  r.viewFacts.screenAspect = 16.0 / 9.0;
  r.goalFromHost = true;
  r.viewAuto = true;
  r.requestedFps = 120;
  r.sourceFps = 60;
  r.effectiveFps = 45;
  return r;
}

TEST(BudgetReport, DefaultAndFullReportsInTheirJsonForm)
{
  EXPECT_EQ(compact(PlayerStatus::budgetJson(BudgetReport{})),
            "{\"connection_kbps\":null,\"effective_fps\":null,\"fps_limit\":null,\"goal\":\"balanced\","
            "\"goal_source\":\"player\",\"host_max_kbps\":null,\"limit\":null,\"limit_detail\":null,"
            "\"max_kbps\":null,\"path\":null,\"plays\":{\"bitrate_kbps\":0,\"fps\":0,\"height\":0,\"width\":0},"
            "\"requested_fps\":0,\"reserved_kbps\":null,\"screen_aspect\":null,\"source_aspect\":null,"
            "\"source_fps\":null,\"target\":{\"bitrate_kbps\":0,\"fps\":0,\"height\":0,\"width\":0},"
            "\"upload_kbps\":null,\"viable\":true,\"view\":null,\"view_auto\":false}");
  const QJsonObject full = PlayerStatus::budgetJson(fullReport());
  EXPECT_EQ(full.size(), 21);
  EXPECT_EQ(compact(full),
            "{\"connection_kbps\":25000,\"effective_fps\":45,\"fps_limit\":\"encoder\",\"goal\":\"quality\","
            "\"goal_source\":\"host\",\"host_max_kbps\":18000,\"limit\":\"screen\","
            "\"limit_detail\":\"Fit · 32:9 source on 16:9 screen\",\"max_kbps\":18000,\"path\":\"relay\","
            "\"plays\":{\"bitrate_kbps\":18000,\"fps\":60,\"height\":1080,\"width\":1440},\"requested_fps\":120,"
            "\"reserved_kbps\":0,\"screen_aspect\":\"16:9\",\"source_aspect\":\"32:9\",\"source_fps\":60,"
            "\"target\":{\"bitrate_kbps\":40000,\"fps\":60,\"height\":1440,\"width\":2560},\"upload_kbps\":50000,"
            "\"viable\":false,\"view\":\"fit\",\"view_auto\":true}");
}

TEST(BudgetReport, HostFieldsAndTheirConditions)
{
  // An invalid host budget hides every host member whatever its numbers hold.
  BudgetReport r = fullReport();
  r.host.present = false;
  QJsonObject json = PlayerStatus::budgetJson(r);
  for (const char* name : {"path", "fps_limit", "host_max_kbps", "upload_kbps", "reserved_kbps"}) {
    EXPECT_TRUE(json.value(QLatin1String(name)).isNull()) << name;
  }

  struct Case {
    const char* what;
    Limit limit;
    int fpsLimit;
    int playsFps;
    int upload;
    int reserved;
    const char* fpsLimitJson;
    const char* reservedJson;
  };
  const Case cases[] = {
      {"host limit below what plays", Limit::Host, 30, 60, 100, 0, "[\"host\"]", "[0]"},
      {"encoder limit", Limit::Encoder, 59, 60, 100, 7, "[\"encoder\"]", "[7]"},
      {"limit equal to what plays", Limit::Host, 60, 60, 100, 7, "[null]", "[7]"},
      {"another limiting factor", Limit::Network, 30, 60, 100, 7, "[null]", "[7]"},
      {"no frame-rate limit", Limit::Host, 0, 60, 100, 7, "[null]", "[7]"},
      {"no upload: reservation hidden", Limit::Host, 30, 60, 0, 7, "[\"host\"]", "[null]"},
  };
  for (const Case& c : cases) {
    r = fullReport();
    r.host.limit = c.limit;
    r.host.maxFps = c.fpsLimit;
    r.plan.target.fps = c.playsFps;
    r.host.uploadKbps = c.upload;
    r.host.reservedKbps = c.reserved;
    json = PlayerStatus::budgetJson(r);
    EXPECT_EQ(member(json, "fps_limit"), c.fpsLimitJson) << c.what;
    EXPECT_EQ(member(json, "reserved_kbps"), c.reservedJson) << c.what;
  }

  // The aspect reason only for the screen limit, and only when there is one.
  r = fullReport();
  r.plan.limit = Limit::Network;
  EXPECT_TRUE(PlayerStatus::budgetJson(r).value("limit_detail").isNull());
  r.plan.limit = Limit::Screen;
  r.viewFacts.view = "Fill";
  EXPECT_TRUE(PlayerStatus::budgetJson(r).value("limit_detail").isNull());
  // A goal or a path without a name reads as an empty text.
  r.goal = static_cast<QualityPlan::Goal>(9);
  r.host.path = static_cast<QualityPlan::Path>(9);
  EXPECT_EQ(member(PlayerStatus::budgetJson(r), "goal"), "[\"\"]");
  EXPECT_EQ(member(PlayerStatus::budgetJson(r), "path"), "[\"\"]");
}

TEST(BudgetReport, TheSlotHandsOutTheLastReportUntilCleared)
{
  PlayerStatus::clearBudget();
  BudgetReport out;
  out.requestedFps = 77;
  EXPECT_FALSE(PlayerStatus::getBudget(&out));
  EXPECT_EQ(out.requestedFps, 77);

  BudgetReport first = fullReport();
  PlayerStatus::setBudget(first);
  first.requestedFps = 1; // the slot holds a copy
  ASSERT_TRUE(PlayerStatus::getBudget(&out));
  EXPECT_EQ(out.requestedFps, 120);

  PlayerStatus::clearBudget();
  out.requestedFps = 5;
  EXPECT_FALSE(PlayerStatus::getBudget(&out));
  EXPECT_EQ(out.requestedFps, 5);

  BudgetReport second;
  second.requestedFps = 24;
  PlayerStatus::setBudget(second);
  ASSERT_TRUE(PlayerStatus::getBudget(&out));
  EXPECT_EQ(out.requestedFps, 24);
  PlayerStatus::clearBudget();
}

TEST(StatsLine, RoundingHalvesAwayFromZero)
{
  const struct {
    double in;
    double out;
  } cases[] = {{0.125, 0.13}, {-0.125, -0.13}, {0.375, 0.38}, {1.0 / 3, 0.33}, {-2.0 / 3, -0.67},
               {0.0, 0.0},    {59.994, 59.99}, {59.996, 60.0}, {1e6, 1e6}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(PlayerStatus::round2(c.in), c.out) << c.in;
  }
}

StatsSnapshot window()
{
  StatsSnapshot s;
  s.stats.measurementStart = 10000000;
  s.nowUs = 12000000; // two seconds
  s.stats.totalFrames = 121;
  s.stats.receivedFrames = 119;
  s.stats.decodedFrames = 118;
  s.stats.renderedFrames = 117;
  s.stats.networkDroppedFrames = 3;
  s.stats.pacerDroppedFrames = 1;
  s.stats.totalReassemblyTime = 1000;
  s.stats.totalDecodeTime = 236000;
  s.stats.totalPacerTime = 11700;
  s.stats.totalRenderTime = 1;
  s.videoFormat = 0x0100;
  s.width = 1920;
  s.height = 1080;
  s.averageMbps = 12.3456;
  s.rttMs = 4;
  s.rttVarianceMs = 1;
  return s;
}

TEST(StatsLine, MembersOfAWindowWithoutTheOptionalObjects)
{
  EXPECT_EQ(compact(PlayerStatus::statsJson(window())),
            "{\"bitrate_mbps\":12.35,\"codec\":\"HEVC\",\"decode_ms\":2,\"fps_decoded\":59,\"fps_received\":59.5,"
            "\"fps_rendered\":58.5,\"fps_total\":60.5,\"height\":1080,\"jitter_drop_pct\":0.85,"
            "\"network_drop_pct\":2.48,\"queue_ms\":0.1,\"reassembly_ms\":0.01,\"render_ms\":0,\"rtt_ms\":4,"
            "\"rtt_variance_ms\":1,\"width\":1920}");

  // No frames: every rate and average is 0, never a division by zero; a window that does not
  // end after its start counts as one second.
  StatsSnapshot empty;
  empty.stats.measurementStart = 5;
  empty.nowUs = 5;
  empty.stats.totalFrames = 3;
  EXPECT_EQ(compact(PlayerStatus::statsJson(empty)),
            "{\"bitrate_mbps\":0,\"codec\":\"unknown\",\"decode_ms\":0,\"fps_decoded\":0,\"fps_received\":0,"
            "\"fps_rendered\":0,\"fps_total\":3,\"height\":0,\"jitter_drop_pct\":0,\"network_drop_pct\":0,"
            "\"queue_ms\":0,\"reassembly_ms\":0,\"render_ms\":0,\"rtt_ms\":0,\"rtt_variance_ms\":0,\"width\":0}");
  empty.nowUs = 1;
  EXPECT_EQ(PlayerStatus::statsJson(empty).value("fps_total").toDouble(), 3.0);
}

TEST(StatsLine, OptionalObjectsAppearOnlyWithWhatTheyReport)
{
  StatsSnapshot s = window();
  s.stats.framesWithHostProcessingLatency = 3;
  s.stats.minHostProcessingLatency = 123;
  s.stats.maxHostProcessingLatency = 457;
  s.stats.totalHostProcessingLatency = 1000;
  s.latency.samples = 100;
  s.latency.meanMs = 20.0051;
  s.latency.minMs = 10;
  s.latency.maxMs = 40.125;
  s.latency.p95Ms = 33.3333;
  s.latency.hostMeanMs = 1.5;
  s.latency.hostMaxMs = 2;
  s.hostTimingValid = true;
  s.hostTiming.frames = 60;
  s.hostTiming.captureToEncode = {1234, 5678};
  s.hostTiming.encode = {2000, 4006};
  s.hostTiming.packetize = {10, 20};
  s.hostTiming.send = {0, 1};
  s.budgetPresent = true;
  s.budget = fullReport();
  QJsonObject json = PlayerStatus::statsJson(s);
  // Tenths of a millisecond keep their one decimal; the average is rounded.
  EXPECT_EQ(member(json, "host_latency_ms"), "{\"avg\":33.33,\"max\":45.7,\"min\":12.3}");
  const QJsonObject latency = json.value("latency").toObject();
  EXPECT_EQ(latency.value("frames").toInt(), 100);
  EXPECT_EQ(member(latency, "capture_to_present_ms"), "{\"avg\":20.01,\"max\":40.13,\"min\":10,\"p95\":33.33}");
  EXPECT_EQ(member(latency.value("stages_ms").toObject(), "host"), "{\"avg\":1.5,\"max\":2}");
  EXPECT_EQ(latency.value("stages_ms").toObject().keys(),
            (QStringList{"decode", "host", "network", "queue", "receive", "render"}));
  EXPECT_TRUE(latency.value("clock_uncertainty_ms").isNull()); // before the clock is synced
  EXPECT_FALSE(latency.contains("capture_to_glass_ms"));       // no frame reached the display
  EXPECT_EQ(member(json, "host_stages_ms"),
            "{\"capture_to_encode\":{\"avg\":1.23,\"max\":5.68},\"encode\":{\"avg\":2,\"max\":4.01},"
            "\"packetize\":{\"avg\":0.01,\"max\":0.02},\"send\":{\"avg\":0,\"max\":0}}");
  EXPECT_EQ(json.value("budget").toObject(), PlayerStatus::budgetJson(fullReport()));

  s.clockSynced = true;
  s.clockUncertaintyUs = 1506;
  s.latency.glassSamples = 2;
  s.latency.glassMeanMs = 30.333;
  s.latency.glassMaxMs = 31;
  s.latency.displayMeanMs = 8.336;
  json = PlayerStatus::statsJson(s);
  EXPECT_EQ(json.value("latency").toObject().value("clock_uncertainty_ms").toDouble(), 1.51);
  EXPECT_EQ(member(json.value("latency").toObject(), "capture_to_glass_ms"),
            "{\"avg\":30.33,\"display_avg\":8.34,\"max\":31}");

  // Without them: no host latency, no latency window, invalid or empty host timing, no report.
  for (int variant = 0; variant < 2; variant++) {
    s = window();
    s.hostTimingValid = variant == 0;
    s.hostTiming.frames = variant == 0 ? 0 : 60;
    json = PlayerStatus::statsJson(s);
    for (const char* name : {"host_latency_ms", "latency", "host_stages_ms", "budget"}) {
      EXPECT_FALSE(json.contains(QLatin1String(name))) << name << " variant " << variant;
    }
  }
}

TEST(StatsHook, TheInstalledHookGetsEachWindowUntilRemoved)
{
  static int calls = 0;
  static std::uint64_t seenBytes = 0;
  PlayerStatus::setStatsWindowHook([](const _VIDEO_STATS&, std::uint64_t, std::uint64_t bytes, int) {
    calls++;
    seenBytes = bytes;
  });
  VIDEO_STATS stats{};
  PlayerStatus::onStatsWindow(stats, 2, 4096, 1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenBytes, 4096u);
  PlayerStatus::setStatsWindowHook(nullptr);
  PlayerStatus::onStatsWindow(stats, 2, 8192, 1);
  EXPECT_EQ(calls, 1);
}

// Standard output as a pipe this test reads, so the statistics thread's write can be held.
class StdoutPipe {
public:
  StdoutPipe()
  {
    std::fflush(stdout);
    m_Saved = dup(1);
    int fds[2];
    if (pipe(fds) == 0) {
      m_Read = fds[0];
      dup2(fds[1], 1);
      close(fds[1]);
    }
  }
  ~StdoutPipe()
  {
    std::fflush(stdout);
    dup2(m_Saved, 1);
    close(m_Saved);
    if (m_Read >= 0) {
      close(m_Read);
    }
  }
  bool ok() const { return m_Read >= 0; }

  // Fills the pipe to the brim with blank lines, so the next write blocks until drained.
  void fill()
  {
    const int flags = fcntl(1, F_GETFL);
    fcntl(1, F_SETFL, flags | O_NONBLOCK);
    const std::string blanks(4096, '\n');
    while (write(1, blanks.data(), blanks.size()) > 0) {
    }
    while (write(1, "\n", 1) > 0) {
    }
    fcntl(1, F_SETFL, flags);
  }

  // Reads until `count` non-blank lines have arrived or 20 s passed; the lines read.
  std::vector<std::string> readLines(size_t count)
  {
    std::vector<std::string> lines;
    std::string partial;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    fcntl(m_Read, F_SETFL, fcntl(m_Read, F_GETFL) | O_NONBLOCK);
    while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
      char buffer[65536];
      const ssize_t n = read(m_Read, buffer, sizeof(buffer));
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      for (ssize_t i = 0; i < n; i++) {
        if (buffer[i] != '\n') {
          partial += buffer[i];
        } else if (!partial.empty()) {
          lines.push_back(partial);
          partial.clear();
        }
      }
    }
    return lines;
  }

private:
  int m_Saved = -1;
  int m_Read = -1;
};

void publish(int width)
{
  VIDEO_STATS stats{};
  stats.measurementStart = 1000000;
  PlayerStatus::publishVideoStats(stats, 2000000, 1, width, 2, 0.0, LatencyWindow{});
}

bool waitUntilTaken()
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (PlayerStatus::statsPending()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<int> widthsOf(const std::vector<std::string>& lines)
{
  std::vector<int> widths;
  for (const std::string& line : lines) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    EXPECT_EQ(object.value("event").toString(), "stats") << line;
    widths.push_back(object.value("width").toInt());
  }
  return widths;
}

TEST(StatsMailbox, WindowsPublishedWhileTheThreadWritesGiveOneLineForTheLast)
{
  StdoutPipe out;
  ASSERT_TRUE(out.ok());
  PlayerStatus::startStatsThread();
  ASSERT_EQ(PlayerStatus::g_StatsEnabled.load(), 1);

  out.fill();
  publish(1);
  // The thread took the first window and now waits on the full pipe.
  ASSERT_TRUE(waitUntilTaken());
  publish(2);
  publish(3);
  publish(4);
  EXPECT_EQ(widthsOf(out.readLines(2)), (std::vector<int>{1, 4}));

  // Nothing else was queued behind them.
  publish(5);
  EXPECT_EQ(widthsOf(out.readLines(1)), (std::vector<int>{5}));
  PlayerStatus::stopStatsThread();
  EXPECT_EQ(PlayerStatus::g_StatsEnabled.load(), 0);
}

TEST(StatsMailbox, StartAndStopInAnyOrder)
{
  StdoutPipe out;
  ASSERT_TRUE(out.ok());
  // Stopping without a thread only clears the flag, as often as it is called.
  PlayerStatus::stopStatsThread();
  PlayerStatus::stopStatsThread();
  EXPECT_EQ(PlayerStatus::g_StatsEnabled.load(), 0);

  for (int round = 0; round < 3; round++) {
    PlayerStatus::startStatsThread();
    PlayerStatus::startStatsThread(); // the second start keeps the running thread
    EXPECT_EQ(PlayerStatus::g_StatsEnabled.load(), 1);
    publish(10 + round);
    // Each start after a stop writes again: a new thread runs.
    EXPECT_EQ(widthsOf(out.readLines(1)), (std::vector<int>{10 + round}));
    PlayerStatus::stopStatsThread();
    PlayerStatus::stopStatsThread();
    EXPECT_EQ(PlayerStatus::g_StatsEnabled.load(), 0);
  }

  // Start and stop racing from two threads end with no thread and publishing off.
  std::thread a([] {
    for (int i = 0; i < 50; i++) {
      PlayerStatus::startStatsThread();
      PlayerStatus::stopStatsThread();
    }
  });
  std::thread b([] {
    for (int i = 0; i < 50; i++) {
      PlayerStatus::stopStatsThread();
      publish(99);
    }
  });
  a.join();
  b.join();
  PlayerStatus::stopStatsThread();
  EXPECT_EQ(PlayerStatus::g_StatsEnabled.load(), 0);
}

} // namespace
