// The launcher's sessions: each one's stream settings and start, its stage and connected
// lines, and at its end either a reconnect or the one final line of the process.

#include "playerlauncher.h"

#include "coachview.h"
#include "playerstats.h"
#include "streaming/video/presentpolicy.h"
#include "streaming/session.h"
#include "streamingpreferences.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>
#include <protocol/tf_extension.h>

#include <QGuiApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QQuickWindow>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QScreen>

#include <climits>
#include <cmath>

std::atomic<PlayerLauncher*> PlayerLauncher::s_MessageTarget{nullptr};

namespace {

int roundClamped(double value)
{
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(INT_MAX)) {
    return INT_MAX;
  }
  if (rounded <= static_cast<double>(INT_MIN)) {
    return INT_MIN;
  }
  return static_cast<int>(rounded);
}

// TALLOWFEN_PLAYER_SCREEN, "%dx%d@%d" and nothing more; false for anything else.
bool screenOverride(QSize& size, int& rate)
{
  static const QRegularExpression form(QStringLiteral("^(-?\\d+)x(-?\\d+)@(-?\\d+)$"));
  const QRegularExpressionMatch m = form.match(qEnvironmentVariable("TALLOWFEN_PLAYER_SCREEN"));
  if (!m.hasMatch()) {
    return false;
  }
  bool ok[3];
  const int w = m.captured(1).toInt(&ok[0]);
  const int h = m.captured(2).toInt(&ok[1]);
  const int r = m.captured(3).toInt(&ok[2]);
  if (!ok[0] || !ok[1] || !ok[2] || w < 16 || h < 16 || r < 10) {
    return false;
  }
  size = QSize(w, h);
  rate = r;
  return true;
}

QString hex(uint32_t bits)
{
  return QString::number(bits, 16);
}

} // namespace

QString PlayerLauncher::stageFailureText(const QString& stage, int errorCode, const QString& failingPorts)
{
  QString text = QStringLiteral("Starting %1 failed: error %2").arg(stage).arg(errorCode);
  if (!failingPorts.isEmpty()) {
    text += QStringLiteral(" (check firewall/port forwarding for %1)").arg(failingPorts);
  }
  return text;
}

QString PlayerLauncher::launchErrorText(const QString& text)
{
  return text.simplified();
}

