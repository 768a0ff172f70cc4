#include "playerstats.h"

#include "playerstatus.h"

#include <protocol/qb_protocol.h>

#include <QJsonObject>
#include <QJsonValue>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace PlayerStatus {

std::atomic<std::uint8_t> g_StatsEnabled{0};

namespace {

std::atomic<StatsWindowHook> s_Hook{nullptr};

// The mailbox: one slot, its flags and the thread that empties it.
std::mutex s_StatsLock;
std::condition_variable s_StatsWake;
StatsSnapshot s_Pending;
bool s_HasPending = false;
bool s_Stop = false;
// Start and stop come from the launcher's threads; this keeps them from racing on the handle.
std::mutex s_ThreadLock;
std::thread s_Thread;

QJsonObject avgMax(double avg, double max)
{
  QJsonObject object;
  object.insert(QStringLiteral("avg"), round2(avg));
  object.insert(QStringLiteral("max"), round2(max));
  return object;
}

double perFrameMs(std::uint64_t totalUs, std::uint32_t frames)
{
  return frames == 0 ? 0.0 : round2(static_cast<double>(totalUs) / 1000.0 / frames);
}

QJsonObject latencyJson(const StatsSnapshot& s)
{
  const LatencyWindow& w = s.latency;
  QJsonObject latency;
  latency.insert(QStringLiteral("frames"), static_cast<qint64>(w.samples));
  QJsonObject present;
  present.insert(QStringLiteral("avg"), round2(w.meanMs));
  present.insert(QStringLiteral("min"), round2(w.minMs));
  present.insert(QStringLiteral("max"), round2(w.maxMs));
  present.insert(QStringLiteral("p95"), round2(w.p95Ms));
  latency.insert(QStringLiteral("capture_to_present_ms"), present);
  QJsonObject stages;
  stages.insert(QStringLiteral("host"), avgMax(w.hostMeanMs, w.hostMaxMs));
  stages.insert(QStringLiteral("network"), avgMax(w.networkMeanMs, w.networkMaxMs));
  stages.insert(QStringLiteral("receive"), avgMax(w.receiveMeanMs, w.receiveMaxMs));
  stages.insert(QStringLiteral("decode"), avgMax(w.decodeMeanMs, w.decodeMaxMs));
  stages.insert(QStringLiteral("queue"), avgMax(w.queueMeanMs, w.queueMaxMs));
  stages.insert(QStringLiteral("render"), avgMax(w.renderMeanMs, w.renderMaxMs));
  latency.insert(QStringLiteral("stages_ms"), stages);
  latency.insert(QStringLiteral("clock_uncertainty_ms"),
                 s.clockSynced ? QJsonValue(round2(s.clockUncertaintyUs / 1000.0)) : QJsonValue());
  if (w.glassSamples != 0) {
    QJsonObject glass;
    glass.insert(QStringLiteral("avg"), round2(w.glassMeanMs));
    glass.insert(QStringLiteral("max"), round2(w.glassMaxMs));
    glass.insert(QStringLiteral("display_avg"), round2(w.displayMeanMs));
    latency.insert(QStringLiteral("capture_to_glass_ms"), glass);
  }
  return latency;
}

void statsThreadMain()
{
  std::unique_lock lock(s_StatsLock);
  for (;;) {
    s_StatsWake.wait(lock, [] { return s_HasPending || s_Stop; });
    if (s_Stop) {
      return;
    }
    const StatsSnapshot snapshot = s_Pending;
    s_HasPending = false;
    lock.unlock();
    // No lock held while the line is built and written: a slow reader of standard output
    // only costs windows, never the decoder.
    emitEvent("stats", statsJson(snapshot));
    lock.lock();
  }
}

} // namespace

void setStatsWindowHook(StatsWindowHook hook)
{
  s_Hook.store(hook);
}

void onStatsWindow(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes, int videoFormat)
{
  if (StatsWindowHook hook = s_Hook.load()) {
    hook(stats, nowUs, windowBytes, videoFormat);
  }
}

void publishVideoStats(const _VIDEO_STATS& stats, std::uint64_t nowUs, int videoFormat, int width, int height,
                       double averageReceivedMbps, const LatencyWindow& latency)
{
  StatsSnapshot snapshot;
  snapshot.stats = stats;
  snapshot.nowUs = nowUs;
  snapshot.videoFormat = videoFormat;
  snapshot.width = width;
  snapshot.height = height;
  snapshot.averageMbps = averageReceivedMbps;
  snapshot.latency = latency;

  std::int64_t offsetUs = 0;
  std::int32_t uncertaintyUs = 0;
  snapshot.clockSynced = QbGetTallowfenClockOffset(&offsetUs, &uncertaintyUs);
  snapshot.clockUncertaintyUs = static_cast<std::uint32_t>(uncertaintyUs);
  snapshot.hostTimingValid = QbGetTallowfenHostTiming(&snapshot.hostTiming);
  // Taken and released before the statistics lock.
  snapshot.budgetPresent = getBudget(&snapshot.budget);
  if (!QbGetEstimatedRttInfo(&snapshot.rttMs, &snapshot.rttVarianceMs)) {
    snapshot.rttMs = 0;
    snapshot.rttVarianceMs = 0;
  }

  {
    std::lock_guard lock(s_StatsLock);
    s_Pending = snapshot;
    s_HasPending = true;
  }
  s_StatsWake.notify_one();
}

