// The launcher's live preferences and quality plan: the caps the desktop app and the data
// saver set, the plan that folds them with the host's budget and what the connection and the
// decoder manage, the caps sent to the engine, and the "prefs" and "budget" lines.

#include "playerlauncher.h"

#include "playerbudget.h"
#include "playerstats.h"
#include "streaming/session.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

namespace {

using QualityPlan::evenDown;
using QualityPlan::minPositive;

int clampKbps(std::uint32_t value)
{
  return value > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// The user's cap, or with the data saver the saver's cap unless the user's is lower.
int savedCap(bool dataSaver, int cap, int saverCap)
{
  if (!dataSaver) {
    return std::max(cap, 0);
  }
  return cap >= 1 && cap <= saverCap ? cap : saverCap;
}

int codecClassOf(int videoFormat)
{
  if (videoFormat >= 0x1000) {
    return 2;
  }
  return (videoFormat & 0x0F00) != 0 ? 1 : 0;
}

} // namespace

int PlayerLauncher::fpsCap() const
{
  return savedCap(m_DataSaver.load(), m_MaxFps.load(), k_DataSaverMaxFps);
}

int PlayerLauncher::bitrateCapKbps() const
{
  return savedCap(m_DataSaver.load(), m_MaxBitrateKbps.load(), k_DataSaverMaxBitrateKbps);
}

int PlayerLauncher::sentFpsCap() const
{
  return minPositive(fpsCap(), m_SentFpsCap.load());
}

int PlayerLauncher::sentBitrateCapKbps() const
{
  return minPositive(bitrateCapKbps(), m_SentBitrateCap.load());
}

int PlayerLauncher::effectiveBitrateKbps() const
{
  const int capped = minPositive(m_SentBitrateCap.load(), bitrateCapKbps());
  return minPositive(minPositive(capped, m_NegotiatedBitrate.load()), m_ConnectionCap.load());
}

void PlayerLauncher::sendPrefsLocked()
{
  QbSendTallowfenPrefs(m_DataSaver.load(), static_cast<std::uint16_t>(std::min(sentFpsCap(), 65535)),
                       static_cast<std::uint32_t>(sentBitrateCapKbps()),
                       static_cast<std::uint32_t>(m_ConnectionCap.load()));
}

void PlayerLauncher::setLivePrefs(int dataSaver, int maxFps, int maxBitrateKbps)
{
  if (dataSaver >= 0) {
    m_DataSaver = dataSaver == 1;
  }
  if (maxFps >= 0) {
    m_MaxFps = maxFps;
  }
  if (maxBitrateKbps >= 0) {
    m_MaxBitrateKbps = maxBitrateKbps;
  }
  {
    std::lock_guard<std::mutex> lock(m_PlanLock);
    replanLocked();
    publishBudgetLocked();
  }
  bool connected = false;
  {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    connected = m_ConnectionUp;
    if (connected) {
      sendPrefsLocked();
    }
  }

  QJsonObject event;
  event.insert(QStringLiteral("data_saver"), m_DataSaver.load());
  event.insert(QStringLiteral("max_fps"), fpsCap());
  event.insert(QStringLiteral("max_bitrate_kbps"), bitrateCapKbps());
  event.insert(QStringLiteral("fps"),
               connected ? QJsonValue(minPositive(sentFpsCap(), m_NegotiatedFps.load())) : QJsonValue());
  event.insert(QStringLiteral("bitrate_kbps"), connected ? QJsonValue(effectiveBitrateKbps()) : QJsonValue());
  event.insert(QStringLiteral("applied"), connected);
  PlayerStatus::emitEvent("prefs", event);
}

void PlayerLauncher::planLaunchLocked(int screenRefreshRate, QSize autoSize, QSize requestedSize)
{
  QualityPlan::Inputs in;
  in.adaptive = m_Options.autoTuning;
  in.remote = !QualityPlan::lanAddress(m_Options.host.toStdString());
  in.codec = m_Options.codec == QLatin1String("hevc") ? 1 : m_Options.codec == QLatin1String("av1") ? 2 : 0;
  m_BaseSize = requestedSize.isValid() ? requestedSize : autoSize;
  in.sourceHeight = m_HostDisplaySize.isValid() ? m_HostDisplaySize.height() : 0;
  in.sourceFps = m_HostDisplayFps;
  // What the screen shows of the host's picture in the chosen view.
  in.screenHeight = std::max(autoSize.height(), 0);
  in.aspect = m_BaseSize.width() > 0 && m_BaseSize.height() > 0
                  ? static_cast<double>(m_BaseSize.width()) / m_BaseSize.height()
                  : 0.0;
  in.screenFps = screenRefreshRate < 10 ? 60 : screenRefreshRate;
  in.requestedHeight = requestedSize.isValid() ? requestedSize.height() : 0;
  in.requestedFps = m_Options.fps;
  m_PlanInputs = in;

  m_LaunchFps = 0;
  replanLocked();
  m_LaunchLines = m_Plan.target.height;
  m_LaunchFps = m_Plan.target.fps;
  publishBudgetLocked();
}

bool PlayerLauncher::replanLocked()
{
  QualityPlan::Inputs in = m_PlanInputs;
  in.goal = static_cast<QualityPlan::Goal>(budgetGoalLocked());
  if (m_CodecOverride >= 0) {
    in.codec = m_CodecOverride;
  }
  in.heightCap = m_DataSaver.load() ? k_DataSaverMaxLines : 0;
  in.fpsCap = fpsCap();
  in.kbpsCap = minPositive(m_Options.bitrateKbps, bitrateCapKbps());
  in.capped = m_Options.bitrateKbps >= 1 || m_MaxBitrateKbps.load() > 0;
  in.connectionKbps = m_ConnectionTracker.capKbps();
  in.decoderHeight = minPositive(m_DecoderMaxHeight, m_DecoderTracker.heightCap());
  in.decoderFps = m_DecoderTracker.fpsCap();
  in.host = m_HostBudget;
  m_Plan = QualityPlan::plan(in);

  int sentBitrate = 0;
  int connection = 0;
  int sentFps = 0;
  if (m_Options.autoTuning) {
    if (m_HostBudget.present) {
      sentBitrate = m_HostBudget.maxKbps <= 0 ? std::max(m_Plan.target.kbps, 0) : 0;
      connection = in.connectionKbps;
    } else {
      sentBitrate = minPositive(m_Plan.target.kbps, in.connectionKbps);
    }
    if (m_LaunchFps >= 1 && m_Plan.target.fps < m_LaunchFps) {
      sentFps = m_Plan.target.fps;
    }
  } else {
    sentBitrate = m_Plan.target.kbps;
  }
  const bool bitrateChanged = m_SentBitrateCap.exchange(sentBitrate) != sentBitrate;
  const bool connectionChanged = m_ConnectionCap.exchange(connection) != connection;
  const bool fpsChanged = m_SentFpsCap.exchange(sentFps) != sentFps;
  const bool changed = bitrateChanged || connectionChanged || fpsChanged;
  return changed;
}

int PlayerLauncher::budgetGoalLocked() const
{
  if (m_Options.goalSet) {
    return static_cast<int>(m_Options.goal);
  }
  if (m_HostBudget.goalKnown) {
    return static_cast<int>(m_HostBudget.goal);
  }
  return static_cast<int>(m_Options.goal);
}

QSize PlayerLauncher::budgetSizeLocked(int lines) const
{
  if (lines <= 0 || m_BaseSize.height() <= 0 || lines >= m_BaseSize.height()) {
    return m_BaseSize;
  }
  const long long width = static_cast<long long>(lines) * m_BaseSize.width() / m_BaseSize.height();
  return QSize(std::max(2, evenDown(static_cast<int>(width))), std::max(2, evenDown(lines)));
}

void PlayerLauncher::publishBudgetLocked()
{
  PlayerStatus::BudgetReport report;
  report.goal = static_cast<QualityPlan::Goal>(budgetGoalLocked());
  report.host = m_HostBudget;
  report.plan = m_Plan;
  report.connectionKbps = m_ConnectionTracker.capKbps();

  // The width that goes with the lines that play, and the one for the plan's target lines.
  report.playsWidth = m_BaseSize.isValid() ? budgetSizeLocked(m_Plan.target.height).width() : 0;
  if (!m_Fill && m_HostDisplaySize.isValid() && m_HostDisplaySize.height() == m_Plan.full.height) {
    report.targetWidth = m_HostDisplaySize.width();
  } else if (m_BaseSize.width() > 0 && m_BaseSize.height() > 0) {
    const double width = static_cast<double>(m_BaseSize.width()) * m_Plan.full.height / m_BaseSize.height();
    report.targetWidth = evenDown(static_cast<int>(std::lround(width)));
  }

  report.viewFacts.view = m_Fill ? "Fill" : "Fit";
  report.viewFacts.sourceAspect = m_HostDisplaySize.isValid() && m_HostDisplaySize.height() > 0
                                      ? static_cast<double>(m_HostDisplaySize.width()) / m_HostDisplaySize.height()
                                      : 0.0;
  report.viewFacts.screenAspect = m_ScreenAspect;
  report.goalFromHost = !m_Options.goalSet && m_HostBudget.goalKnown;
  report.viewFacts.goalFromHost = report.goalFromHost;
  report.viewFacts.fullWidth = report.targetWidth;
  report.viewAuto = m_ViewAuto;
  report.requestedFps = m_MaxFps.load() > 0 ? m_MaxFps.load() : m_Options.fps;
  report.sourceFps = m_HostDisplayFps;
  const int negotiated = m_NegotiatedFps.load();
  int effective = negotiated <= 0 ? m_Plan.target.fps : minPositive(sentFpsCap(), negotiated);
  if (m_HostBudget.present &&
      (m_HostBudget.limit == QualityPlan::Limit::Host || m_HostBudget.limit == QualityPlan::Limit::Encoder)) {
    effective = minPositive(effective, m_HostBudget.maxFps);
  }
  report.effectiveFps = effective;
  PlayerStatus::setBudget(report);
}

void PlayerLauncher::onStatsWindowHook(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes,
                                       int videoFormat)
{
  if (PlayerLauncher* launcher = s_MessageTarget.load()) {
    launcher->onStatsWindow(stats, nowUs, windowBytes, videoFormat);
  }
}

void PlayerLauncher::onStatsWindow(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes,
                                   int videoFormat)
{
  const std::uint64_t start = stats.measurementStart;
  if (start == 0 || start >= nowUs) {
    return;
  }
  const std::uint64_t nowMs = nowUs / 1000;

  QualityPlan::ConnectionTracker::Window connection;
  const double seconds = static_cast<double>(nowUs - start) / 1000000.0;
  connection.kbps = static_cast<double>(windowBytes) * 8.0 / 1000.0 / seconds;
  connection.frames = stats.totalFrames;
  connection.lost = stats.networkDroppedFrames;

  QualityPlan::DecoderTracker::Window decoder;
  decoder.decodeMs =
      stats.decodedFrames == 0 ? 0.0 : static_cast<double>(stats.totalDecodeTime) / 1000.0 / stats.decodedFrames;
  decoder.frames = stats.receivedFrames;
  decoder.decoded = stats.decodedFrames;

  TF_BUDGET record{};
  const bool haveRecord = QbGetTallowfenBudget(&record);

  std::optional<QJsonObject> budgetEvent;
  bool changed = false;
  bool reconnect = false;
  {
    std::lock_guard<std::mutex> lock(m_PlanLock);
    m_CodecOverride = codecClassOf(videoFormat);
    const int decoderFps = minPositive(sentFpsCap(), m_NegotiatedFps.load());
    if (haveRecord) {
      QualityPlan::HostBudget host;
      host.present = true;
      if (!QualityPlan::pathFromWire(record.path, host.path)) {
        host.path = QualityPlan::Path::Internet;
      }
      if (!QualityPlan::limitFromWire(record.limit, host.limit)) {
        host.limit = QualityPlan::Limit::None;
      }
      host.maxKbps = clampKbps(record.value1);
      host.maxHeight = record.value2;
      host.maxFps = record.value3;
      host.uploadKbps = clampKbps(record.value4);
      host.reservedKbps = clampKbps(record.value5);
      host.goalKnown = QualityPlan::goalFromWire(record.goal, host.goal);
      m_HostBudget = host;
    }
    if (m_Options.autoTuning) {
      m_ConnectionTracker.add(connection,
                              minPositive(minPositive(m_SentBitrateCap.load(), m_Plan.target.kbps), m_ConnectionCap.load()),
                              nowMs);
      m_DecoderTracker.add(decoder, m_LaunchLines, decoderFps, nowMs);
    }

    const QualityPlan::Plan before = m_Plan;
    changed = replanLocked();
    publishBudgetLocked();
    reconnect = m_Options.autoTuning && !m_ReconnectPending.load() && !m_QuitRequested.load() &&
                m_Switcher.update(m_LaunchLines, m_LaunchFps, m_Plan.target.height, m_Plan.target.fps, nowMs);
    const bool moved = before.full.height != m_Plan.full.height || before.full.fps != m_Plan.full.fps ||
                       before.full.kbps != m_Plan.full.kbps || before.budgetKbps != m_Plan.budgetKbps ||
                       before.target.height != m_Plan.target.height || before.target.fps != m_Plan.target.fps ||
                       before.target.kbps != m_Plan.target.kbps || before.viable != m_Plan.viable ||
                       before.limit != m_Plan.limit;
    PlayerStatus::BudgetReport report;
    if ((reconnect || moved) && PlayerStatus::getBudget(&report)) {
      QJsonObject event = PlayerStatus::budgetJson(report);
      event.insert(QStringLiteral("reconnect"), reconnect);
      budgetEvent = event;
    }
  }
  if (budgetEvent) {
    PlayerStatus::emitEvent("budget", *budgetEvent);
  }
  applyBudgetChange(changed, reconnect);
}

void PlayerLauncher::applyBudgetChange(bool changed, bool reconnect)
{
  if (changed) {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    if (m_ConnectionUp) {
      sendPrefsLocked();
    }
  }
  if (reconnect) {
    m_ReconnectPending = true;
    if (Session* session = Session::s_ActiveSession.load()) {
      session->interrupt();
    }
  }
}