void PlayerLauncher::startSession()
{
  QbSetTallowfenHost(m_TfCapsState, m_TfCapsBits);
  QbSetTallowfenCapabilities(m_Options.mic ? 0x7C9 : 0x7C1);
  QbSetTallowfenGoal(m_Options.goalSet ? static_cast<int>(m_Options.goal) : 0);

  applyStreamSettings();

  // Before the engine's messages reach this launcher, so a rewind state sent at once counts.
  resetClipState();
  s_MessageTarget = this;
  installMessageHandlers();
  PlayerStatus::setStatsWindowHook(&PlayerLauncher::onStatsWindowHook);
  m_ConnectedEver = false;
  // The rights of the last connection say nothing about this one. Cleared before the
  // connection starts: the engine sends its first rights while the connection is being made,
  // before the connected handler runs.
  m_InputRights = -1;
  {
    std::lock_guard<std::mutex> lock(m_TextLock);
    m_StageFailure.clear();
    m_LaunchError.clear();
  }
  installToolsProvider();

  auto* session = new Session(m_Computer.get(), m_App, m_Prefs);
  m_Session = session;

  connect(session, &Session::stageStarting, this, [this](const QString& stage) {
    QJsonObject event;
    event.insert(QStringLiteral("stage"), stage);
    PlayerStatus::emitEvent("stage", event);
    const QString text = tr("Starting %1…").arg(stage);
    QMetaObject::invokeMethod(this, [this, text] { setStatusText(text); }, Qt::QueuedConnection);
  }, Qt::DirectConnection);
  connect(session, &Session::stageFailed, this,
          [this](const QString& stage, int errorCode, const QString& failingPorts) {
            std::lock_guard<std::mutex> lock(m_TextLock);
            m_StageFailure = stageFailureText(stage, errorCode, failingPorts);
          },
          Qt::DirectConnection);
  connect(session, &Session::displayLaunchError, this, [this](const QString& text) {
    std::lock_guard<std::mutex> lock(m_TextLock);
    m_LaunchError = launchErrorText(text);
  }, Qt::DirectConnection);
  connect(session, &Session::connectionStarted, this, [this, session] { onConnected(session); },
          Qt::DirectConnection);
  connect(session, &Session::quitStarting, this, [this] { onSessionEnding(); }, Qt::DirectConnection);
  connect(session, &Session::sessionFinished, this, [this](int) { onSessionEnding(); }, Qt::DirectConnection);
  connect(session, &Session::connectionStarted, this, [this] {
    if (m_Window) {
      m_Window->hide();
    }
  }, Qt::QueuedConnection);
  connect(session, &Session::readyForDeletion, this, [this] { onSessionReadyForDeletion(); },
          Qt::QueuedConnection);

  if (session->initialize(m_Window.data())) {
    for (const QString& warning : session->launchWarnings()) {
      QJsonObject event;
      event.insert(QStringLiteral("message"), warning);
      PlayerStatus::emitEvent("warning", event);
    }
    session->start();
    if (m_QuitRequested.load()) {
      session->interrupt();
    }
    return;
  }

  // Deleted at once: the application may exit before a deferred deletion would run.
  m_Session = nullptr;
  delete session;
  QString message;
  {
    std::lock_guard<std::mutex> lock(m_TextLock);
    message = m_LaunchError;
  }
  finishWithError(PlayerStatus::ExitStreamStartFailed,
                  message.isEmpty() ? QStringLiteral("Unable to initialize the stream") : message);
}