void startStatsThread()
{
  std::lock_guard threadLock(s_ThreadLock);
  if (!s_Thread.joinable()) {
    {
      std::lock_guard lock(s_StatsLock);
      s_Stop = false;
      s_HasPending = false;
    }
    s_Thread = std::thread(statsThreadMain);
  }
  g_StatsEnabled.store(1);
}

void stopStatsThread()
{
  std::lock_guard threadLock(s_ThreadLock);
  g_StatsEnabled.store(0);
  if (!s_Thread.joinable()) {
    return;
  }
  {
    std::lock_guard lock(s_StatsLock);
    s_Stop = true;
  }
  s_StatsWake.notify_one();
  s_Thread.join();
}

bool statsPending()
{
  std::lock_guard lock(s_StatsLock);
  return s_HasPending;
}

double round2(double value)
{
  const double scaled = value >= 0 ? value * 100.0 + 0.5 : value * 100.0 - 0.5;
  return static_cast<double>(static_cast<long long>(scaled)) / 100.0;
}

QJsonObject statsJson(const StatsSnapshot& s)
{
  const VIDEO_STATS& v = s.stats;
  const double seconds =
      s.nowUs > v.measurementStart ? static_cast<double>(s.nowUs - v.measurementStart) / 1000000.0 : 1.0;

  QJsonObject json;
  json.insert(QStringLiteral("codec"), codecName(s.videoFormat));
  json.insert(QStringLiteral("width"), s.width);
  json.insert(QStringLiteral("height"), s.height);
  json.insert(QStringLiteral("fps_total"), round2(v.totalFrames / seconds));
  json.insert(QStringLiteral("fps_received"), round2(v.receivedFrames / seconds));
  json.insert(QStringLiteral("fps_decoded"), round2(v.decodedFrames / seconds));
  json.insert(QStringLiteral("fps_rendered"), round2(v.renderedFrames / seconds));
  json.insert(QStringLiteral("network_drop_pct"),
              v.totalFrames == 0 ? 0.0 : round2(v.networkDroppedFrames * 100.0 / v.totalFrames));
  json.insert(QStringLiteral("jitter_drop_pct"),
              v.decodedFrames == 0 ? 0.0 : round2(v.pacerDroppedFrames * 100.0 / v.decodedFrames));
  json.insert(QStringLiteral("rtt_ms"), static_cast<qint64>(s.rttMs));
  json.insert(QStringLiteral("rtt_variance_ms"), static_cast<qint64>(s.rttVarianceMs));
  json.insert(QStringLiteral("reassembly_ms"), perFrameMs(v.totalReassemblyTime, v.receivedFrames));
  json.insert(QStringLiteral("decode_ms"), perFrameMs(v.totalDecodeTime, v.decodedFrames));
  json.insert(QStringLiteral("queue_ms"), perFrameMs(v.totalPacerTime, v.renderedFrames));
  json.insert(QStringLiteral("render_ms"), perFrameMs(v.totalRenderTime, v.renderedFrames));
  json.insert(QStringLiteral("bitrate_mbps"), round2(s.averageMbps));

  if (v.framesWithHostProcessingLatency != 0) {
    QJsonObject host;
    // The host reports tenths of a millisecond; one decimal is what it has.
    host.insert(QStringLiteral("min"), v.minHostProcessingLatency / 10.0);
    host.insert(QStringLiteral("max"), v.maxHostProcessingLatency / 10.0);
    host.insert(QStringLiteral("avg"),
                round2(v.totalHostProcessingLatency / 10.0 / v.framesWithHostProcessingLatency));
    json.insert(QStringLiteral("host_latency_ms"), host);
  }
  if (s.latency.samples != 0) {
    json.insert(QStringLiteral("latency"), latencyJson(s));
  }
  if (s.hostTimingValid && s.hostTiming.frames != 0) {
    const TF_HOST_TIMING& t = s.hostTiming;
    auto stage = [](const TF_STAGE_TIMING& timing) {
      return avgMax(timing.averageUs / 1000.0, timing.maximumUs / 1000.0);
    };
    QJsonObject stages;
    stages.insert(QStringLiteral("capture_to_encode"), stage(t.captureToEncode));
    stages.insert(QStringLiteral("encode"), stage(t.encode));
    stages.insert(QStringLiteral("packetize"), stage(t.packetize));
    stages.insert(QStringLiteral("send"), stage(t.send));
    json.insert(QStringLiteral("host_stages_ms"), stages);
  }
  if (s.budgetPresent) {
    json.insert(QStringLiteral("budget"), budgetJson(s.budget));
  }
  return json;
}

} // namespace PlayerStatus