void PlayerLauncher::applyStreamSettings()
{
  StreamingPreferences& prefs = *m_Prefs;
  if (m_Options.windowMode == 1) {
    prefs.windowMode = StreamingPreferences::WM_FULLSCREEN;
  } else if (m_Options.windowMode == 2) {
    prefs.windowMode = StreamingPreferences::WM_WINDOWED;
  }
  prefs.enableVsync = PresentPolicy::vsync(m_Options.present);
  prefs.framePacing = PresentPolicy::framePacing(m_Options.present);

  QScreen* screen = (m_Window && m_Window->screen() != nullptr) ? m_Window->screen() : QGuiApplication::primaryScreen();
  QSize screenSize(1920, 1080);
  int screenRate = 60;
  if (screen != nullptr) {
    const double ratio = screen->devicePixelRatio();
    if (prefs.windowMode == StreamingPreferences::WM_WINDOWED) {
      const QRect available = screen->availableGeometry();
      screenSize = QSize(roundClamped(available.width() * ratio * 0.9), roundClamped(available.height() * ratio * 0.9));
    } else {
      const QRect full = screen->geometry();
      screenSize = QSize(roundClamped(full.width() * ratio), roundClamped(full.height() * ratio));
    }
    screenRate = static_cast<int>(std::lround(screen->refreshRate()));
  }
  screenOverride(screenSize, screenRate);

  const int tier = m_PendingTier.exchange(-2);
  if (tier >= 0) {
    m_Tier = tier;
  }
  const int view = m_PendingView.exchange(-1);
  if (view >= 0) {
    m_ViewMode = view;
    m_ViewAuto = false;
  }

  const QSize host = m_HostDisplaySize.isValid() ? m_HostDisplaySize : QSize();
  const double hostAspect = host.isValid() && host.height() > 0 ? double(host.width()) / host.height() : 0.0;
  const double screenAspect = screenSize.height() > 0 ? double(screenSize.width()) / screenSize.height() : 0.0;
  if (m_ViewMode == PlayerOptions::ViewAuto) {
    m_ViewMode = QualityPlan::autoFill(hostAspect, screenAspect) ? PlayerOptions::ViewFill : PlayerOptions::ViewFit;
    m_ViewAuto = true;
  }
  const bool fill = m_ViewMode == PlayerOptions::ViewFill;

  ViewRegion region;
  QSize requested(-1, -1);
  if (m_Options.width > 0 && m_Options.height > 0) {
    requested = QSize(m_Options.width, m_Options.height);
    if (fill) {
      ViewController::fillLayout(requested, host, &region);
    }
  } else if (m_Tier >= 1) {
    int lines = m_Tier;
    if (host.isValid() && lines >= host.height()) {
      lines = host.height();
    }
    if (fill) {
      requested = ViewController::fillLayout(QSize(roundClamped(screenAspect * lines), lines), host, &region);
    } else {
      const int boxWidth = host.isValid() ? host.width() : roundClamped(screenAspect * lines);
      requested = ViewController::fitSize(QSize(boxWidth, lines), host);
    }
  } else if (fill) {
    ViewController::fillLayout(screenSize, host, &region);
  }
  region.mode = fill ? 1 : 0;
  QbSetTallowfenInitialViewMode(fill ? TF_VIEW_FILL : TF_VIEW_FIT);

  ViewRegion scratch;
  const QSize autoSize = fill ? ViewController::fillLayout(screenSize, host, &scratch)
                              : ViewController::fitSize(screenSize, host);

  QSize stream;
  int fps = 0;
  int bitrate = 0;
  {
    std::lock_guard<std::mutex> lock(m_PlanLock);
    m_ScreenAspect = screenAspect;
    m_Fill = fill;
    m_ViewRegion = region;
    planLaunchLocked(screenRate, autoSize, requested);
    stream = budgetSizeLocked(m_Plan.chosenLines);
    fps = m_Plan.chosenFps;
    bitrate = m_Plan.launchKbps;
  }
  stream = QSize(std::max(2, QualityPlan::evenDown(stream.width())), std::max(2, QualityPlan::evenDown(stream.height())));
  prefs.width = stream.width();
  prefs.height = stream.height();
  prefs.fps = fps;
  prefs.bitrateKbps = bitrate;
  if (m_Options.hdr >= 0) {
    prefs.enableHdr = m_Options.hdr == 1;
  }
  if (m_Options.yuv444 >= 0) {
    prefs.enableYUV444 = m_Options.yuv444 == 1;
  }
  if (m_Options.absoluteMouse >= 0) {
    prefs.absoluteMouseMode = m_Options.absoluteMouse == 1;
  }
  m_RequestedWidth = prefs.width;
  m_RequestedHeight = prefs.height;
  m_RequestedFps = prefs.fps;
  m_RequestedBitrate = prefs.bitrateKbps;

  if (m_Options.codec == QLatin1String("h264")) {
    prefs.videoCodecConfig = StreamingPreferences::VCC_FORCE_H264;
  } else if (m_Options.codec == QLatin1String("hevc")) {
    prefs.videoCodecConfig = StreamingPreferences::VCC_FORCE_HEVC;
  } else if (m_Options.codec == QLatin1String("av1")) {
    prefs.videoCodecConfig = StreamingPreferences::VCC_FORCE_AV1;
  } else {
    prefs.videoCodecConfig = StreamingPreferences::VCC_AUTO;
  }
  prefs.showPerformanceOverlay = m_Options.overlay;
  prefs.quitAppAfter = false;
}

ViewRegion PlayerLauncher::viewRegion()
{
  std::lock_guard<std::mutex> lock(m_PlanLock);
  return m_ViewRegion;
}

QJsonObject PlayerLauncher::connectedEvent(const Session& session)
{
  const int format = session.activeFormat();
  const TF_CAPABILITIES caps = QbGetTallowfenCapabilities();
  uint32_t rtt = 0;
  uint32_t rttVariance = 0;
  const bool haveRtt = QbGetEstimatedRttInfo(&rtt, &rttVariance);

  QualityPlan::Goal goal{};
  bool haveGoal = false;
  if (m_Options.goalSet) {
    goal = m_Options.goal;
    haveGoal = true;
  } else {
    std::lock_guard<std::mutex> lock(m_PlanLock);
    if (m_HostGoal.known) {
      goal = m_HostGoal.goal;
      haveGoal = true;
    }
  }

  QJsonObject event;
  event.insert(QStringLiteral("codec"), PlayerStatus::codecName(format));
  event.insert(QStringLiteral("width"), session.activeWidth());
  event.insert(QStringLiteral("height"), session.activeHeight());
  event.insert(QStringLiteral("fps"), m_NegotiatedFps.load());
  event.insert(QStringLiteral("bitrate_kbps"), effectiveBitrateKbps());
  event.insert(QStringLiteral("hdr"), (format & VIDEO_FORMAT_MASK_10BIT) != 0);
  event.insert(QStringLiteral("yuv444"), (format & VIDEO_FORMAT_MASK_YUV444) != 0);
  event.insert(QStringLiteral("audio_channels"),
               CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(session.streamConfig().audioConfiguration));
  event.insert(QStringLiteral("view"), viewRegion().mode == 1 ? QStringLiteral("fill") : QStringLiteral("fit"));
  event.insert(QStringLiteral("quality"), m_Options.qualityAuto ? QStringLiteral("auto") : QStringLiteral("fixed"));
  event.insert(QStringLiteral("data_saver"), m_DataSaver.load());
  event.insert(QStringLiteral("goal"), haveGoal ? QString::fromLatin1(QualityPlan::goalName(goal)) : QString());
  event.insert(QStringLiteral("goal_source"), m_Options.goalSet ? QStringLiteral("player") : QStringLiteral("host"));
  event.insert(QStringLiteral("view_auto"), m_ViewAuto);
  QJsonObject capsObject;
  capsObject.insert(QStringLiteral("host"), hex(caps.host));
  capsObject.insert(QStringLiteral("effective"), hex(caps.effective));
  event.insert(QStringLiteral("tallowfen_caps"), capsObject);
  event.insert(QStringLiteral("connection"), m_ConnectionClass);
  event.insert(QStringLiteral("rtt_ms"), haveRtt ? QJsonValue(static_cast<qint64>(rtt)) : QJsonValue());
  QJsonObject requested;
  requested.insert(QStringLiteral("width"), m_RequestedWidth);
  requested.insert(QStringLiteral("height"), m_RequestedHeight);
  requested.insert(QStringLiteral("fps"), m_RequestedFps);
  requested.insert(QStringLiteral("bitrate_kbps"), m_RequestedBitrate);
  event.insert(QStringLiteral("requested"), requested);
  return event;
}

void PlayerLauncher::onConnected(Session* session)
{
  m_ConnectedEver = true;
  m_NegotiatedFps = session->activeFrameRate();
  m_NegotiatedBitrate = session->streamConfig().bitrate;
  {
    std::lock_guard<std::mutex> lock(m_PlanLock);
    const int format = session->activeFormat();
    m_CodecOverride = (format & 0xF000) != 0 ? 2 : (format & 0x0F00) != 0 ? 1 : 0;
    const std::int64_t nowMs = static_cast<std::int64_t>(QbGetMicroseconds() / 1000);
    m_Switcher.reset(nowMs);
    m_DecoderTracker.restart(nowMs);
    replanLocked();
    publishBudgetLocked();
  }

  PlayerStatus::emitEvent("connected", connectedEvent(*session));
  if (m_Options.stats) {
    PlayerStatus::startStatsThread();
  }
  {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    m_ConnectionUp = true;
    m_WindowClosing = false;
    m_StreamVisible = true;
    QbSendTallowfenVisibility(true);
    sendPrefsLocked();
    const Tools::Bar& bar = Tools::Bar::instance();
    if (!bar.controllerMine.load() || !bar.mouseKeysMine.load()) {
      sendMyControlsLocked();
    }
  }
  startExtensionClients();
  const ViewRegion view = viewRegion();
  m_ViewController.start(view);
  if (m_ViewAuto && view.mode == 1) {
    showAutoFillHint();
  }
  CoachView::requestUpdate();
}

void PlayerLauncher::showAutoFillHint()
{
  if (m_AutoFillShown.exchange(true)) {
    return;
  }
  const QString text = QStringLiteral("Showing the middle of a wide screen · ⌃⌥⇧V to see all");
  QJsonObject event;
  event.insert(QStringLiteral("kind"), QStringLiteral("auto_fill"));
  event.insert(QStringLiteral("text"), text);
  PlayerStatus::emitEvent("notice", event);
  if (Session* session = Session::s_ActiveSession.load()) {
    Overlay::OverlayManager& overlays = session->getOverlayManager();
    overlays.setOverlayColor(Overlay::OverlayStatus, SDL_Color{224, 224, 224, 255});
    overlays.updateOverlayText(Overlay::OverlayStatus, text.toUtf8().constData());
    overlays.setOverlayState(Overlay::OverlayStatus, true);
  }
}

void PlayerLauncher::onSessionEnding()
{
  stopExtensionClients();
  flushEditorLines();
  CoachView::requestUpdate();
  {
    std::lock_guard<std::mutex> lock(m_ConnectionLock);
    m_ConnectionUp = false;
  }
  m_ViewController.stop();
}

void PlayerLauncher::onSessionReadyForDeletion()
{
  Session* session = m_Session;
  m_Session = nullptr;
  m_ViewController.stop();
  PlayerStatus::stopStatsThread();
  if (session == nullptr) {
    return;
  }

  const bool connectedEver = m_ConnectedEver.load();
  const bool terminated = session->hostTerminated();
  const int code = session->terminationCode();
  // The clean-up task is done with the session; deleted now, as the process may end next.
  delete session;
  const bool reconnect = m_ReconnectPending.exchange(false);

  if ((m_PendingView.load() >= 0 || reconnect) && !m_QuitRequested.load() && connectedEver && !terminated) {
    {
      QWriteLocker lock(&m_Computer->lock);
      m_Computer->currentGame = m_App.id;
    }
    startSession();
    return;
  }

  QString stageFailure;
  QString launchError;
  {
    std::lock_guard<std::mutex> lock(m_TextLock);
    stageFailure = m_StageFailure;
    launchError = m_LaunchError;
  }
  if (m_QuitRequested.load()) {
    finishWithEvent("quit_requested");
  } else if (connectedEver && !terminated) {
    finishWithEvent(m_Prefs->quitAppAfter ? "user_quit_app" : "user_quit");
  } else if (connectedEver && code == 0) {
    finishWithEvent("host_ended");
  } else if (connectedEver) {
    finishWithError(PlayerStatus::ExitConnectionLost,
                    !launchError.isEmpty() ? launchError : QStringLiteral("Connection terminated (error %1)").arg(code));
  } else {
    finishWithError(PlayerStatus::ExitStreamStartFailed,
                    !stageFailure.isEmpty()  ? stageFailure
                    : !launchError.isEmpty() ? launchError
                                             : QStringLiteral("The stream failed to start"));
  }
}

void PlayerLauncher::requestView(PlayerOptions::ViewMode mode)
{
  if (!m_ConnectedEver.load() || m_QuitRequested.load() || (mode == PlayerOptions::ViewFill) == (viewRegion().mode == 1)) {
    return;
  }
  m_PendingView = mode;
  if (Session* session = Session::s_ActiveSession.load()) {
    session->interrupt();
  }
}

void PlayerLauncher::onViewToggleHook()
{
  PlayerLauncher* launcher = s_MessageTarget.load();
  if (launcher == nullptr || !launcher->m_ConnectedEver.load() || launcher->m_QuitRequested.load()) {
    return;
  }
  launcher->m_PendingView = launcher->viewRegion().mode == 1 ? PlayerOptions::ViewFit : PlayerOptions::ViewFill;
  if (Session* session = Session::s_ActiveSession.load()) {
    session->interrupt();
  }
}
